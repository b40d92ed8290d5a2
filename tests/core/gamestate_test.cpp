/*
 * Tests TGameState, a key/value state channel that offers every write to a chain of handlers. The
 * fixture installs a fake master volume, makes a channel, and each recording handler appends its
 * calls to one shared log, so tests compare the exact order of calls. Writes stop at the first
 * handler that takes the key. Reads pass the value through every handler in turn. Yes/no queries
 * stop at the first true answer. "++key" increments a number, and "mute" saves and restores the
 * volume. Handlers registered through the static AddHandler are deleted, in the order they were
 * added, when the channel is deleted.
 */
#include "core/gamestate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gamestatetest {

using Log = std::vector<std::string>;

// A handler that records what it is offered and answers as told.
class TRecordingHandler : public TGameStateHandler {
 public:
  // The log is not owned and must outlive the handler, because the destructor still writes to it.
  TRecordingHandler(std::string name, Log* log) : m_name(std::move(name)), m_log(log) {}
  // Logging "~name" on destruction lets tests see when, and in what order, the channel deletes its
  // handlers.
  ~TRecordingHandler() override { m_log->push_back("~" + m_name); }

  bool OnEvent(const char* key, const char* value) override {
    m_log->push_back(m_name + ":" + key + "=" + value);
    // Returning true claims the write, so handlers added later never see it.
    return takeKey == key;
  }
  str Query(const char* key, const char* value) override {
    m_log->push_back(m_name + "?" + key + "=" + value);
    // Each handler receives the previous handler's answer; with queryAppend "+1", "v" becomes
    // "v+1", and an empty queryAppend passes the value through unchanged.
    return queryAppend.empty() ? str(value) : str(value) + queryAppend.c_str();
  }
  bool QueryRestartMode() override {
    m_log->push_back(m_name + ".restart");
    return restart;
  }
  bool QueryJumpToMenu() override {
    m_log->push_back(m_name + ".menu");
    return menu;
  }
  bool QueryMuteGame() override {
    m_log->push_back(m_name + ".mute");
    return mute;
  }
  bool QuerySuspended() override {
    m_log->push_back(m_name + ".suspended");
    return suspended;
  }

  std::string takeKey;
  std::string queryAppend;
  // All four default to false, so an unconfigured handler answers no to every query.
  bool restart = false, menu = false, mute = false, suspended = false;

 private:
  std::string m_name;
  Log* m_log;
};

// Starts at 0.8 and records every set, so tests can count volume changes as well as read the final
// level.
class TFakeVolume : public IMasterVolume {
 public:
  float GetMasterVolume() override { return level; }
  void SetMasterVolume(float v) override {
    level = v;
    sets.push_back(v);
  }
  float level = 0.8f;
  std::vector<float> sets;
};

class GameStateTest : public testing::Test {
 protected:
  void SetUp() override {
    // The volume control is installed before the channel exists and cleared only after it is
    // deleted, so the channel's whole lifetime sees m_volume.
    TGameState::SetVolumeControl(&m_volume);
    m_state = new TGameState();
  }
  void TearDown() override {
    delete m_state;
    TGameState::SetVolumeControl(nullptr);
  }
  // Registers through the static AddHandler rather than on m_state; the channel deletes the
  // handler, so the returned pointer is only for configuring it.
  TRecordingHandler* Add(const std::string& name) {
    auto* h = new TRecordingHandler(name, &m_log);
    TGameState::AddHandler(h);
    return h;
  }

  TFakeVolume m_volume;
  TGameState* m_state = nullptr;
  Log m_log;
};

TEST_F(GameStateTest, IsTheSingletonWhileItLives) {
  EXPECT_EQ(TGameState::Get(), m_state);
  // The free GetState reaches the channel through the singleton; an unset key reads as "".
  EXPECT_STREQ(GetState("anything").c_str(), "");
}

