-- The diary: the book open on the table, the quests on the left page, the newest entry of the
-- book on the right with arrows to page back and forth.
ReadFile("scripts/frontstyle.lua")

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "book", x = 40, y = 40, image = "ui/front/book.png" },
    -- The quests are listed in light ink on the book's dark inlay, where their white links read.
    tDiaryWindow{ name = "diary", x = 40, y = 40, w = 720, h = 500,
      Text{ name = "quests_caption", x = 40, y = 30, w = 300, h = 34, label = "diary_quests", flags = kCentred,
        font = { kFrontFont, 24, kInk } },
      -- The two texts with links leave their clicks to the diary, which shows the quest or entry
      -- clicked; each sits at its place in a frame of its own.
      Window{ name = "quest_frame", x = 44, y = 74, w = 296, h = 380,
        dfText{ name = "quest_list", w = 296, h = 380, label = "#", font = { kFrontFont, 17, FColor(0.93, 0.86, 0.72) } } },
      Text{ name = "diary_header", x = 384, y = 30, w = 296, h = 34, label = "#", flags = kCentred,
        font = { kFrontFont, 20, kInk } },
      Window{ name = "entry_frame", x = 388, y = 74, w = 288, h = 340,
        dfText{ name = "diary_entry", w = 288, h = 340, label = "#", font = { kFrontFont, 16, kInk } } },
      ArrowButton("left_arrow", 400, 430, false, function() SendDiaryMessage("go_left") end),
      ArrowButton("right_arrow", 630, 430, true, function() SendDiaryMessage("go_right") end),
    },
    SmallButton("close", 335, 545, "diary_close", function() CloseWith("close") end, { cancel = true, default = true }),
  },
}
