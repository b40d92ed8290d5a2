/*
 * Tests the portal handler against a fake host that records posted messages, cursor calls and
 * volume changes and runs on a virtual clock. The fixture installs that clock and host around a
 * fresh game state. Tests drive the handler by setting state keys and host codes through
 * "windowmessage", then decode the posted eight-byte pieces back into command texts. Table-driven
 * tests call TearDown and SetUp between cases so each case starts from reset portal state.
 */
#include "online/portal.h"

#include <gtest/gtest.h>

#include "core/gamestate.h"
#include "platform/clock.h"
#include "tests/support/corefolders.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace portaltest {

// One posted message: the message id and two 32-bit words carrying up to eight bytes of a command.
struct Posted {
  uint32_t message, first, second;
};

// Starts at volume 0.8 and counts how often the volume is set.
class FakeVolume : public IMasterVolume {
 public:
  float GetMasterVolume() override { return volume; }
  void SetMasterVolume(float v) override {
    volume = v;
    ++sets;
  }
  float volume = 0.8f;
  int sets = 0;
};

class FakePortalHost : public IPortalHost {
 public:
  void Post(uint32_t message, uint32_t first, uint32_t second) override { posted.push_back({message, first, second}); }
  // Portal ticks come from the fixture's virtual clock, so Advance moves the portal's time too.
  uint32_t TickCount() override { return clock.Milliseconds(); }
  // Cursor calls leave a trail such as "hide;arrow;restore;" so a test can check their order.
  void ShowEngineCursor(bool shown) override { calls += shown ? "show;" : "hide;"; }
  void ShowArrowCursor() override { calls += "arrow;"; }
  void RestoreCursor() override { calls += "restore;"; }
  void ReleaseMouseCapture() override { calls += "release;"; }
  // A test sets pq to make this report true.
  bool IsPqMode() override { return pq; }
  IMasterVolume* Volume() override { return &volume; }

  // The texts the posted pieces spell, one per terminating zero.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    std::string current;
    bool ended = true;
    for (const Posted& p : posted) {
      char bytes[8];
      // Each word gives its low byte first, so 0x74736552 reads as "Rest".
      for (int i = 0; i < 4; ++i) bytes[i] = char(p.first >> (8 * i));
      for (int i = 0; i < 4; ++i) bytes[4 + i] = char(p.second >> (8 * i));
      // strnlen stops at the first zero or after eight bytes; a full piece of eight non-zero bytes
      // continues the same text.
      size_t n = strnlen(bytes, 8);
      current.append(bytes, n);
      ended = n < 8;
      // A shorter piece ends the text; exchange hands over the gathered text and empties the
      // buffer for the next one.
      if (ended) texts.push_back(std::exchange(current, {}));
    }
    // A last piece without a zero keeps its text marked "<torn>", so a cut-off command shows in
    // the comparison.
    if (!ended) texts.push_back(current + "<torn>");
    return texts;
  }

  platform::VirtualClock clock{100000};
  std::vector<Posted> posted;
  std::string calls;
  FakeVolume volume;
  bool pq = false;
};

class PortalTest : public ::testing::Test {
 protected:
  // The virtual clock is installed before the portal state is reset and the host is set, and the
  // game state is made last.
  void SetUp() override {
    platform::SetClock(&m_host.clock);
    ResetPortalState();
    SetPortalHost(&m_host);
    m_state = std::make_unique<TGameState>();
  }
  void TearDown() override {
    // The steps are undone in reverse: the game state goes while the fake host is still set.
    m_state.reset();
    SetPortalHost(nullptr);
    ResetPortalState();
    platform::SetClock(nullptr);
  }
  void Msn() { EnableMsnHandler(); }
  void Zylom() { EnableZylomHandler(); }
  void Set(const char* key, const char* value) { m_state->SetState(key, value); }
  // Host codes reach the handler as the integer state "windowmessage".
  void Code(int code) { m_state->SetStateInt("windowmessage", code); }
  // Decodes and then clears, so each check sees only what was posted since the last Take.
  std::vector<std::string> Take() {
    auto texts = m_host.Texts();
    m_host.posted.clear();
    return texts;
  }
  bool Suspended() { return m_state->IsSuspended(); }

  testsupport::ScratchUserFolder m_folder;
  FakePortalHost m_host;
  std::unique_ptr<TGameState> m_state;
};

using Texts = std::vector<std::string>;

