-- The animation vocabulary every animated sprite's script state starts with. An animation's own
-- script (or the generated default) calls these; the sprite registers the capitalised natives.

alpha = 1
alphadelta = 0
alphacount = 0

-- How long frames shows each frame, in milliseconds of the sprite's clock.
local d = 16

function delay(ms)
  d = ms
end

function pause(ms)
  WaitLuaNextFrame(ms)
end

function showFrame()
  WaitLuaNextFrame(d)
end

function fadeout(n)
  alphadelta = -alpha / n
  alphacount = n
end

function fadein(n)
  alphadelta = (1 - alpha) / n
  alphacount = n
end

function setAlpha(a)
  alpha = a
  SetAlpha(a)
end

-- Frame numbers in the list count from 1; a fade in progress steps once per frame shown.
function frames(t)
  count = table.getn(t)
  for i = 1, count do
    frame = t[i]
    if alphacount ~= 0 then
      alpha = alpha + alphadelta
      SetAlpha(alpha)
      alphacount = alphacount - 1
      if alphacount == 0 then
        alphadelta = 0
      end
    end
    SetCurrentFrame(frame - 1)
    WaitLuaNextFrame(d)
  end
end

function loop(n, t)
  for i = 1, n do
    frames(t)
  end
end

-- Switches to another animation and runs its function in this same coroutine.
function run(spec)
  local anim = spec.anim or "DoAnim"
  if Load(spec[1], spec.image or "", spec.mask or "") then
    local f = loadstring(GetScript() .. "; " .. anim .. "()")
    if f then
      f()
    end
  end
end

function die()
  Die()
end

function halt()
  Pause(true, -1)
end

function isPlaying(depth)
  return IsPlaying(depth or -1)
end

function stop(depth)
  Pause(true, depth or -1)
end

function endReferences()
end

function random(a, b)
  return Random(a, b)
end
