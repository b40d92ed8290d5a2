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
    Text{ name = "label", x = 0, y = 0, w = 240, h = 40, flags = kCentred, label = "#", font = { kFrontFont, 19, kPale } } }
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

local function Create()
  local name = GetLabel("newname")
  if name == "" then return end
  if IsNameInUse(name) then
    EnableWindow("taken", true)
    return
  end
  CreateNewUser(name)
  SetCurrentUser(GetNumUsers() - 1)
  CloseWith("created")
end

local function Choose()
  SetCurrentUser(GetCurrentSelectedUser())
  CloseWith("chosen")
end

local function Delete()
  DeleteUser(GetCurrentSelectedUser())
  SetPlayerChoices()
end

-- One radio group: a click on an entry takes the highlight from the one chosen before.
local list = { name = "list", x = 0, y = 0, w = 640, h = 300, BeginGroup() }
for i = 0, 9 do table.insert(list, Choice(i)) end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    TChoosePlayer{ name = "chooser", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "player_title"),
      Window(list),
      Caption("newcaption", 60, 318, 200, 34, "player_new", 19, kGold),
      Bitmap{ name = "field", x = 220, y = 318, image = "ui/front/field.png" },
      TextEdit{ name = "newname", x = 230, y = 322, w = 260, h = 26, length = 24, utf8 = true, clearinitial = true,
        enablewindow = "create", label = GetString("player_typename"), font = { kFrontFont, 19, kPale } },
      SmallButton("create", 500, 317, "player_create", Create, { default = true }),
      Caption("taken", 220, 356, 400, 24, "player_taken", 16, kGold),
      SmallButton("choose", 100, 410, "player_choose", Choose),
      SmallButton("delete", 255, 410, "player_delete", Delete),
      SmallButton("cancel", 410, 410, "player_cancel", function() CloseWith("cancel") end, { cancel = true }),
    },
  },
}
EnableWindow("create", false)
EnableWindow("taken", false)
