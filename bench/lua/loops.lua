-- Numeric for loops, while loops and arithmetic on locals.
local s = 0
for i = 1, 20000000 do
  s = s + i * 2 - 1
end
local j, t = 0, 0
while j < 5000000 do
  j = j + 1
  if j > 2500000 then t = t + 1 else t = t - 1 end
end
if s ~= 400000000000000 or t ~= 0 then error("loops") end
