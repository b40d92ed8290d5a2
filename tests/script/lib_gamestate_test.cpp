/*
 * Opens the game-state functions on a channel owned by the fixture, checks what scripts read and
 * write through it, and ends by checking that a script's write reached the channel.
 */
#include "core/gamestate.h"
#include "lib_fixture.h"

namespace {

class GameStateLibTest : public LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    // Needs L from the base setup.
    luaopen_gamestate(L, &m_channel);
  }
  TGameState m_channel;
};

TEST_F(GameStateLibTest, ScriptsReadAndWriteTheChannel) {
  RunTable({
      {"_SetState('level', '3') return GetState('level')", "3"},
      {"return GetState('unknown'), GetState()", ","},
      {"_SetState('++count', 'ignored') _SetState('++count', '') return GetState('count')", "2"},
      {"return QueryMuteGame(), QueryRestartMode(), QueryJumpToMenu()", "false,false,false"},
      {"_SetState('mute', '1') return QueryMuteGame()", "true"},
      {"_SetState('mute', '0') return QueryMuteGame()", "false"},
  });
  EXPECT_EQ(m_channel.GetState("level"), str("3"));
}

}  // namespace
