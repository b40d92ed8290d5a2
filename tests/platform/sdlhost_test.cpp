// The real host under SDL's dummy video driver (set for every test by the build).
#include "platform/host.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sdlhosttest {

using platform::Message;
using platform::MessageType;

class SdlHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP here skips the body, but TearDown still runs, so DestroyMainWindow is called even
    // when no window was made.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL_VIDEODRIVER=dummy";
  }
  // The host is shared by every test, so destroying the window here lets each test start without
  // one.
  void TearDown() override { platform::GetHost().DestroyMainWindow(); }
  // Drops what the window system reported about the new window (shown, focus ...).
  void Drain() {
    // Reads and discards until PeekMessage reports an empty queue, so the next message read is one
    // the test caused.
    Message m;
    while (host.PeekMessage(m)) {
    }
  }
  // Every test reaches the window through this reference; only events pushed with SDL_PushEvent go
  // around it.
  platform::Host& host = platform::GetHost();
};

TEST_F(SdlHostTest, CreatesAndDestroysTheMainWindow) {
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600)) << host.LastError();
  EXPECT_TRUE(host.HasMainWindow());
  EXPECT_NE(host.NativeWindow(), nullptr);
  int32_t w = 0, h = 0;
  // The dummy driver is expected to report exactly the size asked for.
  host.GetWindowSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  host.SetTitle("Quillmarsh - test");
  host.DestroyMainWindow();
  EXPECT_FALSE(host.HasMainWindow());
  EXPECT_EQ(host.NativeWindow(), nullptr);
  EXPECT_FALSE(host.SetFullScreen(true));  // no window, no switch

  // A second window after destroying the first shows that destruction leaves nothing that blocks
  // creating again.
  ASSERT_TRUE(host.CreateMainWindow("again", 320, 200)) << host.LastError();
  host.DestroyMainWindow();
}

TEST_F(SdlHostTest, PostedMessagesAndQuitComeBackInOrder) {
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
  // Clears what window creation queued, so the posted messages are the only ones waiting.
  Drain();
  Message user;
  user.type = MessageType::User;
  user.user = {0x400, 11, 12};
  host.PostMessage(user);
  host.PostQuit(3);
  host.PostMessage(user);

  // The quit sits between two user messages, yet TakeQuitMessage finds it and returns its code 3;
  // both user messages then arrive in posting order, and a second TakeQuitMessage finds no quit
  // left.
  int32_t code = 0;
  ASSERT_TRUE(host.TakeQuitMessage(code));
  EXPECT_EQ(code, 3);
  Message got;
  ASSERT_TRUE(host.WaitMessage(got, 1000));
  EXPECT_EQ(got.type, MessageType::User);
  EXPECT_EQ(got.user.wparam, 11u);
  ASSERT_TRUE(host.PeekMessage(got));
  EXPECT_EQ(got.type, MessageType::User);
  EXPECT_FALSE(host.TakeQuitMessage(code));
}

TEST_F(SdlHostTest, RefusesNonWebAddressesWithoutStartingAnything) {
  // Both a file address and a shell command line are refused, and the refusal leaves a reason in
  // LastError.
  EXPECT_FALSE(host.OpenUrl("file:///etc/passwd"));
  EXPECT_FALSE(host.OpenUrl("xterm -e sh"));
  EXPECT_FALSE(host.LastError().empty());
}

}  // namespace sdlhosttest

// What SDL reports becomes the neutral messages the event pump works with. The events are
// pushed into SDL's own queue, as the video driver would.
#include <SDL.h>

#include "platform/keys.h"

namespace sdlhosttest {

// The event is zero-initialized, so fields not set here, such as the window ID, stay 0.
SDL_Event Key(uint32_t type, SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod, uint8_t repeat) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

SDL_Event Text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // SDL_strlcpy copies at most one byte less than the fixed text buffer and always terminates it,
  // so longer input is cut short.
  SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
  return e;
}

SDL_Event Button(uint32_t type, uint8_t button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// For a device that reports itself flipped, the host negates y, so Wheel(2, FLIPPED) is expected
// as a wheel of -2.
SDL_Event Wheel(int y, uint32_t direction) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  e.wheel.direction = direction;
  return e;
}

