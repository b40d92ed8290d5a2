local t = {& 4 & 8, 1, 2, 3}
for i = 1, 10 do
  if i & 1 == 0 then continue end
  t[i] = i << 2
end
