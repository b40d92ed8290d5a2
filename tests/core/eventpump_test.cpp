/*
 * Checks key-code translation and event building: KeyCodeDown and KeyCodeUp map a virtual key to
 * the codes reported on press and on release, and MakeEvent packs a type, coordinates, a parameter
 * and modifiers into a TInputEvent.
 */
#include "core/eventpump.h"

#include <gtest/gtest.h>

namespace eventpumptest {
// Arrow, insert, paging and delete keys give a separate release code (65408 to 65414, delete
// 65535). Keypad and punctuation keys give the same character both ways. Letters, Home and F1 pass
// through unchanged, and Return becomes kKeyEnter.
TEST(KeyCodeTest, TranslatesSpecialAndKeypadKeys) {
  struct Case {
    int vk;
    int down;
    int up;
  };
  const Case cases[] = {
      {kVkUp, kKeyUp, 65408},
      {kVkDown, kKeyDown, 65409},
      {kVkLeft, kKeyLeft, 65410},
      {kVkRight, kKeyRight, 65411},
      {kVkInsert, kKeyInsert, 65412},
      {kVkPrior, kKeyPageUp, 65413},
      {kVkNext, kKeyPageDown, 65414},
      {kVkDelete, kKeyDelete, 65535},
      {kVkNumpad0, '0', '0'},
      {kVkNumpad9, '9', '9'},
      {kVkMultiply, '*', '*'},
      {kVkAdd, '+', '+'},
      {kVkSeparator, 10, 10},
      {kVkSubtract, '-', '-'},
      {kVkDecimal, '.', '.'},
      {kVkDivide, '/', '/'},
      {kVkOem1, ';', ';'},
      {kVkOemPlus, '+', '+'},
      {kVkOemComma, ',', ','},
      {kVkOemMinus, '-', '-'},
      {kVkOemPeriod, '.', '.'},
      {kVkOem2, '/', '/'},
      {kVkOem3, '`', '`'},
      {kVkOem4, '[', '['},
      {kVkOem5, '\\', '\\'},
      {kVkOem6, ']', ']'},
      {kVkOem7, '\'', '\''},
      {'A', 'A', 'A'},
      {kVkReturn, kKeyEnter, kKeyEnter},
      {kVkHome, kVkHome, kVkHome},
      {kVkF1, kVkF1, kVkF1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyCodeDown(c.vk), c.down) << "vk " << c.vk;
    EXPECT_EQ(KeyCodeUp(c.vk), c.up) << "vk " << c.vk;
  }
}

// Only the low 16 bits of each coordinate are kept, read as signed: 0x12345 becomes 0x2345, 0x8000
// becomes -32768 and 0xFFFF becomes -1.
TEST(MakeEventTest, CutsCoordinatesToSixteenSignedBits) {
  TInputEvent event = MakeEvent(kEventMouseMove, 0x12345, -1, 7, kModShift);
  EXPECT_EQ(event.type, kEventMouseMove);
  EXPECT_EQ(event.x, 0x2345);
  EXPECT_EQ(event.y, -1);
  EXPECT_EQ(event.parameter, 7);
  EXPECT_EQ(event.modifiers, kModShift);
  EXPECT_EQ(MakeEvent(kEventMouseMove, 0x8000, 0xFFFF, 0, 0).x, -32768);
  EXPECT_EQ(MakeEvent(kEventMouseMove, 0x8000, 0xFFFF, 0, 0).y, -1);
}
}  // namespace eventpumptest
