// The front end, headless (scripted host, virtual clock, the installation's own assets):
// - start-up: a fresh process of this binary runs GameMain on an installation made beforehand
//   and a fresh user folder until its main loop script presented the first frame; timed from the
//   spawn to that frame (bar: 250 ms), with the driver's own measure beside it; the driver's peak
//   resident memory (bar: 64 MB);
// - one pass of the game's loop over the main menu once it stands: script wake-ups, the windows'
//   timers and the drawn frame (bar: 4 ms), for a player with a profile (made by a first run on
//   the same user folder) and on the very first run, where the player chooser lies over it;
// - THiscore::UpdateText over ten local scores with long names (bar: 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/services.h"
#include "bench/windowengine.h"
#include "core/cipher.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "core/task.h"
#include "game/app/engineconfig.h"
#include "game/app/gamemain.h"
#include "game/screens/hiscorescreen.h"
#include "game/app/profiles.h"
#include "online/hiscores.h"
#include "online/services.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "windows/modalwindow.h"
#include "windows/services.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"
#include "tests/support/hiscorelayout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The start-up driver is this binary again, told by these variables which descriptor takes its
// report and which installation to run (made beforehand, so copying it is not timed); only then
// is its benchmark registered.
constexpr const char* kDriverFdVariable = "MG_BENCH_STARTUP_FD";
constexpr const char* kDriverRootVariable = "MG_BENCH_STARTUP_ROOT";
constexpr const char* kDriverBenchmark = "BM_FrontendStartupDriver";
constexpr int kStartupRuns = 7;
// Frames shown before the menu frame is timed: transitions and fades have finished by then.
constexpr int kSettleFrames = 300;
constexpr int kHiscoreNames = 10;
constexpr const char* kCipherKey = "Qm7tZx2LpW9d";
constexpr const char* kGameMode = "story_mode";
constexpr const char* kMakeProfile = "CreateNewUser('Ada') SetCurrentUser(GetNumUsers() - 1)";

// This file lives in bench/, one below the source root; the build passes absolute paths.
fs::path SourceRoot() { return fs::path(__FILE__).parent_path().parent_path(); }

// A throw-away installation folder: the source tree's assets copied under app/, and a user
// folder under data/ that Fresh() empties.
class TInstallFolder {
 public:
  explicit TInstallFolder(const char* prefix)
      : m_root(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
    fs::create_directories(m_root / "app", ignored);
    fs::copy(SourceRoot() / "assets", m_root / "app" / "assets", fs::copy_options::recursive, ignored);
    Fresh();
  }
  ~TInstallFolder() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  TInstallFolder(const TInstallFolder&) = delete;
  TInstallFolder& operator=(const TInstallFolder&) = delete;

  void Fresh() const {
    std::error_code ignored;
    fs::remove_all(m_root / "data", ignored);
    fs::create_directories(m_root / "data", ignored);
  }
  const fs::path& Root() const { return m_root; }

 private:
  fs::path m_root;
};

// The whole game in an installation folder (its own, or one made beforehand): a fresh user
// folder, the scripted desktop, a virtual clock and every subsystem's services.
class TGameInstall {
 public:
  using Body = std::function<void(TWindowManager*, platform::VirtualClock&)>;

  explicit TGameInstall(const char* prefix) : m_own(std::make_unique<TInstallFolder>(prefix)) {
    Install(m_own->Root());
  }
  explicit TGameInstall(const fs::path& root) { Install(root); }

  ~TGameInstall() {
    RegisterWindowServices(TWindowServices());
    RegisterDisplayServices(TDisplayServices());
    RegisterSoundServices(TSoundServices());
    RegisterHostIntegrationServices(THostIntegrationServices());
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideDesktopFolder("");
    std::error_code ignored;
    fs::current_path(m_started, ignored);
  }

  // Runs GameMain; once a frame was presented the body runs inside the program (a task of its
  // loop) and the program is told to quit. A close request would not do: the front end may
  // answer it with a question. False when no frame came.
  bool RunToFirstFrame(Body body) {
    Current() = this;
    m_body = std::move(body);
    m_bodyRan = false;
    ConfigureEngine();
    int exitCode = 1;
    const bool ran = RunPlatformMain(
        nullptr, nullptr, "--multiple", 1,
        [](TPlatform* app, const char* line) {
          app->AddTask(new TAtFirstFrame(*Current()));
          return GameMain(app, line);
        },
        0, exitCode);
    m_body = nullptr;
    Current() = nullptr;
    return ran && m_bodyRan;
  }

  platform::VirtualClock clock{5000};
  platform::ScriptedHost host;

