-- A message with one button: the page is already pushed; its texts are in gDialogTable.
ReadFile("scripts/frontstyle.lua")

MakeDialog{
  Dim(),
  Bitmap{ name = "panel", x = 190, y = 190, image = "ui/front/panel_small.png" },
  Window{ name = "message", x = 190, y = 190, w = 420, h = 220,
    Text{ name = "title", x = 20, y = 12, w = 380, h = 36, label = gDialogTable.title or "#", flags = kCentred,
      font = { kFrontFont, 24, kGold } },
    Text{ name = "body", x = 24, y = 52, w = 372, h = 100, label = gDialogTable.body or "#", flags = kCentred,
      font = { kFrontFont, 16, kPale } },
    SmallButton("ok", 145, 164, "ok_ok", nil, { close = true, default = true, cancel = true }) },
}
