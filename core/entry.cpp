#include "core/entry.h"

#include "core/file.h"
#include "core/gamestate.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "core/vfs.h"
#include "platform/host.h"
#include "platform/hostwindow.h"
#include "platform/library.h"
#include "platform/signals.h"
#include "platform/standarderror.h"
#include "platform/system.h"
#include "platform/utf.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {
constexpr const char* kSwitchCheat = "--cheat";
constexpr const char* kSwitchHostWindow = "-wnd=";
constexpr const char* kSwitchWorkingFolder = "-wd=";
constexpr const char* kSwitchOptions = "options=";
// The cheat code starts after the switch and one separator character.
constexpr size_t kCheatCodeOffset = 8;
}

str JoinCommandLine(int argc, const char* const* argv) {
  str line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    const char* arg = argv[i];
    if (!std::strchr(arg, ' ')) {
      line += arg;
      continue;
    }
    const char* equals = std::strchr(arg, '=');
    const char* quoted = equals ? equals + 1 : arg;
    line += str(arg, static_cast<int>(quoted - arg));
    line += '"';
    line += quoted;
    line += '"';
  }
  return line;
}

void ParseOptionPairs(const char* commandLine) {
  const char* found = std::strstr(commandLine, kSwitchOptions);
  if (!found) return;
  const char* rest = found + std::strlen(kSwitchOptions);
  while (rest && *rest && *rest != ' ') {
    const char* equals = std::strchr(rest, '=');
    if (!equals) break;
    str key(rest, static_cast<int>(equals - rest));
    const char* value = equals + 1;
    // An "&" anywhere further on ends the value, blanks included; only a text
    // without any "&" lets a blank end it.
    const char* end = std::strchr(value, '&');
    if (!end) end = std::strchr(value, ' ');
    if (end) {
      TPlatform::SetConfig(key, str(value, static_cast<int>(end - value)));
      rest = end + 1;
    } else {
      TPlatform::SetConfig(key, str(value));
      rest = nullptr;
    }
  }
}

bool ReadCheatCode(const char* commandLine, str& code) {
  const char* found = std::strstr(commandLine, kSwitchCheat);
  if (!found) return false;
  // The switch may end the command line: then there is no code to skip to.
  if (std::strlen(found) < kCheatCodeOffset) {
    code = str();
    return true;
  }
  const char* start = found + kCheatCodeOffset;
  const char* end = std::strchr(start, ' ');
  code = end ? str(start, static_cast<int>(end - start)) : str(start);
  return true;
}

bool ReadHostWindowHandle(const char* commandLine, uint32_t& handle) {
  const char* found = std::strstr(commandLine, kSwitchHostWindow);
  if (!found) return false;
  unsigned int value = 0;
  if (std::sscanf(found + std::strlen(kSwitchHostWindow), "%x", &value) != 1) value = 0;
  handle = value;
  return true;
}

