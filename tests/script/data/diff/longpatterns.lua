-- Ordinary patterns over long texts: every one of them finishes with the result the peer gives.
local words = {}
for i = 1, 20000 do words[i] = "w" .. i end
local text = table.concat(words, " ")

local count = 0
local replaced = string.gsub(text, "%w+", function(w) count = count + 1 return string.upper(w) end)
print(count, string.len(replaced), string.sub(replaced, 1, 20))
local commas, k = string.gsub(text, "%s+", ",", 5)
print(string.sub(commas, 1, 30), k)
print(string.find(text, "w19999 (w%d+)"))
print(string.find(text, "w1 .- w20000"))
local n = 0
for a, b in string.gfind(text, "w(%d)(%d*) ") do n = n + 1 end
print(n)

-- Backtracking that stays within reach: one star and a letter that never comes.
local as = string.rep("a", 3000)
print(string.find(as, "a*b"))
print(string.find(as, "a-b"))
print(string.find(as .. "b", ".-.-b"))
print(string.find(string.rep("(x)", 2000), "%b()$"))
print(string.find(string.rep("ab", 1000) .. "ab", "(ab)%1$"))
local swapped, m = string.gsub(string.rep("ab", 5000), "(a)(b)", "%2%1", 3)
print(string.sub(swapped, 1, 10), m, string.len(swapped))
