-- String building by concatenation and table.concat.
local parts = {}
for i = 1, 200000 do
  parts[i] = "item" .. i
end
local s = table.concat(parts, ",")
local acc = ""
for i = 1, 20000 do
  acc = acc .. "x"
end
local n = 0
for i = 1, 300000 do
  local k = "key" .. (i - math.floor(i / 100) * 100)
  if k == "key7" then n = n + 1 end
end
if string.len(acc) ~= 20000 or n ~= 3000 or string.len(s) < 1000 then error("strings") end
