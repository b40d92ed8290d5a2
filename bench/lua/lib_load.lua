-- Loading a precompiled chunk again and again.
local src = [[
local t = {}
for i = 1, 10 do t[i] = function(x) return x * i + string.len("abc") end end
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
return t, fib, {a = 1, b = "two", c = 3.5}
]]
local bin = string.dump(assert(loadstring(src)))
local n = 0
for i = 1, 200000 do
  local f = loadstring(bin)
  if f then n = n + 1 end
end
if n ~= 200000 then error("load") end
