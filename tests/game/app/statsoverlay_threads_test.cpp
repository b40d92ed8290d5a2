#include "tests/game/support/gamefixture.h"

#include "platform/keys.h"
#include "render/renderer.h"
#include "windows/windowmanager.h"

#include <cstdio>
#include <string>

namespace statsoverlaythreadstest {
// The overlay's text as the last frame that carried it drew it.
std::string g_overlayText;
TRect g_overlayPanel;

// Presses Alt+F1 once the first frame is up on a screen that asks for no more frames, waits for
// a frame that carries the overlay, then closes the window. Gives up after a bounded number of
// turns so a broken toggle (or one that asks for no frame) fails the test instead of hanging it.
class PressAltF1 : public TTask {
 public:
  explicit PressAltF1(platform::ScriptedHost& host) : m_host(host) {}
  bool DoTask() override {
    if (m_host.PresentCount() == 0) return true;
    if (!m_pressed) {
      m_host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, platform::keys::F1, platform::kModAlt));
      m_host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyUp, platform::keys::F1, platform::kModAlt));
      m_pressed = true;
      return true;
    }
    TRenderer* renderer = TRenderer::Peek();
    if (renderer) {
      g_overlayText = renderer->GetOverlayText().c_str();
      g_overlayPanel = renderer->GetOverlayPanel();
    }
    if (!g_overlayText.empty() || ++m_turns > kTurnLimit) {
      m_host.Push(platform::ScriptedHost::Make(platform::MessageType::Close));
      return false;
    }
    return true;
  }

 private:
  static constexpr int kTurnLimit = 5000;
  platform::ScriptedHost& m_host;
  bool m_pressed = false;
  int m_turns = 0;
};

class StatisticsOverlayTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    IdleMainLoop();
  }
  void TearDown() override { GameFixture::TearDown(); }
};

TEST_F(StatisticsOverlayTest, AltF1DrawsRedTextInsideThePanelOnly) {
  static platform::ScriptedHost* scripted = nullptr;
  scripted = &host;
  ConfigureEngine();
  int exitCode = 1;
  ASSERT_TRUE(RunPlatformMain(
      nullptr, nullptr, "--multiple", 1,
      [](TPlatform* app, const char* line) {
        app->AddTask(new PressAltF1(*scripted));
        return GameMain(app, line);
      },
      0, exitCode));
  EXPECT_EQ(exitCode, 0);
  platform::ScriptedHost::Image frame = host.LastFrame();
  const std::filesystem::path png = std::filesystem::path(MG_BINARY_DIR) / "tests" / "game" / "statistics_frame.png";
  testsupport::WriteFileBytes(png, FramePng(frame));
  ASSERT_EQ(frame.width, kScreenWidth);
  ASSERT_EQ(frame.height, kScreenHeight);

  // Anti-aliased red on the black panel: only the red channel may light up, and some pixels
  // must be near full red so the glyph interiors were filled, not just their edges.
  size_t redInside = 0, solidRed = 0, otherInside = 0, litOutside = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      uint32_t rgb = frame.pixels[size_t(y) * frame.width + x] & 0xFFFFFF;
      bool inside = g_overlayPanel.Contains(x, y);
      if (!inside) {
        litOutside += rgb != 0;
        continue;
      }
      if (rgb == 0) continue;
      if ((rgb & 0xFFFF) != 0) {
        ++otherInside;
        continue;
      }
      ++redInside;
      solidRed += (rgb >> 16) >= 0xF0;
    }
  EXPECT_GT(redInside, 500u) << "see " << png;
  EXPECT_GT(solidRed, 100u) << "see " << png;
  EXPECT_EQ(otherInside, 0u) << "see " << png;
  EXPECT_EQ(litOutside, 0u) << "see " << png;

  // The figures are measured: the game holds memory and its menu's textures hold bytes.
  int mem = 0, texMem = 0, maxMem = 0, maxTexMem = 0;
  const size_t at = g_overlayText.find("<br>Mem: ");
  ASSERT_NE(at, std::string::npos) << g_overlayText;
  ASSERT_EQ(std::sscanf(g_overlayText.c_str() + at,
                        "<br>Mem: %dkB<tab pos='150'>TexMem: %dkB<br>MaxMem: %dkB<tab pos='150'>MaxTexMem: %dkB<br>",
                        &mem, &texMem, &maxMem, &maxTexMem),
            4)
      << g_overlayText;
  EXPECT_GT(mem, 0) << g_overlayText;
  EXPECT_GT(texMem, 0) << g_overlayText;
  EXPECT_GE(maxMem, mem) << g_overlayText;
  EXPECT_GE(maxTexMem, texMem) << g_overlayText;
  EXPECT_GE(g_overlayPanel.Width(), kOverlayPanelWidth);
  EXPECT_GE(g_overlayPanel.Height(), kOverlayPanelHeight);
}
}  // namespace statsoverlaythreadstest
