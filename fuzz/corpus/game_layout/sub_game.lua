-- A sub-scene's page alone, as the game opens one: one window over the whole screen.
MakeDialog{
  tSubGame{ name = "subgame", x = 0, y = 0, w = 800, h = 600 },
}
