-- Coroutine ping-pong: resume and yield passing values.
local co = coroutine.create(function(a)
  while true do a = coroutine.yield(a + 1) end
end)
local v = 0
for i = 1, 6000000 do
  local ok, r = coroutine.resume(co, v)
  v = r
end
if v ~= 6000000 then error("coroutines") end
