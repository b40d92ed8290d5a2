local s = string.pack("<H>H", 1, 1)
local pos, a, b = string.unpack(s, "<H>H")
s = string.pack("@4:255 b @", 7)
s = string.pack("<i>I=h", -2147483648, 4294967295, -1)
pos = string.unpack("abc", "i")
s = string.pack("z p P a A B", "zero", "pascal", "long", "str", "raw", true)
local v = {string.unpack(s, "z p P a A3 B", 1)}
s = string.pack("f d", 1e308, -0)
v = {string.unpack(s .. "\0\0", "f d", 2)}
v = {string.unpack("", "b", 1)}
