MakeDialog{
  SetStyle{ font = { "__DEFAULT", 18, { 1, 1, 0, 1 } } },
  Text{ name = "t", x = 10, y = 10, w = 300, h = 60, label = "#<a id=\"b\">link</a> and text", rotation = 15 },
  Slider{ name = "s", x = 10, y = 100, w = 300, h = 8, value = 0.3 },
  TextEdit{ name = "e", x = 10, y = 150, w = 200, h = 30, length = 4, password = true },
  TextEdit{ name = "f", x = 10, y = 200, w = 200, h = 30, utf8 = true, ignore = "x" },
  Button{ name = "b", x = 400, y = 10, w = 100, h = 30, close = true, default = true },
  Group{ name = "g", Window{ name = "w", x = kCenter, y = kMax - 50, w = 50, h = 50 } },
}
SetPosition("w", -10, -10)
EnableWindow("s", false)
SetLabel("t", "changed")
PostMessage(CreateNamedMessage(kUserMessageBase, "u"))
