// The window library's running program with the game's window types registered, for tests of
// the game's windows built from layout tables.
#pragma once

#include "tests/windows/libfixture.h"
#include "windows/modalwindow.h"
#include "windows/windowtypes.h"

#include <string>

namespace gamewintest {

class GameWindowTest : public libtest::LibraryTest {
 protected:
  // The game's entry does this at start-up.
  static void RegisterGameTypes() {
    for (const TWindowClassRecord& record : GetWindowClassRegistry())
      Manager()->RegisterWindowType(record.name, record.creator);
  }
  // Pushes a page of the given kind and makes it the page layouts build on.
  static TModalWindow* PushPage(TModalWindow* page) {
    page->SetSize(800, 600);
    Manager()->PushModal(page);
    Script()->PushWindow(page);
    return page;
  }
  // Time passes in steps; each step's tick event runs the top page's window timers.
  void Ticks(int count, uint32_t ms) {
    for (int i = 0; i < count; ++i) {
      clock.Advance(ms);
      Tick();
    }
  }
};

}  // namespace gamewintest
