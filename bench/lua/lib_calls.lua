-- Calls from scripts into native library functions.
local abs, len, floor = math.abs, string.len, math.floor
local s = 0
for i = 1, 6000000 do
  s = s + abs(-i) + len("abc") + floor(i / 3)
end
if s == 0 then error("calls") end
