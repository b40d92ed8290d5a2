-- The pause panel over the game: resume, save, load the saved game, or leave for the menu.
ReadFile("scripts/frontstyle.lua")

-- A save another program keeps from the file waits for it: the game is not saved until then.
local function Save()
  local saved = game:SaveGame()
  local waiting = saved and IsSaveWaiting()
  EnableWindow("saved", saved and not waiting)
  EnableWindow("waiting", waiting)
  EnableWindow("notsaved", not saved)
  if saved then EnableWindow("load", true) end
end

local function Load()
  if SetStartMode(STARTMODE.LOAD) then CloseWith("load") end
end

-- Leaving ends the game as the in-game screen's own "quit" does: every page over the menu goes.
local function ToMenu()
  if SendGameMessage then
    SendGameMessage("quit")
  else
    QuitToMainMenu()
  end
end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 240, y = 120, image = "ui/front/pause.png" },
    Window{ name = "pausepanel", x = 240, y = 120, w = 320, h = 330,
      Title("title", 0, 14, 320, "pause_title"),
      MenuButton("resume", 40, 76, "pause_resume", function() CloseWith("resume") end, { default = true }),
      MenuButton("save", 40, 124, "pause_save", Save),
      MenuButton("load", 40, 172, "pause_load", Load),
      MenuButton("menu", 40, 220, "pause_menu", ToMenu),
      Caption("saved", 0, 276, 320, 30, "pause_saved", 17, kGold, kCentred),
      Caption("notsaved", 0, 276, 320, 30, "pause_notsaved", 17, kGold, kCentred),
      Caption("waiting", 20, 268, 280, 50, "pause_waiting", 15, kGold, kCentred) },
  },
}
-- Escape resumes on its key, not as a cancel button: the character of the Escape that opened the
-- page comes after it and would close it again at once.
RegisterHotkey(string.char(27), "resume")
EnableWindow("saved", false)
EnableWindow("notsaved", false)
EnableWindow("waiting", false)
EnableWindow("load", IsSavedGamePresent())
