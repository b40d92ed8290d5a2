-- The demo front end's assets/scripts/mainmenu.lua, its shared style written in (the target has no assets to read).
-- The main menu: the marsh, the welcome line, the menu panel sliding in from the left and a
-- tip for the button under the pointer. Without a profile the player chooser opens over it.
-- The front end's shared look: colours, fonts and the pieces every screen is built from.
-- Screens read this file first; it only defines globals, so reading it twice does no harm.

kGold = FColor(0.96, 0.84, 0.52)
kPale = FColor(0.90, 0.93, 0.88)
kDim = FColor(0.60, 0.70, 0.66)
kInk = FColor(0.24, 0.16, 0.10)
kFrontFont = "__DEFAULT"
kLeftMiddle = kHAlignLeft + kVAlignCenter
kCentred = kHAlignCenter + kVAlignCenter
kRightMiddle = kHAlignRight + kVAlignCenter

kClickSound = "audio/sfx/click.ogg"
kRollSound = "audio/sfx/rollover.ogg"
kBigButton = { "ui/front/button_up.png", "ui/front/button_down.png", "ui/front/button_over.png" }
kSmallButton = { "ui/front/small_up.png", "ui/front/small_down.png", "ui/front/small_over.png" }
kLeftArrow = { "ui/front/arrow_left_up.png", "ui/front/arrow_left_down.png", "ui/front/arrow_left_over.png" }
kRightArrow = { "ui/front/arrow_right_up.png", "ui/front/arrow_right_down.png", "ui/front/arrow_right_over.png" }
kCheckBox = { "ui/front/check_off.png", "ui/front/check_on.png", "ui/front/check_off_over.png",
  "ui/front/check_on_over.png" }

-- Names and other typed text go into a label's markup as themselves: "<" and "\" are escaped.
function Literal(text)
  local escaped = string.gsub(text or "", "([<\\])", "\\%1")
  return escaped
end

function Caption(name, x, y, w, h, label, size, colour, flags)
  return Text{ name = name, x = x, y = y, w = w, h = h, label = label, flags = flags or kLeftMiddle,
    font = { kFrontFont, size or 18, colour or kPale } }
end

function Title(name, x, y, w, label)
  return Text{ name = name, x = x, y = y, w = w, h = 48, label = label, flags = kCentred,
    font = { kFrontFont, 34, kGold, outline_color = { 0.08, 0.04, 0, 1 }, outline_size = 2 } }
end

-- A game button with a text on it; `extra` adds style keys (close, default, cancel, type ...).
local function LabelledButton(name, x, y, w, h, graphics, mask, label, size, command, extra)
  local t = { name = name, x = x, y = y, graphics = graphics, mask = mask, sound = kClickSound,
    rolloversound = kRollSound, command = command,
    Text{ name = "label", x = 0, y = 0, w = w, h = h, flags = kCentred, label = label,
      font = { kFrontFont, size, kPale } } }
  if extra then
    for key, value in pairs(extra) do t[key] = value end
  end
  return tDFButton(t)
end

function MenuButton(name, x, y, label, command, extra)
  return LabelledButton(name, x, y, 240, 40, kBigButton, "ui/front/button_mask.png", label, 20, command, extra)
end

function SmallButton(name, x, y, label, command, extra)
  return LabelledButton(name, x, y, 130, 36, kSmallButton, "ui/front/small_mask.png", label, 17, command, extra)
end

function ArrowButton(name, x, y, right, command)
  return tDFButton{ name = name, x = x, y = y, graphics = right and kRightArrow or kLeftArrow, sound = kClickSound,
    command = command }
end

function CheckBox(name, x, y, label, command)
  return Window{ name = name .. "_row", x = x, y = y, w = 300, h = 28,
    Button{ name = name, x = 0, y = 0, type = kToggle, graphics = kCheckBox, sound = kClickSound, command = command },
    Caption(name .. "_label", 40, 0, 260, 28, label, 18, kPale) }
end

function LevelSlider(name, x, y, value)
  return Slider{ name = name, x = x, y = y, w = 240, h = 6, hslider = 1, value = value or 0,
    railtop = "ui/front/rail_top.png", railmid = "ui/front/rail_mid.png", railbot = "ui/front/rail_bot.png",
    sliderimage = "ui/front/knob.png", sliderrollimage = "ui/front/knob_over.png" }
end

-- Everything a dialog shows under the dimmed screen; it slides in from the left.
function Dim() return Bitmap{ name = "dim", image = "ui/front/dim.png", alpha = true } end

-- The panel slides out first; the page closes when it is gone.
function CloseWith(value)
  if value ~= nil then ModalReturn(value) end
  PostMessage(CreateNamedMessage(kGeneric, "startclose"))
end

local kButtonX = 100
local kFirstRow = 140
local kRowStep = 44
local kMenuSlideMs = 600
local kMenuButtons = { "new_game", "load_game", "resume_game", "choose_scene", "options", "hiscores", "credits",
  "awards", "quit" }

local function Tip(label)
  return RolloverWindow{ name = "tiparea", x = 0, y = 0, w = 240, h = 40, activate = "tip", text = label }
end

-- A started game or a loaded one: the menu slides away and the main loop opens the game page.
local function Play(mode)
  if SetStartMode(mode) then CloseWith("play") end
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
      Caption("welcome", 400, 18, 380, 34, "#", 22, kGold, kRightMiddle),
      SmallButton("changeplayer", 650, 58, "menu_changeplayer", function() ChangePlayer() end),
      SmallButton("moregames", 650, 546, "menu_moregames", nil),
      Caption("tip", 420, 470, 360, 30, "#", 17, kPale, kRightMiddle),
      Bitmap{ name = "panel", x = 50, y = 40, image = "ui/front/panel_tall.png" },
      Window{ name = "heading", x = 50, y = 40, w = 340, h = 90,
        Title("title", 0, 10, 340, "menu_title"),
        Caption("subtitle", 0, 52, 340, 24, "menu_subtitle", 16, kDim, kCentred) },
      Button("new_game", 0, "menu_new", "menu_tip_new", function() Play(STARTMODE.NEW) end),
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
    Pause(kMenuSlideMs)
    ChangePlayer()
  end)
  PostMessage(CreateNamedMessage(kCommandOnly, "chooseplayer"))
end
