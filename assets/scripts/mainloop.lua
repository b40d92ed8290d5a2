-- The program's main loop: the function this file returns runs as the window script's coroutine
-- for the whole run. The main menu comes back whenever a game or a screen over it ends; the game
-- itself is a page of its own, opened when the menu closes with "play".

-- Waits until the page closes. A page that answers its own windows' messages while it is open (a
-- field whose text changed) hands its answer here; the other pages' waits are the library's.
local function WaitForPage(id, answer)
  if not answer then return WaitForCloseMessage(id) end
  while not gClosedWindows[id] do
    local message = WaitForMessage()
    if message and message.type == kModalClosed then
      if message.name == id then return end
      gClosedWindows[message.name] = 1
    elseif message then
      answer(message)
    end
  end
  gClosedWindows[id] = nil
end

-- A page whose script fails gets the game's error dialog, as a room's script error does, instead
-- of an empty page with no way on: the empty page goes, the dialog shows what failed, and once it
-- is closed the page that opened the broken one carries on ("error" is its answer). A page's file
-- may leave the answer to its messages in gPageMessages.
local EngineReadFile = ReadFile
DoModal = function(file)
  local id = PushModal(file)
  gPageMessages = nil
  local ok, message = pcall(EngineReadFile, file)
  local answer = gPageMessages
  gPageMessages = nil
  if not ok then
    DoPopModal(file)
    local depth = GetWindowDepth()
    GlobalLuaError("script load", tostring(message))
    while GetWindowDepth() > depth do WaitForMessage() end
    return "error"
  end
  DoFitToChildren()
  WaitForPage(id, answer)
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