TEST_F(PortalTest, CommandsAreCutIntoEightBytePiecesEndingWithTheZero) {
  Msn();
  PostPortalCommand("Restart", false);
  ASSERT_EQ(m_host.posted.size(), 1u);
  // Every piece goes out as message 0x400; "Restart" plus its zero is exactly eight bytes, one
  // piece.
  EXPECT_EQ(m_host.posted[0].message, 0x400u);
  EXPECT_EQ(m_host.posted[0].first, 0x74736552u);   // "Rest"
  EXPECT_EQ(m_host.posted[0].second, 0x00747261u);  // "art\0"
  m_host.posted.clear();
  PostPortalCommand("12345678", false);  // the zero needs a piece of its own
  ASSERT_EQ(m_host.posted.size(), 2u);
  EXPECT_EQ(m_host.posted[1].first & 0xffu, 0u);
  m_host.posted.clear();
  // An empty command still posts one piece, holding only the zero.
  PostPortalCommand("", false);
  EXPECT_EQ(m_host.posted.size(), 1u);
}

TEST_F(PortalTest, EventsPostTheirCommandTexts) {
  struct Case {
    bool zylom;
    const char* key;
    const char* value;
    Texts texts;
    // Whether the state is left suspended: with msn the commands that wait for the host suspend,
    // with zylom none do.
    bool suspends;
  } cases[] = {
      {false, "gamemode", "easy", {"GameReady(\"<data><mode>easy</mode></data>\")"}, true},
      {true, "gamemode", "easy", {"GameReady(\"<data><mode>easy</mode></data>\")"}, false},
      {false, "breaknow", "", {"GameBreak(\"<data><breakpoint>1</breakpoint></data>\")"}, true},
      {true, "breaknow", "", {"GameBreak(\"<data><breakpoint>1</breakpoint></data>\")"}, false},
      {false,
       "gameover",
       "",
       {"ScoreSubmit(\"<game><score>1234</score><time>3</time></game>\")", "GameEnd(\"<gamedata></gamedata>\")"},
       true},
      {true,
       "gameover",
       "",
       {"ScoreSubmit(\"<game><score>1234</score><time>3</time><level>4</level><sublevel>2</sublevel></game>\")",
        "GameEnd(\"<gamedata></gamedata>\")"},
       false},
      {false, "loadbroadcast", "37", {"LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")"}, true},
      {true, "loadbroadcast", "37", {}, false},
      {false, "sessionready", "0", {"SessionReady(\"<data></data>\")"}, true},
      {true, "sessionready", "0", {"SessionReady(\"<data></data>\")"}, false},
      {true, "pause", "1", {"GamePause(\"<data>true</data>\")"}, false},
      {false, "pause", "1", {}, false},
      {false, "score", "77", {"ScoreBroadcast(\"<game><score>77</score><time>3</time></game>\")"}, false},
      {false, "unknownkey", "1", {}, false},
  };
  // Level, sublevel and score are set before code 7 starts the session, so they are known but
  // broadcast nothing; 3500 ms of play then shows as time 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.zylom ? " zylom" : " msn"));
    TearDown();
    SetUp();
    c.zylom ? Zylom() : Msn();
    Set("level", "4");
    Set("sublevel", "2");
    Set("score", "1234");  // before the session: no broadcast yet
    Code(7);
    m_host.clock.Advance(3500);
    Take();
    Set(c.key, c.value);
    EXPECT_EQ(Take(), c.texts);
    EXPECT_EQ(Suspended(), c.suspends);
  }
}

// Sees what the portal handler lets through.
class Behind : public TGameStateHandler {
 public:
  // Keeps a reference to the test's string, which must outlive the handler; it takes no key, so it
  // sees each key the portal handler lets through.
  explicit Behind(std::string& keys) : m_keys(keys) {}
  bool OnEvent(const char* key, const char*) override {
    m_keys += std::string(key) + ";";
    return false;
  }

 private:
  std::string& m_keys;
};

TEST_F(PortalTest, HostAndSessionKeysAreTakenOthersPassOn) {
  std::string keys;
  Msn();
  m_state->AddHandler(new Behind(keys));
  for (const char* key : {"windowmessage", "loadbroadcast", "sessionready", "mute", "cmdline", "level", "sublevel",
                          "pause", "breaknow", "score", "gamemode", "gameover", "restartbutton", "other"})
    Set(key, "0");
  // windowmessage, loadbroadcast, sessionready and mute are missing: the portal handler took them.
  EXPECT_EQ(keys, "cmdline;level;sublevel;pause;breaknow;score;gamemode;gameover;restartbutton;other;");
  EXPECT_STREQ(m_state->GetState("mute").c_str(), "0");  // taken, still stored
}

TEST_F(PortalTest, WithoutAPortalModeNothingIsPostedAndCodesAreIgnored) {
  // The handler is added without Msn or Zylom enabling a mode.
  m_state->AddHandler(new TMsnZylomHandler());
  for (const char* key : {"gamemode", "breaknow", "gameover", "sessionready", "pause"}) Set(key, "1");
  Code(4);
  Code(1);
  EXPECT_TRUE(m_host.posted.empty());
  EXPECT_FALSE(Suspended());
  EXPECT_FALSE(m_state->QueryJumpToMenu());
  EXPECT_EQ(GetPortalPauseTime(), 0u);
}