// windowID decides whose event it is; events carrying an ID other than the main window's are
// expected to produce no message.
SDL_Event WindowEvent(uint32_t windowId, uint8_t event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowId;
  e.window.event = event;
  return e;
}

SDL_Event DisplayEvent(uint8_t event) {
  SDL_Event e{};
  e.type = SDL_DISPLAYEVENT;
  e.display.event = event;
  return e;
}

TEST_F(SdlHostTest, SdlEventsBecomeNeutralMessages) {
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
  Drain();
  // Window events must carry this ID to count as the host's own; id + 100 is an ID the main window
  // does not have.
  uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(host.NativeWindow()));

  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<Message> expected;  // compared on the fields the type uses
  };
  // Fields not set by these builders keep Message's defaults, and the loop compares them too, so
  // the host must leave them at those defaults.
  auto msg = [](MessageType type) {
    Message m;
    m.type = type;
    return m;
  };
  auto key = [&](MessageType type, int32_t k, int32_t scancode, uint32_t mods, bool repeat) {
    Message m = msg(type);
    m.key = k;
    m.scancode = scancode;
    m.modifiers = mods;
    m.repeat = repeat;
    return m;
  };
  auto text = [&](uint32_t cp) {
    Message m = msg(MessageType::Text);
    m.codepoint = cp;
    return m;
  };
  auto button = [&](MessageType type, platform::MouseButton b, int x, int y) {
    Message m = msg(type);
    m.button = b;
    m.x = x;
    m.y = y;
    return m;
  };
  auto wheel = [&](int delta) {
    Message m = msg(MessageType::Wheel);
    m.wheel = delta;
    return m;
  };
  auto shown = [&](bool on) {
    Message m = msg(MessageType::Show);
    m.shown = on;
    return m;
  };
  auto active = [&](bool on) {
    Message m = msg(MessageType::Activate);
    m.active = on;
    return m;
  };

  // Wheel(0) and DISPLAYEVENT_NONE are listed as events with no expected message, so they must
  // produce nothing; Kp1 + 6 for KP_7 expects keypad digits to be consecutive from Kp1; and each
  // malformed byte sequence becomes one 0xFFFD.
  const Case cases[] = {
      {"arrow with shift and control, repeated",
       {Key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP, KMOD_LSHIFT | KMOD_RCTRL, 1)},
       {key(MessageType::KeyDown, platform::keys::Up, SDL_SCANCODE_UP, platform::kModShift | platform::kModCtrl,
            true)}},
      {"letter up with alt",
       {Key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_LALT, 0)},
       {key(MessageType::KeyUp, 'a', SDL_SCANCODE_A, platform::kModAlt, false)}},
      {"keypad digit keeps its own code",
       {Key(SDL_KEYDOWN, SDLK_KP_7, SDL_SCANCODE_KP_7, KMOD_NUM, 0)},
       {key(MessageType::KeyDown, platform::keys::Kp1 + 6, SDL_SCANCODE_KP_7, platform::kModNumLock, false)}},
      {"one message per code point", {Text("a\xC3\xA9\xF0\x9F\x98\x80")}, {text('a'), text(0xE9), text(0x1F600)}},
      {"malformed text becomes replacement characters",
       {Text("\xFF"
             "b\xED\xA0\x80")},
       {text(0xFFFD), text('b'), text(0xFFFD)}},
      {"buttons, middle and extra",
       {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 10, 20), Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_X2, 799, 599)},
       {button(MessageType::ButtonDown, platform::MouseButton::Middle, 10, 20),
        button(MessageType::ButtonUp, platform::MouseButton::X2, 799, 599)}},
      {"wheel towards the user, also when the device reports it flipped",
       {Wheel(-1, SDL_MOUSEWHEEL_NORMAL), Wheel(2, SDL_MOUSEWHEEL_FLIPPED), Wheel(0, SDL_MOUSEWHEEL_NORMAL)},
       {wheel(-1), wheel(-2)}},
      {"window events of our window",
       {WindowEvent(id, SDL_WINDOWEVENT_CLOSE), WindowEvent(id, SDL_WINDOWEVENT_EXPOSED),
        WindowEvent(id, SDL_WINDOWEVENT_MINIMIZED), WindowEvent(id, SDL_WINDOWEVENT_RESTORED),
        WindowEvent(id, SDL_WINDOWEVENT_FOCUS_LOST), WindowEvent(id, SDL_WINDOWEVENT_LEAVE)},
       {msg(MessageType::Close), msg(MessageType::Paint), shown(false), shown(true), active(false),
        msg(MessageType::MouseLeave)}},
      {"another window's events are not ours", {WindowEvent(id + 100, SDL_WINDOWEVENT_CLOSE)}, {}},
      {"the desktop's displays change, or the window moves to another one",
       {DisplayEvent(SDL_DISPLAYEVENT_CONNECTED), DisplayEvent(SDL_DISPLAYEVENT_DISCONNECTED),
        DisplayEvent(SDL_DISPLAYEVENT_ORIENTATION), DisplayEvent(SDL_DISPLAYEVENT_NONE),
        WindowEvent(id, SDL_WINDOWEVENT_DISPLAY_CHANGED), WindowEvent(id + 100, SDL_WINDOWEVENT_DISPLAY_CHANGED)},
       {msg(MessageType::DisplayChange), msg(MessageType::DisplayChange), msg(MessageType::DisplayChange),
        msg(MessageType::DisplayChange)}},
      {"a request to end the process is a close request", {SDL_Event{SDL_QUIT}}, {msg(MessageType::Close)}},
  };
  for (const Case& c : cases) {
    // Draining per case keeps a message left over from one case from being read as part of the
    // next.
    Drain();
    // SDL_PushEvent takes a non-const pointer, hence the copy e; 1 means the event was queued.
    for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.what;
    for (const Message& expected : c.expected) {
      Message got;
      ASSERT_TRUE(host.PeekMessage(got)) << c.what;
      EXPECT_EQ(got.type, expected.type) << c.what;
      EXPECT_EQ(got.key, expected.key) << c.what;
      EXPECT_EQ(got.scancode, expected.scancode) << c.what;
      // The host's modifiers are masked before comparing, so bits outside the mask do not fail a
      // case.
      EXPECT_EQ(got.modifiers & 0x3F, expected.modifiers) << c.what;
      EXPECT_EQ(got.repeat, expected.repeat) << c.what;
      EXPECT_EQ(got.codepoint, expected.codepoint) << c.what;
      EXPECT_EQ(got.button, expected.button) << c.what;
      EXPECT_EQ(got.wheel, expected.wheel) << c.what;
      EXPECT_EQ(got.shown, expected.shown) << c.what;
      EXPECT_EQ(got.active, expected.active) << c.what;
      // Position is checked only for button messages; no other expected message sets x or y.
      if (expected.type == MessageType::ButtonDown || expected.type == MessageType::ButtonUp) {
        EXPECT_EQ(got.x, expected.x) << c.what;
        EXPECT_EQ(got.y, expected.y) << c.what;
      }
    }
    Message extra;
    // After the expected messages the queue must be empty; the leftover's type is printed as a
    // number if not.
    EXPECT_FALSE(host.PeekMessage(extra)) << c.what << " left type " << int(extra.type);
  }
}

