// The capture walk in both mouse modes, with the pointer moved and clicked through the event pump
// as the host reports it. In relative mode (a host that reports distances moved) a capture keeps
// the pointer wherever it is and gets its moves unconverted, and moves without a capture reach
// no window; in the desktop's absolute mode a capture is told the pointer left.
#include "tests/windows/treeengine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relativemousetest {

using platform::Message;
using platform::MessageType;
using platform::MouseButton;
using platform::ScriptedHost;
using treetest::Journal;
using treetest::TProbe;
using treetest::TProbePage;

// What the mouse did to the windows, without the drawing.
std::vector<std::string> MouseEntries() {
  std::vector<std::string> entries;
  for (const std::string& entry : Journal())
    if (entry.find(":move") != std::string::npos || entry.find(":leave") != std::string::npos ||
        entry.find(":down") != std::string::npos)
      entries.push_back(entry);
  return entries;
}

class RelativeMouse : public treetest::Engine {
 protected:
  // Hands the scripted inputs to the manager as the game loop does, up to the first idle tick.
  static void Pump(TWindowManager* manager) {
    for (int guard = 0; guard < 100; ++guard) {
      TInputEvent event;
      TPlatform::Get()->GetEvent(event);
      manager->HandleEvent(event);
      if (event.type == kEventTick) return;
    }
    ADD_FAILURE() << "the pump never ran dry";
  }
};

TEST_F(RelativeMouse, TheCaptureWalkFollowsTheHostsMouseMode) {
  struct Case {
    const char* name;
    int32_t mode;
    bool capture;
    Message input;
    std::vector<std::string> expected;
  };
  const Message move = ScriptedHost::MouseAt(MessageType::MouseMove, 310, 310);
  const Message press = ScriptedHost::Button(MessageType::ButtonDown, MouseButton::Left, 310, 310);
  const Case cases[] = {
      {"absolute, captured move outside", 0, true, move, {"holder:leave", "holder:move 210,210"}},
      {"relative, captured move outside", 1, true, move, {"holder:move 310,310"}},
      {"relative, captured press outside", 1, true, press, {"holder:down 210,210"}},
      {"absolute, move without a capture", 0, false, move, {"other:move 10,10"}},
      {"relative, move without a capture", 1, false, move, {}},
  };
  Run([&](TWindowManager* manager) {
    auto* page = new TProbePage("A", 800, 600);
    manager->PushModal(page);
    auto* holder = new TProbe("holder", 100, 100, 50, 50);
    auto* other = new TProbe("other", 300, 300, 50, 50);
    page->AddChild(holder, false);
    page->AddChild(other, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      host.mouseMode = c.mode;
      ASSERT_EQ(TPlatform::Get()->GetMouseMode(), c.mode);
      if (c.capture)
        manager->SetCapture(holder);
      else
        manager->ReleaseCapture(holder);
      Pump(manager);
      Journal().clear();
      host.Push(c.input);
      Pump(manager);
      EXPECT_EQ(MouseEntries(), c.expected);
      // A press leaves the button held: let it go before the next case.
      if (c.input.type == MessageType::ButtonDown) {
        host.Push(ScriptedHost::Button(MessageType::ButtonUp, MouseButton::Left, 310, 310));
        Pump(manager);
      }
    }
    manager->ReleaseCapture(holder);
  });
}

}  // namespace relativemousetest
