-- The string library on narrow strings.
local s = "Hello, World"
print(string.len(s), s:len(), string.len(""), string.len("a\0b"))
print(string.upper(s), string.lower(s))
print(string.sub(s, 1, 5), string.sub(s, -5), string.sub(s, 8), string.sub(s, -100, 3))
print(string.sub(s, 5, 2), string.sub(s, 0), string.sub(s, 3, -3), string.sub(s, 20))
print(string.rep("ab", 3), string.rep("x", 0), string.rep("", 5), string.rep("-", -1))
print(string.byte("A"), string.byte("abc", 2), string.byte("abc", -1), string.byte(""))
print(string.char(72, 105), string.char())
print(("%d items"):format(3), ("x"):rep(4))
print(string.format("%q", 'he said "hi"\n\\'))
print(string.format("%q", "tab\there"))
print(string.format("[%s]", string.rep("long", 30)))
print(string.len("x") == 1)
local parts = {}
for i = 1, 5 do parts[i] = tostring(i * i) end
print(table.concat(parts, ","), table.concat(parts), table.concat(parts, "-", 2, 4))
print(table.concat({}, "x"), table.concat({1, 2, 3}, ", "))
print("a" .. "b" .. "c" .. 1 .. 2)
print(string.len(string.rep("abc", 1000)))
local t = {}
for i = 1, 300 do t[i] = string.char(65 + math.mod(i, 26)) end
local big = table.concat(t)
print(string.len(big), string.sub(big, 1, 30), string.sub(big, -10))
print(tostring(nil), tostring(true), tostring(false), tostring("s"))
print(type(1), type("s"), type(nil), type({}), type(print), type(true))
