-- Features of the engine's dialect.
print(2 ^ 3, 5 ^ 1, 0xF0 ^ 0xFF)
print(6 & 3, 6 | 3, 1 << 4, 256 >> 4, -1 >> 28, 1 << 32, 4294967295 & 1, -1 & -1)
print(2.9 | 0, -2.9 | 0, 1 | 2 & 3, 2 * 3 & 1)
print(0x10, 0xffffffff, 0x0)
print("2" ^ 3, "3" + 1, L"3" + 1)
print(math.pow(2, 10), math.mod(10, 3))
for i = 1, 5 do
  if i == 2 then continue end
  io.write(i, " ")
end
print()
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then break 2 end
    io.write(i, ":", j, " ")
  end
end
print()
local n = 0
while n < 6 do
  n = n + 1
  for k = 1, 10 do
    if k > 1 then continue 2 end
  end
  io.write("never ")
end
print(n)
local r = 0
repeat r = r + 1; if r < 3 then continue end until r >= 5
print(r)
print(type(L"wide"), L"ab" == L"ab", L"ab" == "ab", tostring(L"wide"))
local keys = {}
keys["a"] = 1
keys[L"a"] = 2
print(keys["a"], keys[L"a"])
print(tostring(towstring("abc")), type(towstring("abc")), type(towstring(12.5)), towstring(nil))
print(pcall(towstring, true))
print(tonumber(L"ff", 16), tonumber(L"10"), tonumber(L"0x10"), tonumber(L"1 x", 16), tonumber(L" 5"))
print(pcall(tonumber, "7", 40))
print(tostring(L"x" .. 5), type(L"x" .. 5), pcall(function() return "a" .. L"b" end))
print(string.format("%B %B %B", true, nil, false))
print(pcall(string.format, "%B", 1))
print(string.format("%Q", "a\n\0\233\"\\"))
print(string.format("%Q", L"A\x263A"))
print(string.format("%q", "a\0b"))
print(string.len(string.format("%bF%bf%bd%bw%bb", 1, 1, 1, 1, 1)))
local function hex(s)
  local out = {}
  for i = 1, string.len(s) do out[i] = string.format("%02X", string.byte(s, i)) end
  return table.concat(out, " ")
end
print(hex(string.format("%bw", 65)), hex(string.format("%bd%bb", -2, 300)), hex(string.format("%bx", 5)))
print(hex(string.lualex("a\\n", 0)), hex(string.lualex("a\\n", 1)))
print(hex(string.lualex("\\x41B", 0)), hex(string.lualex("\\x41B", 1)), hex(string.lualex("\\xg\\65\\", 0)))
print(hex(string.pack("<H>H", 1, 1)), string.unpack(string.pack("<H>H", 1, 1), "<H>H"))
print(hex(string.pack("wz", L"AB")), hex(string.pack("@4:255 b @", 7)))
print(string.unpack("abc", "i"))
print(hex(string.pack("bchHiIfd", 255, -1, -2, 65535, -3, 4294967295, 0.5, 2)))
print(string.unpack(string.pack("bchHiIfd", 255, -1, -2, 65535, -3, 4294967295, 0.5, 2), "bchHiIfd"))
print(string.unpack(string.pack("zpPaA", "z", "p", "P", "a", "A"), "zpPaA1"))
print(string.unpack(string.pack("B3", true, false, true), "B3"))
print(pcall(string.pack, "B", 1))
print(pcall(string.pack, "Y", 1))
print(string.unpack(string.pack(">wP", L"hi"), ">wP"))
local ok, e = pcall(string.gsub, "abc", "b", L"x")
print(ok, e)
print(pcall(table.concat, {"a", L"b"}))
print(pcall(string.rep, L"x", 2))
print(getmetatable({}) ~= nil, getmetatable(1) ~= nil, getmetatable("s") == string)
print(getmetatable("abc").__index, ("abc"):upper())
print(math.random(1, 1), math.random(5) <= 5, pcall(math.random, 0))
print(pcall(math.random, 3, 1), pcall(math.random, 1, 2, 3))
print(math.sin(math.pi / 2), math.floor(-0.5))
-- A function called from native code has no calling instruction to name it; the global
-- that holds it names it in argument errors.
print(pcall(setmetatable, 1, {}))
print(pcall(string.rep))
-- Byte-order codes next to a padded field, and the messages for wide strings where narrow text is needed.
print(hex(string.pack("<@3:1 b @", 7)), hex(string.pack(">@4 H @", 258)))
print(pcall(print, setmetatable({}, {__tostring = function() return L"w" end})))
-- The largest collection threshold is reported as the largest int.
collectgarbage(4194304)
local _, threshold = gcinfo()
print(threshold)
collectgarbage(0)
-- Table positions below 1 and lengths at the integer limit.
local t = {}
table.setn(t, 2147483647)
print(pcall(table.insert, t, "x"))
print(pcall(table.insert, {1}, -2147483648, "x"))
print(pcall(table.remove, {1, 2}, 0))
