/*
 * Tests the scripted host behind the global host seam. The fixture installs a virtual clock
 * starting at 1000 ms and a ScriptedHost, so GetHost and every wait in these tests use them, and
 * TearDown clears both. The tests check that queued messages come out in order with all their
 * fields, that waits advance only virtual time and fire timers, and that quit or close messages
 * can be taken out alone. They also check which addresses IsWebAddress and OpenUrl accept.
 */
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/testhost.h"

#include <gtest/gtest.h>

namespace hosttest {

using platform::Message;
using platform::MessageType;
using platform::ScriptedHost;

class ScriptedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock);
    platform::SetHost(&host);
  }
  // The seams point at this fixture's members, which die with it, so they are cleared before a
  // later test can reach them.
  void TearDown() override {
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
  }
  platform::VirtualClock clock{1000};
  ScriptedHost host;
};

TEST_F(ScriptedHostTest, ScriptedMessagesComeOutInOrderWithTheirFields) {
  // There is one message of each kind, with fields off their defaults: a negative y, modifiers, a
  // repeat flag and a codepoint beyond 16 bits.
  const Message script[] = {
      ScriptedHost::MouseAt(MessageType::MouseMove, 10, -20),
      ScriptedHost::Button(MessageType::ButtonDown, platform::MouseButton::Middle, 5, 6, platform::kModShift),
      ScriptedHost::Key(MessageType::KeyDown, platform::keys::Up, platform::kModCtrl, true),
      ScriptedHost::Text(0x1F600),
      ScriptedHost::User(0x400, 7, 9),
      ScriptedHost::Make(MessageType::Close),
  };
  for (const Message& m : script) host.Push(m);

  platform::Host& seam = platform::GetHost();
  ASSERT_EQ(&seam, &host);
  for (const Message& expected : script) {
    Message got;
    ASSERT_TRUE(seam.PeekMessage(got));
    EXPECT_EQ(got.type, expected.type);
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.button, expected.button);
    EXPECT_EQ(got.modifiers, expected.modifiers);
    EXPECT_EQ(got.key, expected.key);
    EXPECT_EQ(got.repeat, expected.repeat);
    EXPECT_EQ(got.codepoint, expected.codepoint);
    EXPECT_EQ(got.user.message, expected.user.message);
    EXPECT_EQ(got.user.wparam, expected.user.wparam);
    EXPECT_EQ(got.user.lparam, expected.user.lparam);
  }
  Message none;
  EXPECT_FALSE(seam.PeekMessage(none));
}

TEST_F(ScriptedHostTest, WaitingOnAnEmptyQueueSpendsVirtualTimeAndFiresTimers) {
  Message m;
  // On an empty queue the wait returns false only after the whole 100 ms of virtual time, taking
  // the clock from 1000 to 1100.
  EXPECT_FALSE(host.WaitMessage(m, 100));
  EXPECT_EQ(clock.Milliseconds(), 1100u);

  host.SetTimer(3, 250);
  EXPECT_FALSE(host.PeekMessage(m));  // not due yet
  // The timer set at 1100 with a 250 ms period is due at 1350, which this wait reaches.
  ASSERT_TRUE(host.WaitMessage(m, 250));
  EXPECT_EQ(m.type, MessageType::Timer);
  EXPECT_EQ(m.timerId, 3u);
  EXPECT_FALSE(host.PeekMessage(m));  // fires once per period
  host.KillTimer(3);
  EXPECT_FALSE(host.WaitMessage(m, 1000));
}

TEST_F(ScriptedHostTest, TakeQuitMessageRemovesOnlyTheQuit) {
  host.Push(ScriptedHost::Make(MessageType::Paint));
  host.PostQuit(5);
  host.Push(ScriptedHost::Make(MessageType::Close));
  int32_t code = 0;
  ASSERT_TRUE(host.TakeQuitMessage(code));
  EXPECT_EQ(code, 5);
  // Only one quit was posted, so a second take finds none.
  EXPECT_FALSE(host.TakeQuitMessage(code));
  Message m;
  ASSERT_TRUE(host.PeekMessage(m));
  EXPECT_EQ(m.type, MessageType::Paint);
  ASSERT_TRUE(host.PeekMessage(m));
  EXPECT_EQ(m.type, MessageType::Close);
}

TEST_F(ScriptedHostTest, TakeCloseMessageRemovesOnlyTheCloses) {
  host.Push(ScriptedHost::Make(MessageType::Close));
  host.Push(ScriptedHost::Make(MessageType::Paint));
  host.PostQuit(5);
  host.Push(ScriptedHost::Make(MessageType::Close));
  // One call removes both closes, the one before the paint and the one after the quit.
  ASSERT_TRUE(host.TakeCloseMessage());
  EXPECT_FALSE(host.TakeCloseMessage());
  Message m;
  ASSERT_TRUE(host.PeekMessage(m));
  EXPECT_EQ(m.type, MessageType::Paint);
  ASSERT_TRUE(host.PeekMessage(m));
  EXPECT_EQ(m.type, MessageType::Quit);
  EXPECT_FALSE(host.PeekMessage(m));
}

TEST(WebAddress, OnlyHttpAndHttpsWithoutBlanksAreAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // The scheme may be in either case but must be http or https with something after it. A leading
  // blank, an inner blank, a newline or a DEL character is refused.
  const Case cases[] = {
      {"http://example.com", true},
      {"https://example.com/a?b=c&d=e", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://", false},
      {"https:", false},
      {"", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-help", false},
      {"/usr/bin/xterm", false},
      {"www.example.com", false},
      {" http://example.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/\nrm", false},
      {"http://example.com/\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsWebAddress(c.url), c.accepted) << c.url;
}

TEST_F(ScriptedHostTest, OpenUrlRecordsWebAddressesAndRefusesTheRest) {
  EXPECT_TRUE(host.OpenUrl("https://example.com/help"));
  EXPECT_FALSE(host.OpenUrl("file:///etc/passwd"));
  // A refused address leaves a reason in LastError and is not added to openedUrls.
  EXPECT_FALSE(host.LastError().empty());
  EXPECT_TRUE(host.OpenUrl("http://example.com/"));
  EXPECT_EQ(host.openedUrls, (std::vector<std::string>{"https://example.com/help", "http://example.com/"}));
}

}  // namespace hosttest
