-- The program's main loop: the function this file returns runs as the window script's coroutine
-- for the whole run. The main menu comes back whenever a game or a screen over it ends; the game
-- itself is a page of its own, opened when the menu closes with "play".

-- A page whose script fails gets the game's error dialog, as a room's script error does, instead
-- of an empty page with no way on: the empty page goes, the dialog shows what failed, and once it
-- is closed the page that opened the broken one carries on ("error" is its answer).
local EngineReadFile = ReadFile
DoModal = function(file)
  local id = PushModal(file)
  local ok, message = pcall(EngineReadFile, file)
  if not ok then
    DoPopModal(file)
    local depth = GetWindowDepth()
    GlobalLuaError("script load", tostring(message))
    while GetWindowDepth() > depth do WaitForMessage() end
    return "error"
  end
  DoFitToChildren()
  WaitForCloseMessage(id)
  local value = gReturnValue
  gReturnValue = nil
  return value
end

return function()
  while true do
    local choice = DoModal("scripts/mainmenu.lua")
    -- Without a menu there is nothing to come back to once the error is read.
    if choice == "quit" or choice == "error" then break end
    if choice == "play" then
      DoModal("scripts/game.lua")
      -- A story played to its end closes the game page with its end card before the menu.
      if game:Get("story_over") == 1 then DoModal("scripts/theend.lua") end
    end
  end
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
