-- The scene chooser: the game's scenes on up to ten buttons; Play starts the chosen one afresh.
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

-- A scene's title for the player: the string "scene_name_" and the scene's name in lower case; a
-- scene without one shows its name as it stands.
local function SceneTitle(name)
  local title = GetString("scene_name_" .. string.lower(name))
  if title == nil or title == "" or title == "#####" then return Literal(name) end
  return title
end

-- The chooser calls this with the current scene, the number of scenes and their names.
function UpdateSceneList(current, count, names)
  for i = 0, 9 do
    local name = names[i + 1]
    EnableWindow("button" .. i, name ~= nil)
    if name then
      SetLabel("button" .. i, SceneTitle(name))
      SetButtonToggleState("button" .. i, i == current)
    end
  end
  EnableWindow("none", count == 0)
  EnableWindow("play", count > 0)
end

-- The chosen scene is saved over the player's saved game once it changes room: anything but Yes
-- to the question keeps the saved game and the chooser up.
local function Play()
  if not MayReplaceSavedGame() then return end
  if StartAtScene(GetCurrentSelectedScene()) then CloseWith("play") end
end

-- One radio group: a click on an entry takes the highlight from the one chosen before.
local list = { name = "list", x = 0, y = 0, w = 640, h = 300, BeginGroup() }
for i = 0, 9 do table.insert(list, Choice(i)) end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "scenes", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "scene_title"),
      Caption("none", 0, 180, 640, 40, "scene_none", 20, kPale, kCentred),
      TChooseScene{ name = "chooser", x = 0, y = 0, w = 640, h = 320, Window(list) },
      SmallButton("play", 170, 410, "scene_play", Play, { default = true }),
      SmallButton("back", 340, 410, "scene_back", function() CloseWith("back") end, { cancel = true }) },
  },
}
