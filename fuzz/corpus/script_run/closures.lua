local fs = {}
for k, v in next, {1, 2, 3} do
  local j = v
  fs[k] = function() return j end
  continue
end
return fs[1]() + fs[2]()