TEST_F(GameStateTest, IncrementKeysTable) {
  const struct {
    const char* presetKey;
    const char* presetValue;
    const char* key;
    const char* value;
    const char* storedKey;
    const char* stored;
  } cases[] = {
      {"score", "41", "++score", "ignored", "score", "42"},
      {nullptr, nullptr, "++x", "7", "x", "1"},
      {"n", "abc", "++n", "", "n", "1"},
      {"m", "-3", "++m", "", "m", "-2"},
      {"top", "2147483646", "++top", "", "top", "2147483647"},
      {"top", "2147483647", "++top", "", "top", "2147483647"},  // stays at the top of its range
      {nullptr, nullptr, "+y", "5", "+y", "5"},                 // a single "+" is an ordinary key
      {nullptr, nullptr, "++", "", "", "1"},
  };
  // Each row gets a fresh channel and handler, so a preset or stored value never leaks into the
  // next row.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    // The preset is written before the handler is added, so the handler's log begins with the
    // row's own write.
    if (tc.presetKey) m_state->SetState(tc.presetKey, tc.presetValue);
    auto* h = Add("h");
    m_state->SetState(tc.key, tc.value);
    EXPECT_STREQ(m_state->GetState(tc.storedKey).c_str(), tc.stored);
    ASSERT_FALSE(m_log.empty());
    // Only a key that starts with "++" counts as an increment; "+y" does not.
    bool increments = std::string(tc.key).rfind("++", 0) == 0;
    // An increment reads the old value through the handlers before offering the new one.
    std::string first = increments ? std::string("h?") + tc.storedKey + "=" + (tc.presetValue ? tc.presetValue : "")
                                   : std::string("h:") + tc.key + "=" + tc.value;
    EXPECT_EQ(m_log.front(), first);
    (void)h;
    // The handler goes with the channel, so h is not deleted here.
    delete m_state;  // deletes the handler too
    m_log.clear();
    m_state = new TGameState();
  }
}

TEST_F(GameStateTest, IncrementOffersTheNewValueToTheHandlers) {
  m_state->SetState("score", "41");
  Add("h");
  // The value written with an increment is ignored: the old "41" is read through the handlers, and
  // "42" is offered under the bare key "score".
  m_state->SetState("++score", "whatever");
  EXPECT_EQ(m_log, (Log{"h?score=41", "h:score=42"}));
}

TEST_F(GameStateTest, WritesGoToHandlersInOrderUntilOneTakesThem) {
  Add("a");
  Add("b")->takeKey = "taken";
  Add("c");
  m_state->SetState("free", "1");
  m_state->SetState("taken", "2");
  // c never sees "taken" because b claimed it; "free" reaches all three.
  EXPECT_EQ(m_log, (Log{"a:free=1", "b:free=1", "c:free=1", "a:taken=2", "b:taken=2"}));
  m_log.clear();
  m_state->SetStateInt("number", -17);
  // SetStateInt offers the number as decimal text, sign included.
  EXPECT_EQ(m_log.front(), "a:number=-17");
}

TEST_F(GameStateTest, ReadsPassThroughEveryHandlerInTurn) {
  Add("first")->queryAppend = "+1";
  Add("second")->queryAppend = "+2";
  m_state->SetState("k", "v");
  m_log.clear();
  EXPECT_STREQ(m_state->GetState("k").c_str(), "v+1+2");
  EXPECT_EQ(m_log, (Log{"first?k=v", "second?k=v+1"}));
  // An unset key starts the chain at "", so only the appended parts remain.
  EXPECT_STREQ(m_state->GetState("never").c_str(), "+1+2");  // an empty start
}

TEST_F(GameStateTest, AnUnsetKeyReadsEmpty) {
  EXPECT_STREQ(m_state->GetState("never-set").c_str(), "");
  EXPECT_STREQ(m_state->GetState("never-set").c_str(), "");
}

TEST_F(GameStateTest, QueriesTakeTheFirstTrueAnswer) {
  auto* a = Add("a");
  auto* b = Add("b");
  EXPECT_FALSE(m_state->QueryRestartMode());
  EXPECT_FALSE(m_state->QueryJumpToMenu());
  EXPECT_FALSE(m_state->IsSuspended());
  // With every answer false, each query asks every handler in order.
  EXPECT_EQ(m_log, (Log{"a.restart", "b.restart", "a.menu", "b.menu", "a.suspended", "b.suspended"}));
  m_log.clear();
  a->restart = a->menu = a->suspended = true;
  b->restart = b->menu = b->suspended = true;
  EXPECT_TRUE(QueryRestartMode());
  EXPECT_TRUE(QueryJumpToMenu());
  EXPECT_TRUE(m_state->IsSuspended());
  // The first true answer ends each query, so b is never asked.
  EXPECT_EQ(m_log, (Log{"a.restart", "a.menu", "a.suspended"}));
}