 private:
  class TAtFirstFrame : public TTask {
   public:
    // Frames of an earlier run on the same host do not count.
    explicit TAtFirstFrame(TGameInstall& install) : m_install(install), m_before(install.host.PresentCount()) {}
    // The frame step runs the task list too: not again while the body draws frames.
    bool Ready(int) override { return !m_running; }
    bool DoTask() override {
      TWindowManager* manager = TWindowManager::Get();
      if (!manager || m_install.host.PresentCount() == m_before) return true;
      m_running = true;
      if (m_install.m_body) m_install.m_body(manager, m_install.clock);
      m_running = false;
      m_install.m_bodyRan = true;
      TPlatform::Get()->PostQuit(0);
      return false;
    }

   private:
    TGameInstall& m_install;
    const uint32_t m_before;
    bool m_running = false;
  };

  static TGameInstall*& Current() {
    static TGameInstall* current = nullptr;
    return current;
  }

  void Install(const fs::path& root) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::error_code ignored;
    m_started = fs::current_path(ignored);
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideDesktopFolder((root / "data").string());
    platform::SetClock(&clock);
    platform::SetHost(&host);
    platform::dx::ResetCard();
    InstallWindowServices();
    InstallRenderServices();
    InstallAudioServices();
    InstallOnlineServices();
  }

  std::unique_ptr<TInstallFolder> m_own;
  fs::path m_started;
  Body m_body;
  bool m_bodyRan = false;
};

// ---- start-up, in a child process

struct TDriverReport {
  int64_t inProcessNs = -1;
};

// The driver: one start-up, its own time to the first frame written to the descriptor.
void StartupDriver(benchmark::State& state) {
  const int fd = std::atoi(std::getenv(kDriverFdVariable));
  for (auto _ : state) {
    const Clock::time_point begun = Clock::now();
    TGameInstall install{fs::path(std::getenv(kDriverRootVariable))};
    TDriverReport report;
    install.RunToFirstFrame([&](TWindowManager*, platform::VirtualClock&) {
      report.inProcessNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count();
      [[maybe_unused]] ssize_t written = ::write(fd, &report, sizeof report);
    });
  }
  ::close(fd);
}

const bool g_driverRegistered = [] {
  if (std::getenv(kDriverFdVariable) && std::getenv(kDriverRootVariable))
    benchmark::RegisterBenchmark(kDriverBenchmark, &StartupDriver)->Iterations(1);
  return true;
}();

struct TStartupRun {
  double spawnToFrameMs = 0;
  double inProcessMs = 0;
  double peakMb = 0;
  bool ok = false;
};

