-- Full collections of a large linked graph of tables.
local nodes = {}
for i = 1, 300000 do nodes[i] = {id = i, name = "n" .. math.mod(i, 100)} end
for i = 1, 300000 do
  local n = nodes[i]
  n.next = nodes[math.mod(i * 7, 300000) + 1]
  n.prev = nodes[math.mod(i * 13, 300000) + 1]
end
for round = 1, 5 do collectgarbage() end
nodes = nil
collectgarbage()
