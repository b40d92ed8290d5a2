-- String building: string.format and string.rep pieces gathered in a table, one table.concat of about 3 MB,
-- then string.gfind over the result.
local parts = {}
local n = 0
for i = 1, 150000 do
  n = n + 1
  parts[n] = string.format("%d:%s=%5.2f;", i, "key", i / 3)
  n = n + 1
  parts[n] = string.rep("x", math.mod(i, 7))
end
local text = table.concat(parts)
local count, sum = 0, 0
for k, v in string.gfind(text, "(%d+):key=%s*([%d%.]+);") do
  count = count + 1
  sum = sum + tonumber(v)
end
if count ~= 150000 or string.len(text) < 3000000 then error("stringbuild " .. count .. " " .. string.len(text)) end