TEST_F(GameStateTest, QueryMuteGameFallsBackToTheStoredKey) {
  auto* h = Add("h");
  // With the handler answering false, the stored "mute" key decides: "2" reads as true and "0" as
  // false.
  EXPECT_FALSE(m_state->QueryMuteGame());
  m_state->SetState("mute", "2");
  EXPECT_TRUE(m_state->QueryMuteGame());
  m_state->SetState("mute", "0");
  EXPECT_FALSE(m_state->QueryMuteGame());
  h->mute = true;
  // A true answer from a handler wins even though the stored value is "0".
  EXPECT_TRUE(m_state->QueryMuteGame());
}

TEST_F(GameStateTest, MuteSavesAndRestoresTheMasterVolume) {
  const struct {
    const char* value;
    float levelAfter;
    size_t setsAfter;
  } steps[] = {
      {"1", 0.0f, 1},                 // mutes, saving 0.8
      {"1", 0.0f, 1},                 // already muted: nothing
      {"5", 0.0f, 1},                 // still non-zero: nothing
      {"0", 0.8f, 2},                 // restores the level saved at the first mute
      {"0", 0.8f, 2}, {"", 0.8f, 2},  // empty reads as 0
  };
  // The volume changes only when mute moves between zero and non-zero; a repeated or different
  // non-zero value leaves the saved 0.8 and the set count alone.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    m_state->SetState("mute", step.value);
    EXPECT_FLOAT_EQ(m_volume.level, step.levelAfter);
    EXPECT_EQ(m_volume.sets.size(), step.setsAfter);
  }
}

TEST_F(GameStateTest, AHandlerThatTakesMutePreventsTheVolumeChange) {
  Add("portal")->takeKey = "mute";
  m_state->SetState("mute", "1");
  // A handler that claims "mute" stops the volume change, yet the value is still stored.
  EXPECT_TRUE(m_volume.sets.empty());
  EXPECT_FLOAT_EQ(m_volume.level, 0.8f);
  EXPECT_STREQ(m_state->GetState("mute").c_str(), "1");  // stored all the same
}

TEST_F(GameStateTest, HandlersAddedBeforeTheChannelAreKeptAndDeletedInOrderWithIt) {
  delete m_state;
  m_state = nullptr;
  EXPECT_EQ(TGameState::Get(), nullptr);  // no application object: nothing is made
  // Handlers can be added while no channel exists; the next channel gets them in the order they
  // were added.
  Add("early");
  Add("late");
  m_state = new TGameState();
  m_state->SetState("k", "v");
  EXPECT_EQ(m_log, (Log{"early:k=v", "late:k=v"}));
  m_log.clear();
  delete m_state;
  m_state = nullptr;
  EXPECT_EQ(m_log, (Log{"~early", "~late"}));
  EXPECT_FALSE(QueryRestartMode());  // no singleton: the script forms answer false
  m_state = new TGameState();
  m_state->SetState("k", "v");
  // The two entries are the destructor lines; the new channel starts with no handlers, so the
  // write logs nothing.
  EXPECT_EQ(m_log.size(), 2u);  // the old handlers are gone
}

TEST_F(GameStateTest, EveryNewChannelIsOfferedToTheScriptLayer) {
  static TGameState* registered = nullptr;
  // A static can be reached from the capture-free lambda the registrar is given.
  TGameState::SetScriptRegistrar([](TGameState* gs) { registered = gs; });
  TGameState* other = new TGameState();
  EXPECT_EQ(registered, other);
  // The registrar is cleared before the next channel is made, so later channels are not offered to
  // it.
  TGameState::SetScriptRegistrar(nullptr);
  delete other;
  delete m_state;
  // A live channel is left for TearDown to delete.
  m_state = new TGameState();
}

}  // namespace gamestatetest
