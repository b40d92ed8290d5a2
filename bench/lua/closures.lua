-- Closure creation, upvalue reads and writes.
local function counter()
  local c = 0
  return function() c = c + 1; return c end
end
local total = 0
for i = 1, 900000 do
  local f = counter()
  f(); f()
  total = total + f()
end
local acc = 0
local function add(x) acc = acc + x end
for i = 1, 10000000 do add(i) end
if total ~= 2700000 then error("closures") end
