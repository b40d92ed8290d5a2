// The shipped program run as a player runs it, from a private copy of its installation with data
// folders of its own: the copy, the environment it starts with, its log and data folder, its end, and
// the main loops the tests give it in place of the shipped one. POSIX only.
#pragma once

#include "core/platform.h"
#include "core/settingkeys.h"
#include "tests/game/support/entryscores.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace shippedprogram {

namespace fs = std::filesystem;

// How long a wait for what the program writes may take. Generous: it catches a program that never
// gets there, and measures nothing.
constexpr std::chrono::seconds kLogTimeout{90};

// The program as built, with the assets it is installed with.
inline fs::path Built() { return fs::path(MG_BINARY_DIR) / "game"; }
inline bool IsBuilt() { return fs::exists(Built() / "quillmarsh"); }

// A change to one file of the installed assets: the first `find` becomes `replace`.
struct Edit {
  const char* file = nullptr;
  const char* find = nullptr;
  const char* replace = nullptr;
};

// Installs the program into `app`: the binary linked (or copied where no link can be made) beside a
// copy of its assets, with the main loop replaced when one is given and the edit made; gives `app`.
inline fs::path Install(const fs::path& app, const std::string& mainLoop = {}, const Edit& edit = {}) {
  fs::create_directories(app);
  std::error_code linkError;
  fs::create_hard_link(Built() / "quillmarsh", app / "quillmarsh", linkError);
  if (linkError) fs::copy_file(Built() / "quillmarsh", app / "quillmarsh");
  fs::copy(Built() / "assets", app / "assets", fs::copy_options::recursive);
  if (!mainLoop.empty()) testsupport::WriteFileBytes(app / "assets" / "scripts" / "mainloop.lua", mainLoop);
  if (edit.file) {
    const fs::path file = app / "assets" / edit.file;
    std::string text = testsupport::ReadFileBytes(file);
    const size_t at = text.find(edit.find);
    EXPECT_NE(at, std::string::npos) << edit.file << " has no " << edit.find;
    if (at != std::string::npos) text.replace(at, std::strlen(edit.find), edit.replace);
    testsupport::WriteFileBytes(file, text);
  }
  return app;
}

// The per-user data folder the program keeps under `home`: named after the publisher and the title.
inline fs::path DataFolder(const fs::path& home) { return home / "data" / "Tallowick" / "quillmarsh"; }
inline fs::path LogFile(const fs::path& home) { return DataFolder(home) / "logfile.txt"; }

// How a copy is started. `environment` goes over the headless set-up entry by entry (an entry for a
// name the set-up has takes its place).
struct Launch {
  std::vector<std::string> arguments = {"--multiple"};
  std::vector<std::string> environment = {};
  fs::path work = {};        // its current folder; the installation's folder when empty
  fs::path errorFile = {};   // where its standard error goes; nowhere else than ours when empty
  int errorDescriptor = -1;  // or this descriptor of ours, when no file is named
  long long fileSizeLimit = -1;
  // Where its standard output goes, when not to ours.
  int outputDescriptor = -1;
  bool blocked = false;          // started with SIGTERM, SIGINT and SIGHUP blocked, as some launchers leave them
  long long runAs = -1;          // the user (and group) number it runs as; this process's when -1
  std::vector<int> closed = {};  // descriptors it starts without, as a launcher that closed them leaves it
};

// The environment of a run with its data folders under `home`, headless on SDL's dummy drivers.
inline std::vector<std::string> Environment(const fs::path& home, const std::vector<std::string>& over = {}) {
  std::vector<std::string> entries = {
      "SDL_VIDEODRIVER=dummy",
      "SDL_AUDIODRIVER=dummy",
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + home.string(),
  };
  auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (const std::string& entry : over) {
    auto same =
        std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return name(e) == name(entry); });
    if (same != entries.end()) {
      *same = entry;
    } else {
      entries.push_back(entry);
    }
  }
  return entries;
}

// Starts the installed program in `app` with its data folders under `home`; its process id.
inline pid_t Start(const fs::path& app, const fs::path& home, const Launch& launch = {}) {
  std::vector<std::string> argv = {(app / "quillmarsh").string()};
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  fs::create_directories(home);
  // The child inherits the mask of the thread that forks it, and keeps it through exec.
  sigset_t terminating, before;
  sigemptyset(&terminating);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&terminating, signal);
  if (launch.blocked) pthread_sigmask(SIG_BLOCK, &terminating, &before);
  const pid_t child = testsupport::SpawnChild(
      argv, Environment(home, launch.environment), launch.work.empty() ? app : launch.work, launch.errorFile,
      launch.fileSizeLimit, launch.errorDescriptor, launch.outputDescriptor, launch.runAs, launch.closed);
  if (launch.blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return child;
}

// Waits for the child's end; its status, or kChildStillRunning when it had to be killed.
inline int EndWithin(pid_t child, std::chrono::milliseconds timeout) {
  const int status = testsupport::WaitForChild(child, timeout);
  if (status == testsupport::kChildStillRunning) {
    kill(child, SIGKILL);
    testsupport::WaitForChild(child, std::chrono::seconds(5));
  }
  return status;
}

// Waits until the file holds `text`, looking every `poll`: false once the child has ended first, once
// the file holds `failOn` (when given), or after the timeout.
inline bool WaitForText(const fs::path& file, const std::string& text, pid_t child, std::chrono::milliseconds timeout,
                        const std::string& failOn = {},
                        std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::string written = testsupport::ReadFileBytes(file);
    if (written.find(text) != std::string::npos) return true;
    if (!failOn.empty() && written.find(failOn) != std::string::npos) return false;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(poll);
  }
  return false;
}

// Every file under the folder (a file that is not a regular one with size 0), except those under
// `skip`: what a run wrote outside its data folder shows as a difference.
inline std::map<std::string, uintmax_t> FilesUnder(const fs::path& folder, const fs::path& skip) {
  std::map<std::string, uintmax_t> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(error)) continue;
    files[it->path().string()] = it->is_regular_file(error) ? it->file_size(error) : 0;
  }
  return files;
}

// Makes the stored files of the installation in `app` readable here: its key, and its folder, which
// names its section of the preference store.
inline void ReadAsInstalledIn(const fs::path& app) {
  TPlatform::SetConfig(kEncryptionKeySetting, entrytest::InstalledEncryptionKey(app).c_str());
  TPlatform::SetConfig(kInstallKeySetting, (app.string() + "/").c_str());
}

// Main loops of the tests' own, put together from steps: `steps` once the program has started.
inline std::string MainLoop(const std::string& steps) {
  return "\nreturn function()\n  Pause(100)\n" + steps + "end\n";
}
// The profile "Tess" made and chosen.
constexpr const char* kMakeTess = "  CreateNewUser(\"Tess\")\n  SetCurrentUser(0)\n";
// A new game, in the first room.
constexpr const char* kNewGame = "  if SetStartMode(STARTMODE.NEW) then DoModal(\"scripts/game.lua\") end\n";
// The award the meadow's gate gives, earned.
constexpr const char* kEarnGateAward = "  game:EarnAward(\"award_gate\")\n";
// The run ends by itself.
constexpr const char* kQuit = "  PostMessage(CreateNamedMessage(kQuitNow, \"quit\"))\n";
// Nothing more: only a signal or the window ends the run.
constexpr const char* kWaitForever = "  while true do WaitForMessage() end\n";

}  // namespace shippedprogram
