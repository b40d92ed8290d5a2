// The game's main function: sets up the screen and owns the main loop.
#pragma once

class TPlatform;

inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 600;

int GameMain(TPlatform* platform, const char* commandLine);
