-- The end card, shown once the story is over: the marsh at dusk with its fireflies, the last
-- words of the story, the letter's award and the player's score, the points of every award the
-- player holds. Its button goes back to the main menu.
ReadFile("scripts/frontstyle.lua")

local score = AwardScore()

MakeDialog{
  Bitmap{ name = "backdrop", image = "ui/front/backdrop.png" },
  Dim(),
  tMenuParty{ name = "fireflies", x = 0, y = 0, w = 800, h = 600, px = 0, py = 0, file = "fx/menu_fireflies.lua" },
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "endcard", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "end_title"),
      Bitmap{ name = "award", x = 272, y = 78, image = "quest/hud/award_letter.png" },
      Caption("award_title", 20, 180, 600, 30, "award_letter_title", 22, kGold, kCentred),
      Text{ name = "line", x = 60, y = 222, w = 520, h = 60, label = "end_line", flags = kHAlignCenter,
        font = { kFrontFont, 19, kPale } },
      Caption("thanks", 20, 290, 600, 30, "end_thanks", 18, kDim, kCentred),
      Caption("score", 20, 340, 600, 40, "#" .. GetString("end_score", tostring(score)), 26, kGold, kCentred),
      SmallButton("close", 255, 410, "end_close", function() CloseWith("close") end,
        { default = true, cancel = true }) },
  },
}
