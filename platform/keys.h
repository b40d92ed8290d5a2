#pragma once
// Neutral names for the key identities that host messages carry (Message::key), so code
// above the platform can translate keys without seeing the windowing library.
// Printable keys are their lower-case character ('a', '1', ';', ' ', '\r' ...); the others
// are the values below. Keypad keys have codes of their own, distinct from the main keys.

#include <cstdint>

namespace platform::keys {

constexpr int32_t kNonPrintable = 1 << 30;  // flag carried by every non-character key
constexpr int32_t FromScancode(int32_t scancode) { return scancode | kNonPrintable; }

constexpr int32_t Return = '\r';
constexpr int32_t Escape = 27;
constexpr int32_t Backspace = 8;
constexpr int32_t Tab = '\t';
constexpr int32_t Space = ' ';
constexpr int32_t Delete = 127;

constexpr int32_t CapsLock = FromScancode(57);
constexpr int32_t F1 = FromScancode(58);  // F1..F12 are consecutive
constexpr int32_t F12 = FromScancode(69);
constexpr int32_t PrintScreen = FromScancode(70);
constexpr int32_t ScrollLock = FromScancode(71);
constexpr int32_t Pause = FromScancode(72);
constexpr int32_t Insert = FromScancode(73);
constexpr int32_t Home = FromScancode(74);
constexpr int32_t PageUp = FromScancode(75);
constexpr int32_t End = FromScancode(77);
constexpr int32_t PageDown = FromScancode(78);
constexpr int32_t Right = FromScancode(79);
constexpr int32_t Left = FromScancode(80);
constexpr int32_t Down = FromScancode(81);
constexpr int32_t Up = FromScancode(82);
constexpr int32_t NumLock = FromScancode(83);
constexpr int32_t KpDivide = FromScancode(84);
constexpr int32_t KpMultiply = FromScancode(85);
constexpr int32_t KpMinus = FromScancode(86);
constexpr int32_t KpPlus = FromScancode(87);
constexpr int32_t KpEnter = FromScancode(88);
constexpr int32_t Kp1 = FromScancode(89);  // Kp1..Kp9 are consecutive
constexpr int32_t Kp9 = FromScancode(97);
constexpr int32_t Kp0 = FromScancode(98);
constexpr int32_t KpPeriod = FromScancode(99);
constexpr int32_t Application = FromScancode(101);
constexpr int32_t KpComma = FromScancode(133);
constexpr int32_t Separator = FromScancode(159);
constexpr int32_t LCtrl = FromScancode(224);
constexpr int32_t LShift = FromScancode(225);
constexpr int32_t LAlt = FromScancode(226);
constexpr int32_t LGui = FromScancode(227);
constexpr int32_t RCtrl = FromScancode(228);
constexpr int32_t RShift = FromScancode(229);
constexpr int32_t RAlt = FromScancode(230);
constexpr int32_t RGui = FromScancode(231);

}  // namespace platform::keys
