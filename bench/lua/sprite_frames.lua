-- Fifty animation coroutines of the sprites' frame loop, each pass resuming every one once:
-- the loop that bench/sprites.cpp times in the engine, for a lua5.1 yardstick.
local current = 0
local function SetCurrentFrame(i) current = i end
local function WaitLuaNextFrame(ms) coroutine.yield() end
local function frames(t)
  local count = table.getn(t)
  for i = 1, count do
    local frame = t[i]
    SetCurrentFrame(frame - 1)
    WaitLuaNextFrame(16)
  end
end
local sprites = {}
for s = 1, 50 do
  sprites[s] = coroutine.create(function() while true do frames({1, 2, 3, 4}) end end)
end
for pass = 1, 40000 do
  for s = 1, 50 do coroutine.resume(sprites[s]) end
end
if current < 0 then error("frames") end
