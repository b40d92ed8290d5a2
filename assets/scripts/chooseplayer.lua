-- The player chooser: up to ten profiles to pick from, a field for a new name, and Play, Delete
-- and Cancel. With no profile yet only the new name can be typed: Cancel stays hidden.
ReadFile("scripts/frontstyle.lua")

local kRows = 5
local kChoice = { "ui/front/button_up.png", "ui/front/button_down.png", "ui/front/button_over.png",
  "ui/front/button_down.png" }

local function Choice(i)
  local column = 0
  if i >= kRows then column = 1 end
  return Button{ name = "button" .. i, x = 60 + column * 280, y = 80 + (i - column * kRows) * 44, type = kRadio,
    graphics = kChoice, sound = kClickSound,
    -- Inside the button's rounded border: the longest name the field takes goes on two lines.
    Text{ name = "label", x = 12, y = 2, w = 216, h = 36, flags = kCentred, label = "#",
      font = { kFrontFont, 18, kPale } } }
end

-- The chooser calls this with the current profile, the number of profiles and their names.
function UpdatePlayerChoices(current, count, names)
  for i = 0, 9 do
    local name = names[i + 1]
    EnableWindow("button" .. i, name ~= nil)
    if name then
      SetLabel("button" .. i, Literal(name))
      SetButtonToggleState("button" .. i, i == current)
    end
  end
  EnableWindow("choose", count > 0)
  EnableWindow("delete", count > 0)
  EnableWindow("cancel", count > 0)
end

-- Under the field one line at a time: what to type, or why the name was not taken.
local shownNote
local function Note(shown)
  shownNote = shown
  for _, name in ipairs({ "typename", "taken", "empty", "full" }) do
    EnableWindow(name, name == shown)
  end
end

-- Spaces at either end are no part of a name, and a name of spaces only is none.
function TrimName(text)
  local trimmed = string.gsub(text or "", "^%s+", "")
  trimmed = string.gsub(trimmed, "%s+$", "")
  return trimmed
end

-- A refusal's note stays only while the field still holds what was refused: "only spaces" goes as
-- soon as the field holds a name or nothing at all, "taken" as soon as the name no longer clashes.
gPageMessages = function(message)
  if message.type ~= kTextEditChanged or message.name ~= "newname" then return end
  local text = GetLabel("newname")
  if shownNote == "empty" then
    if text == "" or TrimName(text) ~= "" then Note("typename") end
  elseif shownNote == "taken" then
    if not IsNameInUse(TrimName(text)) then Note("typename") end
  end
end

local function Create()
  local name = TrimName(GetLabel("newname"))
  if name == "" then
    Note("empty")
    return
  end
  if IsNameInUse(name) then
    Note("taken")
    return
  end
  -- Refused when the store holds as many profiles as it can.
  if not CreateNewUser(name) then
    Note("full")
    return
  end
  SetCurrentUser(GetNumUsers() - 1)
  CloseWith("created")
end

local function Choose()
  SetCurrentUser(GetCurrentSelectedUser())
  CloseWith("chosen")
end

-- A profile goes with its saved game and its awards: the player is asked first. Whatever the
-- answer, the keys go back to the name field, and the menu below greets whoever is current now.
local function Delete()
  gDialogTable = { body = GetDeleteQuestion() }
  local answer = DoModal("scripts/question.lua")
  gDialogTable = nil
  SetFocus("newname")
  if answer ~= "yes" then return end
  DeleteUser(GetCurrentSelectedUser())
  SetPlayerChoices()
  if SetWelcomeName then SetWelcomeName() end
end

-- One radio group: a click on an entry takes the highlight from the one chosen before.
local list = { name = "list", x = 0, y = 0, w = 640, h = 300, BeginGroup() }
for i = 0, 9 do table.insert(list, Choice(i)) end

MakeDialog{
  Dim(),
  -- What the menu below says about the player's stored data, where the panel does not cover it.
  Caption("notice_repeat", 20, 542, 760, 58, "#", 13, kGold, kCentred + kBreakAfterSlash),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    TChoosePlayer{ name = "chooser", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "player_title"),
      Window(list),
      Caption("newcaption", 50, 318, 135, 34, "player_new", 19, kGold),
      Bitmap{ name = "field", x = 190, y = 318, image = "ui/front/field.png" },
      -- Empty and ready for typing: what is typed before any click is the name.
      TextEdit{ name = "newname", x = 200, y = 322, w = 260, h = 26, length = 24, utf8 = true, label = "",
        enablewindow = "create", font = { kFrontFont, 19, kPale } },
      SmallButton("create", 485, 317, "player_create", Create, { default = true }),
      Caption("typename", 190, 356, 400, 24, "player_typename", 16, kDim),
      Caption("taken", 190, 356, 400, 24, "player_taken", 16, kGold),
      Caption("empty", 190, 356, 400, 24, "player_empty", 16, kGold),
      Caption("full", 190, 356, 400, 24, "player_full", 16, kGold),
      SmallButton("choose", 100, 410, "player_choose", Choose),
      SmallButton("delete", 255, 410, "player_delete", Delete),
      SmallButton("cancel", 410, 410, "player_cancel", function() CloseWith("cancel") end, { cancel = true }),
    },
  },
}
EnableWindow("create", false)
Note("typename")
SetFocus("newname")
-- The chooser covers the menu's notice about the player's stored data: it is told here again.
local notice = GetDataNotice()
SetLabel("notice_repeat", notice)
EnableWindow("notice_repeat", notice ~= "")
