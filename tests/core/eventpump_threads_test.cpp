/*
 * Drives the platform event pump from scripted native messages and a fake clock, then checks the
 * TInputEvent records that GetEvent returns, compared field by field as five integers. Each test
 * brackets its work with Start and Stop. Start builds the host, platform, window and sound and
 * swallows the first GetEvent; Stop deletes the platform and clears Settings. Between them, Play
 * turns a list of Push, Advance and Pump actions into one record per Pump. Other tests link a host
 * window pair to swap records with a HostWindow on the far end, and check termination signals on
 * the real steady clock and inside death-test children.
 */
#include "core/eventpump.h"
#include "core/host.h"
#include "core/platform.h"
#include "hostfixture.h"
#include "platform/keys.h"
#include "tests/support/corefolders.h"

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include <string>
#include <thread>
#include <vector>

namespace eventpumpthreadstest {
using platform::Message;
using platform::MessageType;
using platform::MouseButton;
using platform::ScriptedHost;
namespace keys = platform::keys;

// One scripted step; Play reads message only for Push and ms only for Advance, and a default-made
// Action is a Pump.
struct Action {
  enum Kind { Push, Advance, Pump } kind = Pump;
  Message message;
  uint32_t ms = 0;
};

// Brace order follows the fields kind, message, ms; the field a kind does not use gets an empty
// Message or 0.
Action Send(const Message& message) { return {Action::Push, message, 0}; }
Action Wait(uint32_t ms) { return {Action::Advance, Message(), ms}; }
Action PumpOnce() { return {Action::Pump, Message(), 0}; }

// Modifiers default to 0, so Key(keys::Up) carries no modifier flags.
Message Key(int32_t key, uint32_t modifiers = 0) { return ScriptedHost::Key(MessageType::KeyDown, key, modifiers); }
Message KeyUp(int32_t key, uint32_t modifiers = 0) { return ScriptedHost::Key(MessageType::KeyUp, key, modifiers); }
Message Move(int x, int y) { return ScriptedHost::MouseAt(MessageType::MouseMove, x, y); }
Message Down(MouseButton b, int x, int y, uint32_t mods = 0) {
  return ScriptedHost::Button(MessageType::ButtonDown, b, x, y, mods);
}
Message Up(MouseButton b, int x, int y) { return ScriptedHost::Button(MessageType::ButtonUp, b, x, y); }
// MouseAt gives no wheel amount, so the delta is set afterwards; Wheel(-120, 5, 6) scrolls the
// other way at (5, 6).
Message Wheel(int delta, int x, int y) {
  Message m = ScriptedHost::MouseAt(MessageType::Wheel, x, y);
  m.wheel = delta;
  return m;
}
Message Text(uint32_t codepoint) { return ScriptedHost::Text(codepoint); }
// Only the active flag is set on top of the plain message; Show below does the same with shown.
Message Activate(bool active) {
  Message m = ScriptedHost::Make(MessageType::Activate);
  m.active = active;
  return m;
}
Message Show(bool shown) {
  Message m = ScriptedHost::Make(MessageType::Show);
  m.shown = shown;
  return m;
}
Message Plain(MessageType type) { return ScriptedHost::Make(type); }

// The five fields mirror TInputEvent's type, parameter, x, y and modifiers, held as int so
// expected tables can be written as brace lists of plain numbers.
struct Expected {
  int type, parameter, x, y, modifiers;
  bool operator==(const Expected& o) const {
    return type == o.type && parameter == o.parameter && x == o.x && y == o.y && modifiers == o.modifiers;
  }
};

// Lets gtest print a mismatched vector of records as {type,parameter,x,y,modifiers} groups.
std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << "{" << e.type << "," << e.parameter << "," << e.x << "," << e.y << "," << e.modifiers << "}";
}

