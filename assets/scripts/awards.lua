-- The awards: one medal at a time with its title and either what earned it or a hint how to.
ReadFile("scripts/frontstyle.lua")

-- The awards window pages through this many awards; the arrows keep this page's count of where it is.
local kAwardCount = 12
local shown = 0

local function Earned(name)
  for i = 0, NumEarnedMedals() - 1 do
    if GetMedalName(i) == name then return true end
  end
  return false
end

-- An earned award shows its own medal, the picture its popup showed; any other the locked medal.
local function MedalImage(index)
  local name = GetZQMedalName(index)
  if name ~= "" and Earned(name) then return "quest/hud/" .. name .. ".png" end
  return "quest/hud/award_locked.png"
end

local function Turn(step, word)
  shown = shown + step
  if shown < 0 then shown = 0 end
  if shown > kAwardCount - 1 then shown = kAwardCount - 1 end
  SendAwardMessage(word)
  SetBitmap("medal", MedalImage(shown))
end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "awardpage", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "awards_title"),
      Bitmap{ name = "medal", x = 272, y = 84, image = MedalImage(shown) },
      Text{ name = "item_title", x = 40, y = 196, w = 560, h = 40, label = "#", flags = kCentred,
        font = { kFrontFont, 26, kGold, outline_color = { 0.08, 0.04, 0, 1 }, outline_size = 2 } },
      Text{ name = "item_body", x = 80, y = 250, w = 480, h = 120, label = "#", flags = kHAlignCenter,
        font = { kFrontFont, 19, kPale } },
      -- After its texts: it fills them as it starts.
      tAwardsWindow{ name = "awards", x = 0, y = 0, w = 640, h = 10 },
      ArrowButton("go_left", 60, 215, false, function() Turn(-1, "go_left") end),
      ArrowButton("go_right", 544, 215, true, function() Turn(1, "go_right") end),
      SmallButton("back", 255, 410, "awards_back", function() CloseWith("back") end, { cancel = true, default = true }) },
  },
}