TEST_F(PortalTest, ScoreBroadcastsNeedFiveSecondsBetweenThem) {
  // A gap of 4999 ms gives one broadcast, while 5000 and 5001 give two, so exactly 5000 ms is
  // enough.
  for (uint32_t gap : {4999u, 5000u, 5001u}) {
    SCOPED_TRACE(gap);
    TearDown();
    SetUp();
    Msn();
    Code(7);
    Set("score", "1");
    m_host.clock.Advance(gap);
    Set("score", "2");
    EXPECT_EQ(Take().size(), gap < 5000 ? 1u : 2u);
  }
}

TEST_F(PortalTest, ScoreBroadcastWaitsForTheSession) {
  Msn();
  Set("score", "5");
  EXPECT_TRUE(Take().empty());
}

// 150 is posted as 100 and -5 as 0. A second sessionready posts nothing, and neither do load
// broadcasts after it.
TEST_F(PortalTest, LoadBroadcastIsClampedAndEndsWithSessionReady) {
  Msn();
  PortalLoadBroadcast(150);
  PortalLoadBroadcast(-5);
  PortalLoadBroadcast(42);
  EXPECT_EQ(Take(), (Texts{"LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")",
                           "LoadBroadcast(\"<data><percentcomplete>0</percentcomplete></data>\")",
                           "LoadBroadcast(\"<data><percentcomplete>42</percentcomplete></data>\")"}));
  Set("sessionready", "0");
  Set("sessionready", "0");
  EXPECT_EQ(Take().size(), 1u);
  PortalLoadBroadcast(50);
  EXPECT_TRUE(Take().empty());
}

TEST_F(PortalTest, HostCodesSteerTheGame) {
  struct Case {
    int code;
    bool suspended, jump, restart;
  } cases[] = {
      {0, true, false, false}, {1, true, true, false},   {2, true, false, false},   {3, true, false, false},
      {4, true, false, false}, {5, false, false, false}, {6, false, false, false},  {7, false, false, true},
      {8, true, false, true},  {9, false, false, false}, {10, false, false, false}, {11, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    Msn();
    Set("sessionready", "0");  // suspended until the host answers
    Code(7);                   // first session: clears the guard only
    // Code 4 suspends first, so each case shows whether its own code lifts the suspension; 7 and 8
    // both ask for a restart, but only 7 resumes.
    Code(4);
    Code(c.code);
    EXPECT_EQ(Suspended(), c.suspended);
    EXPECT_EQ(m_state->QueryJumpToMenu(), c.jump);
    EXPECT_EQ(m_state->QueryRestartMode(), c.restart);
  }
}

TEST_F(PortalTest, HostMuteSilencesAndRestoresTheSavedVolume) {
  Msn();
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
  Code(7);
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
  Code(2);
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.0f);
  m_host.volume.volume = 0.0f;
  // Code 2 on silent sound keeps the saved 0.8 instead of saving 0, so code 3 restores 0.8.
  Code(2);  // already silent: the saved level is kept
  Code(3);
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
  // The "mute" key silences and restores the same way, and QueryMuteGame reports it.
  Set("mute", "1");
  EXPECT_TRUE(m_state->QueryMuteGame());
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.0f);
  Set("mute", "0");
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
}

TEST_F(PortalTest, MsnIsSilentUntilTheSessionStartsZylomIsNot) {
  Msn();
  Set("sessionready", "0");
  // Under msn, sessionready silences the game until code 7 starts the session; under zylom the
  // volume stays.
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.0f);
  Code(7);
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
  TearDown();
  SetUp();
  Zylom();
  Set("sessionready", "0");
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
}

TEST_F(PortalTest, RestartGuardLetsOnlyLaterSessionStartsAskForARestart) {
  Msn();
  Code(7);
  EXPECT_FALSE(m_state->QueryRestartMode());
  Code(7);
  // A restart is reported once; the next query gives false again.
  EXPECT_TRUE(m_state->QueryRestartMode());
  EXPECT_FALSE(m_state->QueryRestartMode());
  Code(1);
  EXPECT_TRUE(m_state->QueryJumpToMenu());  // sets the guard again
  Code(7);
  EXPECT_FALSE(m_state->QueryRestartMode());
}

TEST_F(PortalTest, PauseChangesOnlyOnANewValue) {
  Zylom();
  Code(7);
  Take();
  Set("pause", "1");
  // Repeating a value posts nothing; only the change back to "0" posts again.
  Set("pause", "1");
  Set("pause", "0");
  EXPECT_EQ(Take(), (Texts{"GamePause(\"<data>true</data>\")", "GamePause(\"<data>false</data>\")"}));
}

