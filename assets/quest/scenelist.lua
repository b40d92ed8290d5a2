-- The demo game's awards, rooms and pointers. Plain room names live in quest/; the cellar keeps
-- its files in a folder of its own and is listed as {label, folder, name}.
awardlist = {
  {"award_gate", 10},
  {"award_letter", 20},
}

scenelist = {
  "meadow",
  {"Cellar", "quest/cellar/", "cellar"},
  "chest",
}

-- {name, picture base (".sw" and ".hw" pictures), hot spot x, hot spot y}
cursorlist = {
  {"cursor", "cursor/cursor", 0, 0},
  {"cursor_inactive", "cursor/inactive", 16, 16},
  {"hand", "cursor/hand", 9, 1},
  {"exit", "cursor/exit", 16, 16},
}
-- An item in hand gets a cursor of its own, named after its key, when it is taken: its pictures are
-- the item's "anim" and "cursor" texts, its hot spot the item's "cursor_hot".

