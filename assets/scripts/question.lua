-- A question over the page that asks it, answered Yes or No; the page closes with "yes" or "no".
-- Enter and Escape both answer No: a key pressed in haste loses nothing. gDialogTable.body is the
-- question, as it is shown.
ReadFile("scripts/frontstyle.lua")

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 190, y = 190, image = "ui/front/panel_small.png" },
    Window{ name = "question", x = 190, y = 190, w = 420, h = 220,
      Caption("body", 24, 30, 372, 100, "#", 20, kPale, kCentred),
      SmallButton("yes", 60, 150, "quit_yes", function() CloseWith("yes") end),
      SmallButton("no", 230, 150, "quit_no", function() CloseWith("no") end, { default = true, cancel = true }) },
  },
}
SetLabel("body", (gDialogTable or {}).body or "")
