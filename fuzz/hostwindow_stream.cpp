// The byte stream a hosting program writes into the host-window socket, torn records and all,
// read by the event pump: records become "windowmessage" codes, forwarded messages go back up,
// a suspended game waits on the same stream, and the stream's end quits the game. The program
// around the pump is headless (scripted host, virtual clock, throw-away folders).
//
// Input: byte 0 picks the ending (bit 0: the host closes its end; bit 1: a handler keeps the
// game suspended until the code 7 arrives), the rest is written raw into the socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/eventpump.h"
#include "core/gamestate.h"
#include "core/host.h"
#include "core/platform.h"
#include "platform/clock.h"
#include "platform/hostwindow.h"
#include "platform/system.h"
#include "platform/testhost.h"

namespace {

namespace fs = std::filesystem;

constexpr int kResumeCode = 7;
// The suspended wait asks the handler each round; it gives up after this many so an input
// without the resume code ends.
constexpr int kSuspendedRounds = 64;
// Pump calls per input beyond one per complete record.
constexpr size_t kExtraPumps = 4;

class SuspendUntilCode final : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* value) override {
    if (std::string(key) == "windowmessage" && std::atoi(value) == kResumeCode) m_resumed = true;
    return false;
  }
  bool QuerySuspended() override { return m_active && !m_resumed && ++m_asked < kSuspendedRounds; }
  void Arm(bool active) {
    m_active = active;
    m_resumed = false;
    m_asked = 0;
  }

 private:
  bool m_active = false;
  bool m_resumed = false;
  int m_asked = 0;
};

fs::path& Root() {
  static fs::path root;
  return root;
}

struct Program {
  platform::VirtualClock clock{1000};
  platform::ScriptedHost host;
  TPlatformHost* hostObject = nullptr;
  TPlatform* app = nullptr;
  SuspendUntilCode* handler = nullptr;

  Program() {
    std::error_code ignored;
    // The program moves into its own folders while it starts; libFuzzer names its corpus and
    // artifacts relative to the folder it was started in, so that folder comes back after.
    const fs::path started = fs::current_path(ignored);
    fs::path& root = Root();
    root = fs::temp_directory_path() / ("mg_fuzz_hostwindow_" + std::to_string(::getpid()));
    // The program object lives to the end of the process; its folders go with it.
    std::atexit([] {
      std::error_code error;
      fs::remove_all(Root(), error);
    });
    for (const char* sub : {"app/assets", "data", "common", "desktop", "work"})
      fs::create_directories(root / sub, ignored);
    fs::current_path(root / "work", ignored);
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideAppDataFolder(true, (root / "common").string());
    platform::OverrideDesktopFolder((root / "desktop").string());
    platform::SetClock(&clock);
    platform::SetHost(&host);
    hostObject = TPlatformHost::Create(nullptr, nullptr, "-pq=1", 1, true);
    hostObject->SetHosted(true);
    app = new TPlatform(hostObject);
    app->CreateMainWindow();
    TInputEvent event;
    app->GetEvent(event);  // the first call's start-up pause
    handler = new SuspendUntilCode();
    TGameState::AddHandler(handler);
    fs::current_path(started, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Program program;
  if (size == 0) return 0;
  const bool hostCloses = data[0] & 1;
  program.handler->Arm((data[0] & 2) != 0);
  int gameEnd = -1, hostEnd = -1;
  if (!platform::CreateHostWindowPair(gameEnd, hostEnd)) return 0;
  program.hostObject->SetExternalParent(gameEnd);
  // Raw bytes, so records may be torn; the socket holds far more than one input.
  size_t written = 0;
  while (written < size - 1) {
    ssize_t n = ::write(hostEnd, data + 1 + written, size - 1 - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  if (hostCloses) platform::CloseHandle(hostEnd);
  for (size_t i = 0; i < written / platform::kWindowRecordSize + kExtraPumps; ++i) {
    TInputEvent event;
    program.app->GetEvent(event);
    program.clock.Advance(16);
    if (event.type == kEventQuit) break;
  }
  if (!hostCloses) platform::CloseHandle(hostEnd);
  platform::CloseHandle(gameEnd);
  return 0;
}
