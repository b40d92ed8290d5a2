-- Coroutines: create, resume, yield, wrap and status.
local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return "finished", 99
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, "x", "y"))
print(coroutine.status(co))
print(coroutine.resume(co))
local gen = coroutine.wrap(function()
  for i = 1, 3 do coroutine.yield(i) end
  return "last"
end)
print(gen(), gen(), gen(), gen())
local function range(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i, i * i) end end)
end
for i, sq in range(4) do io.write(i, ":", sq, " ") end
print()
local failing = coroutine.create(function() error("inside") end)
local ok, msg = coroutine.resume(failing)
print(ok, msg, coroutine.status(failing))
local errobj = coroutine.create(function() error({code = 7}) end)
local ok2, e2 = coroutine.resume(errobj)
print(ok2, type(e2), e2.code)
local function producer()
  return coroutine.create(function()
    for _, v in ipairs({"a", "b", "c"}) do coroutine.yield(v) end
  end)
end
local p = producer()
local got = {}
while true do
  local ok3, v = coroutine.resume(p)
  if not v then break end
  table.insert(got, v)
end
print(table.concat(got), coroutine.status(p))
local nested = coroutine.create(function()
  local inner = coroutine.create(function() coroutine.yield("inner1"); return "inner2" end)
  print("in", coroutine.resume(inner))
  coroutine.yield("outer1")
  print("in", coroutine.resume(inner))
  return "outer2"
end)
print(coroutine.resume(nested))
print(coroutine.resume(nested))
print(coroutine.resume(nested))
local passing = coroutine.create(function(...) return arg.n, unpack(arg) end)
print(coroutine.resume(passing, 1, nil, 3))
