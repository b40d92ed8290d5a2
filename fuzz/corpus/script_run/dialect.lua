local s = L"wide\x20AC" .. 5
local h = 0xffffffff >> 4
while true do
  while true do break 2 end
end
repeat local x = 1; continue until true
