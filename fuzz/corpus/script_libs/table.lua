local t = {5, 3, 9, 1, n = 4}
table.sort(t)
table.sort(t, function(a, b) return a > b end)
table.insert(t, 7)
table.insert(t, 1, 0)
local x = table.remove(t)
x = table.remove(t, 1)
table.setn(t, 3)
local n = table.getn(t)
local s = table.concat({1, 2, "three"}, ", ", 1, 3)
table.foreachi(t, function(i, v) return nil end)
table.foreach({a = 1}, function(k, v) end)
local ok = pcall(table.insert, t, -2147483648, 1)
ok = pcall(table.setn, t, 2147483647)
local u = {}
u[2147483647] = 1 u[-2147483648] = 2 u[4294967295] = 3 u[0/0 == 0/0 and 1 or 2] = 4
