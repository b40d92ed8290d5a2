// The whole program with an installation of our own: a scene list of one small room, a main loop
// that starts a new game and opens a layout holding the in-game screen. The room loads when the
// screen opens and is drawn; Escape brings up the pause page.
#include "game/scenes/sceneslots.h"
#include "game/scenes/ingamescreen.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "platform/keys.h"
#include "tests/game/support/gamefixture.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <filesystem>
#include <string>

namespace ingamescreenthreadstest {

using platform::MessageType;
using platform::ScriptedHost;

constexpr uint32_t kPondColour = 0xFF2878B4;
constexpr const char* kPauseScript = "scripts/pause.lua";
constexpr uint32_t kFadeInFrames = 12;

// What the checkpoints saw, read on the game's thread and checked after the run.
struct Seen {
  std::string roomWhileOpen;
  uint32_t pixel = 0;
  bool gameRunning = false;
  std::string pausePage;
  bool pausedWhilePageShown = false;
  ScriptedHost::Image frame;
};
Seen g_seen;

// A checkpoint that never holds would keep the program waiting for ever: after this many looks
// the test gives up and lets the run end.
constexpr int kPatience = 5000;
int g_looks = 0;
bool OutOfPatience() { return ++g_looks > kPatience; }

TWindowManager* Manager() {
  TPlatform* app = TPlatform::Get();
  return app ? app->GetWindowManager() : nullptr;
}

std::string TopPageName() {
  TWindowManager* manager = Manager();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  return top ? top->GetName().c_str() : "";
}

class GameScreenThreads : public ::testing::Test, protected GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    namespace fs = std::filesystem;
    const fs::path assets = root / "app" / "assets";
    // Whatever rooms and menus the real installation has, this one holds only ours.
    fs::remove_all(assets / "quest");
    fs::remove(assets / "scripts" / "quitverify.lua");
    Write("quest/scenelist.lua", "scenelist = { 'pond' }\n");
    Write("quest/shared.lua", "shared_ran = true\n");
    Write("quest/pond.lua", "scene_spec = { bg_image = 'pond.png' }\n");
    testsupport::WriteFileBytes(
        assets / "quest" / "pond.png",
        testsupport::WritePng(testsupport::RgbaPng(800, 600, [](uint32_t, uint32_t) { return kPondColour; })));
    Write("scripts/ingame.lua", "MakeDialog{ TGame{ name = 'game', x = 0, y = 0, w = 800, h = 600 } }\n");
    Write(kPauseScript, "MakeDialog{ Window{ name = 'pausepanel', x = 300, y = 250, w = 200, h = 100 } }\n");
    Write("scripts/mainloop.lua",
          "return function()\n"
          "  -- The lists load after the main loop started: wait for the first tick.\n"
          "  WaitForMessage(20)\n"
          "  CreateNewUser('Tess') SetCurrentUser(0)\n"
          "  SetStartMode(STARTMODE.NEW)\n"
          "  DoModal('scripts/ingame.lua')\n"
          "end\n");
    g_seen = Seen();
    g_looks = 0;
    tGamestate::Get().Reset();
    tGamestate::Get().SetScene("", false);
  }
  void TearDown() override {
    tGamestate::Get().Reset();
    ClearSceneLists();
    GameFixture::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = root / "app" / "assets" / name;
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteFileBytes(path, text);
  }
};

TEST_F(GameScreenThreads, ANewGamesRoomLoadsWhenTheScreenOpensIsDrawnAndEscapePauses) {
  static platform::ScriptedHost* scripted = nullptr;
  scripted = &host;
  // Once the room stands and a frame showed it: look at the frame, then press Escape.
  host.PushWhen(
      [] {
        if (OutOfPatience()) return true;
        TGame* game = TGame::Get();
        if (!game || !GetMainScene() || GetMainScene()->GetName().empty()) return false;
        // A room fades in from black by a tenth a frame: twelve frames after it stood it shows.
        static uint32_t firstFrame = 0;
        if (!firstFrame) firstFrame = scripted->PresentCount() + 1;
        if (scripted->PresentCount() < firstFrame + kFadeInFrames) return false;
        g_seen.roomWhileOpen = GetMainScene()->GetName().c_str();
        g_seen.gameRunning = IsGameRunning();
        g_seen.frame = scripted->LastFrame();
        const ScriptedHost::Image& frame = g_seen.frame;
        if (!frame.pixels.empty()) g_seen.pixel = frame.pixels[size_t(300) * frame.width + 400];
        return true;
      },
      ScriptedHost::Key(MessageType::KeyDown, platform::keys::Escape));
  host.PushWhen(
      [] {
        if (OutOfPatience()) return true;
        if (TopPageName() != kPauseScript) return false;
        g_seen.pausePage = TopPageName();
        g_seen.pausedWhilePageShown = IsPaused();
        return true;
      },
      ScriptedHost::Make(MessageType::Close));
  ConfigureEngine();
  int exitCode = 1;
  ASSERT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
  EXPECT_EQ(exitCode, 0);
  const std::string log = Log();
  EXPECT_EQ(host.WaitingCount(), 0u) << log;
  EXPECT_EQ(g_seen.roomWhileOpen, "pond") << log;
  EXPECT_TRUE(g_seen.gameRunning);
  const std::filesystem::path framePath =
      std::filesystem::path(MG_BINARY_DIR) / "tests" / "game" / "gamescreen_frame.png";
  if (!g_seen.frame.pixels.empty()) testsupport::WriteFileBytes(framePath, FramePng(g_seen.frame));
  EXPECT_EQ(g_seen.pixel, kPondColour) << std::hex << g_seen.pixel << " see " << framePath << "\n" << log;
  EXPECT_EQ(g_seen.pausePage, kPauseScript) << log;
  EXPECT_TRUE(g_seen.pausedWhilePageShown);
  // The room loaded once, when the screen opened, not when the game started.
  const size_t started = log.find("tGamestate::SaveGame(S0, U0)");
  const size_t opened = log.find("TGame::PostChildrenInit()");
  const size_t loaded = log.find("MET_BeginScene(pond)");
  ASSERT_NE(loaded, std::string::npos) << log;
  EXPECT_LT(started, opened);
  EXPECT_LT(opened, loaded);
  EXPECT_EQ(log.find("MET_BeginScene(pond)", loaded + 1), std::string::npos);
  EXPECT_EQ(log.find("GLOBAL LUA ERROR"), std::string::npos) << log;
  // The shutdown took both scenes down.
  EXPECT_EQ(GetMainScene(), nullptr);
  EXPECT_EQ(GetSubScene(), nullptr);
}

}  // namespace ingamescreenthreadstest
