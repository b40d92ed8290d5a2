-- The in-game page: the scene fills the screen, the bar along the bottom holds the diary, the
-- two bags with their arrows, the item text and the "bye" and "return" buttons; the answer box
-- waits hidden over the scene's sky until a conversation offers choices, and a sub-scene opens over it;
-- over them all, the room draws what it puts over the HUD.
ReadFile("scripts/frontstyle.lua")

local kSlot = 52
-- Each icon of a bag's strip puts the item of its slot in the player's hand.
local function IconCommand(bag, i)
  return function() game:UseInventory(bag, i) end
end

local function Bag(name, bag, x, visible)
  local view = visible * kSlot
  return Window{ name = name, x = x, y = 514, w = view + 80, h = 52,
    ArrowButton(name .. "_left", 0, 8, false, function() _G[name]:MoveInventory(-1) end),
    Window{ name = name .. "_view", x = 40, y = 0, w = view, h = 52,
      tIconStrip{ name = name .. "_strip", x = 0, y = 0, w = view, h = 52, bag = bag, iconbase = name .. "_obj",
        maxicons = 16, visibleicons = visible, ibase_x = 0, igap_x = kSlot, icongen = IconCommand } },
    ArrowButton(name .. "_right", view + 44, 8, true, function() _G[name]:MoveInventory(1) end) }
end

local function Choice(i)
  return tDFButton{ name = "button" .. i, x = 0, y = i * 34, w = 500, h = 32, command = function() ChoiceClicked(i) end,
    sound = kClickSound, graphics = { "ui/front/choice_up.png", "ui/front/choice_down.png", "ui/front/choice_over.png" },
    Text{ name = "label", x = 0, y = 0, w = 500, h = 32, flags = kLeftMiddle, label = "#",
      font = { kFrontFont, 18, kPale } } }
end

local choices = { name = "choices", x = 0, y = 0, w = 500, h = 6 * 34 }
for i = 0, 5 do table.insert(choices, Choice(i)) end

-- A conversation close-up ("bye") and a visited scene ("return") both go back where the player came from.
local function LeaveScene()
  if scene then scene:ReturnFromScene() end
end

local function OpenDiary()
  EnterPause()
  DoModal("diary/primary.lua")
  ExitPause()
end

MakeDialog{
  TGame{ name = "game", x = 0, y = 0, w = 800, h = 600,
    -- An open sub-scene shows here, at its own place and size; with none it draws nothing and
    -- leaves every click to the room.
    tSubGame{ name = "subgame", x = 0, y = 0, w = 800, h = 600 },
    Bitmap{ name = "HUDBG", x = 0, y = 504, image = "ui/front/hudbg.png" },
    tIntercept{ name = "INTERCEPTSPEC", x = 0, y = 504, w = 800, h = 96, mask = "ui/front/hud_mask.png" },
    tDFButton{ name = "DiaryButton", x = 14, y = 518, sound = kClickSound, command = OpenDiary,
      graphics = { "ui/front/diary_up.png", "ui/front/diary_down.png", "ui/front/diary_over.png" } },
    Bag("BAG_INV", BAG_INV_INDEX or 0, 90, 4),
    Bag("BAG_MAGIC", BAG_MAGIC_INDEX or 1, 380, 3),
    Text{ name = "inv_desc", x = 90, y = 570, w = 560, h = 26, label = "#", flags = kLeftMiddle,
      font = { kFrontFont, 16, kGold } },
    SmallButton("bye", 658, 512, "game_bye", LeaveScene),
    SmallButton("return", 658, 554, "game_return", LeaveScene),
    -- Over the sky, so the ones talking stay in sight while the player picks an answer.
    Window{ name = "CHOICEBOX", x = 120, y = 40, w = 560, h = 210,
      Bitmap{ name = "boxbg", x = 0, y = 0, image = "ui/front/choicebox.png" },
      TScrolledWindow{ name = "SCROLLOUTER", x = 24, y = 24, w = 520, h = 4 * 34 + 28,
        railtop = "ui/front/rail_top.png", railmid = "ui/front/rail_mid.png", railbot = "ui/front/rail_bot.png",
        sliderimage = "ui/front/knob.png", sliderrollimage = "ui/front/knob_over.png",
        Window(choices) } },
    -- Above everything else here: a room's actors over the HUD, and its fade when the room puts it
    -- over the HUD. It only draws; the pointer and clicks reach the windows under it.
    TOverhud{ name = "overhud", x = 0, y = 0, w = 800, h = 600 },
  },
}
EnableWindow("CHOICEBOX", false)