TEST_F(SdlHostTest, TakeCloseMessageRemovesOnlyCloseRequests) {
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
  Drain();
  uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(host.NativeWindow()));
  // posted adds a Close through PostMessage after the SDL events; taken is the first call's
  // expected result; left is what must remain, in order.
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    bool posted;
    bool taken;
    std::vector<MessageType> left;
  };
  // A close request is found whether it comes after a paint, before a click, or from PostMessage,
  // and the other messages stay; another window's close yields neither a close nor a leftover.
  const Case cases[] = {
      {"our window's close button",
       {WindowEvent(id, SDL_WINDOWEVENT_EXPOSED), WindowEvent(id, SDL_WINDOWEVENT_CLOSE)},
       false,
       true,
       {MessageType::Paint}},
      {"a request to end the process",
       {SDL_Event{SDL_QUIT}, Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5)},
       false,
       true,
       {MessageType::ButtonDown}},
      {"a posted close", {}, true, true, {}},
      {"another window's close", {WindowEvent(id + 100, SDL_WINDOWEVENT_CLOSE)}, false, false, {}},
      {"nothing but a paint", {WindowEvent(id, SDL_WINDOWEVENT_EXPOSED)}, false, false, {MessageType::Paint}},
  };
  for (const Case& c : cases) {
    Drain();
    for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.what;
    if (c.posted) {
      Message close;
      close.type = MessageType::Close;
      host.PostMessage(close);
    }
    EXPECT_EQ(host.TakeCloseMessage(), c.taken) << c.what;
    // The second call always returns false, so the first one removed the request instead of
    // leaving a copy.
    EXPECT_FALSE(host.TakeCloseMessage()) << c.what;
    for (MessageType type : c.left) {
      Message got;
      ASSERT_TRUE(host.PeekMessage(got)) << c.what;
      EXPECT_EQ(got.type, type) << c.what;
    }
    Message extra;
    EXPECT_FALSE(host.PeekMessage(extra)) << c.what << " left type " << int(extra.type);
  }
}

