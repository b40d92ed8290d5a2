-- Closures, upvalues, recursion and variable arguments.
local function counter()
  local n = 0
  return function() n = n + 1; return n end
end
local c1, c2 = counter(), counter()
print(c1(), c1(), c1(), c2())

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(10), fact(20))
local function sum(...)
  local s = 0
  for i = 1, arg.n do s = s + arg[i] end
  return s, arg.n
end
print(sum(), sum(1, 2, 3), sum(10))
local function pass(...) return unpack(arg) end
print(pass(1, nil, 3))
local function multi() return 1, 2, 3 end
print(multi())
print((multi()))
print(multi(), "end")
local t = {multi()}
print(table.getn(t))
local x = 1
local function shadow()
  local x = 2
  do local x = 3; print(x) end
  return x
end
print(shadow(), x)
local a, b, c = (function() return 1, 2 end)()
print(a, b, c)
local function tail(n) if n == 0 then return "done" end return tail(n - 1) end
print(tail(10000))
local obj = {v = 5}
function obj:get() return self.v end
function obj.static(y) return y * 2 end
print(obj:get(), obj.static(4))
local mk = function(base) return function(add) base = base + add; return base end end
local acc = mk(100)
acc(1); acc(2)
print(acc(3))
local while_n, repeat_n = 0, 0
while while_n < 5 do while_n = while_n + 1 end
repeat repeat_n = repeat_n + 2 until repeat_n >= 7
print(while_n, repeat_n)
for i = 1, 10 do if i == 4 then print("break at", i) break end end
local gen = 0
local function gv() gen = gen + 1; return gen end
print(gv() + gv() * gv())
