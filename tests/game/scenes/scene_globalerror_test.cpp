// Script errors shown to the player: one dialog at a time, every report logged.
#include "game/scenes/hudfunctions.h"
#include "tests/game/support/windowfixture.h"

#include <string>

namespace sceneglobalerrortest {

using gamewintest::GameWindowTest;

class SceneGlobalError : public GameWindowTest {};

TEST_F(SceneGlobalError, WhileTheDialogIsOpenFurtherReportsAreOnlyLogged) {
  Publish("scripts/ok.lua", "shown = (shown or 0) + 1\n");
  Run([] {
    PushPage(new TModalWindow);
    const size_t base = Manager()->GetModalStack().size();
    const struct {
      const char* where;
      size_t pages;
      const char* shown;
    } steps[] = {{"first", base + 1, "1"}, {"second", base + 1, "1"}, {"third", base + 1, "1"}};
    for (const auto& s : steps) {
      ReportGlobalLuaError(s.where, "boom");
      EXPECT_EQ(Manager()->GetModalStack().size(), s.pages) << s.where;
      EXPECT_EQ(Global("shown"), s.shown) << s.where;
      EXPECT_TRUE(Logged(std::string("GLOBAL LUA ERROR:") + s.where + ":boom")) << s.where;
    }
    // Closed, the next report shows a dialog again.
    Manager()->PopModal();
    ASSERT_EQ(Manager()->GetModalStack().size(), base);
    ReportGlobalLuaError("after", "boom");
    EXPECT_EQ(Manager()->GetModalStack().size(), base + 1);
    EXPECT_EQ(Global("shown"), "2");
  });
}

}  // namespace sceneglobalerrortest
