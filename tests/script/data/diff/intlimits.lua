-- Numbers at and around the limits of a 32-bit integer, as constants, table keys and loop bounds.
print(-2147483648 - 1, -2147483648, 2147483647 + 1, 4294967295, -4294967296)
x = -2147483648
print(x, x * 2, x / 2, -x)

local keys = {-2147483649, -2147483648, -2147483647, -1, 0, 1, 2, 2147483646, 2147483647, 2147483648,
  4294967295, 4294967296, 1e308, -1e308}
local t = {}
for i, k in ipairs(keys) do t[k] = i end
for i, k in ipairs(keys) do assert(t[k] == i, k) end
print(t[-2147483648], t[2147483647], t[2147483648], t[4294967295])

-- every key comes back once through next, and deleting during traversal is allowed
local seen, n = {}, 0
for k, v in pairs(t) do seen[v] = k n = n + 1 t[k] = nil end
print(n, next(t))
for i = 1, table.getn(keys) do assert(seen[i] == keys[i]) end

-- rawset/rawget on a table whose array part is in use
local a = {1, 2, 3}
rawset(a, -2147483648, "min")
rawset(a, 2147483647, "max")
print(rawget(a, -2147483648), rawget(a, 2147483647), a[3], a[4])

-- a constant table with many near-limit numbers
local c = {[-2147483648] = "a", [-2147483647] = "b", [2147483647] = "c"}
print(c[-2147483648] .. c[-2147483647] .. c[2147483647])

-- loops that start or end at the limits
local count = 0
for i = -2147483648, -2147483645 do count = count + 1 end
for i = 2147483645, 2147483647 do count = count + 1 end
print(count)

print(math.floor(-2147483648.5), math.mod(-2147483648, 7), string.format("%d %d", 2147483647, -2147483647))
print(tonumber("-2147483648"), tonumber("2147483648"), tostring(-2147483648))
