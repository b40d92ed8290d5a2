// A plug-in inside the shipped program: the sample plug-in, put into a copy of the program's
// installation, is loaded at start-up and answers the program's calls. The program runs headless in a process
// of its own and is ended once the plug-in has seen what the test waits for.
#include "tests/support/markerlib.h"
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

namespace programplugintest {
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

// A copy of the program's installation under `root`/app, with the sample plug-in in its assets.
fs::path MakeInstallation(const fs::path& root) {
  const fs::path program(MG_PROGRAM);
  const fs::path app = root / "app";
  fs::create_directories(app);
  // The program finds its folder through its own path: a link to the build's copy would name
  // the build folder, so the copy gets a name of its own here.
  std::error_code linked;
  fs::create_hard_link(program, app / "quillmarsh", linked);
  if (linked) fs::copy_file(program, app / "quillmarsh");
  // Plug-ins are found at the top of the installation's "assets" folder.
  fs::copy(program.parent_path() / "assets", app / "assets", fs::copy_options::recursive);
  // Plug-ins load only from an installation no other user may change, whatever the umask.
  for (const fs::path& folder : {app, app / "assets"})
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const fs::path plugin = app / "assets" / "sample.zqmod.so";
  fs::copy_file(fs::path(MG_TEST_PLUGIN_DIR) / "sample.zqmod.so", plugin);
  fs::permissions(plugin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return app;
}

// Runs the installed program until the sample plug-in has seen the command line and been asked
// whether the game must wait (or until it ends or fails to load a plug-in); gives the plug-in's
// record and the log, and whether the program ended early.
struct ProgramRun {
  std::string seen;
  std::string log;
  bool exited = false;
  int status = 0;
};

ProgramRun RunUntilThePluginAnswers(const fs::path& root, const fs::path& app, std::vector<std::string> environment) {
  const fs::path record = root / "record.txt";
  const fs::path home = root / "home";
  fs::create_directories(home);
  environment.insert(environment.end(), {
                                            "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy",
                                            "HOME=" + home.string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_DATA_HOME=" + (home / "data").string(),
                                            "MG_PLUGIN_RECORD=" + record.string(),
                                        });
  pid_t child = Spawn({(app / "quillmarsh").string(), "--multiple"}, environment, app);
  ProgramRun run;
  if (child <= 0) {
    run.exited = true;
    return run;
  }
  for (auto end = Clock::now() + kStartTimeout; Clock::now() < end;) {
    run.seen = testsupport::ReadFileBytes(record);
    if (run.seen.find("OnEvent cmdline\n") != std::string::npos &&
        run.seen.find("QuerySuspended\n") != std::string::npos)
      break;
    if (FindLog(home).find("ERROR: plug-in sample") != std::string::npos) break;
    if (waitpid(child, &run.status, WNOHANG) == child) {
      run.exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!run.exited) {
    kill(child, SIGKILL);
    waitpid(child, &run.status, 0);
  }
  run.log = FindLog(home);
  return run;
}

TEST(ProgramPluginTest, APluginInTheInstalledProgramIsLoadedAndAnswers) {
  testsupport::TempFolder root("mg_program_plugin_");
  const fs::path app = MakeInstallation(root.Root());
  ProgramRun run = RunUntilThePluginAnswers(root.Root(), app, {});
  EXPECT_FALSE(run.exited) << "the program ended early, status " << run.status << "\n" << run.log;
  EXPECT_EQ(run.log.find("ERROR: plug-in"), std::string::npos) << run.log;
  EXPECT_NE(run.seen.find("CreateHandler\n"), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("OnEvent cmdline\n"), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("OnEvent userdatadir\n"), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("QuerySuspended\n"), std::string::npos) << run.seen;
}

// Beside the sample plug-in, two that another user could have placed: one given to that user,
// one a link into a world-writable folder outside the installation. Neither runs (their
// constructors would note it), each is named in the log, and the sample still answers.
TEST(ProgramPluginTest, PluginsAnotherUserCouldHavePlacedNeverRunInTheProgram) {
  testsupport::TempFolder root("mg_program_plugin_");
  const fs::path app = MakeInstallation(root.Root());
  const fs::path given = app / "assets" / "given.zqmod.so";
  testsupport::CopyMarkerLibrary(given, 0644);
  if (!testsupport::GiveToAnotherUser(given)) GTEST_SKIP() << "cannot give files away here";
  const fs::path outside = root.Root() / "outside";
  testsupport::CopyMarkerLibrary(outside / "linked.so", 0644);
  fs::permissions(outside, fs::perms::all);
  fs::create_symlink(outside / "linked.so", app / "assets" / "linked.zqmod.so");

  const fs::path marker = root.Root() / "loaded.txt";
  ProgramRun run = RunUntilThePluginAnswers(root.Root(), app, {"MG_LIBRARY_MARKER=" + marker.string()});
  EXPECT_FALSE(run.exited) << "the program ended early, status " << run.status << "\n" << run.log;
  EXPECT_NE(run.seen.find("OnEvent cmdline\n"), std::string::npos) << run.seen;
  EXPECT_EQ(testsupport::ReadFileBytes(marker), "");
  EXPECT_NE(run.log.find("ERROR: plug-in given.zqmod.so belongs to another user, skipped"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("ERROR: plug-in linked.zqmod.so leads out of the program's folder, skipped"),
            std::string::npos)
      << run.log;
}

}  // namespace programplugintest
