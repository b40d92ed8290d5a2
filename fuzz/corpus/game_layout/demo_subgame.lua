-- The demo front end's assets/scripts/subgame.lua, its shared style written in (the target has no assets to read).
-- A sub-scene's page: one window over the whole screen that shows and ticks the sub-scene.
MakeDialog{
  tSubGame{ name = "subgame", x = 0, y = 0, w = 800, h = 600 },
}
