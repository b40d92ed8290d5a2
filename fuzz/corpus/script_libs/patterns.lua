local s = "key = value; other=1, x=-2147483648 y=4294967295"
for k, v in string.gfind(s, "(%w+)%s*=%s*(%-?%w+)") do local _ = k .. v end
local a, b, c = string.find(s, "(o)(t)%a+", 1)
local r, n = string.gsub(s, "%s+", "_", 3)
r = string.gsub("hello world", "(o)", "[%1]")
r = string.gsub("abc", "%w", function(c) return string.upper(c) end)
r = string.gsub("$name is $age", "%$(%w+)", function(k) return ({name = "ada", age = 36})[k] end)
local p = string.find("a.b", ".", 1, 1)
r = string.gsub("[x]", "[%[%]]", "")
local f = string.find("  x", "^%s*(.-)%s*$")
