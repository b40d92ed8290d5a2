-- table.sort on numbers, and with an order function.
local t = {}
local x = 12345
for i = 1, 1000000 do
  x = math.mod(x * 16807, 2147483647)
  t[i] = x
end
table.sort(t)
for i = 2, 1000000 do if t[i - 1] > t[i] then error("sort") end end
local u = {}
for i = 1, 250000 do u[i] = t[math.mod(i * 7919, 1000000) + 1] end
table.sort(u, function(a, b) return a > b end)
