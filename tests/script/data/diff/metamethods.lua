-- Metatables and metamethods.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, b)
  if type(a) == "number" then return vec(a * b.x, a * b.y) end
  return vec(a.x * b, a.y * b)
end
V.__div = function(a, b) return vec(a.x / b, a.y / b) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__concat = function(a, b)
  local function s(v) if type(v) == "table" then return "(" .. v.x .. "," .. v.y .. ")" end return v end
  return s(a) .. s(b)
end
V.__tostring = function(v) return "vec(" .. v.x .. ", " .. v.y .. ")" end
V.__call = function(v, k) return v[k] end
function V:len2() return self.x * self.x + self.y * self.y end
local a, b = vec(1, 2), vec(3, 4)
print(tostring(a + b), tostring(a - b), tostring(a * 2), tostring(2 * a), tostring(b / 2), tostring(-a))
print(a == vec(1, 2), a == b, a ~= b, a < b, b < a, a <= b, b >= a)
print(a .. "!", "!" .. a, a .. b)
print(a("x"), a("y"), b:len2())
local log = {}
local proxy = setmetatable({}, {
  __index = function(t, k) table.insert(log, "get " .. k); return k .. "!" end,
  __newindex = function(t, k, v) table.insert(log, "set " .. k); rawset(t, k, v) end,
})
print(proxy.foo, proxy.bar)
proxy.foo = 1
print(proxy.foo, table.concat(log, ";"))
local base = {greet = function() return "hi" end}
local derived = setmetatable({}, {__index = base})
local deeper = setmetatable({}, {__index = derived})
print(deeper.greet(), deeper.missing)
local ro = setmetatable({}, {__newindex = function() error("read-only", 2) end})
print(pcall(function() ro.x = 1 end))
local prot = setmetatable({}, {__metatable = "locked"})
print(getmetatable(prot), pcall(setmetatable, prot, {}))
local cnt = setmetatable({}, {__index = function(t, k) return 0 end})
cnt.a = cnt.a + 1
cnt.a = cnt.a + 1
print(cnt.a, cnt.b)
local default = setmetatable({}, {__index = {x = 1, y = 2}})
default.x = 10
print(default.x, default.y, rawget(default, "y"))
local called = setmetatable({}, {__call = function(self, a, b) return a + b end})
print(called(3, 4))
