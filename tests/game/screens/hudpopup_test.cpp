// HUD popups: every item popup logs its own construction and destruction; the over-the-HUD
// window runs the over-the-HUD pass of the scene in front inside a 2-D block and leaves a block it
// did not open alone.
#include "game/screens/hudpopup.h"
#include "game/scenes/scene.h"
#include "game/scenes/sceneslots.h"
#include "render/renderer.h"
#include "tests/game/support/windowfixture.h"

#include <sstream>
#include <vector>

namespace hudpopuptest {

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

// The colour at a point of the frame.
uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[size_t(y) * 800 + size_t(x)] & 0xFFFFFF; }

// A page that starts every frame black: the frame keeps nothing of the last one.
class BlackPage : public TModalWindow {
 public:
  void Draw() override { TRenderer::Get()->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1)); }
};

// Each scene's fade over the HUD is its own colour, so the frame tells which scene's pass ran.
void FadeOverHud(tScene& scene, const TColor& colour, bool over) {
  scene.SetFadeColor(colour);
  scene.SetFadeTarget(colour);
  scene.SetFadeOverHud(over);
}

TEST_F(GameWindowTest, OverHudDrawsThePassOfTheSceneInFrontInsideA2dBlockItEndsOnlyWhenItOpenedIt) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new BlackPage);
    Build("TOverhud{ name = 'over', x = 100, y = 100, w = 200, h = 100 }");
    TWindow* over = Manager()->GetTopModal()->FindChildWindow("over", -1);
    ASSERT_NE(over, nullptr) << Log();
    // No scene yet: nothing drawn, and none made for it.
    EXPECT_EQ(At(Frame(), 150, 150), 0u);
    EXPECT_EQ(GetMainScene(), nullptr);

    const TColor red(1, 0, 0, 1), green(0, 1, 0, 1);
    FadeOverHud(MainScene(), red, false);
    EXPECT_EQ(At(Frame(), 150, 150), 0u) << "a fade in the room is not the pass's";
    FadeOverHud(MainScene(), red, true);
    std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(At(frame, 150, 150), 0xFF0000u);
    // In the window's own coordinates, cut to the window.
    EXPECT_EQ(At(frame, 299, 199), 0xFF0000u);
    EXPECT_EQ(At(frame, 99, 150), 0u);
    EXPECT_EQ(At(frame, 300, 150), 0u);
    // An open sub-scene is in front, drawn from where it is shown: its fade covers its screen.
    tScene& sub = OpenSubScene();
    FadeOverHud(sub, green, true);
    EXPECT_EQ(At(Frame(), 150, 150), 0x00FF00u);
    sub.SetScreenPosition(TVec2(20, 10));
    sub.SetScreenSize(60, 30);
    frame = Frame();
    EXPECT_EQ(At(frame, 125, 115), 0x00FF00u);
    EXPECT_EQ(At(frame, 179, 139), 0x00FF00u);
    EXPECT_EQ(At(frame, 119, 115), 0u);
    EXPECT_EQ(At(frame, 125, 109), 0u);
    EXPECT_EQ(At(frame, 180, 115), 0u);
    CloseSubScene();
    EXPECT_EQ(At(Frame(), 150, 150), 0xFF0000u);
    EXPECT_FALSE(TRenderer::Get()->IsIn2d());

    TRenderer* renderer = TRenderer::Get();
    ASSERT_TRUE(renderer->BeginDraw(true));
    ASSERT_TRUE(renderer->Begin2d());
    over->Draw();
    EXPECT_TRUE(renderer->IsIn2d()) << "the block opened outside was ended";
    renderer->End2d();
    renderer->EndDraw(false);
    EXPECT_FALSE(Logged("Begin2d called when already in Begin2d state")) << Log();
    ShutdownSceneServices();
  });
}

}  // namespace hudpopuptest
