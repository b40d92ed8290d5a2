-- The awards: one medal at a time with its title and either what earned it or a hint how to.
ReadFile("scripts/frontstyle.lua")

-- The awards window pages through this many awards, on the arrows and on the Up and Down keys.
local kAwardCount = 12
-- How often the page looks whether the window turned to another award by itself.
local kFollowMs = 50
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

-- The title the window gives the award at each place in the list.
local titles = {}
for i = 0, kAwardCount - 1 do
  local name = GetZQMedalName(i)
  local title = name ~= "" and GetString(name .. "_title") or "#####"
  if title == "#####" then title = GetString("award_title_generic") end
  titles[i] = title
end

-- The title window's label carries its outline as markup before the text.
local function Reads(label, title)
  return label == title or string.sub(label, -string.len(title) - 1) == ">" .. title
end

local function Distance(a, b)
  if a < b then return b - a end
  return a - b
end

-- The window turns on the Up and Down keys without a word to the page, so the page goes by the
-- title it shows: of the awards that read so (every award without a title of its own shares the
-- generic one), the one nearest where the page expects to be.
local seenTitle = nil
local function Follow(expected)
  seenTitle = GetLabel("item_title")
  local best = nil
  for i = 0, kAwardCount - 1 do
    if Reads(seenTitle, titles[i]) and (best == nil or Distance(i, expected) < Distance(best, expected)) then best = i end
  end
  if best == nil then return end
  shown = best
  SetBitmap("medal", MedalImage(shown))
end

local function Turn(step, word)
  SendAwardMessage(word)
  Follow(shown + step)
end

-- Every few moments, while the page is up, the page looks at the title again. The look waits in
-- the page's command queue, woken by a message of its own; it ends once the page closes.
local pageOpen = true
local depth = GetWindowDepth()
local function Watch()
  if not pageOpen or GetWindowDepth() < depth then return end
  Pause(kFollowMs)
  if not pageOpen or GetWindowDepth() < depth then return end
  if GetLabel("item_title") ~= seenTitle then Follow(shown) end
  table.insert(gCommandQueue, Watch)
  PostMessage(CreateNamedMessage(kCommandOnly, "awardsfollow"))
end

local function Close()
  pageOpen = false
  CloseWith("back")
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
      SmallButton("back", 255, 410, "awards_back", Close, { cancel = true, default = true }) },
  },
}
Follow(shown)
table.insert(gCommandQueue, Watch)
PostMessage(CreateNamedMessage(kCommandOnly, "awardsfollow"))