TEST_F(PortalTest, SuspendAndResumeWhilePausedOnlyCountTheTime) {
  Msn();
  Code(7);
  Set("pause", "1");
  m_host.calls.clear();
  SuspendForPortal();
  m_host.clock.Advance(700);
  ResumeFromPortal();
  // While paused, suspend and resume add time only: no cursor calls.
  EXPECT_EQ(m_host.calls, "");
  EXPECT_EQ(GetPortalPauseTime(), 700u);
  Set("pause", "0");
  SuspendForPortal();
  SuspendForPortal();  // a second suspend keeps the first start
  m_host.clock.Advance(300);
  ResumeFromPortal();
  ResumeFromPortal();
  EXPECT_EQ(m_host.calls, "hide;arrow;restore;");
  // The two suspend and resume pairs add 700 and 300 ms.
  EXPECT_EQ(GetPortalPauseTime(), 1000u);
}

TEST_F(PortalTest, SuspendedTimeLeavesThePortalClock) {
  Msn();
  Code(7);
  m_host.clock.Advance(2000);
  Code(4);
  m_host.clock.Advance(60000);
  Code(5);
  m_host.clock.Advance(1500);
  Take();
  // The 2000 ms before code 4 and the 1500 ms after code 5 make 3500 ms, shown as time 3.
  Set("score", "9");
  // 3.5 s of play; the minute the host held the game does not count.
  EXPECT_EQ(Take(), (Texts{"ScoreBroadcast(\"<game><score>9</score><time>3</time></game>\")"}));
  EXPECT_EQ(GetPortalPauseTime(), 60000u);
}

TEST_F(PortalTest, HostedModeReleasesTheCaptureAndPostsNothing) {
  m_host.pq = true;
  Msn();
  Code(4);
  // Capture is released first, before any other host call.
  EXPECT_EQ(m_host.calls.substr(0, 8), "release;");
  Code(5);
  Set("gamemode", "x");
  Set("sessionready", "0");
  EXPECT_TRUE(m_host.posted.empty());
  EXPECT_FALSE(Suspended());
  Code(3);  // posting counted as a started session: the next mute update lets the sound on
  EXPECT_FLOAT_EQ(m_host.volume.volume, 0.8f);
}

TEST_F(PortalTest, ZylomRestartButtonWaitsForTheIntervalAndASubmittedScore) {
  Zylom();
  Set("cmdline", "game.exe -zylom -com_interval=10 -x");
  Code(7);
  struct Case {
    uint32_t advance;
    bool gameOver;
    const char* query;
    size_t restarts;
  } cases[] = {{10000, false, "0", 0}, {999, false, "0", 0}, {1, false, "1", 0}, {0, true, "1", 1}};
  for (const Case& c : cases) {
    m_host.clock.Advance(c.advance);
    if (c.gameOver) Set("gameover", "1");
    Take();
    EXPECT_STREQ(m_state->GetState("restartbutton").c_str(), c.query) << c.advance;
    Set("restartbutton", "1");
    EXPECT_EQ(Take().size(), c.restarts);
  }
  TearDown();
  SetUp();
  Zylom();
  Set("cmdline", "game.exe -zylom");
  Code(7);
  m_host.clock.Advance(1000000);
  // Without -com_interval the button stays "0" even after 1000000 ms.
  EXPECT_STREQ(m_state->GetState("restartbutton").c_str(), "0");
}

TEST_F(PortalTest, SystemModeNamesTheStrongestMode) {
  struct Case {
    bool zylom, msn;
    const char* commandLine;
    const char* answer;
  } cases[] = {
      {false, false, "game -aol", "plain"},   {true, false, "game -aol", "zylom"}, {false, true, "game", "msn"},
      {false, true, "game -msn -aol", "aol"}, {true, true, "game", "msn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    if (c.zylom) Zylom();
    if (c.msn) Msn();
    Set("cmdline", c.commandLine);
    Set("systemmode", "plain");
    // Whatever is written, reading systemmode gives the mode: msn with -aol names "aol", msn wins
    // over zylom, and no mode gives "plain".
    EXPECT_STREQ(m_state->GetState("systemmode").c_str(), c.answer);
    EXPECT_STREQ(m_state->GetState("other").c_str(), "");
  }
}

TEST_F(PortalTest, ACommandThatDoesNotFitIsLoggedAndNotSent) {
  Msn();
  // The mode's length makes the command exactly 255 bytes before its zero; one more byte is over
  // the limit.
  std::string mode(256 - std::strlen("GameReady(\"<data><mode></mode></data>\")") - 1, 'm');
  Set("gamemode", mode.c_str());
  EXPECT_EQ(Take().size(), 1u);
  mode += 'm';
  Set("gamemode", mode.c_str());
  EXPECT_TRUE(Take().empty());
  EXPECT_NE(m_folder.Log().find("ERROR: portal command longer than 255 bytes"), std::string::npos);
}

}  // namespace portaltest
