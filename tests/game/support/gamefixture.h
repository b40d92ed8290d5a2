// The game on a scripted desktop and a virtual clock, with every subsystem's services, in a
// throw-away installation; and the frame it shows, as a PNG.
#pragma once

#include "audio/services.h"
#include "core/entry.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/task.h"
#include "game/app/engineconfig.h"
#include "game/app/gamemain.h"
#include "game/scenes/scene.h"
#include "online/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "tests/support/imagewriters.h"
#include "tests/support/tempfolder.h"
#include "windows/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class GameFixture {
 public:
  void SetUp() {
    namespace fs = std::filesystem;
    fs::create_directories(root / "app" / "assets");
    fs::create_directories(root / "data");
    fs::copy(fs::path(MG_SOURCE_DIR) / "assets", root / "app" / "assets", fs::copy_options::recursive);
    // The close question waits for an answer; runs that are not about it end on the first close.
    fs::remove(root / "app" / "assets" / kQuitVerifyScript);
    previousFolder = fs::current_path();
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideDesktopFolder((root / "data").string());
    platform::SetClock(&clock);
    // The clock starts again: a press a room took in an earlier run, at the same moment and
    // place, would pass for the first half of a double click.
    ForgetRoomPresses();
    platform::SetHost(&host);
    platform::dx::ResetCard();
    InstallWindowServices();
    InstallRenderServices();
    InstallAudioServices();
    InstallOnlineServices();
  }

  void TearDown() {
    RemoveWindowServices();
    RegisterDisplayServices(TDisplayServices());
    RegisterSoundServices(TSoundServices());
    RegisterHostIntegrationServices(THostIntegrationServices());
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideDesktopFolder("");
    std::filesystem::current_path(previousFolder);
  }

  // The installation with the question a close request asks.
  void KeepQuitQuestion() {
    std::filesystem::copy_file(std::filesystem::path(MG_SOURCE_DIR) / "assets" / kQuitVerifyScript,
                               root / "app" / "assets" / kQuitVerifyScript,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The installation with a main loop that opens no page: the game shows the bare root screen.
  void IdleMainLoop() {
    testsupport::WriteFileBytes(root / "app" / "assets" / kMainLoopScript,
                                "return function() while true do WaitForMessage() end end\n");
  }

  std::string Log() const {
    return testsupport::ReadFileBytes(root / "data" / "Tallowick" / "quillmarsh" / "logfile.txt");
  }

  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_game_"};
  const std::filesystem::path& root = folder.Root();
  std::filesystem::path previousFolder;
};

// Asks to close the window once the game has shown `frames` frames.
class CloseAfterFrames : public TTask {
 public:
  CloseAfterFrames(platform::ScriptedHost& host, uint32_t frames) : m_host(host), m_frames(frames) {}
  bool DoTask() override {
    if (m_host.PresentCount() < m_frames) return true;
    m_host.Push(platform::ScriptedHost::Make(platform::MessageType::Close));
    return false;
  }

 private:
  platform::ScriptedHost& m_host;
  uint32_t m_frames;
};

// The frame as an opaque RGB PNG.
inline std::string FramePng(const platform::ScriptedHost::Image& frame) {
  testsupport::PngImage png;
  png.width = uint32_t(frame.width);
  png.height = uint32_t(frame.height);
  png.colorType = testsupport::kPngRgb;
  png.Blank();
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      uint32_t argb = frame.pixels[size_t(y) * frame.width + x];
      uint8_t* out = &png.rows[png.RowBytes() * y + size_t(x) * 3];
      out[0] = uint8_t(argb >> 16);
      out[1] = uint8_t(argb >> 8);
      out[2] = uint8_t(argb);
    }
  return testsupport::WritePng(png);
}

// Where the headless frame is kept for people and for the real-window test.
inline std::filesystem::path HeadlessFramePath() {
  return std::filesystem::path(MG_BINARY_DIR) / "tests" / "game" / "headless_frame.png";
}