// Deactivating and activating again: the activation arms the click guard.
std::vector<Action> ClickIntoInactiveWindow() {
  // Eight actions but only six pumps, so Play yields six records, matching the six entries of
  // kActivationEvents.
  return {Send(Activate(false)), PumpOnce(), PumpOnce(), PumpOnce(),
          Send(Activate(true)),  PumpOnce(), PumpOnce(), PumpOnce()};
}
const std::vector<Expected> kActivationEvents = {
    {2, 0, 0, 0, 0}, {18, 0, 0, 0, 0}, {18, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {18, 1, 0, 0, 0}, {18, 1, 0, 0, 0},
};

// Aggregate-initialised by position: a trailing "true, false, true" sets wide, hosted and movie in
// that order, and mouseBlocked needs all four flags written out.
struct Case {
  const char* name;
  std::vector<Action> actions;
  std::vector<Expected> events;
  bool wide = true;
  bool hosted = false;
  bool movie = false;
  bool mouseBlocked = false;
};

// Takes the prefix by value and appends to the copy, so shared prefixes such as
// ClickIntoInactiveWindow's actions stay unchanged for the next case.
std::vector<Action> Then(std::vector<Action> first, std::initializer_list<Action> more) {
  first.insert(first.end(), more);
  return first;
}

std::vector<Expected> Then(std::vector<Expected> first, std::initializer_list<Expected> more) {
  first.insert(first.end(), more);
  return first;
}

class EventPumpTest : public HostFixture {
 protected:
  // Sets utf8mode only for wide runs, before the host and platform are built; the event taken at
  // the end is discarded, so a later Play starts after the first call's pause.
  void Start(bool wide, bool hosted, const char* commandLine = "") {
    if (wide) TPlatform::SetConfig("utf8mode", "1");
    hostObject = TPlatformHost::Create(nullptr, nullptr, commandLine, 1, true);
    hostObject->SetHosted(hosted);
    app = new TPlatform(hostObject);
    app->CreateMainWindow();
    app->InitSound();
    // The first call pauses for the portal broadcast; get it out of the way.
    TInputEvent event;
    app->GetEvent(event);
  }

  // Deletes the platform and only resets the host pointer; clearing Settings here lets a test call
  // Start again in a loop, as the case table and the signal test do.
  void Stop() {
    delete app;
    app = nullptr;
    hostObject = nullptr;
    Settings::Clear();
  }

  // Actions run strictly in order, so a Push is visible only to later Pumps and an Advance moves
  // the fake clock before the next Pump; Push and Advance add no record.
  std::vector<Expected> Play(const std::vector<Action>& actions) {
    std::vector<Expected> events;
    for (const Action& action : actions) {
      switch (action.kind) {
        case Action::Push: host.Push(action.message); break;
        case Action::Advance: clock.Advance(action.ms); break;
        case Action::Pump: {
          // Garbage in the record shows a call that forgot to fill it.
          TInputEvent event{77, 77, 77, 77, 77};
          app->GetEvent(event);
          // Field order matches Expected, so a 77 that GetEvent left untouched shows up in the
          // failure print.
          events.push_back({event.type, event.parameter, event.x, event.y, event.modifiers});
          break;
        }
      }
    }
    return events;
  }

  TPlatformHost* hostObject = nullptr;
  TPlatform* app = nullptr;
};

TEST_F(EventPumpTest, TurnsNativeMessagesIntoEvents) {
  const uint32_t shift = platform::kModShift, ctrl = platform::kModCtrl, alt = platform::kModAlt;
  const uint32_t numLock = platform::kModNumLock;
  // Each case lists one expected record per PumpOnce in its actions. In the 16-bit case a move to
  // x = 70000 must come back as 70000 - 65536 = 4464, while y = -3 passes unchanged.
  const std::vector<Case> cases = {
      {"press and release inside the guard report nothing",
       Then(ClickIntoInactiveWindow(),
            {Send(Down(MouseButton::Left, 10, 20)), PumpOnce(), Wait(100), Send(Up(MouseButton::Left, 10, 20)),
             PumpOnce(), Send(Down(MouseButton::Left, 10, 20)), PumpOnce(), Send(Up(MouseButton::Left, 11, 21)),
             PumpOnce()}),
       Then(kActivationEvents, {{2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {5, 0, 10, 20, 0}, {7, 0, 11, 21, 0}})},
      {"a release after the guard time counts and disarms",
       Then(ClickIntoInactiveWindow(), {Send(Down(MouseButton::Right, 1, 2)), PumpOnce(), Wait(450),
                                        Send(Up(MouseButton::Right, 1, 2)), PumpOnce()}),
       Then(kActivationEvents, {{2, 0, 0, 0, 0}, {6, 0, 1, 2, 0}})},
      {"a playing movie lifts the guard",
       Then(ClickIntoInactiveWindow(), {Send(Down(MouseButton::Left, 3, 4)), PumpOnce()}),
       Then(kActivationEvents, {{5, 0, 3, 4, 0}}), true, false, true},
      {"blocked mouse: buttons and wheel report nothing, moves still do",
       {Send(Down(MouseButton::Left, 1, 1)), PumpOnce(), Send(Wheel(1, 1, 1)), PumpOnce(),
        Send(Up(MouseButton::Left, 1, 1)), PumpOnce(), Send(Move(2, 2)), PumpOnce()},
       {{2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {8, 0, 2, 2, 0}},
       true,
       false,
       false,
       true},
      {"buttons and wheel",
       {Send(Down(MouseButton::Right, 5, 6, shift)), PumpOnce(), Send(Down(MouseButton::Middle, 5, 6, ctrl)),
        PumpOnce(), Send(Up(MouseButton::Middle, 5, 6)), PumpOnce(), Send(Down(MouseButton::X1, 5, 6, shift)),
        PumpOnce(), Send(Down(MouseButton::X2, 5, 6)), PumpOnce(), Send(Wheel(120, 5, 6)), PumpOnce(),
        Send(Wheel(-120, 5, 6)), PumpOnce(), Send(Up(MouseButton::X1, 5, 6)), PumpOnce()},
       {{6, 1, 5, 6, 1},
        {6, 3, 5, 6, 2},
        {6, 2, 5, 6, 0},
        {6, 4, 5, 6, 0},
        {6, 5, 5, 6, 0},
        {6, 6, 5, 6, 0},
        {6, 7, 5, 6, 0},
        {2, 0, 0, 0, 0}}},
      {"coordinates are 16-bit signed", {Send(Move(70000, -3)), PumpOnce()}, {{8, 0, 70000 - 65536, -3, 0}}},
      {"a resting pointer hovers, leaving reports where it was",
       {Send(Move(7, 8)), PumpOnce(), Wait(400), PumpOnce(), Send(Plain(MessageType::MouseLeave)), PumpOnce(),
        PumpOnce()},
       {{8, 0, 7, 8, 0}, {10, 0, 7, 8, 0}, {2, 0, 0, 0, 0}, {9, 0, 7, 8, 0}}},
      {"surrogate pairs join; a lone low surrogate reports nothing",
       {Send(Text(0xD83D)), PumpOnce(), Send(Text(0xDE00)), PumpOnce(), Send(Text(0xDC00)), PumpOnce(),
        Send(Text(0xE9)), PumpOnce()},
       {{2, 0, 0, 0, 0}, {14, 0x1F600, 0, 0, 0}, {2, 0, 0, 0, 0}, {14, 0xE9, 0, 0, 0}}},
      {"narrow window: characters with key modifiers",
       {Send(Text('a')), PumpOnce(), Send(Key(keys::Return)), PumpOnce(), PumpOnce()},
       {{13, 'a', 0, 0, 0}, {11, 13, 0, 0, 0}, {13, 13, 0, 0, 0}},
       false},
      {"narrow window: the last single byte is typed, the first code past it is not",
       {Send(Text(0xFE)), PumpOnce(), Send(Text(0xFF)), PumpOnce(), Send(Text(0x100)), PumpOnce(), Send(Text(0x101)),
        PumpOnce()},
       {{13, 0xFE, 0, 0, 0}, {13, 0xFF, 0, 0, 0}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}},
       false},
      {"Insert needs Shift; the arrow keys are extended",
       {Send(Key(keys::Insert, shift)), PumpOnce(), Send(Key(keys::Insert)), PumpOnce(),
        Send(Key(keys::Insert, ctrl | shift)), PumpOnce(), Send(Key(keys::Up)), PumpOnce(), Send(KeyUp(keys::Up)),
        PumpOnce(), Send(KeyUp(keys::Delete)), PumpOnce()},
       {{11, kKeyInsert, 0, 0, 9},
        {2, 0, 0, 0, 0},
        {2, 0, 0, 0, 0},
        {11, kKeyUp, 0, 0, 8},
        {12, 65408, 0, 0, 8},
        {12, 65535, 0, 0, 8}}},
      {"letters, keypad and the characters the native layer does not make",
       {Send(Key('a')),
        PumpOnce(),
        Send(Key('c', ctrl)),
        PumpOnce(),
        PumpOnce(),
        Send(Key(keys::Escape)),
        PumpOnce(),
        PumpOnce(),
        Send(Key(keys::Backspace)),
        PumpOnce(),
        PumpOnce(),
        Send(Key(keys::Tab)),
        PumpOnce(),
        PumpOnce(),
        Send(Key(keys::KpEnter)),
        PumpOnce(),
        PumpOnce(),
        Send(Key(keys::KpDivide)),
        PumpOnce(),
        Send(Key(keys::Kp1 + 4, numLock)),
        PumpOnce(),
        Send(Key(keys::Kp1 + 7)),
        PumpOnce(),
        Send(Key(keys::RCtrl, ctrl)),
        PumpOnce(),
        Send(Key(keys::F1 + 4)),
        PumpOnce()},
       {{11, 'A', 0, 0, 0},
        {11, 'C', 0, 0, 2},
        {14, 3, 0, 0, 0},
        {11, 27, 0, 0, 0},
        {14, 27, 0, 0, 0},
        {11, 8, 0, 0, 0},
        {14, 8, 0, 0, 0},
        {11, 9, 0, 0, 0},
        {14, 9, 0, 0, 0},
        {11, 13, 0, 0, 8},
        {14, 13, 0, 0, 0},
        {11, 47, 0, 0, 8},
        {11, '5', 0, 0, 0},
        {11, kKeyUp, 0, 0, 0},
        {11, 0x11, 0, 0, 10},
        {11, 0x74, 0, 0, 0}}},
      {"Alt keys: raw code, F1 swallowed, Enter toggles full screen",
       {Send(Key('x', alt | shift)), PumpOnce(), Send(Key(keys::F1, alt)), PumpOnce(), Send(Key(keys::Return, alt)),
        PumpOnce(), Send(KeyUp('x', alt)), PumpOnce()},
       {{11, 'X', 0, 0, 5}, {2, 0, 0, 0, 0}, {19, 1, 0, 0, 0}, {2, 0, 0, 0, 0}}},
      {"hosted: Alt+Enter changes nothing", {Send(Key(keys::Return, alt)), PumpOnce()}, {{2, 0, 0, 0, 0}}, true, true},
      {"paint, close, quit and timers",
       {Send(Plain(MessageType::Paint)), PumpOnce(), PumpOnce(), Send(Plain(MessageType::Close)), PumpOnce(),
        PumpOnce(), Send(Plain(MessageType::Timer)), PumpOnce(), Send(ScriptedHost::User(0x400, 7, 0)), PumpOnce(),
        Send(Plain(MessageType::Quit)), PumpOnce()},
       {{15, 0, 0, 0, 0},
        {15, 0, 0, 0, 0},
        {2, 0, 0, 0, 0},
        {3, 0, 0, 0, 0},
        {2, 0, 0, 0, 0},
        {2, 0, 0, 0, 0},
        {4, 0, 0, 0, 0}}},
      {"hiding and showing the window",
       {Send(Show(false)), PumpOnce(), PumpOnce(), Send(Show(true)), PumpOnce(), PumpOnce()},
       {{2, 0, 0, 0, 0}, {18, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {18, 1, 0, 0, 0}}},
  };
  // Every case gets a fresh platform; movie and mouseBlocked go on the manager only after Start
  // because Start makes it, and the case name tags any mismatch.
  for (const Case& c : cases) {
    Start(c.wide, c.hosted);
    ASSERT_NE(CurrentFakeManager(), nullptr);
    CurrentFakeManager()->movie = c.movie;
    CurrentFakeManager()->mouseBlocked = c.mouseBlocked;
    EXPECT_EQ(Play(c.actions), c.events) << c.name;
    Stop();
  }
}

TEST_F(EventPumpTest, CloseRequestWakesTheWindowScriptAndWindowMessagesReachTheGameState) {
  Start(true, false);
  FakeWindowManager* manager = CurrentFakeManager();
  // The returned records are ignored here; the test checks only what the pump did to the manager
  // and the game state.
  Play({Send(Plain(MessageType::Close)), PumpOnce(), PumpOnce(), Send(ScriptedHost::User(0x400, 7, 0)), PumpOnce(),
        Send(Plain(MessageType::Paint)), PumpOnce()});
  // One Close message yields exactly one close request, and the single Paint one invalidation.
  EXPECT_EQ(manager->closeRequests, 1);
  EXPECT_EQ(manager->invalidations, 1);
  // The 7 is the wparam of the user message 0x400 pushed above.
  EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "7");
  Stop();
}

TEST_F(EventPumpTest, PortalHostWindowExchangesMessagesAndItsEndQuitsTheGame) {
  int gameEnd = -1, hostEnd = -1;
  // Two connected socket ends: gameEnd goes to the host as its external parent, and hostEnd is
  // wrapped by parent to act as the hosting program.
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  Start(true, true, "-pq=1");
  hostObject->SetExternalParent(gameEnd);
  platform::HostWindow parent(hostEnd);

  // Full-screen wishes go to the portal program; the game itself stays windowed.
  app->SetDisplayMode(800, 600, true);
  platform::UserMessage record;
  // SetDisplayMode sends its record before returning, so it is already waiting when Receive is
  // called; its wparam must be 1.
  ASSERT_EQ(parent.Receive(record), platform::ReceiveResult::Record);
  EXPECT_EQ(record.message, kWmUser);
  EXPECT_EQ(record.wparam, 1u);
  EXPECT_FALSE(host.fullScreen);
  EXPECT_TRUE(app->IsFullscreen());

  // A message from the portal reaches the game state; a forwarded one goes back up.
  ASSERT_EQ(parent.Send(platform::UserMessage{kWmUser, 9, 0}), platform::SendResult::Sent);
  // Two pumps after the record was sent; the game state then holds its wparam, 9.
  Play({PumpOnce(), PumpOnce()});
  EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "9");
  Play({Send(ScriptedHost::User(kWmUserForward, 5, 6)), PumpOnce()});
  // The forwarded record reaches the parent with both wparam 5 and lparam 6 intact.
  ASSERT_EQ(parent.Receive(record), platform::ReceiveResult::Record);
  EXPECT_EQ(record.message, kWmUserForward);
  EXPECT_EQ(record.wparam, 5u);
  EXPECT_EQ(record.lparam, 6u);

  // The portal program goes away: the next call reports quit.
  parent.Close();
  EXPECT_EQ(Play({PumpOnce()}), (std::vector<Expected>{{4, 0, 0, 0, 0}}));
  Stop();
  platform::CloseHandle(gameEnd);
}

// Keeps the game suspended until the hosting program sends the resume code; gives up after
// a bound so a pump that never hears it fails the test instead of hanging it.
class ResumeOnCodeHandler : public TGameStateHandler {
 public:
  // The code 7 ends suspension; the bound on QuerySuspended calls stops a pump that keeps asking
  // from spinning forever.
  static constexpr int kResumeCode = 7;
  static constexpr int kGiveUpAfter = 100000;
  // Every windowmessage value is kept in arrival order, parsed with atoi, so "3" then "7" give
  // seen = {3, 7}.
  bool OnEvent(const char* key, const char* value) override {
    if (std::string(key) == "windowmessage") {
      seen.push_back(std::atoi(value));
      if (std::atoi(value) == kResumeCode) resumed = true;
    }
    return false;
  }
  // Counts each call; the game stays suspended until the resume code arrives or the 100001st call
  // sets gaveUp.
  bool QuerySuspended() override {
    if (++asked > kGiveUpAfter) gaveUp = true;
    return !resumed && !gaveUp;
  }
  std::vector<int> seen;
  bool resumed = false;
  bool gaveUp = false;
  int asked = 0;
};

TEST_F(EventPumpTest, SuspendedGameHearsTheHostProgramAndResumesOnItsCode) {
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  Start(true, true);
  hostObject->SetExternalParent(gameEnd);
  platform::HostWindow parent(hostEnd);
  auto* handler = new ResumeOnCodeHandler();
  TGameState::AddHandler(handler);
  // Both records wait in the socket before the pump is called.
  ASSERT_EQ(parent.Send(platform::UserMessage{kWmUser, 3, 0}), platform::SendResult::Sent);
  ASSERT_EQ(parent.Send(platform::UserMessage{kWmUser, ResumeOnCodeHandler::kResumeCode, 0}),
            platform::SendResult::Sent);
  // One pump must read both queued records: 3 first, then 7 ends the suspension, and gaveUp
  // staying false shows the resume came before 100000 queries.
  Play({PumpOnce()});
  EXPECT_FALSE(handler->gaveUp);
  EXPECT_TRUE(handler->resumed);
  EXPECT_EQ(handler->seen, (std::vector<int>{3, ResumeOnCodeHandler::kResumeCode}));
  EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "7");
  Stop();
  parent.Close();
  platform::CloseHandle(gameEnd);
}

