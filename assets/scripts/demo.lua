-- The window demo page: a caption, a slider, a text field and two buttons on a panel.

local white = FColor(1, 1, 1)
local pale = FColor(0.75, 0.82, 0.95)
local buttonImages = { "ui/demo/button_up.png", "ui/demo/button_down.png", "ui/demo/button_over.png" }

-- Typed text goes into markup: "<" and "\" must stay what they are.
local function Literal(text)
  return (string.gsub(text, "([<\\])", "\\%1"))
end

MakeDialog{
  Bitmap{ name = "backdrop", image = "ui/demo/backdrop.png" },
  Window{ name = "panel", x = kCenter, y = kCenter, w = 520, h = 400,
    Bitmap{ name = "background", image = "ui/demo/panel.png" },
    Text{ name = "title", x = 20, y = 24, w = 480, h = 40, flags = kHAlignCenter,
      label = "#<b>Quillmarsh windows</b>", font = { "__DEFAULT", 28, white } },
    Text{ name = "volumecaption", x = 40, y = 96, w = 200, h = 24, label = "#Volume", font = { "__DEFAULT", 18, pale } },
    Slider{ name = "volume", x = 180, y = 96, w = 300, h = 6, hslider = 1, value = 0.5,
      railtop = "ui/demo/rail_top.png", railmid = "ui/demo/rail_mid.png", railbot = "ui/demo/rail_bot.png",
      sliderimage = "ui/demo/knob.png", sliderrollimage = "ui/demo/knob_over.png" },
    Text{ name = "namecaption", x = 40, y = 160, w = 200, h = 24, label = "#Your name", font = { "__DEFAULT", 18, pale } },
    Bitmap{ name = "field", x = 180, y = 152, image = "ui/demo/field.png" },
    TextEdit{ name = "name", x = 190, y = 158, w = 260, h = 26, length = 24, utf8 = true, label = "Quill",
      font = { "__DEFAULT", 20, white } },
    Text{ name = "greeting", x = 20, y = 220, w = 480, h = 60, flags = kHAlignCenter,
      label = "#Type a name and press Greet.", font = { "__DEFAULT", 20, white } },
    Button{ name = "greet", x = 80, y = 320, graphics = buttonImages,
      command = function() SetLabel("greeting", "Hello, " .. Literal(GetLabel("name")) .. "!") end,
      Text{ name = "label", w = 160, h = 40, flags = kHAlignCenter + kVAlignCenter, label = "#Greet",
        font = { "__DEFAULT", 20, white } } },
    Button{ name = "quit", x = 280, y = 320, close = true, graphics = buttonImages,
      Text{ name = "label", w = 160, h = 40, flags = kHAlignCenter + kVAlignCenter, label = "#Quit",
        font = { "__DEFAULT", 20, white } } },
  },
}
