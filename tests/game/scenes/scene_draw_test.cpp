// A loaded room drawn by the real renderer into the presented frame: the background where the
// camera puts it, its tiles seamless, and the fade over it.
#include "render/renderer.h"
#include "render/sprite.h"
#include "tests/game/support/scenefixture.h"
#include "windows/modalwindow.h"

#include <string>
#include <vector>

namespace scenedrawtest {

using scenetest::SceneLoadTest;

// A page that shows the scene, as the in-game screen does.
class ScenePage : public TModalWindow {
 public:
  explicit ScenePage(tScene& scene) : m_scene(scene) {}
  void Draw() override {
    TRenderer* renderer = TRenderer::Get();
    if (!renderer->Begin2d()) return;
    m_scene.Draw();
    renderer->End2d();
  }

 private:
  tScene& m_scene;
};

uint32_t Rgb(const std::vector<uint32_t>& frame, int x, int y) { return frame[size_t(y) * 800 + size_t(x)] & 0xFFFFFF; }

TEST_F(SceneLoadTest, ATiledRoomIsDrawnWhereTheCameraLooks) {
  Run([&] {
    // 1500 wide: two tiles, the seam at x = 1024. Left half blue, right half orange, a white
    // column at x = 1100.
    Publish("quest/wide.png", testsupport::WritePng(testsupport::RgbaPng(1500, 600, [](uint32_t x, uint32_t) {
              if (x == 1100) return 0xFFFFFFFFu;
              return x < 750 ? 0xFF2040A0u : 0xFFE08020u;
            })));
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = 'wide.png' }"));
    scene.SetFade(TColor{0, 0, 0, 0}, TColor{0, 0, 0, 0});
    ScenePage* page = new ScenePage(scene);
    PushPage(page);
    const struct {
      float camera;
      int x;
      uint32_t rgb;
    } cases[] = {{0, 10, 0x2040A0},    {0, 749, 0x2040A0},   {0, 751, 0xE08020},   {400, 349, 0x2040A0},
                 {400, 351, 0xE08020}, {400, 700, 0xFFFFFF}, {700, 400, 0xFFFFFF}, {700, 323, 0xE08020}};
    for (const auto& c : cases) {
      scene.SetCameraPos(c.camera, 0);
      std::vector<uint32_t> frame = Frame();
      if (c.camera == 400 && c.x == 700) SaveFrame("scene_wide_400.png", frame);
      EXPECT_EQ(Rgb(frame, c.x, 300), c.rgb) << "camera " << c.camera << " x " << c.x;
    }
  });
}

}  // namespace scenedrawtest
