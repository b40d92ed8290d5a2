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

-- The box's label is a part of it: a click on the words flips the box as a click on the box does.
function CheckBox(name, x, y, label, command)
  local function Flip()
    SetButtonToggleState(name, not GetButtonToggleState(name))
    if command then command() end
  end
  return Window{ name = name .. "_row", x = x, y = y, w = 300, h = 28,
    Button{ name = name, x = 0, y = 0, type = kToggle, graphics = kCheckBox, sound = kClickSound, command = command },
    Button{ name = name .. "_label", x = 40, y = 0, w = 260, h = 28, sound = kClickSound, command = Flip,
      Caption("label", 0, 0, 260, 28, label, 18, kPale) } }
end

function LevelSlider(name, x, y, value)
  return Slider{ name = name, x = x, y = y, w = 240, h = 6, hslider = 1, value = value or 0,
    railtop = "ui/front/rail_top.png", railmid = "ui/front/rail_mid.png", railbot = "ui/front/rail_bot.png",
    sliderimage = "ui/front/knob.png", sliderrollimage = "ui/front/knob_over.png" }
end

-- Everything a dialog shows under the dimmed screen; it slides in from the left.
function Dim() return Bitmap{ name = "dim", image = "ui/front/dim.png", alpha = true } end

-- A game started now is saved over the player's saved game: when there is one the player is
-- asked first. True when there is none or the answer is Yes; anything else keeps the saved game.
function MayReplaceSavedGame()
  if not IsSavedGamePresent() then return true end
  gDialogTable = { body = GetString("menu_new_body") }
  local answer = DoModal("scripts/question.lua")
  gDialogTable = nil
  return answer == "yes"
end

-- The panel slides out first; the page closes when it is gone.
function CloseWith(value)
  if value ~= nil then ModalReturn(value) end
  PostMessage(CreateNamedMessage(kGeneric, "startclose"))
end

-- The game's score: the points of the awards the player has earned, as the game's scene list
-- declares them (read into a table of its own, so none of its globals lands here).
function AwardScore()
  local declared = {}
  local list = loadfile("assets/quest/scenelist.lua")
  if list then
    setfenv(list, declared)
    pcall(list)
  end
  local awards = declared.awardlist
  local total = 0
  if type(awards) ~= "table" then return total end
  for i = 1, table.getn(awards) do
    local award = awards[i]
    if type(award) ~= "table" then break end
    if game:HasAward(tostring(award[1])) then total = total + (tonumber(award[2]) or 0) end
  end
  return total
end
