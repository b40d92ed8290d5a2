-- The program's main loop: the function this file returns runs as the window script's coroutine
-- for the whole run. It shows the demo page until its Quit button closes it, then asks the
-- program to end.
return function()
  local pressed
  repeat
    pressed = DoModal("scripts/demo.lua")
  until pressed == "quit"
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
