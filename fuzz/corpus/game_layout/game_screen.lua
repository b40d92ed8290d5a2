-- The in-game screen: the room under a HUD with the diary button, two bags with their arrows and
-- strips, the item text, "bye" and "return", and the answer box with six buttons in a scrolled
-- area; then the sub-scene's window over the screen.
local function Strip(name, bag, x, visible)
  return Window{ name = name, x = x, y = 514, w = visible * 52 + 80, h = 52,
    tDFButton{ name = name .. "_left", x = 0, y = 8, graphics = { "l.png", "l.png", "l.png" },
      command = function() _G[name]:MoveInventory(-1) end },
    tIconStrip{ name = name .. "_strip", x = 40, y = 0, w = visible * 52, h = 52, bag = bag, iconbase = name .. "_obj",
      maxicons = 16, visibleicons = visible, ibase_x = 0, igap_x = 52,
      icongen = function(b, i) return function() game:UseInventory(b, i) end end },
    tDFButton{ name = name .. "_right", x = visible * 52 + 44, y = 8, graphics = { "r.png", "r.png", "r.png" },
      command = function() _G[name]:MoveInventory(1) end } }
end
local choices = { name = "choices", x = 0, y = 0, w = 500, h = 6 * 34 }
for i = 0, 5 do
  table.insert(choices, tDFButton{ name = "button" .. i, x = 0, y = i * 34, command = function() ChoiceClicked(i) end,
    Text{ name = "label", x = 0, y = 0, w = 500, h = 32, label = "#" } })
end
MakeDialog{
  TGame{ name = "game", x = 0, y = 0, w = 800, h = 600,
    tIntercept{ name = "INTERCEPTSPEC", x = 0, y = 504, w = 800, h = 96, mask = "hud_mask.png" },
    tDFButton{ name = "DiaryButton", x = 14, y = 518, graphics = { "d.png", "d.png", "d.png" },
      command = function() EnterPause() ExitPause() end,
      Bitmap{ name = "image0", x = 0, y = 0, image = "flash.png" } },
    Strip("BAG_INV", 0, 90, 4),
    Strip("BAG_MAGIC", 1, 380, 3),
    Text{ name = "inv_desc", x = 90, y = 570, w = 560, h = 26, label = "#" },
    tDFButton{ name = "bye", x = 658, y = 512, graphics = { "b.png", "b.png", "b.png" },
      command = function() if scene then scene:ReturnFromScene() end end },
    tDFButton{ name = "return", x = 658, y = 554, graphics = { "b.png", "b.png", "b.png" },
      command = function() if scene then scene:ReturnFromScene() end end },
    Window{ name = "CHOICEBOX", x = 120, y = 270, w = 560, h = 210,
      TScrolledWindow{ name = "SCROLLOUTER", x = 24, y = 24, w = 520, h = 164, Window(choices) } } },
  tSubGame{ name = "subgame", x = 100, y = 50, w = 600, h = 400 },
}
EnableWindow("CHOICEBOX", false)
SendGameMessage("quit")
SendGameMessage("")
