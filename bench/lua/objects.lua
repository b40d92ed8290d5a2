-- Allocation-heavy method calls: every call builds a small two-field object with setmetatable and a class
-- table as __index, millions of times; the objects die young.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:scale(k) return Vec.new(self.x * k, self.y * k) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
local acc = Vec.new(0, 0)
local step = Vec.new(1, 0.5)
local s = 0
for i = 1, 2000000 do
  acc = acc:add(step)
  s = s + acc:scale(0.5):dot(step)
end
if acc.x ~= 2000000 or s <= 0 then error("objects") end
