#pragma once
// A high-score window with every child the screen looks up: the windows it switches on and off,
// the texts it fills, and the rows of name, score and rank.

#include <string>

#include "game/screens/hiscorescreen.h"

inline std::string HiscoreLayout() {
  std::string items;
  for (const char* name :
       {"eligible", "eligibleasterisk", "server", "info", "local", "global", "topplayers", "congratulations", "dnq",
        "scrollup", "scrolldown", "rightpanel", "rightpanelsmall", "leftpanel"})
    items += std::string("Window{ name = '") + name + "', x = 0, y = 0, w = 10, h = 10 },";
  for (const char* name : {"error", "category", "yourrank", "gamemode"})
    items += std::string("Text{ name = '") + name + "', x = 0, y = 0, w = 300, h = 20, label = '#' },";
  for (int n = 1; n <= kHiscoreRows; ++n) {
    const std::string y = std::to_string(40 + n * 30);
    items += "Text{ name = 'name" + std::to_string(n) + "', x = 100, y = " + y + ", w = 160, h = 28, label = '#' },";
    items += "Text{ name = 'score" + std::to_string(n) + "', x = 300, y = " + y + ", w = 80, h = 28, label = '#' },";
    items += "Text{ name = '" + std::to_string(n) + "', x = 40, y = " + y + ", w = 50, h = 28, label = '#' },";
  }
  return "THiscore{ name = 'scores', x = 0, y = 0, w = 800, h = 600, " + items + " }";
}
