-- A new closure over a fresh upvalue at every step, called once and dropped: the
-- shape of callbacks made in a loop.
local function mk(i) return function(x) return x + i end end
local s = 0
for i = 1, 5000000 do s = s + mk(i)(1) end
if s ~= 12500007500000 then error("closure_make") end