TEST_F(EventPumpTest, HostProgramThatNeverReadsCostsDroppedMessagesAndOneLogLinePerInterval) {
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  // A one-byte request leaves both socket buffers at the smallest size the system allows, so the
  // host end fills after few records.
  int small = 1;
  ASSERT_EQ(setsockopt(gameEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(hostEnd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  Start(true, true, "-pq=1");
  hostObject->SetExternalParent(gameEnd);
  testsupport::LogCapture log(folder);
  // Counts each occurrence of the error text in the captured log, searching on from one past the
  // previous hit.
  auto reports = [&] {
    std::string text = log.Text();
    size_t count = 0;
    for (size_t at = text.find("ERROR: host window is not reading"); at != std::string::npos;
         at = text.find("ERROR: host window is not reading", at + 1))
      ++count;
    return count;
  };
  // Each call pushes one forward record with wparam 1 and lparam 2 and pumps once for it.
  auto forward = [&] { Play({Send(ScriptedHost::User(kWmUserForward, 1, 2)), PumpOnce()}); };

  // Far more records than the socket holds: every pump call returns, one line is logged.
  for (int i = 0; i < 2000; ++i) forward();
  EXPECT_EQ(reports(), 1u);
  // The next line comes only once the interval has passed, with the count since the first.
  clock.Advance(9999);
  forward();
  EXPECT_EQ(reports(), 1u);
  // After 9999 ms there is still one line, and one more millisecond brings the second, so the
  // interval runs on the fake clock and ends between those two readings.
  clock.Advance(1);
  forward();
  EXPECT_EQ(reports(), 2u);
  // Every record either reached the host program or is counted in a line.
  size_t dropped = 0;
  std::string text = log.Text();
  const std::string prefix = "ERROR: host window is not reading, ";
  // Adds the number that follows the prefix in each line; a line reading "...not reading, 40" adds
  // 40, and strtoul stops at the first non-digit.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    dropped += std::strtoul(text.c_str() + at + prefix.size(), nullptr, 10);
  platform::HostWindow parent(hostEnd);
  platform::UserMessage record;
  size_t arrived = 0;
  while (parent.Receive(record) == platform::ReceiveResult::Record) ++arrived;
  // 2002 is the 2000 forwards from the loop plus the two sent after each clock advance.
  EXPECT_EQ(dropped + arrived, 2002u) << text;
  EXPECT_GT(dropped, 0u);
  Stop();
  platform::CloseHandle(gameEnd);
  platform::CloseHandle(hostEnd);
}

// Counts the idle passes that ran it.
class CountingTask : public TTask {
 public:
  // Holds a reference, so the counter must outlive the task.
  explicit CountingTask(int& runs) : m_runs(runs) {}
  bool DoTask() override {
    ++m_runs;
    return true;
  }

 private:
  int& m_runs;
};

TEST_F(EventPumpTest, IdleTicksRunTheTaskListAndWaitOneMillisecond) {
  Start(true, false);
  int runs = 0;
  app->AddTask(new CountingTask(runs));
  // Read after Start, so the first call's pause is not in the difference; three idle pumps must
  // run the task once each and move the fake clock by exactly 1 ms each, 3 in all.
  uint32_t before = clock.Milliseconds();
  EXPECT_EQ(Play({PumpOnce(), PumpOnce(), PumpOnce()}),
            (std::vector<Expected>{{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(clock.Milliseconds() - before, 3u);
  Stop();
}

TEST_F(EventPumpTest, FirstCallAnnouncesTheSessionAfterAPause) {
  // The handler is added before Start because the announcements come during Start's first
  // GetEvent.
  TGameState::AddHandler(new RecordingHandler());
  uint32_t before = clock.Milliseconds();
  Start(true, false);
  // The pause is measured on the fake clock and must be at least 500 ms.
  EXPECT_GE(clock.Milliseconds() - before, 500u);
  std::vector<std::string> expected = {"state:loadbroadcast=0", "state:sessionready=0"};
  std::vector<std::string> seen;
  // rfind with position 0 tests only for a "state:" prefix, so other trace entries are skipped.
  for (const std::string& entry : Trace())
    if (entry.rfind("state:", 0) == 0) seen.push_back(entry);
  EXPECT_EQ(seen, expected);
  Stop();
}

// A termination signal from outside (kill, timeout, Ctrl+C, a logout) ends the loop with a quit
// at the pump's next call; the game never sees a close request it would ask about.
TEST_F(EventPumpTest, TerminationSignalsEndTheLoopWithoutTheQuitQuestion) {
  // Each signal gets its own platform, and SCOPED_TRACE names the signal in any failure.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Start(true, false);
    // raise sends the signal to this process, the same path an outside kill would take.
    ASSERT_EQ(raise(signal), 0);
    // The request reaches the pump through the watch's thread: pump until it arrives. The bound
    // stays under the watch's own limit, so a pump that never answers fails here instead of
    // having the process ended under the test.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationAnswerMs * 3 / 4);
    TInputEvent event{};
    int closes = 0;
    // The deadline runs on the real steady clock, not the fake one; closes counts any close event
    // passed on while waiting, and it must stay zero.
    do {
      app->GetEvent(event);
      if (event.type == kEventClose) ++closes;
    } while (event.type != kEventQuit && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(event.type, kEventQuit);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(CurrentFakeManager()->closeRequests, 0);
    // Answered once: the next call is an ordinary one.
    app->GetEvent(event);
    EXPECT_NE(event.type, kEventQuit);
    Stop();
  }
}

// After a termination signal's quit was taken, the shutdown has what is left of the signal's
// time: one that ends in time keeps its own exit, one that hangs (in the game's teardown, or
// after the host is gone in the process's exit handlers) is ended by the watch with status 0.
// Each runs in a child of its own, which a firing watch ends.
TEST_F(EventPumpTest, AShutdownThatHangsAfterASignalStillEndsTheProcess) {
  // The threadsafe style re-runs the test binary for each child, so every case starts from a fresh
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool hostGone;       // the hang comes after the host was destroyed
    int hangMs;          // how long the shutdown stands still
    int expectedStatus;  // 3: the shutdown's own exit; 0: the watch's
  };
  // 300 ms finishes well inside the signal's time; kTerminationAnswerMs + 1500 runs past it, so
  // the watch must end the child first.
  const Case cases[] = {
      {"teardown ends in time", false, 300, 3},
      {"teardown hangs", false, int(kTerminationAnswerMs) + 1500, 0},
      {"exit after the host ends in time", true, 300, 3},
      {"exit after the host hangs", true, int(kTerminationAnswerMs) + 1500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      Start(true, false);
      raise(SIGTERM);
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationAnswerMs * 3 / 4);
      TInputEvent event{};
      // Same bounded wait as the signal test; a child that never gets the quit exits with 9, a
      // status no case expects, so it fails instead of passing by chance.
      do app->GetEvent(event);
      while (event.type != kEventQuit && std::chrono::steady_clock::now() < end);
      if (event.type != kEventQuit) std::_Exit(9);
      // For hostGone cases the platform is torn down and EndWithinTerminationTime called before
      // the hang, so the hang falls in the process's exit rather than in the teardown.
      if (c.hostGone) {
        Stop();
        EndWithinTerminationTime();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hangMs));
      // Reached only if nothing ended the child during the sleep; 3 marks the shutdown's own exit.
      std::_Exit(3);
    };
    // The empty pattern matches any stderr, so only the exit status is checked.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.expectedStatus), "");
  }
}

// A run that no signal ended leaves the process's exit alone.
TEST_F(EventPumpTest, WithoutASignalTheExitIsNotCutShort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [&] {
    Start(true, false);
    Stop();
    // No signal was raised, so the sleep of kTerminationAnswerMs + 500 ms must run out and the
    // child must exit with its own 3.
    EndWithinTerminationTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(kTerminationAnswerMs + 500));
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), "");
}

// Records the window messages the hosting program sent, in order.
class WindowMessageLog : public TGameStateHandler {
 public:
  // Keeps each windowmessage value as an int in arrival order; keys other than windowmessage are
  // ignored.
  bool OnEvent(const char* key, const char* value) override {
    if (std::string(key) == "windowmessage") seen.push_back(std::atoi(value));
    return false;
  }
  std::vector<int> seen;
};

// While no display can be made the pump only retries it, and returns before it reads the window's
// own messages; the host program's records are still each handled as they are read, not piled up.
TEST_F(EventPumpTest, HostRecordsAreHandledWhileTheDisplayIsRetried) {
  TDisplayServices display;
  // Both services report failure every time, so no display can be made anywhere in this test.
  display.CheckDevice = [] { return false; };
  display.Restore = [] { return false; };
  RegisterDisplayServices(display);
  int gameEnd = -1, hostEnd = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
  Start(true, true, "-pq=1");
  hostObject->SetExternalParent(gameEnd);
  auto* log = new WindowMessageLog();
  TGameState::AddHandler(log);
  platform::HostWindow parent(hostEnd);
  constexpr int kRecords = 200;
  std::vector<int> sent;
  // All 200 records wait on the socket before the first pump.
  for (int i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(parent.Send(platform::UserMessage{kWmUser, uint32_t(i), 0}), platform::SendResult::Sent);
    sent.push_back(i);
  }
  // One pump per record; afterwards the log must list 1 to 200 in order even though every pump
  // returned early from the display retry.
  std::vector<Action> pumps(kRecords, PumpOnce());
  std::vector<Expected> events = Play(pumps);
  EXPECT_EQ(log->seen, sent);
  EXPECT_EQ(events.back(), (Expected{2, 0, 0, 0, 0}));
  // The host program goes away: the next call reports quit, display or not.
  parent.Close();
  EXPECT_EQ(Play({PumpOnce()}), (std::vector<Expected>{{4, 0, 0, 0, 0}}));
  Stop();
  platform::CloseHandle(gameEnd);
}
}  // namespace eventpumpthreadstest
