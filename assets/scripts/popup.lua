-- A scene's popup: a picture, a title and a text over the paused game, closed by its button.
-- The rooms pass the title and the text already looked up, so they are shown as they are.
ReadFile("scripts/frontstyle.lua")

local popup = gDialogTable or {}
-- The rooms show this popup for every award they give, before the story can end: the game-state
-- channel is told the game's score here, and a host's portal submits it when the game is over.
SetState(kScore, AwardScore())
MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    Window{ name = "popup", x = 80, y = 60, w = 640, h = 480,
      Text{ name = "title", x = 20, y = 16, w = 600, h = 44, label = "#" .. (popup.title or ""), flags = kCentred,
        font = { kFrontFont, 30, kGold, outline_color = { 0.08, 0.04, 0, 1 }, outline_size = 2 } },
      Bitmap{ name = "popupgfx", x = 272, y = 70, image = popup.popupgfx or "" },
      Text{ name = "body", x = 40, y = 290, w = 560, h = 110, label = "#" .. (popup.body or ""), flags = kHAlignCenter,
        font = { kFrontFont, 18, kPale } },
      SmallButton("close", 255, 420, "popup_close", function() CloseWith("close") end,
        { default = true, cancel = true }) },
  },
}
