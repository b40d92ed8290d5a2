-- High scores: the table of this computer or of the score service, ten rows at a time, with
-- the game mode and category pickers and the way to submit a score that qualifies.
ReadFile("scripts/frontstyle.lua")

local function Row(n)
  local y = (n - 1) * 27
  return Window{ name = "row" .. n, x = 0, y = 40 + y, w = 360, h = 26,
    Text{ name = tostring(n), x = 0, y = 0, w = 34, h = 26, label = "#", flags = kRightMiddle,
      font = { kFrontFont, 18, kGold } },
    -- The screen shows it beside an entry that can still be sent.
    Bitmap{ name = "p1_" .. n, x = 36, y = 6, image = "ui/front/unsent.png", alpha = true },
    Text{ name = "name" .. n, x = 52, y = 0, w = 210, h = 26, label = "#", flags = kLeftMiddle,
      font = { kFrontFont, 20, kPale } },
    Text{ name = "score" .. n, x = 266, y = 0, w = 80, h = 26, label = "#", flags = kRightMiddle,
      font = { kFrontFont, 18, kPale } } }
end

local left = { name = "leftpanel", x = 30, y = 70, w = 360, h = 320,
  Caption("local", 0, 0, 360, 30, "scores_local", 19, kGold, kCentred),
  Caption("global", 0, 0, 360, 30, "scores_global", 19, kGold, kCentred),
  Caption("topplayers", 0, 0, 360, 30, "scores_topplayers", 19, kGold, kCentred),
  Caption("noscores", 0, 40, 360, 27, "scores_none", 18, kDim, kCentred) }
for n = 1, 10 do table.insert(left, Row(n)) end

-- The screen calls this after every change, so the buttons follow its state. The screen hides
-- every panel first and fills the rows of the left one only in the local and the world view:
-- those two show it again. An empty local table says so instead of showing no rows (the screen
-- writes the first row's score whenever the table has one).
function UpdateButtons()
  local state = GetState()
  EnableWindow("leftpanel", state == 0 or state == 4)
  EnableWindow("noscores", state == 0 and GetLabel("score1") == "")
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
        Bitmap{ name = "eligibleasterisk", x = 103, y = 76, image = "ui/front/unsent.png", alpha = true } },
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
      -- The world's first row leaves its score behind; the local rows are written afresh.
      SmallButton("viewlocal", 30, 412, "scores_viewlocal", function() SetLabel("score1", "") end),
      SmallButton("submit", 255, 412, "scores_submit", Submit),
      SmallButton("back", 480, 412, "scores_back", function() CloseWith("back") end, { cancel = true }) },
  },
}
UpdateButtons()
