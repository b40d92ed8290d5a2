local function try(f) pcall(f) end
try(function() Button({name = "b", x = 1, y = 2})() end)
try(function() GenericCreate({typename = "Text", label = "#hi"}) end)
try(function() DoWindow({typename = "Window", name = "w"}) end)
try(function() PushModal("m") end)
try(function() PopWindow() end)
try(function() SetDefaultStyle({parent = gCurrentDefaultStyle}) end)
try(function() PostMessage(CreateNamedMessage(3, "x")) end)
try(function() PostMessage({}) end)
try(function() DestroyWindow("nothing") end)
try(function() DoFitToChildren() end)
return function() WaitForMessage(5) end
