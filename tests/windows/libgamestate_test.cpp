// The game-state channel's five functions as the program publishes them in its main window
// script: bound to the program's own channel, its handlers included.
#include "tests/windows/libfixture.h"

#include "core/gamestate.h"

namespace libgamestatetest {

using libtest::LibraryTest;

// Takes writes of "secret", answers "greeting" itself and asks once for a restart.
class PortalStandIn : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char*) override { return std::string(key) == "secret"; }
  str Query(const char* key, const char* value) override {
    return std::string(key) == "greeting" ? str("hello from the portal") : str(value);
  }
  bool QueryRestartMode() override { return std::exchange(m_restart, false); }

 private:
  bool m_restart = true;
};

TEST_F(LibraryTest, GameStateFunctionsReachTheProgramsChannel) {
  Run([] {
    TGameState* channel = TGameState::Get();
    ASSERT_NE(channel, nullptr);
    struct Case {
      const char* script;
      const char* answer;
    } const cases[] = {
        {"_SetState('level', '3') return GetState('level')", "3"},
        {"return GetState('unknown') .. ',' .. GetState()", ","},
        {"_SetState('score', '41') _SetState('++score', 'ignored') return GetState('score')", "42"},
        {"_SetState('++count', '') _SetState('++count') return GetState('count')", "2"},
        {"return tostring(QueryMuteGame()) .. tostring(QueryRestartMode()) .. tostring(QueryJumpToMenu())",
         "falsefalsefalse"},
        {"_SetState('mute', '1') return tostring(QueryMuteGame())", "true"},
        {"_SetState('mute', '0') return tostring(QueryMuteGame())", "false"},
        // The window library's SetState turns a boolean into 1 or 0 on its way to _SetState.
        {"SetState('flag', true) return GetState('flag')", "1"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      EXPECT_EQ(Eval("(function() " + std::string(c.script) + " end)()"), c.answer);
    }
    // What scripts write, the engine reads, and the other way round.
    EXPECT_STREQ(channel->GetState("level").c_str(), "3");
    channel->SetState("fromengine", "7");
    EXPECT_EQ(Eval("GetState('fromengine')"), "7");

    TGameState::AddHandler(new PortalStandIn());
    EXPECT_EQ(Eval("GetState('greeting')"), "hello from the portal");
    EXPECT_EQ(Eval("tostring(QueryRestartMode())"), "true");
    EXPECT_EQ(Eval("tostring(QueryRestartMode())"), "false");
    Do("_SetState('secret', 'kept')");
    EXPECT_EQ(Eval("GetState('secret')"), "kept");
  });
}

}  // namespace libgamestatetest
