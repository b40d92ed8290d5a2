-- The main menu: the marsh, the welcome line, the menu panel sliding in from the left and a
-- tip for the button under the pointer. Without a profile the player chooser opens over it.
ReadFile("scripts/frontstyle.lua")

local kButtonX = 100
local kFirstRow = 140
local kRowStep = 44
-- The menu's slide moves one step a frame: the chooser waits this many short pauses, each at
-- least a frame, so a slow machine still shows the menu in place behind it.
local kMenuSlideSteps = 30
local kMenuSlideStepMs = 20
local kMenuButtons = { "new_game", "load_game", "resume_game", "choose_scene", "options", "hiscores", "credits",
  "awards", "quit" }

local function Tip(label)
  return RolloverWindow{ name = "tiparea", x = 0, y = 0, w = 240, h = 40, activate = "tip", text = label }
end

-- A started game or a loaded one: the menu slides away and the main loop opens the game page.
local function Play(mode)
  if SetStartMode(mode) then CloseWith("play") end
end

-- A new game is saved at once, over the player's saved game: anything but Yes to the question
-- leaves it and the menu as they were.
local function NewGame()
  if MayReplaceSavedGame() then Play(STARTMODE.NEW) end
end

-- A screen over the menu; one that started a game ("play") takes the menu away with it.
local function Screen(file)
  return function()
    if DoModal(file) == "play" then CloseWith("play") end
  end
end

function ChangePlayer()
  DoModal("scripts/chooseplayer.lua")
  SetWelcomeName()
  UpdateMenuButtons()
end

function UpdateMenuButtons()
  -- The screen hides the player's lines while there is no player; once there is one they come back.
  local anyone = GetNumUsers() > 0
  EnableWindow("welcome", anyone)
  EnableWindow("changeplayer", anyone)
  -- The menu shows only while no game page is open, so there is never a game to go back to.
  EnableWindow("resume_game", false)
  -- The buttons shown close up, so a hidden one leaves no gap. The screen shows "load_game"
  -- exactly when there is a saved game; "resume_game" stays hidden.
  local function IsShown(name)
    if name == "load_game" then return IsSavedGamePresent() end
    return name ~= "resume_game"
  end
  local row = 0
  for i = 1, table.getn(kMenuButtons) do
    local name = kMenuButtons[i]
    if IsShown(name) then
      SetPosition(name, kButtonX, kFirstRow + row * kRowStep)
      row = row + 1
    end
  end
end

local function Button(name, row, label, tip, command)
  local t = { name = name, x = kButtonX, y = kFirstRow + row * kRowStep, graphics = kBigButton, mask = "ui/front/button_mask.png",
    sound = kClickSound, rolloversound = kRollSound, command = command,
    Text{ name = "label", x = 0, y = 0, w = 240, h = 40, flags = kCentred, label = label,
      font = { kFrontFont, 20, kPale } },
    Tip(tip) }
  return tDFButton(t)
end

MakeDialog{
  Bitmap{ name = "backdrop", image = "ui/front/backdrop.png" },
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    TMainMenu{ name = "menu", x = 0, y = 0, w = 800, h = 600,
      -- Across the top above the panel, wide enough for the longest name the chooser takes.
      Caption("welcome", 20, 6, 760, 30, "#", 22, kGold, kRightMiddle),
      SmallButton("changeplayer", 650, 58, "menu_changeplayer", function() ChangePlayer() end),
      SmallButton("moregames", 650, 546, "menu_moregames", nil),
      Caption("tip", 420, 470, 360, 30, "#", 17, kPale, kRightMiddle),
      -- Shown by the screen when the player's stored data was found damaged and kept aside, or
      -- cannot be kept at all; tall enough for the store and the score file both. It ends inside
      -- the screens' wide panel, which covers it whole: none of its words peeks out beside one.
      Caption("notice", 420, 100, 290, 250, "#", 16, kGold, kRightMiddle + kBreakAfterSlash),
      Bitmap{ name = "panel", x = 50, y = 40, image = "ui/front/panel_tall.png" },
      Window{ name = "heading", x = 50, y = 40, w = 340, h = 90,
        Title("title", 0, 10, 340, "menu_title"),
        Caption("subtitle", 0, 52, 340, 24, "menu_subtitle", 16, kDim, kCentred) },
      Button("new_game", 0, "menu_new", "menu_tip_new", NewGame),
      Button("load_game", 1, "menu_continue", "menu_tip_continue", function() Play(STARTMODE.LOAD) end),
      Button("resume_game", 1, "menu_resume", "menu_tip_continue", function() CloseWith("resume") end),
      Button("choose_scene", 2, "menu_scene", "menu_tip_scene", Screen("scripts/choosescene.lua")),
      Button("options", 3, "menu_options", "menu_tip_options", Screen("scripts/options.lua")),
      Button("hiscores", 4, "menu_scores", "menu_tip_scores", Screen("scripts/hiscores.lua")),
      Button("credits", 5, "menu_credits", "menu_tip_credits", Screen("scripts/credits.lua")),
      Button("awards", 6, "menu_awards", "menu_tip_awards", Screen("scripts/awards.lua")),
      Button("quit", 7, "menu_quit", "menu_tip_quit", function() CloseWith("quit") end),
    },
  },
}
EnableWindow("tip", false)
UpdateMenuButtons()
-- Without a profile the chooser comes first. This file is still being read, so the chooser waits
-- in the command queue for the menu's own wait, woken by a message of its own.
if GetNumUsers() == 0 then
  table.insert(gCommandQueue, function()
    -- The menu slides in first, so the chooser opens over it.
    for _ = 1, kMenuSlideSteps do
      Pause(kMenuSlideStepMs)
    end
    ChangePlayer()
  end)
  PostMessage(CreateNamedMessage(kCommandOnly, "chooseplayer"))
end
