-- Tables: construction, getn, insert, remove, sort and iteration in a fixed order.
local t = {10, 20, 30, x = 1, ["y z"] = 2}
print(table.getn(t), t[1], t[3], t.x, t["y z"], t[4])
table.insert(t, 40)
table.insert(t, 1, 5)
print(table.getn(t), table.concat(t, " "))
print(table.remove(t), table.remove(t, 1), table.getn(t), table.concat(t, " "))
print(table.remove({}), table.getn({}))
local keys = {}
for k in pairs({a = 1, b = 2, c = 3, d = 4}) do table.insert(keys, k) end
table.sort(keys)
print(table.concat(keys, ","))
for i, v in ipairs({"a", "b", "c", nil, "e"}) do io.write(i, "=", v, " ") end
print()
local nums = {5, 3, 8, 1, 9, 2, 7, 4, 6, 0}
table.sort(nums)
print(table.concat(nums, " "))
table.sort(nums, function(a, b) return a > b end)
print(table.concat(nums, " "))
local words = {"pear", "apple", "fig", "banana", "kiwi", "cherry"}
table.sort(words)
print(table.concat(words, " "))
table.sort(words, function(a, b) return string.len(a) < string.len(b) end)
print(table.concat(words, " "))
local recs = {}
for i = 1, 40 do recs[i] = {k = math.mod(i * 7, 5), id = i} end
table.sort(recs, function(a, b) return a.k < b.k end)
local out = {}
for i = 1, 40 do out[i] = recs[i].k .. ":" .. recs[i].id end
print(table.concat(out, " "))
local big = {}
for i = 1, 1000 do big[i] = math.mod(i * 7919, 1009) end
table.sort(big)
local ok = true
for i = 2, 1000 do if big[i - 1] > big[i] then ok = false end end
print(ok, big[1], big[500], big[1000])
print(pcall(table.sort, {3, 1, 2}, function(a, b) return true end) ~= nil)
local n = 0
table.foreach({1, 2, 3}, function(k, v) n = n + v end)
print(n)
print(table.foreachi({"a", "b", "c"}, function(i, v) if v == "b" then return i end end))
print(next({}), rawget({x = 1}, "x"), rawequal(t, t), rawequal({}, {}))
local r = {}
rawset(r, "k", "v")
print(r.k, unpack({1, 2, 3}))
print(unpack({}))
local nested = {a = {b = {c = "deep"}}}
print(nested.a.b.c)
local m = {}
m[1.5] = "f"; m[1] = "i"; m[-1] = "n"; m[true] = "t"
print(m[1.5], m[1], m[-1], m[true], m[2])
local sparse = {}
sparse[1] = 1; sparse[2] = 2; sparse[4] = 4
print(sparse[3], sparse[4])
