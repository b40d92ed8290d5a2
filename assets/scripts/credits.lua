-- The credits roll up through the panel in three columns; fireflies drift over the marsh.
ReadFile("scripts/frontstyle.lua")

MakeDialog{
  Dim(),
  tMenuParty{ name = "fireflies", x = 0, y = 0, w = 800, h = 600, px = 0, py = 0, file = "fx/menu_fireflies.lua" },
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "creditpage", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "credits_title"),
      TCredits{ name = "roll", x = 30, y = 76, w = 580, h = 310, file = "scripts/credits.txt", font = kFrontFont,
        fontsize = 22, columnwidth = 250, columngap = 20, time = 24000, intropause = 1500,
        fontcolor = kPale, headercolor = kGold },
      SmallButton("back", 255, 410, "credits_back", function() CloseWith("back") end, { cancel = true, default = true }) },
  },
}
