-- The program's main loop: the function this file returns runs as the window script's coroutine
-- for the whole run. The main menu comes back whenever a game or a screen over it ends; the game
-- itself is a page of its own, opened when the menu closes with "play".
return function()
  while true do
    local choice = DoModal("scripts/mainmenu.lua")
    if choice == "quit" then break end
    if choice == "play" then DoModal("scripts/game.lua") end
  end
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
