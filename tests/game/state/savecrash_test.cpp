// A save killed part-way through its write: the file on disk stays the previous one and loads
// the previous game; the left-over temporary file is ignored.
#include "core/file.h"
#include "core/prefs.h"
#include "tests/game/support/gamestatefixture.h"

#include <csignal>
#include <string>

namespace savecrashtest {

using progresstest::ProgressFixture;
using testsupport::ScopedSetting;

int32_t g_killAt = 0;

class SaveCrashTest : public ProgressFixture {
 protected:
  ScopedSetting m_key{kEncryptionKeySetting, "Quillmarsh-test-key"};
  ScopedSetting m_install{kInstallKeySetting, "game-test"};
};

TEST_F(SaveCrashTest, AKilledSaveLeavesThePreviousGame) {
  // The child must write into this test's own folder: fork, no re-run.
  GTEST_FLAG_SET(death_test_style, "fast");
  game.SetScene("first", false);
  ASSERT_EQ(Run("game:Set('stage', 1) quest:AddQuest('old', 'T', 'B', 'a')"), "");
  {
    TPrefs prefs(true);
    ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  }
  const std::string previous = folder.Read("prefs.dat");
  for (int32_t killAt : {0, 1, int32_t(previous.size() / 2), int32_t(previous.size()) - 1}) {
    g_killAt = killAt;
    EXPECT_EXIT(
        {
          TPrefs prefs(true);
          game.SetScene("second", true);
          game.Set("stage", 2);
          game.GetQuests().Clear();
          TPrefs::SetWriter([](TFile* file, const void* data, int32_t count) {
            FileWrite(file, data, count < g_killAt ? count : g_killAt);
            std::raise(SIGKILL);
            return count;
          });
          game.SaveGame(prefs, 0, 0);
        },
        testing::KilledBySignal(SIGKILL), "")
        << killAt;
    EXPECT_TRUE(folder.Exists("prefs.dat.tmp")) << killAt;
    EXPECT_EQ(folder.Read("prefs.dat"), previous) << killAt;
    game.Reset();
    TPrefs reread(false);
    EXPECT_FALSE(reread.IsDamaged()) << killAt;
    ASSERT_TRUE(game.LoadGame(reread, 0, 0)) << killAt;
    EXPECT_EQ(game.GetValue("stage"), 1) << killAt;
    EXPECT_STREQ(game.GetCurrentScene().c_str(), "first");
    EXPECT_EQ(game.GetQuests().GetCount(), 1u);
  }
}

}  // namespace savecrashtest