bool ReadWorkingFolder(const char* commandLine, str& folder) {
  const char* found = std::strstr(commandLine, kSwitchWorkingFolder);
  if (!found) return false;
  const char* start = found + std::strlen(kSwitchWorkingFolder);
  const char* end;
  if (*start == '"') {
    ++start;
    end = std::strchr(start, '"');
  } else {
    end = std::strchr(start, ' ');
  }
  folder = end ? str(start, static_cast<int>(end - start)) : str(start);
  return true;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

namespace {
constexpr const char* kHarnessLibrary = "zqHarness.dll";
constexpr const char* kHarnessExport = "TestHook";
constexpr uint32_t kWmQuit = 0x0012;
constexpr const char* kPluginMarker = ".zqmod";
constexpr int kFolderBufferSize = 1024;
constexpr std::chrono::milliseconds kStandardErrorEndWait{1000};

// A damaged file's bytes (or a folder's name) may end up in a parser's message: no control character reaches a
// terminal, the log or the box.
std::string Printable(const str& text) { return platform::utf::PrintableText(text.c_str()); }

// A harness may hand back another command line and the window that wants to hear
// about the end of the run.
using TestHookFunction = int (*)(const char** commandLine);

platform::Library gHarness;
int gHarnessWindow = -1;
// The harness is tried before the log exists; why it failed is logged once the log runs.
std::string gHarnessError;

void CallTestHook(const char*& commandLine) {
  gHarnessWindow = -1;
  // Only the copy beside the executable, by absolute path: never one found through
  // the system's library search or the current folder.
  gHarnessError.clear();
  std::string path = platform::LibraryPathBesideExecutable(kHarnessLibrary);
  if (platform::Stat(path).kind == platform::EntryKind::Missing) return;
  std::string folder = platform::ExecutableFolder();
  std::string why = platform::UntrustedLibraryReason(path, folder, {folder});
  if (!why.empty()) {
    gHarnessError = path + " " + why + ", skipped";
    return;
  }
  if (!gHarness.Open(path)) {
    gHarnessError = gHarness.Error();
    return;
  }
  auto hook = reinterpret_cast<TestHookFunction>(gHarness.Symbol(kHarnessExport));
  if (hook) gHarnessWindow = hook(&commandLine);
}

// The "-wnd=" text up to the first blank, as it was given.
std::string HostWindowText(const char* commandLine) {
  const char* start = std::strstr(commandLine, kSwitchHostWindow);
  if (!start) return std::string();
  const char* end = std::strchr(start, ' ');
  return end ? std::string(start, size_t(end - start)) : std::string(start);
}

void SayWhyTheHostWindowFails(const char* commandLine, uint32_t handle) {
  std::string given = HostWindowText(commandLine);
  unsigned int value = 0;
  const char* why = std::sscanf(given.c_str() + std::strlen(kSwitchHostWindow), "%x", &value) != 1
                        ? "is not a window handle (a hexadecimal number)"
                    : handle == 0 ? "names no window (0)"
                                  : "names no window that exists";
  platform::TellStandardError(str::Format("ERROR: %s %s; the program ends", given.c_str(), why).c_str());
}

str WithoutTrailingSeparator(const str& folder) {
  int length = folder.length();
  if (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) return folder.substr(0, length - 1);
  return folder;
}

str PublisherFolder(bool allUsers, const str& title) {
  char buffer[kFolderBufferSize];
  if (GetPublisherDataFolder(allUsers, title.c_str(), buffer, sizeof buffer) != 0) return str();
  return str(buffer);
}

void SetUpDataFolders(TPlatformHost* host) {
  str user = host->GetUserDataFolder();
  str common = host->GetCommonDataFolder();
  str desktop = host->GetDesktopFolder();
  SetUserFolderProblem(str());
  if (!host->IsHosted() || HasPqOption()) {
    user = PublisherFolder(false, host->GetTitle());
    if (user.empty()) {
      // Without a home there is no place of the player's own: the program's folder (the current
      // one too) is not that, so nothing is saved and the log stays off. Said here, where it
      // still reaches the one who started the program.
      platform::TellStandardError(
          str::Format(
              "ERROR: %s; nothing is saved this run",
              platform::AppDataFolder(false).empty()
                  ? "no home folder (HOME is unset or not a full path, and the password database gives this user none)"
                  : "the data folder's path is longer than the program can keep")
              .c_str());
    }
    // A folder where nothing can be kept would let the player play on unaware that nothing is
    // saved: that is said now, and on the menu once it is up.
    std::string why = user.empty() ? std::string() : platform::FolderUnusableReason(user.c_str());
    SetUserFolderProblem(str(why.c_str()));
    if (!why.empty())
      platform::TellStandardError(
          str::Format("ERROR: nothing you do will be saved: the data folder %s cannot be used: %s",
                      Printable(WithoutTrailingSeparator(user)).c_str(), Printable(str(why.c_str())).c_str())
              .c_str());
    str fetched = PublisherFolder(true, host->GetTitle());
    common = fetched.empty() ? user : fetched;
    char buffer[kFolderBufferSize];
    desktop = !user.empty() && GetDesktopPath(buffer, sizeof buffer) == 0 ? str(buffer) : user;
  }
  host->SetDataFolders(WithoutTrailingSeparator(user), WithoutTrailingSeparator(common), desktop);
}

// A plug-in runs inside the game: only a regular file of the installation that no
// other user may have replaced qualifies, never one from a data folder.
bool IsTrustedPlugin(TPlatformHost* host, const str& name) {
  if (name.find(':') >= 0) return false;
  TFileLocation where;
  if (!ResolveLocation(name.c_str(), true, where) || where.kind != TFileKind::Disk) return false;
  std::string executableFolder = host->GetExecutableFolder().c_str();
  std::string why =
      platform::UntrustedLibraryReason(where.path, executableFolder, {executableFolder, executableFolder + "assets/"});
  if (!why.empty()) {
    LogPrintf("ERROR: plug-in %s %s, skipped", name.c_str(), why.c_str());
    return false;
  }
  return true;
}

void LoadPlugins(TPlatformHost* host) {
  auto load = HostIntegrationServices().LoadPlugin;
  str current;
  while (NextFileName(str(), current, false)) {
    if (current.find(kPluginMarker) < 0 || !IsTrustedPlugin(host, current)) continue;
    TGameStateHandler* handler = load ? load(current) : nullptr;
    if (!handler) continue;
    if (!TGameState::Get()) new TGameState();
    TGameState::AddHandler(handler);
  }
}
}

namespace {
// Read by the termination watch's thread as well.
std::atomic<bool> g_installationBroken{false};
std::atomic<bool> g_mainLoopStopped{false};
std::atomic<bool> g_unsavedLost{false};
constexpr const char* kBrokenInstallationBoxTitle = "Error";

}

void ReportBrokenInstallation(const str& fileText, const str& whatText) {
  g_installationBroken = true;
  std::string file = Printable(fileText), what = Printable(whatText);
  str line = str::Format("ERROR: broken installation: %s %s", file.c_str(), what.c_str());
  LogPrintf("%s", line.c_str());
  platform::TellStandardError(line.c_str());
  str text = str::Format(
      "The game cannot start: a file it needs is missing or damaged.\n\n%s\n%s\n\nPlease install the game again.",
      file.c_str(), what.c_str());
  platform::GetHost().ShowMessageBox(kBrokenInstallationBoxTitle, text.c_str(), platform::BoxIcon::Error);
}

void ReportMainLoopStopped(const str& whyText) {
  g_mainLoopStopped = true;
  str line = str::Format("ERROR: the game's main loop was stopped (%s); the run ends once the error is closed",
                         Printable(whyText).c_str());
  LogPrintf("%s", line.c_str());
  platform::TellStandardError(line.c_str());
}

void NoteUnsavedLost() { g_unsavedLost = true; }

namespace {
std::mutex g_keepersMutex;
std::vector<bool (*)()> g_keepers;
}  // namespace

void AddForcedExitKeeper(bool (*keep)()) {
  std::lock_guard<std::mutex> lock(g_keepersMutex);
  if (std::find(g_keepers.begin(), g_keepers.end(), keep) == g_keepers.end()) g_keepers.push_back(keep);
}

bool KeepAtForcedExit() {
  std::vector<bool (*)()> keepers;
  {
    std::lock_guard<std::mutex> lock(g_keepersMutex);
    keepers = g_keepers;
  }
  bool kept = true;
  for (bool (*keep)() : keepers) kept = keep() && kept;
  return kept;
}

int RunExitStatus() {
  if (g_installationBroken) return kBrokenInstallationExitCode;
  if (g_mainLoopStopped) return kMainLoopStoppedExitCode;
  if (g_unsavedLost) return kUnsavedLostExitCode;
  return 0;
}

void RunGameMain(TGameMainFunction gameMain, TPlatform* platform, const char* commandLine) {
  if (gameMain) gameMain(platform, commandLine);
}

void DestroyPlatform(TPlatform* platform) { delete platform; }

void PostQuitToHarness() {
  if (gHarnessWindow >= 0) {
    platform::HostWindow window(gHarnessWindow);
    window.Send(platform::UserMessage{kWmQuit, 0, 0});
  }
  gHarnessWindow = -1;
}

bool RunPlatformMain(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                     TGameMainFunction gameMain, int allowMultiple, int& exitCode) {
  exitCode = 0;
  g_installationBroken = false;
  g_mainLoopStopped = false;
  g_unsavedLost = false;
  // Before the first byte of the log: under a file-size limit, or with standard error a pipe nobody
  // reads, a save or a line fails and says so where it can, and the game goes on.
  platform::TolerateFailedWrites();
  if (!commandLine) commandLine = "";
  CallTestHook(commandLine);
  if (!commandLine) commandLine = "";

  bool hostWindow = CommandLineHas(commandLine, kSwitchHostWindow);
  if (hostWindow || CommandLineHas(commandLine, "--multiple")) allowMultiple = 1;

  TPlatformHost* host = TPlatformHost::Create(instance, prevInstance, commandLine, showCommand, allowMultiple != 0);
  if (!host) {
    exitCode = 1;
    return false;
  }
  if (host->IsSecondInstance()) {
    delete host;
    exitCode = 0;
    return false;
  }

  uint32_t handle = 0;
  if (ReadHostWindowHandle(commandLine, handle)) {
    host->SetExternalParent(static_cast<int>(handle));
    host->SetHosted(true);
    TPlatform::SetConfig(kActiveXSetting, "1");
    if (handle == 0 || !platform::IsHostWindow(static_cast<int>(handle))) {
      // Nothing else is there to tell the one who started the program: no window, no log yet.
      SayWhyTheHostWindowFails(commandLine, handle);
      delete host;
      exitCode = -1;
      return false;
    }
  }

  const THostIntegrationServices& portal = HostIntegrationServices();
  if (CommandLineHas(commandLine, "-msn") && portal.EnableMsnHandler) portal.EnableMsnHandler();
  if (CommandLineHas(commandLine, "-zylom") && portal.EnableZylomHandler) portal.EnableZylomHandler();

  bool axtest = CommandLineHas(commandLine, "--axtest");
  if (axtest) {
    host->SetHosted(true);
    host->SetAxTest(true);
  }

  SetUpDataFolders(host);
  str workingFolder;
  if (ReadWorkingFolder(commandLine, workingFolder)) {
    LogPrintf("Switching current directory to: %s", workingFolder.c_str());
    platform::SetCurrentFolder(workingFolder.c_str());
  }

  if (!host->IsHosted() || HasPqOption()) SetLogFolder(host->GetUserDataFolder().c_str());
  if (!gHarnessError.empty()) LogPrintf("ERROR: test harness: %s", gHarnessError.c_str());
  host->LogEarlyErrors();

  TPlatform* app = new (std::nothrow) TPlatform(host);
  if (!app) {
    delete host;
    exitCode = 1;
    return false;
  }
  app->CreateMainWindow();
  if (axtest) {
    host->UseOwnWindowAsParent();
    TPlatform::SetConfig(kActiveXSetting, "1");
  }
  app->InitSound();
  if (DisplayServices().Start) DisplayServices().Start();

  TPlatform::SetConfig(kInstallKeySetting, host->GetExecutableFolder());
  TPlatform::SetConfig(kStartupDirSetting, host->GetStartupFolder());

  str cheatCode;
  if (ReadCheatCode(commandLine, cheatCode)) TPlatform::SetConfig(kCheatCodeSetting, cheatCode);
  ParseOptionPairs(commandLine);
  if (HasPqOption() && portal.EnableMsnHandler) portal.EnableMsnHandler();

  LoadPlugins(host);

  if (TGameState* state = TGameState::Get()) {
    state->SetState("cmdline", commandLine);
    state->SetState("commondatadir", host->GetCommonDataFolder().c_str());
    state->SetState("userdatadir", host->GetUserDataFolder().c_str());
  }

  RunGameMain(gameMain, app, commandLine);
  PostQuitToHarness();
  DestroyPlatform(app);
  gHarness.Close();
  exitCode = RunExitStatus();
  return true;
}

void PlatformMain(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                  TGameMainFunction gameMain, int allowMultiple) {
  int exitCode = 0;
  const bool ran = RunPlatformMain(instance, prevInstance, commandLine, showCommand, gameMain, allowMultiple, exitCode);
  if (ran && exitCode == 0) EndWithinTerminationTime();
  // The run's last lines reach whoever reads standard error; nobody reading it holds the end no longer than this.
  platform::FinishStandardError(std::chrono::steady_clock::now() + kStandardErrorEndWait);
  if (!ran || exitCode != 0) std::exit(exitCode);
}
