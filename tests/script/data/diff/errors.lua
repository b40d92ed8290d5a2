-- pcall, xpcall, error with levels and values, assert.
print(pcall(function() return 1, 2 end))
print(pcall(function() error("boom") end))
print(pcall(function() error("nolevel", 0) end))
print(pcall(function() error({1, 2}) end) == false)
local ok, e = pcall(function() error({code = 42}) end)
print(ok, e.code)
print(pcall(error, "msg"))
print(pcall(error, "msg", 0))
local function lvl2() error("from lvl2", 2) end
local function caller() lvl2() end
print(pcall(caller))
print(pcall(assert, false))
print(pcall(assert, nil, "custom assert"))
print(pcall(assert, "v"))
print(xpcall(function() error("xp") end, function(m) return "handled: " .. m end))
print(xpcall(function() return "fine" end, print))
local depth = 0
local function recurse() depth = depth + 1; recurse() end
local okr = pcall(recurse)
print(okr, depth > 100)
print(pcall(function() local x = nil; return x.y end) == false)
print(pcall(function() return 1 + {} end) == false)
print(pcall(function() return {} < {} end))
print(pcall(function() return 1 < "x" end))
print(pcall(function() return "a" .. {} end) == false)
local t = setmetatable({}, {__index = function(t, k) error("no field " .. k) end})
print(pcall(function() return t.missing end))
print(pcall(function() local a = "x" + 1 end))