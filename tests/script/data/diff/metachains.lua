-- Metamethods: __index chains, __newindex redirection, __call, __concat, __eq, __lt, __le, __unm.
local base = {greet = function(self) return "hi " .. self.name end, kind = "base"}
base.__index = base
local mid = setmetatable({kind = "mid"}, base)
mid.__index = mid
local obj = setmetatable({name = "obj"}, mid)
print(obj:greet(), obj.kind, rawget(obj, "kind"), obj.missing)
local depth = setmetatable({}, {__index = function(t, k) return k .. "!" end})
local chain = setmetatable({}, {__index = depth})
print(chain.x, chain[1], rawget(chain, "x"))
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) table.insert(log, k .. "=" .. tostring(v)); rawset(t, k, v) end})
proxy.a = 1; proxy.a = 2
print(table.concat(log, ","), proxy.a)
local sink = {}
local redirect = setmetatable({}, {__newindex = sink})
redirect.z = 9
print(rawget(redirect, "z"), sink.z)
local V = {}
V.__index = V
local function vec(x) return setmetatable({x = x}, V) end
V.__add = function(a, b) return vec(a.x + b.x) end
V.__concat = function(a, b)
  local l = type(a) == "table" and "v" .. a.x or tostring(a)
  local r = type(b) == "table" and "v" .. b.x or tostring(b)
  return l .. "&" .. r
end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__unm = function(a) return vec(-a.x) end
V.__call = function(self, y) return self.x * y end
local a, b, c = vec(1), vec(2), vec(1)
print((a + b).x, a .. b, a .. "s", "s" .. b, 1 .. a, a .. b .. "t")
print(a == c, a ~= c, a == b, a < b, b < a, a <= c, b <= a, a > b, b >= a)
print((-a).x, a(10), rawequal(a, c))
local other = setmetatable({x = 1}, {__eq = V.__eq})
print(a == other)
print(pcall(function() return a < 1 end))
print(pcall(function() return {} < {} end))
print(pcall(function() return {} .. "x" end))
local Lonly = setmetatable({x = 3}, {__lt = function(p, q) return p.x < q.x end})
local Lonly2 = setmetatable({x = 4}, getmetatable(Lonly))
print(Lonly <= Lonly2, Lonly2 <= Lonly)
print(pcall(function() return "a" < 1 end))
print("a" < "b", "abc" < "abd", "Z" < "a", "" < "a", "a" <= "a")
local mt = {__index = function(t, k) return nil end}
print(setmetatable({}, mt).q)
print(("x"):rep(3), ("%d"):format(5))
local prot = setmetatable({}, {__metatable = "locked"})
print(getmetatable(prot), pcall(setmetatable, prot, {}))
local cnt = 0
local lazy = setmetatable({}, {__index = function(t, k) cnt = cnt + 1; rawset(t, k, k * 2); return k * 2 end})
print(lazy[5], lazy[5], cnt)
