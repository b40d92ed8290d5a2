// What the event pump hands the display handler, through the display services the program
// installs: a change of the desktop's display, the pointer leaving the window.
#include "core/eventpump.h"
#include "render/dxcontext.h"
#include "tests/render/platformfixture.h"

namespace pumpdisplaytest {

using platform::MessageType;
using platform::ScriptedHost;

// Runs the pump until every pushed message is taken and it idles.
void PumpDry(TPlatform* app, ScriptedHost& host) {
  TInputEvent event;
  for (int step = 0; step < 100; ++step) {
    app->GetEvent(event);
    if (event.type == kEventTick && host.Pending() == 0) return;
  }
  ADD_FAILURE() << "the pump never ran dry";
}

TEST_F(PlatformDisplayTest, ADesktopChangedWhileTheWindowIsHiddenIsReadAgain) {
  Run([this](TPlatform* app, TPlatformData& display) {
    TDXContext& context = *display.GetContext();
    ASSERT_EQ(context.GetDesktopWidth(), 1920);
    ASSERT_FALSE(context.IsDesktopPaletted());
    host.desktop.width = 1024;
    host.desktop.height = 768;
    host.desktop.colors = 256;

    // A shown window's display reads the desktop when it is built; the message leaves it alone.
    host.Push(ScriptedHost::Make(MessageType::DisplayChange));
    PumpDry(app, host);
    EXPECT_EQ(context.GetDesktopWidth(), 1920);
    EXPECT_FALSE(context.IsDesktopPaletted());

    platform::Message hide = ScriptedHost::Make(MessageType::Show);
    hide.shown = false;
    host.Push(hide);
    host.Push(ScriptedHost::Make(MessageType::DisplayChange));
    PumpDry(app, host);
    EXPECT_EQ(context.GetDesktopWidth(), 1024);
    EXPECT_EQ(context.GetDesktopHeight(), 768);
    EXPECT_EQ(context.GetDesktopColors(), 256);
    // The next switch back to a window asks the desktop as it now is.
    EXPECT_FALSE(display.SetFullScreen(false));
  });
}

TEST_F(PlatformDisplayTest, TheCursorGoesWhenThePointerLeavesTheWindow) {
  Run([this](TPlatform* app, TPlatformData& display) {
    display.ShowMouse(true);
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, 300, 200));
    PumpDry(app, host);
    // Drawn again where it is, as the cursor thread does at its pace: still there while the
    // pointer is in.
    auto redrawn = [&] {
      clock.Advance(kCursorMinIntervalMs);
      return display.MoveMouse(-1, -1);
    };
    EXPECT_EQ(redrawn(), 300);
    host.Push(ScriptedHost::Make(MessageType::MouseLeave));
    PumpDry(app, host);
    EXPECT_EQ(redrawn(), -1);
    // The pointer coming back brings it back.
    host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, 20, 30));
    PumpDry(app, host);
    EXPECT_EQ(redrawn(), 20);
  });
}

}  // namespace pumpdisplaytest
