-- The awards: one medal at a time with its title and either what earned it or a hint how to.
ReadFile("scripts/frontstyle.lua")

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "awardpage", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "awards_title"),
      Bitmap{ name = "medal", x = 272, y = 84, image = "ui/front/medal.png" },
      Text{ name = "item_title", x = 40, y = 196, w = 560, h = 40, label = "#", flags = kCentred,
        font = { kFrontFont, 26, kGold, outline_color = { 0.08, 0.04, 0, 1 }, outline_size = 2 } },
      Text{ name = "item_body", x = 80, y = 250, w = 480, h = 120, label = "#", flags = kHAlignCenter,
        font = { kFrontFont, 19, kPale } },
      -- After its texts: it fills them as it starts.
      tAwardsWindow{ name = "awards", x = 0, y = 0, w = 640, h = 10 },
      ArrowButton("go_left", 60, 215, false, function() SendAwardMessage("go_left") end),
      ArrowButton("go_right", 544, 215, true, function() SendAwardMessage("go_right") end),
      SmallButton("back", 255, 410, "awards_back", function() CloseWith("back") end, { cancel = true, default = true }) },
  },
}