// Clicks still waiting go unread, whichever button made them; everything else waiting stays, in
// its order.
TEST_F(SdlHostTest, DropWaitingClicksRemovesOnlyButtonPressesAndReleases) {
  // No Drain here: each case drains at its start.
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 7;
  motion.motion.y = 8;
  const SDL_Event key = Key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 0);
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    int dropped;
    std::vector<MessageType> left;
  };
  // The first case has eight events, four of them presses or releases of two buttons, so four are
  // dropped and the move, key, wheel and text stay in that order.
  const Case cases[] = {
      {"clicks of two buttons among a move, a key, the wheel and text",
       {motion, Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5), key,
        Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 5), Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 6, 6),
        Wheel(1, SDL_MOUSEWHEEL_NORMAL), Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 6, 6), Text("a")},
       4,
       {MessageType::MouseMove, MessageType::KeyDown, MessageType::Wheel, MessageType::Text}},
      {"a release alone", {Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 5)}, 1, {}},
      {"no click waiting", {key}, 0, {MessageType::KeyDown}},
      {"nothing waiting", {}, 0, {}},
  };
  for (const Case& c : cases) {
    Drain();
    for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.what;
    // The count covers releases and presses alike, so a lone release counts as 1.
    EXPECT_EQ(host.DropWaitingClicks(), c.dropped) << c.what;
    for (MessageType type : c.left) {
      Message got;
      ASSERT_TRUE(host.PeekMessage(got)) << c.what;
      EXPECT_EQ(got.type, type) << c.what;
    }
    Message extra;
    EXPECT_FALSE(host.PeekMessage(extra)) << c.what << " left type " << int(extra.type);
  }
}

TEST_F(SdlHostTest, MousePositionsAreMappedIntoTheLogicalSize) {
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
  host.SetWindowSize(1600, 1000);  // wider than 4:3: bars of 133 pixels left and right
  int32_t w = 0, h = 0;
  host.GetWindowSize(w, h);
  // The test needs the real 1600 x 1000 size; otherwise the expected points below do not apply.
  if (w != 1600 || h != 1000) GTEST_SKIP() << "the video driver did not resize the window";
  Drain();
  struct Case {
    int x, y;
    int32_t lx, ly;
  };
  // With scale min(2, 1.667) = 1.667 the picture is 1333 wide with bars of 133; (800, 500) gives
  // (400, 300), (134, 0) gives 0.4 truncated to 0, and (1466, 999) gives 799.6 and 599.4, expected
  // as 799 and 599.
  const Case cases[] = {{800, 500, 400, 300}, {134, 0, 0, 0}, {1466, 999, 799, 599}};
  for (const Case& c : cases) {
    SDL_Event e = Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, c.x, c.y);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    Message got;
    // Messages from the resize may come first, so the search goes on until the ButtonDown.
    ASSERT_TRUE(host.PeekMessage(got));
    while (got.type != MessageType::ButtonDown) ASSERT_TRUE(host.PeekMessage(got));
    EXPECT_EQ(got.x, c.lx) << c.x;
    EXPECT_EQ(got.y, c.ly) << c.y;
  }
}

}  // namespace sdlhosttest

