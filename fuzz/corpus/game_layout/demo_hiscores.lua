-- The demo front end's assets/scripts/hiscores.lua, its shared style written in (the target has no assets to read).
-- High scores: the table of this computer or of the score service, ten rows at a time, with
-- the game mode and category pickers and the way to submit a score that qualifies.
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

local function Row(n)
  local y = (n - 1) * 27
  return Window{ name = "row" .. n, x = 0, y = 40 + y, w = 360, h = 26,
    Text{ name = tostring(n), x = 0, y = 0, w = 40, h = 26, label = "#", flags = kRightMiddle,
      font = { kFrontFont, 18, kGold } },
    Text{ name = "name" .. n, x = 52, y = 0, w = 210, h = 26, label = "#", flags = kLeftMiddle,
      font = { kFrontFont, 20, kPale } },
    Text{ name = "score" .. n, x = 266, y = 0, w = 80, h = 26, label = "#", flags = kRightMiddle,
      font = { kFrontFont, 18, kPale } } }
end

local left = { name = "leftpanel", x = 30, y = 70, w = 360, h = 320,
  Caption("local", 0, 0, 360, 30, "scores_local", 19, kGold, kCentred),
  Caption("global", 0, 0, 360, 30, "scores_global", 19, kGold, kCentred),
  Caption("topplayers", 0, 0, 360, 30, "scores_topplayers", 19, kGold, kCentred) }
for n = 1, 10 do table.insert(left, Row(n)) end

-- The screen calls this after every change, so the buttons follow its state.
function UpdateButtons()
  local state = GetState()
  EnableWindow("view", state == 0)
  EnableWindow("viewlocal", state ~= 0)
  EnableWindow("submit", state == 0 and ScoreAvailable())
  EnableWindow("categoryleft", state == 4)
  EnableWindow("categoryright", state == 4)
end

local function Submit()
  local result = DoModal("scripts/submit.lua")
  if result == "qualified" or result == "success" then SubmissionDone(result == "qualified") end
end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    THiscore{ name = "scores", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 14, 640, "scores_title"),
      Window(left),
      Window{ name = "rightpanel", x = 400, y = 70, w = 220, h = 320,
        Caption("info", 0, 150, 220, 60, "scores_info", 15, kDim, kCentred),
        Caption("eligible", 0, 96, 220, 40, "scores_eligible", 17, kGold, kCentred),
        Caption("eligibleasterisk", 0, 70, 220, 26, "#*", 22, kGold, kCentred) },
      Window{ name = "rightpanelsmall", x = 400, y = 70, w = 220, h = 320,
        Caption("category", 30, 40, 160, 36, "#", 17, kPale, kCentred),
        Caption("congratulations", 0, 120, 220, 60, "scores_congratulations", 16, kGold, kCentred),
        Caption("dnq", 0, 120, 220, 60, "scores_dnq", 16, kPale, kCentred),
        Caption("yourrank", 0, 190, 220, 30, "#", 18, kGold, kCentred),
        Caption("yourrankglobalinfo", 0, 220, 220, 30, "#", 14, kDim, kCentred),
        Caption("rankvalue", 0, 250, 220, 30, "#", 14, kDim, kCentred) },
      Caption("gamemode", 440, 76, 140, 30, "#", 18, kGold, kCentred),
      ArrowButton("gamemodeleft", 400, 73, false),
      ArrowButton("gamemoderight", 586, 73, true),
      ArrowButton("categoryleft", 400, 110, false),
      ArrowButton("categoryright", 586, 110, true),
      ArrowButton("scrollup", 340, 70, false),
      ArrowButton("scrolldown", 340, 360, true),
      Caption("server", 30, 180, 360, 40, "scores_server", 18, kPale, kCentred),
      Caption("error", 30, 180, 360, 80, "#", 16, kGold, kCentred),
      SmallButton("view", 30, 412, "scores_viewglobal"),
      SmallButton("viewlocal", 30, 412, "scores_viewlocal"),
      SmallButton("submit", 255, 412, "scores_submit", Submit),
      SmallButton("back", 480, 412, "scores_back", function() CloseWith("back") end, { cancel = true }) },
  },
}
UpdateButtons()
