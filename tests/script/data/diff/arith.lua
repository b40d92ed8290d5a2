-- Arithmetic, number formatting and coercion shared by both runtimes.
print(1 + 2, 7 - 10, 6 * 7, 1 / 4, -(-3))
print(10 / 3, 2 / 3 * 3, 1e15, 1e16, 123456789012345)
print(0.1 + 0.2, 1 / 3, -1 / 3, 3.0, -0.5)
print(math.floor(3.7), math.ceil(3.2), math.floor(-3.5), math.ceil(-3.5))
print(math.abs(-4), math.max(3, 9, 1), math.min(3, 9, 1), math.sqrt(16))
print(math.mod(7, 3), math.mod(-7, 3), math.mod(7.5, 2))
print(math.floor(math.log10(1000) + 0.5), math.exp(0), math.log(1))
print(string.format("%.3f", math.pi), string.format("%.3f", math.sin(math.pi / 2)))
print(math.deg(math.pi), math.rad(180) == math.pi)
print("10" + 1, "3" * "4", 10 .. 20, "0x" .. 10)
print(tonumber("  12  "), tonumber("1e2"), tonumber("abc"), tonumber("12a"))
print(tonumber("ff", 16), tonumber("777", 8), tonumber("zz", 36), tonumber("102", 2))
print(tonumber("10", 10), tonumber(""), tonumber(" "), tonumber("-7"))
print(tostring(12), tostring(12.5), tostring(-0.25), tostring(1e100))
print(string.format("%d %5d %-5d| %05d", 42, 42, 42, 42))
print(string.format("%x %X %o %u", 255, 255, 8, 3000000000))
print(string.format("%e %.2e %g %g %g", 12345.678, 0.00123, 1e20, 0.0001, 100))
print(string.format("%5.1f|%-8.3f|%+d|% d", 3.14159, 2.5, 5, 5))
print(string.format("%c%c%c", 76, 117, 97))
print(string.format("%s %s %s", 1, "two", 3.5))
print(string.format("%10s|%-10s|%.2s", "right", "left", "truncate"))
print(string.format("%%"), string.format("%5s%%", "x"))
local sum = 0
for i = 1, 100 do sum = sum + i end
print(sum)
for i = 10, 1, -3 do io.write(i, " ") end
print()
for i = 0.5, 2, 0.5 do io.write(i, " ") end
print()
local n = 0
for i = 1, 0 do n = n + 1 end
print(n)
print(2 < 3, 3 <= 3, "a" < "b", "abc" < "abd", "Z" < "a", "" < "a")
print(1 == 1.0, "1" == 1, nil == false, 0 == -0)
print(not nil, not 0, not "", nil and 1, false or "x", 1 and 2, nil or false)
