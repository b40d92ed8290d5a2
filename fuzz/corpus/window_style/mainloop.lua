gCurrentDefaultStyle = {x = 3, parent = {text = "deep"}}
style = {color = {1, 0.5}}
return function()
  while true do
    local m = HandleGetMessage(0 / 0)
    style.got = m and m.name
  end
end