namespace sdlhosttest {

// Full screen and back, any number of times, with the display's own sequence (the logical size set,
// then the switch, then the window's size): a click lands on the logical point the window shows
// under the pointer, in a window and in full screen, before any frame is shown after the switch too.
// Each pixel of the frame holds its own logical point, read back from what the window shows.
TEST_F(SdlHostTest, ClicksLandWhereThePictureShowsAfterEveryFullScreenSwitch) {
  constexpr int kWidth = 800, kHeight = 600;
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", kWidth, kHeight));
  // Each pixel holds its own point as 0xFF000000 | y << 12 | x, so (40, 545) holds 0xFF000000 |
  // 545 << 12 | 40, and a shown pixel gives back x with & 0xFFF and y with >> 12 & 0xFFF.
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[size_t(y) * kWidth + x] = 0xFF000000u | uint32_t(y) << 12 | uint32_t(x);
  SDL_Window* window = static_cast<SDL_Window*>(host.NativeWindow());
  // Where the popup's Close, the diary's button and a corner of the picture are on an 800 x 600 window.
  const SDL_Point inWindow[] = {{400, 497}, {40, 545}, {1, 1}, {798, 598}};
  // Rounds 0 to 3 are window, full screen, window, full screen; round 0 checks the first window
  // before any switch.
  for (int toggles = 0; toggles <= 3; ++toggles) {
    SCOPED_TRACE(std::to_string(toggles) + " switches");
    const bool full = toggles % 2 == 1;
    host.SetLogicalSize(kWidth, kHeight);
    if (toggles > 0) {
      ASSERT_TRUE(host.SetFullScreen(full)) << host.LastError();
      // Back in a window the size is set to 800 x 600 again, so windowed rounds have scale 1 and
      // each click lands on at itself.
      if (!full) host.SetWindowSize(kWidth, kHeight);
    }
    ASSERT_EQ(host.IsFullScreen(), full);
    Drain();
    int w = 0, h = 0;
    // The size is read from SDL directly, not through the host.
    SDL_GetWindowSize(window, &w, &h);
    for (const SDL_Point& at : inWindow) {
      // The same place of the picture, wherever the window shows it now.
      const double scale = std::min(double(w) / kWidth, double(h) / kHeight);
      const int x = int((w - kWidth * scale) / 2 + at.x * scale), y = int((h - kHeight * scale) / 2 + at.y * scale);
      SDL_Event press = Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, x, y);
      ASSERT_EQ(SDL_PushEvent(&press), 1) << SDL_GetError();
      Message got;
      // The click is read before PresentFrame, so the mapping must already hold before any frame
      // is shown after the switch.
      do ASSERT_TRUE(host.PeekMessage(got));
      while (got.type != MessageType::ButtonDown);
      ASSERT_TRUE(host.PresentFrame(frame.data(), kWidth, kHeight, kWidth)) << host.LastError();
      uint32_t shown = 0;
      SDL_Rect pixel{x, y, 1, 1};
      // Reads back the single window pixel under the click; one ARGB8888 pixel makes the row pitch
      // 4 bytes.
      ASSERT_EQ(SDL_RenderReadPixels(SDL_GetRenderer(window), &pixel, SDL_PIXELFORMAT_ARGB8888, &shown, 4), 0)
          << SDL_GetError();
      const int shownX = int(shown & 0xFFF), shownY = int(shown >> 12 & 0xFFF);
      // A difference of one is allowed for rounding between the test's window position and the
      // host's mapping.
      EXPECT_LE(std::abs(got.x - shownX), 1) << "window point " << x << "," << y << " of " << w << "x" << h;
      EXPECT_LE(std::abs(got.y - shownY), 1) << "window point " << x << "," << y << " of " << w << "x" << h;
    }
  }
}

}  // namespace sdlhosttest