// Spawns the driver on the installation and waits for its report and its end.
TStartupRun SpawnDriver(const TInstallFolder& folder) {
  folder.Fresh();
  TStartupRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  // The driver's end survives the exec under another number.
  const int childFd = ::fcntl(fds[1], F_DUPFD, 10);
  ::close(fds[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kDriverFdVariable) + "=" + std::to_string(childFd));
  env.push_back(std::string(kDriverRootVariable) + "=" + folder.Root().string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--benchmark_filter=^") + kDriverBenchmark + "(/|$)";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  const Clock::time_point spawned = Clock::now();
  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(childFd);
  if (spawnError != 0) {
    ::close(fds[0]);
    return run;
  }
  TDriverReport report;
  const ssize_t got = ::read(fds[0], &report, sizeof report);
  const Clock::time_point framed = Clock::now();
  ::close(fds[0]);
  int status = 0;
  struct rusage usage = {};
  ::wait4(pid, &status, 0, &usage);
  run.ok = got == ssize_t(sizeof report) && report.inProcessNs >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.spawnToFrameMs = std::chrono::duration<double, std::milli>(framed - spawned).count();
  run.inProcessMs = double(report.inProcessNs) / 1e6;
  run.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return run;
}

void BM_FrontendStartup(benchmark::State& state) {
  const TInstallFolder folder("mg_bench_startup_");
  double fastest = 1e30, fastestInProcess = 1e30, peak = 0;
  for (auto _ : state) {
    const TStartupRun run = SpawnDriver(folder);
    if (!run.ok) {
      state.SkipWithError("the start-up driver presented no frame");
      return;
    }
    state.SetIterationTime(run.spawnToFrameMs / 1000.0);
    fastest = std::min(fastest, run.spawnToFrameMs);
    fastestInProcess = std::min(fastestInProcess, run.inProcessMs);
    peak = std::max(peak, run.peakMb);
  }
  state.counters["fastest_ms"] = fastest;
  state.counters["in_process_ms"] = fastestInProcess;
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_FrontendStartup)->UseManualTime()->Iterations(kStartupRuns)->Unit(benchmark::kMillisecond);

// ---- the main menu's frame

// A pass of the game's loop: time passes, the host tasks run (script wake-ups) and the idle
// event reaches the windows (their timers), the manager drawing the frame as it handles it.
void LoopPass(TWindowManager* manager, platform::VirtualClock& clock) {
  clock.Advance(kForegroundFrameMs);
  TPlatform::Get()->GetTaskList()->Run(0);
  manager->Invalidate();
  manager->HandleEvent(MakeEvent(kEventTick, 0, 0, 0, 0));
}

// Passes of the loop over whatever the front end shows once it stands.
void MenuFrames(benchmark::State& state, TGameInstall& install) {
  bool drawn = true;
  const bool ran = install.RunToFirstFrame([&](TWindowManager* manager, platform::VirtualClock& clock) {
    for (int i = 0; i < kSettleFrames; ++i) LoopPass(manager, clock);
    for (auto _ : state) LoopPass(manager, clock);
    drawn = !manager->NeedsRedraw();
    state.counters["pages"] = double(manager->GetModalStack().size());
  });
  if (!ran) state.SkipWithError("the game presented no frame");
  if (!drawn) state.SkipWithError("no frame was drawn");
}

// The main menu of a player who has a profile: a first run makes it, and the program runs again
// on the same user folder.
void BM_FrontendMenuFrame(benchmark::State& state) {
  TGameInstall install("mg_bench_menu_");
  const bool made = install.RunToFirstFrame(
      [](TWindowManager* manager, platform::VirtualClock&) { manager->GetWindowScript()->DoLuaString(kMakeProfile); });
  if (!made) {
    state.SkipWithError("the game presented no frame");
    return;
  }
  MenuFrames(state, install);
}
BENCHMARK(BM_FrontendMenuFrame)->Unit(benchmark::kMicrosecond);

// The first run: no profile yet, so the front end asks who is playing over the menu.
void BM_FrontendMenuFrameFirstRun(benchmark::State& state) {
  TGameInstall install("mg_bench_menu_");
  MenuFrames(state, install);
}
BENCHMARK(BM_FrontendMenuFrameFirstRun)->Unit(benchmark::kMicrosecond);

// ---- the high-score table

// A score file whose local table for the mode holds the rows, encrypted as the client keeps it.
std::string ScoreFile(const std::vector<std::string>& names) {
  std::string text = std::string("<?xml version=\"1.0\"?>\n<score name=\"") + kGameMode + "\">";
  for (size_t i = 0; i < names.size(); ++i)
    text += "<row rank=\"" + std::to_string(i + 1) + "\" score=\"" + std::to_string(9000 - 100 * int(i)) +
            "\" submit=\"0\" name=\"" + names[i] + "\"/>";
  text += "</score>";
  StringCipher cipher(kCipherKey);
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  const uint8_t s[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(s, 4);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

class TSettingScope {
 public:
  TSettingScope(const char* key, const char* value) : m_key(key), m_old(TPlatform::GetConfig(key, "")) {
    TPlatform::SetConfig(key, value);
  }
  ~TSettingScope() { TPlatform::SetConfig(m_key, m_old); }

 private:
  const char* m_key;
  str m_old;
};

void BM_FrontendHiscoreUpdateText(benchmark::State& state) {
  benchsupport::TWindowEngine engine("mg_bench_hiscore_", [&](TWindowManager* manager, platform::VirtualClock&) {
    TSettingScope key(kEncryptionKeySetting, kCipherKey);
    TSettingScope mode("zqgamemodename1", kGameMode);
    for (const TWindowClassRecord& record : GetWindowClassRegistry())
      manager->RegisterWindowType(record.name, record.creator);
    TWindowScript* script = manager->GetWindowScript();
    auto settings = std::make_unique<TSettings>(script->GetState(), "");
    settings->CreateNewUser("Bartholomew Fennimore-Quist");
    settings->SetCurrentUser(settings->GetNumUsers() - 1);
    std::vector<std::string> names;
    for (int i = 0; i < kHiscoreNames; ++i)
      names.push_back("Bartholomew Fennimore-Quist of the Lower Reedbank, the " + std::to_string(i + 1) + "th");
    settings->GetHiscores().LoadFileBytes(ScoreFile(names));
    script->DoLuaString("function UpdateButtons() end function SwitchModes(on) end");
    auto* page = new TModalWindow();
    page->SetSize(800, 600);
    manager->PushModal(page);
    script->PushWindow(page);
    script->DoLuaString(("MakeDialog{ " + HiscoreLayout() + " }").c_str());
    auto* screen = static_cast<THiscore*>(page->FindChildWindow("scores", -1));
    TText* last = TText::Cast(page->FindChildWindow(("name" + std::to_string(kHiscoreNames)).c_str(), -1));
    if (!screen || !last || last->GetLabel().empty() || !last->IsVisible()) {
      state.SkipWithError("the table shows no ten names");
    } else {
      for (auto _ : state) screen->UpdateText();
    }
    manager->PopModal();
    settings.reset();
  });
}
BENCHMARK(BM_FrontendHiscoreUpdateText)->Unit(benchmark::kMicrosecond);

}  // namespace
