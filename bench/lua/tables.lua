-- Table fields, array slots and method calls.
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) self.x = self.x + o.x; self.y = self.y + o.y; return self end
local p = Point.new(0, 0)
local d = Point.new(1, 2)
for i = 1, 3000000 do p:add(d) end
local a = {}
for i = 1, 1000000 do a[i] = i end
local s = 0
for r = 1, 5 do
  for i = 1, 1000000 do s = s + a[i] end
end
local h = {}
for i = 1, 200000 do h["k" .. (i - math.floor(i / 1000) * 1000)] = i end
if p.x ~= 3000000 or s ~= 2500002500000 then error("tables") end
