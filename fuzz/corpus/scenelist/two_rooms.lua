-- The lists of a two-room test game.
awardlist = {
  {"entry_first_steps", 10},
  {"entry_barn_door", 25},
}

scenelist = {
  "meadow",
  {"Barn", "quest/", "barn"},
}

cursorlist = {
  {"walk", "cursor/walk", 2, 3},
}
