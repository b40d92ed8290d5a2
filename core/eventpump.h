// The event pump: the input event record, the engine's key codes and the
// translation of the host's native messages into events.
#pragma once

#include <cstdint>

struct TInputEvent {
  int32_t type = 0;
  int32_t parameter = 0;
  int32_t x = 0;  // always a 16-bit signed value widened to 32 bits
  int32_t y = 0;
  int32_t modifiers = 0;
};

enum : int32_t {
  kEventTick = 1,
  kEventNone = 2,
  kEventClose = 3,
  kEventQuit = 4,
  kEventLeftDown = 5,
  kEventButton = 6,
  kEventLeftUp = 7,
  kEventMouseMove = 8,
  kEventMouseLeave = 9,
  kEventHover = 10,
  kEventKeyDown = 11,
  kEventKeyUp = 12,
  kEventChar = 13,
  kEventWideChar = 14,
  kEventPaint = 15,
  kEventDisplayChanged = 17,
  kEventActivate = 18,
  kEventFullscreen = 19,
};

// Parameters of kEventButton.
enum : int32_t {
  kButtonRightUp = 0,
  kButtonRightDown = 1,
  kButtonMiddleUp = 2,
  kButtonMiddleDown = 3,
  kButtonX1Down = 4,
  kButtonX2Down = 5,
  kButtonWheelUp = 6,
  kButtonWheelDown = 7,
};

enum : int32_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
  kModExtended = 8,
};

inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyUp = -128;
inline constexpr int kKeyDown = -127;
inline constexpr int kKeyLeft = -126;
inline constexpr int kKeyRight = -125;
inline constexpr int kKeyInsert = -124;
inline constexpr int kKeyPageUp = -123;
inline constexpr int kKeyPageDown = -122;
inline constexpr int kKeyDelete = -1;

// Virtual-key codes as the native messages carry them (the Windows numbering,
// which scripts and saved key bindings use).
enum : int {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkClear = 0x0C,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkSnapshot = 0x2C,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkApps = 0x5D,
  kVkNumpad0 = 0x60,
  kVkNumpad9 = 0x69,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSeparator = 0x6C,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkOem1 = 0xBA,
  kVkOemPlus = 0xBB,
  kVkOemComma = 0xBC,
  kVkOemMinus = 0xBD,
  kVkOemPeriod = 0xBE,
  kVkOem2 = 0xBF,
  kVkOem3 = 0xC0,
  kVkOem4 = 0xDB,
  kVkOem5 = 0xDC,
  kVkOem6 = 0xDD,
  kVkOem7 = 0xDE,
};

// Virtual-key code -> engine key code. KeyCodeUp reports the special keys as
// their low 16 bits (Up = 65408), which is what key-up handlers have always seen.
int KeyCodeDown(int virtualKey);
int KeyCodeUp(int virtualKey);

// A native key (platform/keys.h) as a virtual key; 0 for keys that have none.
// extended says whether the key sits in the extended block (arrows, Insert,
// Delete, Home, End, Page Up/Down, right Ctrl and Alt, keypad Enter and "/").
int ToVirtualKey(int32_t key, uint32_t nativeModifiers, bool& extended);

// Fills all five fields at once; x and y are cut to 16 bits and sign-extended.
TInputEvent MakeEvent(int32_t type, int32_t x, int32_t y, int32_t parameter, int32_t modifiers);
