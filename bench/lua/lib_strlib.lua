-- String library: format, find with captures, gsub, upper, rep, sub.
local n = 0
for i = 1, 300000 do
  local s = string.format("%d:%s:%5.2f", i, "item", i / 7)
  local _, _, num, word = string.find(s, "(%d+):(%a+)")
  local g = string.gsub(s, "%d", "#")
  n = n + string.len(g) + string.len(string.upper(word)) + string.len(string.rep("ab", 3)) + string.len(num)
  n = n + string.len(string.sub(g, 2, -2))
end
if n == 0 then error("strlib") end
