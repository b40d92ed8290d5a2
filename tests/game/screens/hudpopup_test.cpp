// HUD popups: every item popup logs its own construction and destruction; the over-the-HUD
// window runs the scene's pass inside a 2-D block and leaves a block it did not open alone.
#include "game/screens/hudpopup.h"
#include "render/renderer.h"
#include "tests/game/support/windowfixture.h"

#include <sstream>

namespace {

using gamewintest::GameWindowTest;

int CountLines(const std::string& log, const std::string& line) {
  std::istringstream in(log);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    // Log lines carry a time stamp before the text.
    size_t at = text.rfind(": ");
    if (at != std::string::npos && text.substr(at + 2) == line) ++count;
  }
  return count;
}

TEST_F(GameWindowTest, EveryItemPopupLogsItsOwnLifetime) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(
        "tInvAddWindow{ name = 'a', x = 0, y = 0, w = 50, h = 50 },"
        "tInvAddWindow{ name = 'b', x = 60, y = 0, w = 50, h = 50 },"
        "tInvAddWindow{ name = 'c', x = 120, y = 0, w = 50, h = 50 }");
    EXPECT_EQ(CountLines(Log(), "tInvAddWindow()"), 3);
    EXPECT_EQ(CountLines(Log(), "~tInvAddWindow()"), 0);
    TWindow* b = Manager()->GetTopModal()->FindChildWindow("b", -1);
    ASSERT_TRUE(b && b->IsKindOf(dfWindow::ClassToken()));
    delete b;
    EXPECT_EQ(CountLines(Log(), "~tInvAddWindow()"), 1);
    Manager()->PopModal();
    Tick();
    EXPECT_EQ(CountLines(Log(), "~tInvAddWindow()"), 3);
  });
}

int g_passes = 0;
bool g_passIn2d = false;
void RecordPass() {
  ++g_passes;
  g_passIn2d = TRenderer::Get()->IsIn2d();
}

TEST_F(GameWindowTest, OverHudRunsTheScenePassInsideA2dBlockItOwnsOnlyWhenItOpenedIt) {
  Run([&] {
    RegisterGameTypes();
    SetOverHudPass(&RecordPass);
    PushPage(new TModalWindow);
    Build("TOverhud{ name = 'over', x = 0, y = 0, w = 800, h = 600 }");
    TWindow* over = Manager()->GetTopModal()->FindChildWindow("over", -1);
    ASSERT_NE(over, nullptr) << Log();
    g_passes = 0;
    Frame();
    EXPECT_EQ(g_passes, 1);
    EXPECT_TRUE(g_passIn2d);
    EXPECT_FALSE(TRenderer::Get()->IsIn2d());

    TRenderer* renderer = TRenderer::Get();
    ASSERT_TRUE(renderer->BeginDraw(true));
    ASSERT_TRUE(renderer->Begin2d());
    over->Draw();
    EXPECT_EQ(g_passes, 2);
    EXPECT_TRUE(renderer->IsIn2d()) << "the block opened outside was ended";
    renderer->End2d();
    renderer->EndDraw(false);
    SetOverHudPass(nullptr);
    over->Draw();
    EXPECT_EQ(g_passes, 2);
  });
}

}  // namespace
