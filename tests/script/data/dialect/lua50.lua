-- Where the dialect keeps Lua 5.0 behaviour that Lua 5.1 changed.
local fns = {}
for i = 1, 3 do fns[i] = function() return i * 10 end end
print(fns[1](), fns[2](), fns[3]())
print(string.gsub("$name is $age", "%$(%w+)", function(k) return k == "name" and "Bob" or nil end))
print(pcall(string.gsub, "hello world", "%w+", "%0 %0"))
print(pcall(string.gsub, "abc", "b", "%1"))
print(pcall(assert, 1, 2, 3))
print(pcall(error))
print(pcall(string.rep))
print(pcall(string.find, "abc", "[a"))
print(pcall(string.find, "abc", "%"))
print(pcall(string.find, "abc", "b", 10))
print(string.byte("abc", 1), string.byte("abc", 1, 3))
local t = {}
table.insert(t, "a")
t[2] = "b"
print(table.getn(t))
local co
co = coroutine.create(function()
  local inner = coroutine.create(function() return coroutine.status(co) end)
  return coroutine.resume(inner)
end)
print(coroutine.resume(co))
print(pcall(coroutine.create, print))
local w = coroutine.wrap(function() error("in wrap") end)
print(pcall(w))
print(pcall(function() local x; x.y = 1 end))
print(pcall(function() undefinedglobal.field = 1 end))
print(pcall(function() local s = "x"; return s.y.z end))
print(pcall(function() return ({}).a.b end))
print(pcall(function() local t = {} t:nomethod() end))
print(pcall(function() return 1 .. {} end))
print(pcall(function() return -{} end))
print(_VERSION)
-- %q leaves a carriage return as it is (5.1 writes \r).
print(string.format("%q", "a\rb") == "\"a\rb\"")
-- Text-to-number is decimal only: 5.1 also reads hexadecimal through strtod.
print(tonumber("0x10"), tonumber("1e1"))
-- A string's metatable is the string table itself (5.1 keeps a separate table whose __index is it).
print(getmetatable("abc") == string, ("ab"):rep(2))
-- No match/gmatch yet, and no table replacements in gsub.
print(string.match, string.gmatch, pcall(string.gsub, "abc", "b", {b = "x"}))
-- A running coroutine that resumes itself gets the 5.0 wording.
local selfco
selfco = coroutine.create(function() return coroutine.resume(selfco) end)
print(coroutine.resume(selfco))
-- # and % are not operators: their 5.0 spellings.
print(table.getn({1, 2, 3}), string.len("abc"), math.mod(-7, 3))
-- getn takes a numeric field n first; table.concat refuses other values with the 5.0 message.
print(table.getn({10, 20, 30, n = 5}), pcall(table.concat, {1, {}, 3}))
