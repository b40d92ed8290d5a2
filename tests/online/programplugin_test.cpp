// A plug-in inside the shipped program: the sample plug-in, put into a copy of the program's
// installation, is loaded at start-up and answers the program's calls. The program runs headless in a process
// of its own and is ended once the plug-in has seen what the test waits for.
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& folder) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(126);
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The debug log the program wrote somewhere under the folder; empty when there is none.
std::string FindLog(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "logfile.txt") return testsupport::ReadFileBytes(it->path());
  }
  return {};
}

TEST(ProgramPluginTest, APluginInTheInstalledProgramIsLoadedAndAnswers) {
  testsupport::TempFolder root("mg_program_plugin_");
  const fs::path program(MG_PROGRAM);
  const fs::path app = root.Root() / "app";
  fs::create_directories(app);
  // The program finds its folder through its own path: a link to the build's copy would name
  // the build folder, so the copy gets a name of its own here.
  std::error_code linked;
  fs::create_hard_link(program, app / "quillmarsh", linked);
  if (linked) fs::copy_file(program, app / "quillmarsh");
  // Plug-ins are found at the top of the installation's "assets" folder.
  fs::copy(program.parent_path() / "assets", app / "assets", fs::copy_options::recursive);
  const fs::path plugin = app / "assets" / "sample.zqmod.so";
  fs::copy_file(fs::path(MG_TEST_PLUGIN_DIR) / "sample.zqmod.so", plugin);
  fs::permissions(plugin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  const fs::path record = root.Root() / "record.txt";
  const fs::path home = root.Root() / "home";
  fs::create_directories(home);
  std::vector<std::string> environment = {
      "SDL_VIDEODRIVER=dummy",
      "SDL_AUDIODRIVER=dummy",
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "MG_PLUGIN_RECORD=" + record.string(),
  };
  pid_t child = Spawn({(app / "quillmarsh").string(), "--multiple"}, environment, app);
  ASSERT_GT(child, 0);

  // The start-up hands the plug-in the command line before the game runs; the event pump asks
  // it on every event whether the game must wait.
  std::string seen;
  int status = 0;
  bool exited = false;
  for (auto end = Clock::now() + kStartTimeout; Clock::now() < end;) {
    seen = testsupport::ReadFileBytes(record);
    if (seen.find("OnEvent cmdline\n") != std::string::npos && seen.find("QuerySuspended\n") != std::string::npos)
      break;
    if (FindLog(home).find("ERROR: plug-in") != std::string::npos) break;
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  const std::string log = FindLog(home);
  EXPECT_FALSE(exited) << "the program ended early, status " << status << "\n" << log;
  EXPECT_EQ(log.find("ERROR: plug-in"), std::string::npos) << log;
  EXPECT_NE(seen.find("CreateHandler\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("OnEvent cmdline\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("OnEvent userdatadir\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("QuerySuspended\n"), std::string::npos) << seen;
}

}  // namespace
