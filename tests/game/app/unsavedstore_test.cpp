// The shipped program ending with profiles it could not write to its preference store: another
// process holds the store's lock (as a copy stopped in its save does) while copies of the program
// (two "--multiple" copies of one installation, two installations on one data folder, eight
// copies) end together; the signal's quit is never taken because the main loop is stuck in a
// call that does not come back; the store holds as many profiles as it can. Every profile made
// must be in the store or in a kept file of its own, read back by the store's own reader, or the
// run must say on its standard error that it is lost and end with a status that is not 0; the
// next start tells of the kept files. A standard error nobody reads holds none of it up. Each run is a private copy of
// the installation, headless on SDL's dummy drivers.
#include "core/host.h"
#include "core/prefs.h"
#include "core/settings.h"
#include "core/vfs.h"
#include "platform/filelock.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace unsavedstoretest {

namespace fs = std::filesystem;
using namespace shippedprogram;
using namespace std::chrono_literals;

// Generous: it catches a program that never ends, and measures nothing.
constexpr auto kGoneTimeout = 60s;

// Makes the profile named by the "me" option, says so, and waits for the end.
const std::string kMakeMeLoop =
    MainLoop("  local me = GetConfig(\"me\")\n  CreateNewUser(me)\n  dfSetStatus(\"made \" .. me)\n" +
             std::string(kWaitForever));

// Makes a profile, then starts a new game whose room waits where no budget looks: in a read of a named pipe that
// has a writer but never gets a byte (no instruction runs meanwhile, no processor time is spent).
const std::string kStuckLoop =
    MainLoop(std::string(kMakeTess) + "  dfSetStatus(\"stuck\")\n" + kNewGame + kWaitForever);

// The edit that makes the first room read the named pipe at `fifo`.
std::string ReadPipeInRoom(const fs::path& fifo) {
  return "local f = io.open('" + fifo.string() + "') f:read('*a') local kGateImage";
}

// Opens the writer's end of the named pipe the program reads and waits until the program's main thread sits in its
// read; the descriptor, which keeps it there while it stays open, or -1 when that did not come in time.
int HoldInRead(pid_t child, const fs::path& fifo, std::chrono::seconds timeout) {
  const std::string task = "/proc/" + std::to_string(child) + "/task/" + std::to_string(child);
  int writer = -1;
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    // No reader yet: the open fails until the program opens the pipe.
    if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) continue;
    // The system call the main thread is in, with its first argument: read(2) is 0, its descriptor the pipe's.
    std::istringstream call(testsupport::ReadFileBytes(task + "/syscall"));
    std::string number, descriptor;
    call >> number >> descriptor;
    if (number != "0" || descriptor.empty()) continue;
    std::error_code error;
    const fs::path read = fs::read_symlink(
        "/proc/" + std::to_string(child) + "/fd/" + std::to_string(std::stoul(descriptor, nullptr, 16)), error);
    if (!error && read == fifo) return writer;
  }
  if (writer >= 0) close(writer);
  return -1;
}

// Waits until the program's main thread sits in a write to its descriptor `descriptor`; false when that did not come
// in time.
bool WaitsInWrite(pid_t child, int descriptor, std::chrono::seconds timeout) {
  const std::string task = "/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/syscall";
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    // The system call the main thread is in, with its first argument: write(2) is 1.
    std::istringstream call(testsupport::ReadFileBytes(task));
    std::string number, first;
    call >> number >> first;
    if (number == "1" && !first.empty() && std::stoul(first, nullptr, 16) == unsigned(descriptor)) return true;
  }
  return false;
}

// Says it is ready, runs "user:go.lua" once it appears, and waits for the end.
const std::string kGoLoop =
    MainLoop("  dfSetStatus(\"ready\")\n  while not pcall(ReadFile, \"user:go.lua\") do Pause(20) end\n" +
             std::string(kWaitForever));

// Makes the profile named by the "me" option, says so, and prints into its standard output, which
// never takes it: the main loop never comes back from that call.
const std::string kPrintForeverLoop = MainLoop(
    "  local me = GetConfig(\"me\")\n  CreateNewUser(me)\n  dfSetStatus(\"printing \" .. me)\n"
    "  print(string.rep(\"x\", 1000000))\n" +
    std::string(kWaitForever));

// A pipe already full that nobody reads, as a launcher that stopped reading leaves the output of the
// game, or a terminal paused with Ctrl-S: a write to it waits for ever.
class FullPipe {
 public:
  FullPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    m_read = ends[0];
    m_write = ends[1];
    const int flags = fcntl(m_write, F_GETFL);
    fcntl(m_write, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (write(m_write, chunk.data(), chunk.size()) > 0) {
    }
    while (write(m_write, "x", 1) > 0) {
    }
    // The descriptor is shared with the program: its writes must wait, as they would on a launcher's pipe.
    fcntl(m_write, F_SETFL, flags);
  }
  ~FullPipe() {
    if (m_read >= 0) close(m_read);
    if (m_write >= 0) close(m_write);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int Writing() const { return m_write; }
  int Reading() const { return m_read; }
  // Once the program that shares it is started: the pipe then ends when the program does.
  void CloseWriting() {
    if (m_write >= 0) close(m_write);
    m_write = -1;
  }
  bool IsFull() const {
    pollfd ready{m_write, POLLOUT, 0};
    return m_write >= 0 && poll(&ready, 1, 0) == 0 && (fcntl(m_write, F_GETFL) & O_NONBLOCK) == 0;
  }

 private:
  int m_read = -1;
  int m_write = -1;
};

struct Made {
  fs::path app;  // the installation whose section holds it
  std::string name;
};

class UnsavedStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t child : m_children) EndWithin(child, 0s);
    SetUserFolder("");
    ClearFileMap();
    Settings::Clear();
  }

  fs::path Home() const { return m_folder.Root() / "home"; }
  fs::path Data() const { return DataFolder(Home()); }

  pid_t Start(const fs::path& app, const std::vector<std::string>& arguments, const fs::path& errors) {
    pid_t child =
        shippedprogram::Start(app, Home(), {.arguments = arguments, .work = m_folder.Root(), .errorFile = errors});
    if (child > 0) m_children.push_back(child);
    return child;
  }

  // Hands the running program its script whole: it looks for "user:go.lua" every few milliseconds, and one that
  // looked in the middle of the write would run what was there so far (nothing, or half of it) and never end.
  void Go(const std::string& lua) {
    const fs::path go = Data() / "go.lua";
    testsupport::WriteFileBytes(go.string() + ".part", lua);
    fs::rename(go.string() + ".part", go);
  }

  int WaitForEnd(pid_t child) {
    const int status = EndWithin(child, kGoneTimeout);
    m_children.erase(std::find(m_children.begin(), m_children.end(), child));
    return status;
  }

  // The files beside the store that hold what a run could not write to it.
  std::vector<fs::path> KeptFiles() const {
    std::vector<fs::path> kept;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(Data(), error))
      if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0) kept.push_back(entry.path());
    return kept;
  }

  // The profile names a store file holds in an installation's section.
  static std::vector<std::string> Names(const fs::path& app, const fs::path& file) {
    ReadAsInstalledIn(app);
    TPrefs prefs(false);
    prefs.LoadBytes(testsupport::ReadFileBytes(file), false);
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    return names;
  }

  // The profiles made that neither the store nor any kept file holds.
  std::vector<std::string> Lost(const std::vector<Made>& made) const {
    std::vector<fs::path> files = KeptFiles();
    files.push_back(Data() / "prefs.dat");
    std::vector<std::string> lost;
    for (const Made& m : made) {
      bool found = false;
      for (const fs::path& file : files) {
        const std::vector<std::string> names = Names(m.app, file);
        found = found || std::find(names.begin(), names.end(), m.name) != names.end();
      }
      if (!found) lost.push_back(m.name);
    }
    return lost;
  }

  // Writes the store as the installation in `app` would, with `count` profiles P0, P1, ...
  void SeedStore(const fs::path& app, int count, const std::string& more = {}) {
    fs::create_directories(Data());
    ClearFileMap();
    SetUserFolder(Data().c_str());
    ReadAsInstalledIn(app);
    {
      TPrefs prefs(true);
      for (int user = 0; user < count; ++user)
        prefs.SetString("name", ("P" + std::to_string(user)).c_str(), user, false);
      if (!more.empty()) prefs.SetString("name", more.c_str(), prefs.GetUserCount(), false);
      ASSERT_TRUE(prefs.Save());
    }
    SetUserFolder("");
    ClearFileMap();
  }

  testsupport::TempFolder m_folder{"mg_unsaved_"};
  std::vector<pid_t> m_children;
};

// Another process holds the lock; the copies each make a profile and get SIGTERM together: each
// keeps its own in a file no other copy takes, and says so; the next start tells of them.
TEST_F(UnsavedStoreTest, CopiesEndingTogetherUnderAHeldLockEachKeepTheirProfile) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    int copies;
    bool twoInstallations;
  } cases[] = {
      {"two copies of one installation", 2, false},
      {"two installations on one data folder", 2, true},
      {"eight copies of one installation", 8, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path apps = m_folder.Root() / std::to_string(++run);
    const fs::path appA = Install(apps / "a", kMakeMeLoop);
    const fs::path appB = c.twoInstallations ? Install(apps / "b", kMakeMeLoop) : appA;
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;

    std::vector<Made> made;
    std::vector<pid_t> copies;
    for (int i = 0; i < c.copies; ++i) {
      const std::string me = "C" + std::to_string(i);
      const fs::path app = i % 2 == 1 ? appB : appA;
      const pid_t child = Start(app, {"--multiple", "options=me=" + me}, m_folder.Root() / (me + ".err"));
      ASSERT_GT(child, 0);
      // Each start begins the shared log afresh: the next copy starts once this one's profile is made.
      ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(made " + me + ")", child, kLogTimeout))
          << testsupport::ReadFileBytes(LogFile(Home()));
      made.push_back({app, me});
      copies.push_back(child);
    }
    for (pid_t child : copies) kill(child, SIGTERM);
    for (size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(WaitForEnd(copies[i]), 0) << i;
      const std::string said = testsupport::ReadFileBytes(m_folder.Root() / ("C" + std::to_string(i) + ".err"));
      EXPECT_NE(said.find("what this run changed is kept as " + Data().string() + "/prefs.dat.unsaved-"),
                std::string::npos)
          << i << ": " << said;
    }
    holder.Release();
    EXPECT_EQ(Lost(made), std::vector<std::string>{}) << testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_EQ(KeptFiles().size(), size_t(c.copies));

    // The next start tells where they are, on its standard error and in its log, and keeps the log
    // of the runs that wrote them.
    const size_t kept = KeptFiles().size();
    testsupport::WriteFileBytes(appA / "assets" / "scripts" / "mainloop.lua", MainLoop(kQuit));
    const fs::path errors = m_folder.Root() / "next.err";
    const pid_t next = Start(appA, {"--multiple"}, errors);
    ASSERT_GT(next, 0);
    EXPECT_EQ(WaitForEnd(next), 0);
    const std::string told = std::to_string(kept) + " file(s) beside " + Data().string() +
                             "/prefs.dat hold what earlier runs could not save to it: " + Data().string() +
                             "/prefs.dat.unsaved-";
    EXPECT_NE(testsupport::ReadFileBytes(errors).find(told), std::string::npos) << testsupport::ReadFileBytes(errors);
    EXPECT_NE(testsupport::ReadFileBytes(LogFile(Home())).find(told), std::string::npos);
    EXPECT_NE(testsupport::ReadFileBytes(Data() / "logfile-previous.txt").find("is kept as user:prefs.dat.unsaved-"),
              std::string::npos);
    // Told, not read back: the kept files stay as they were.
    EXPECT_EQ(KeptFiles().size(), kept);
  }
}

// Makes the profile named by the "me" option and says so on its standard output (in a line longer
// than the output's buffer, so it leaves at once), then waits for the end.
const std::string kMakeMeAndTellLoop = MainLoop(
    "  local me = GetConfig(\"me\")\n  CreateNewUser(me)\n  print(\"made \" .. me .. string.rep(\" \", 16384))\n" +
    std::string(kWaitForever));

// What a copy's standard error names as the file it kept its store in, in the order said.
std::vector<fs::path> KeptAsSaid(const std::string& said) {
  const std::string marker = "what this run changed is kept as ";
  std::vector<fs::path> named;
  for (size_t at = said.find(marker); at != std::string::npos; at = said.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    named.push_back(said.substr(begin, said.find('\n', begin) - begin));
  }
  return named;
}

// Keeps the threads this one starts (and the programs they start) on two of the processors it may
// use, while alive, so that copies started meanwhile contend for them as on a small, busy machine.
class OnTwoProcessors {
 public:
  OnTwoProcessors() {
    if (pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &m_before)) CPU_SET(cpu, &two), ++taken;
    m_set = pthread_setaffinity_np(pthread_self(), sizeof two, &two) == 0;
  }
  ~OnTwoProcessors() {
    if (m_set) pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before);
  }
  OnTwoProcessors(const OnTwoProcessors&) = delete;
  OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

 private:
  cpu_set_t m_before{};
  bool m_set = false;
};

// Eight copies on one data folder while another process holds the store's lock: seven have each
// made a profile of their own, the eighth is still starting, and all get SIGTERM at once, round
// after round, all eight on two processors. Every copy that says where it kept its store names a
// file no other copy names, which holds its profile and no other; no profile is in any other
// file; every kept file is one a copy named; every copy that made a profile says where it is, and
// ends with status 0. Copies that keep in the same second claim names one after another: the
// rounds try that, whoever comes first. (A copy the signal reaches before its program has begun
// to run is ended by it, as any program is, having made nothing.)
TEST_F(UnsavedStoreTest, EightCopiesEndingTogetherKeepEachProfileInTheFileItsCopyNames) {
  ASSERT_TRUE(IsBuilt());
  constexpr int kCopies = 8;
  // How long after its start the eighth copy gets the signal, round by round: the signal is what
  // the round tries, not something it waits for, and every round must hold wherever it lands.
  constexpr std::chrono::milliseconds kLastCopyAge[] = {1000ms, 300ms, 2000ms};
  const fs::path app = Install(m_folder.Root() / "app", kMakeMeAndTellLoop);
  for (size_t round = 0; round < std::size(kLastCopyAge); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path said = m_folder.Root() / ("round" + std::to_string(round));
    fs::create_directories(said);
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;

    OnTwoProcessors busy;
    std::vector<pid_t> copies;
    auto start = [&](int i) {
      const std::string me = "C" + std::to_string(i);
      const int out = open((said / (me + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const pid_t child = shippedprogram::Start(app, Home(),
                                                {.arguments = {"--multiple", "options=me=" + me},
                                                 .work = m_folder.Root(),
                                                 .errorFile = said / (me + ".err"),
                                                 .outputDescriptor = out});
      close(out);
      if (child > 0) m_children.push_back(child);
      copies.push_back(child);
      return child;
    };
    for (int i = 0; i + 1 < kCopies; ++i) ASSERT_GT(start(i), 0);
    for (int i = 0; i + 1 < kCopies; ++i)
      ASSERT_TRUE(WaitForText(said / ("C" + std::to_string(i) + ".out"), "made C" + std::to_string(i),
                              copies[size_t(i)], kLogTimeout))
          << i;
    ASSERT_GT(start(kCopies - 1), 0);
    std::this_thread::sleep_for(kLastCopyAge[round]);
    for (pid_t child : copies) kill(child, SIGTERM);
    std::vector<int> statuses;
    for (pid_t child : copies) statuses.push_back(WaitForEnd(child));
    holder.Release();

    // Which copy named each kept file.
    std::map<fs::path, int> namedBy;
    for (int i = 0; i < kCopies; ++i) {
      const std::string me = "C" + std::to_string(i);
      const std::string err = testsupport::ReadFileBytes(said / (me + ".err"));
      const bool made = testsupport::ReadFileBytes(said / (me + ".out")).find("made " + me) != std::string::npos;
      const std::vector<fs::path> named = KeptAsSaid(err);
      EXPECT_LE(named.size(), 1u) << me << " kept its store more than once: " << err;
      for (const fs::path& file : named) {
        const auto [at, first] = namedBy.emplace(file, i);
        EXPECT_TRUE(first) << me << " and C" << at->second << " both name " << file;
      }
      if (made) {
        EXPECT_EQ(named.size(), 1u) << me << " made its profile and does not say where it is: " << err;
      }
      if (statuses[size_t(i)] != 0) {
        EXPECT_TRUE(statuses[size_t(i)] == -SIGTERM && !made && named.empty())
            << me << " ended with " << statuses[size_t(i)] << ": " << err;
      }
    }
    // What each file holds: exactly the profile of the copy that named it, and nothing else.
    std::vector<fs::path> files = KeptFiles();
    for (const fs::path& file : files) EXPECT_TRUE(namedBy.count(file)) << file << " is a kept file no copy named";
    if (fs::exists(Data() / "prefs.dat")) files.push_back(Data() / "prefs.dat");
    for (const fs::path& file : files) {
      const auto by = namedBy.find(file);
      const std::vector<std::string> expected =
          by == namedBy.end() ? std::vector<std::string>{} : std::vector<std::string>{"C" + std::to_string(by->second)};
      EXPECT_EQ(Names(app, file), expected) << file;
    }
    for (const auto& [file, copy] : namedBy) EXPECT_TRUE(fs::exists(file)) << "C" << copy << " names " << file;
    if (HasFailure()) break;
  }
}

// The main loop is stuck where its budget does not look (a room's read that never ends) while a
// save waits for the lock: the signal's time runs out and the program is ended from outside its
// main loop. What it holds is kept as at any other end; where the data folder is gone it says on
// its standard error that it is lost and ends with a status that is not 0, as a run whose main
// loop takes the signal's quit does.
TEST_F(UnsavedStoreTest, AForcedExitKeepsWhatItCouldNotWriteOrSaysItIsLost) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    bool folderGone;
    bool stuck = true;
  } cases[] = {
      {"kept", false},
      {"the data folder is gone", true},
      {"the data folder is gone, the quit taken", true, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path fifo = m_folder.Root() / ("room" + std::to_string(++run) + ".pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string room = ReadPipeInRoom(fifo);
    const fs::path app = Install(m_folder.Root() / std::to_string(run), c.stuck ? kStuckLoop : kMakeMeLoop,
                                 {"quest/meadow.lua", "local kGateImage", room.c_str()});
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;
    const fs::path errors = m_folder.Root() / "forced.err";
    const pid_t child = Start(app, {"options=me=Tess"}, errors);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForText(LogFile(Home()), c.stuck ? "MET_RELAY(stuck)" : "MET_RELAY(made Tess)", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home()));
    const int writer = c.stuck ? HoldInRead(child, fifo, kLogTimeout) : -1;
    if (c.stuck) {
      ASSERT_GE(writer, 0) << testsupport::ReadFileBytes(LogFile(Home()));
    }
    const fs::path moved = Home() / "moved";
    if (c.folderGone) {
      fs::rename(Data(), moved);
      testsupport::WriteFileBytes(Data(), "not a folder");
    }
    kill(child, SIGTERM);
    const int status = WaitForEnd(child);
    if (writer >= 0) close(writer);
    holder.Release();
    const std::string said = testsupport::ReadFileBytes(errors);
    if (c.folderGone) {
      EXPECT_NE(status, 0) << said;
      EXPECT_NE(said.find("what this run changed is lost"), std::string::npos) << said;
      fs::remove(Data());
      fs::rename(moved, Data());
    } else {
      const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
      EXPECT_NE(log.find("did not take signal 15"), std::string::npos) << log;
      EXPECT_EQ(status, 0) << said;
      EXPECT_NE(said.find("what this run changed is kept as " + Data().string() + "/prefs.dat.unsaved-"),
                std::string::npos)
          << said;
      EXPECT_EQ(Lost({{app, "Tess"}}), std::vector<std::string>{}) << log;
    }
  }
}

// The store holds as many profiles as it can. In one installation a profile past them is refused
// as it is made, with a word; one another copy's profiles turned away from the store is a save
// that failed: kept aside at the end, and said.
TEST_F(UnsavedStoreTest, AProfilePastTheLimitIsRefusedOrKept) {
  ASSERT_TRUE(IsBuilt());
  {
    SCOPED_TRACE("one installation");
    const fs::path app = Install(m_folder.Root() / "one", kGoLoop);
    SeedStore(app, kPrefsMaxSlot);
    const pid_t child = Start(app, {}, m_folder.Root() / "one.err");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout));
    Go("local made = CreateNewUser('Zed')\ndfSetStatus('made ' .. tostring(made))\n" + std::string(kQuit));
    EXPECT_EQ(WaitForEnd(child), 0);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(log.find("MET_RELAY(made false)"), std::string::npos) << log;
    EXPECT_NE(log.find("a new profile (Zed) is not made: there are 1024 profiles, as many as the store holds"),
              std::string::npos)
        << log;
    EXPECT_EQ(Names(app, Data() / "prefs.dat").size(), size_t(kPrefsMaxSlot));
    EXPECT_TRUE(KeptFiles().empty());
  }
  fs::remove_all(Home());
  {
    SCOPED_TRACE("another copy filled the store");
    const fs::path app = Install(m_folder.Root() / "two", kGoLoop);
    SeedStore(app, kPrefsMaxSlot - 1);
    const fs::path errors = m_folder.Root() / "two.err";
    const pid_t child = Start(app, {}, errors);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout));
    // Another copy makes the last profile the store can hold.
    SeedStore(app, 0, "Other");
    ASSERT_EQ(Names(app, Data() / "prefs.dat").size(), size_t(kPrefsMaxSlot));
    Go("CreateNewUser('Ann')\n" + std::string(kQuit));
    EXPECT_EQ(WaitForEnd(child), 0);
    const std::string said = testsupport::ReadFileBytes(errors);
    EXPECT_NE(said.find("what this run changed is kept as " + Data().string() + "/prefs.dat.unsaved-"),
              std::string::npos)
        << said;
    EXPECT_EQ(Lost({{app, "Ann"}, {app, "Other"}, {app, "P0"}, {app, "P1022"}}), std::vector<std::string>{})
        << testsupport::ReadFileBytes(LogFile(Home()));
  }
}

// Something that is no file stands under the lock's name: every save fails for good. The run says
// what blocks them and where, keeps what it made in one file, and a run that changes nothing adds
// none; the next start tells of the one there is.
TEST_F(UnsavedStoreTest, SomethingUnderTheLocksNameIsSaidAndCostsOneKeptFilePerRunThatChanged) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    const char* kind;  // as the log names it
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a folder", "a folder", [](const fs::path& lock) { fs::create_directories(lock / "inside"); }},
      {"a pipe", "a pipe", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"a link to a device", "a link", [](const fs::path& lock) { fs::create_symlink("/dev/null", lock); }},
      {"a link to nothing", "a link", [](const fs::path& lock) { fs::create_symlink("gone", lock); }},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path lock = Data() / "prefs.dat.lock";
    c.make(lock);
    const fs::path app = Install(m_folder.Root() / std::to_string(++run), MainLoop(std::string(kMakeTess) + kQuit));
    const fs::path errors = m_folder.Root() / "blocked.err";
    pid_t child = Start(app, {}, errors);
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForEnd(child), 0);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(log.find(std::string("ERROR: TPrefs: ") + c.kind + " stands under the name of the lock " + lock.string() +
                       ", which is not a file the game can lock"),
              std::string::npos)
        << log;
    EXPECT_NE(testsupport::ReadFileBytes(errors).find("what this run changed is kept as"), std::string::npos);
    EXPECT_EQ(KeptFiles().size(), 1u) << log;
    EXPECT_EQ(Lost({{app, "Tess"}}), std::vector<std::string>{}) << log;

    // A run that changes nothing keeps nothing, and tells of the file there is.
    testsupport::WriteFileBytes(app / "assets" / "scripts" / "mainloop.lua", MainLoop(kQuit));
    child = Start(app, {}, errors);
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForEnd(child), 0);
    EXPECT_EQ(KeptFiles().size(), 1u) << testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(testsupport::ReadFileBytes(errors).find("1 file(s) beside " + Data().string() + "/prefs.dat"),
              std::string::npos)
        << testsupport::ReadFileBytes(errors);
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "what stood under the lock's name is the player's";
  }
}

// Two players made; the run says it is ready and runs "user:go.lua" once it appears.
const std::string kTwoPlayersThenGo = MainLoop(std::string(kMakeTess) +
                                               "  CreateNewUser(\"Ula\")\n  dfSetStatus(\"ready\")\n"
                                               "  while not pcall(ReadFile, \"user:go.lua\") do Pause(20) end\n" +
                                               kWaitForever);

// The data folder made read-only (mode 555) while the game runs, as its owner may make it: Ula is
// deleted and an award earned, so the store's save and the score file's write both fail. The menu
// says at once that what is not saved will be lost when the game ends, and names the score file;
// the end says it is lost, with status 3. A folder's mode does not stop the superuser: a run of
// the superuser's saves as ever and says nothing.
TEST_F(UnsavedStoreTest, AFolderMadeReadOnlyInPlayIsToldOnTheMenuAsLost) {
  ASSERT_TRUE(IsBuilt());
  const bool superuser = geteuid() == 0;
  const passwd* nobody = superuser ? getpwnam("nobody") : nullptr;
  if (superuser && !nobody) GTEST_SKIP() << "no user 'nobody' to run the program as";
  const std::string lost =
      "Your saved data could not be written to prefs.dat (the log file says why), and nothing can be kept beside that "
      "file either. The game saves it again at the next chance; what it still cannot save will be lost when the game "
      "ends. Your scores and awards could not be written to hiscore.dat (the log file says why). The game writes them "
      "again when it next saves or they change, and when it ends; what it still cannot write then will be lost.";
  const struct {
    const char* name;
    bool asSuperuser;
    std::string told;
    int status;
    std::vector<std::string> players;  // in the store after the run
  } cases[] = {
      {"another user", false, lost, 3, {"Tess", "Ula"}},
      {"the superuser", true, "", 0, {"Tess"}},
  };
  // The program, run as another user, must reach its installation.
  fs::permissions(m_folder.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asSuperuser && !superuser) continue;
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path app = Install(m_folder.Root() / std::to_string(++run), kTwoPlayersThenGo);
    long long runAs = -1;
    if (superuser && !c.asSuperuser) {
      runAs = nobody->pw_uid;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Home()))
        ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_uid), 0) << entry.path();
      ASSERT_EQ(chown(Home().c_str(), nobody->pw_uid, nobody->pw_uid), 0);
    }
    const fs::path errors = m_folder.Root() / "readonly.err";
    const pid_t child = shippedprogram::Start(
        app, Home(), {.arguments = {}, .work = m_folder.Root(), .errorFile = errors, .runAs = runAs});
    ASSERT_GT(child, 0);
    m_children.push_back(child);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home())) << testsupport::ReadFileBytes(errors);
    ASSERT_EQ(chmod(Data().c_str(), 0555), 0);
    // Written by this process, which the mode may not stop: the program only reads it.
    Go("DeleteUser(1)\n"
       "game:EarnAward('award_gate')\n"
       "PushModal('scripts/mainmenu.lua')\n"
       "ReadFile('scripts/mainmenu.lua')\n"
       "dfSetStatus('notice [' .. GetLabel('notice') .. ']')\n" +
       std::string(kQuit));
    const int status = WaitForEnd(child);
    ASSERT_EQ(chmod(Data().c_str(), 0755), 0);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    const std::string said = testsupport::ReadFileBytes(errors);
    EXPECT_NE(log.find("MET_RELAY(notice [" + c.told + "])"), std::string::npos) << log;
    EXPECT_EQ(status, c.status) << said;
    if (c.status != 0) {
      EXPECT_NE(said.find("what this run changed is lost"), std::string::npos) << said;
    }
    // The award is lost too, and said: the score file is named as the store's file is.
    EXPECT_EQ(said.find((Data() / "hiscore.dat").string() + ": could not be written; the scores and awards this run "
                                                            "changed are lost") != std::string::npos,
              c.status != 0)
        << said;
    EXPECT_EQ(Names(app, Data() / "prefs.dat"), c.players) << log;
    EXPECT_TRUE(KeptFiles().empty());
  }
}

// A kept file's name may hold anything someone put there: the next start tells of it with no
// control character reaching its standard error or the log, C1 ones included (which 8-bit
// terminals obey as raw bytes, and others as UTF-8); other UTF-8 is told as it is.
TEST_F(UnsavedStoreTest, AKeptFileWithControlBytesInItsNameIsToldWithoutThem) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    std::string file;  // after "prefs.dat.unsaved-"
    std::string told;
  } cases[] = {
      {"ESC, BEL, CR and LF", "\x1b]0;owned\x07\r\nfake line", "?]0;owned???fake line"},
      {"a raw C1 byte",
       "\x9b"
       "31mred",
       "?31mred"},
      {"a C1 character in UTF-8",
       "\xc2\x9b"
       "31mred",
       "?31mred"},
      {"UTF-8 letters", "caf\xc3\xa9 \xe5\x90\x8d", "caf\xc3\xa9 \xe5\x90\x8d"},
  };
  const fs::path app = Install(m_folder.Root() / "app", MainLoop(kQuit));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    testsupport::WriteFileBytes(Data() / ("prefs.dat.unsaved-" + c.file), "kept");
    const fs::path errors = m_folder.Root() / "odd.err";
    const pid_t child = Start(app, {}, errors);
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForEnd(child), 0);
    const std::string told = "1 file(s) beside " + Data().string() +
                             "/prefs.dat hold what earlier runs could not save to it: " + Data().string() +
                             "/prefs.dat.unsaved-" + c.told + "\n";
    for (const fs::path& file : {errors, LogFile(Home())}) {
      const std::string said = testsupport::ReadFileBytes(file);
      EXPECT_NE(said.find(told), std::string::npos) << file << ": " << said;
      for (const char* control : {"\x1b", "\x9b", "\x07", "\r"})
        EXPECT_EQ(said.find(control), std::string::npos) << file;
    }
  }
}

// Standard error may be a pipe nobody reads any more (a launcher that went away): the start's word
// of kept files, and the exit's, fail there without ending the program.
TEST_F(UnsavedStoreTest, AStandardErrorNobodyReadsEndsNothing) {
  ASSERT_TRUE(IsBuilt());
  fs::create_directories(Data());
  testsupport::WriteFileBytes(Data() / "prefs.dat.unsaved-20260101-000000", "kept");
  const fs::path app = Install(m_folder.Root() / "app", MainLoop(std::string(kMakeTess) + kQuit));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t child = shippedprogram::Start(app, Home(), {.work = m_folder.Root(), .errorDescriptor = ends[1]});
  close(ends[1]);
  ASSERT_GT(child, 0);
  m_children.push_back(child);
  EXPECT_EQ(WaitForEnd(child), 0);
  EXPECT_NE(testsupport::ReadFileBytes(LogFile(Home())).find("hold what earlier runs could not save"),
            std::string::npos);
  EXPECT_EQ(Names(app, Data() / "prefs.dat"), std::vector<std::string>{"Tess"});
}

// Standard output and error are one pipe, full and never read: telling the player something never
// holds the game. A start with kept files to tell of reaches the menu; a run whose last save waits
// for another process's lock keeps what it made and ends within the signal's time, alone or with
// other copies; so does a run whose main loop never comes back (printing into the pipe), ended by
// the forced exit. Every profile made is in the store or a kept file, and the log never says one
// may be lost.
TEST_F(UnsavedStoreTest, AStandardErrorNobodyReadsHoldsNeitherTheStartNorTheEnd) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    std::string mainLoop;  // empty: the shipped one
    const char* ready;     // in the log before the signal; the copy's name and ")" follow when it ends in a blank
    int copies;
    bool lockHeld;
    bool forced;  // the main loop never takes the quit
  } cases[] = {
      {"the menu, with kept files to tell of", "", "audio/music/mainmenumusic", 1, false, false},
      {"the last save waits for a held lock", kMakeMeLoop, "MET_RELAY(made ", 1, true, false},
      {"four copies whose last saves wait for a held lock", kMakeMeLoop, "MET_RELAY(made ", 4, true, false},
      {"the main loop stuck, the lock held", kPrintForeverLoop, "MET_RELAY(printing ", 1, true, true},
  };
  constexpr int kKeptBefore = 3;
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    for (int i = 0; i < kKeptBefore; ++i)
      testsupport::WriteFileBytes(Data() / ("prefs.dat.unsaved-20200101-000000-" + std::to_string(i + 1)), "kept");
    const fs::path app = Install(m_folder.Root() / ("full" + std::to_string(++run)), c.mainLoop);
    FullPipe pipe;
    ASSERT_TRUE(pipe.IsFull());
    platform::FileLock holder;
    std::string error;
    if (c.lockHeld) {
      ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;
    }

    std::vector<Made> made;
    std::vector<pid_t> copies;
    for (int i = 0; i < c.copies; ++i) {
      const std::string me = "C" + std::to_string(i);
      const pid_t child = shippedprogram::Start(app, Home(),
                                                {.arguments = {"--multiple", "options=me=" + me},
                                                 .work = m_folder.Root(),
                                                 .errorDescriptor = pipe.Writing(),
                                                 .outputDescriptor = pipe.Writing()});
      ASSERT_GT(child, 0);
      m_children.push_back(child);
      std::string ready = c.ready;
      if (ready.back() == ' ') ready += me + ")";
      ASSERT_TRUE(WaitForText(LogFile(Home()), ready, child, kLogTimeout))
          << testsupport::ReadFileBytes(LogFile(Home()));
      if (!c.mainLoop.empty()) made.push_back({app, me});
      copies.push_back(child);
    }
    for (pid_t child : copies) kill(child, SIGTERM);
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(WaitForEnd(copies[i]), 0) << i;
    holder.Release();

    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(log.find(std::to_string(kKeptBefore) + " file(s) beside " + Data().string() + "/prefs.dat hold"),
              std::string::npos)
        << log;
    EXPECT_EQ(Lost(made), std::vector<std::string>{}) << log;
    EXPECT_EQ(KeptFiles().size(), size_t(kKeptBefore + (c.lockHeld ? c.copies : 0))) << log;
    EXPECT_EQ(log.find("may be lost"), std::string::npos) << log;
    if (c.forced) {
      EXPECT_NE(log.find("did not take signal 15"), std::string::npos) << log;
      // The last word of the run is the truth: what it made is kept.
      const size_t lastLine = log.rfind('\n', log.size() - 2);
      EXPECT_NE(log.find("is kept as user:prefs.dat.unsaved-", lastLine == std::string::npos ? 0 : lastLine),
                std::string::npos)
          << log;
    }
  }
}

// The forced exit of a main loop that never comes back, with standard output and error one full pipe
// nobody reads: what it says of the kept store gets half a second to be read, no more, after the
// signal's two seconds.
TEST_F(UnsavedStoreTest, AForcedExitGivesAStandardErrorNobodyReadsHalfASecond) {
  ASSERT_TRUE(IsBuilt());
  fs::create_directories(Data());
  const fs::path app = Install(m_folder.Root() / "app", kPrintForeverLoop);
  FullPipe pipe;
  ASSERT_TRUE(pipe.IsFull());
  platform::FileLock holder;
  std::string error;
  ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;
  const pid_t child = shippedprogram::Start(app, Home(),
                                            {.arguments = {"--multiple", "options=me=C0"},
                                             .work = m_folder.Root(),
                                             .errorDescriptor = pipe.Writing(),
                                             .outputDescriptor = pipe.Writing()});
  ASSERT_GT(child, 0);
  m_children.push_back(child);
  ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(printing C0)", child, kLogTimeout))
      << testsupport::ReadFileBytes(LogFile(Home()));
  const auto signalled = std::chrono::steady_clock::now();
  kill(child, SIGTERM);
  EXPECT_EQ(WaitForEnd(child), 0);
  const auto took = std::chrono::steady_clock::now() - signalled;
  holder.Release();
  const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
  ASSERT_NE(log.find("did not take signal 15"), std::string::npos) << log;
  ASSERT_NE(log.find("is kept as user:prefs.dat.unsaved-"), std::string::npos) << log;
  // The signal's time, then the half second: the line that says where the store is kept waits in
  // vain. The keeping itself takes a moment; far less than the seconds a longer wait would add.
  const auto signalTime = std::chrono::milliseconds(kTerminationAnswerMs);
  EXPECT_GE(took, signalTime + 500ms);
  EXPECT_LT(took, signalTime + 500ms + 2500ms);
}

// The end of a run that quits by itself, with what it made kept aside and said on standard error: a
// pipe already full when that last line is sent, and read only once the line is in the log, a little
// later. The run waits for it, and the line comes out.
TEST_F(UnsavedStoreTest, TheEndOfARunWaitsForItsLastLineToBeRead) {
  ASSERT_TRUE(IsBuilt());
  constexpr auto kLateReader = 600ms;
  const fs::path app = Install(m_folder.Root() / "app", MainLoop(std::string(kMakeTess) + kQuit));
  const std::string last =
      "could not be saved; what this run changed is kept as " + Data().string() + "/prefs.dat.unsaved-";
  // A run that had ended before its line was read proves nothing: tried again. Each run waits up to a
  // second, so that is the test's lateness; every try late is the run's.
  bool seenInTime = false;
  for (int attempt = 0; attempt < 3 && !seenInTime; ++attempt) {
    SCOPED_TRACE(attempt);
    fs::remove_all(Home());
    fs::create_directories(Data());
    FullPipe pipe;
    ASSERT_TRUE(pipe.IsFull());
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire((Data() / "prefs.dat.lock").string(), 0, error)) << error;
    const pid_t child =
        shippedprogram::Start(app, Home(), {.work = m_folder.Root(), .errorDescriptor = pipe.Writing()});
    ASSERT_GT(child, 0);
    m_children.push_back(child);
    pipe.CloseWriting();
    const auto limit = std::chrono::steady_clock::now() + kLogTimeout;
    bool logged = false;
    while (!logged && std::chrono::steady_clock::now() < limit) {
      logged =
          testsupport::ReadFileBytes(LogFile(Home())).find("is kept as user:prefs.dat.unsaved-") != std::string::npos;
      if (!logged) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(logged) << testsupport::ReadFileBytes(LogFile(Home()));
    // The reader comes late, though well within the second the end gives its lines: a run that did
    // not wait for them is gone by then, its teardown over.
    std::this_thread::sleep_for(kLateReader);
    siginfo_t ended{};
    seenInTime = waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
    std::string said;
    char buffer[65536];
    for (ssize_t n; (n = read(pipe.Reading(), buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    EXPECT_EQ(WaitForEnd(child), 0);
    holder.Release();
    if (seenInTime) {
      EXPECT_NE(said.find(last), std::string::npos) << said.substr(std::min(said.size(), said.find_first_not_of('x')));
    }
  }
  EXPECT_TRUE(seenInTime) << "every run had ended before its last line, in the log, was read";
}

// The log's name taken in play by a symbolic link to a file outside the data folder (or to a name
// where none stands yet), or by another name of such a file; or the log's names taken so before the
// start. No byte is written outside the folder, and the game goes on to save.
TEST_F(UnsavedStoreTest, ALinkPutInPlaceOfTheLogIsNotFollowed) {
  ASSERT_TRUE(IsBuilt());
  const std::string kOutsideBytes = "the outside file's own bytes, never the log's\n";
  const struct {
    const char* name;
    bool beforeStart;
    bool hard;
    bool targetExists;
  } cases[] = {
      {"a link to a file outside", false, false, true},
      {"a link to nothing yet outside", false, false, false},
      {"another name of a file outside", false, true, true},
      {"links under both names before the start", true, false, true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path outside = m_folder.Root() / ("outside" + std::to_string(++run));
    const fs::path outsidePrevious = m_folder.Root() / ("outside-previous" + std::to_string(run));
    fs::remove(outside);
    if (c.targetExists) testsupport::WriteFileBytes(outside, kOutsideBytes);
    testsupport::WriteFileBytes(outsidePrevious, kOutsideBytes);
    auto plant = [&](const fs::path& name, const fs::path& target) {
      fs::remove(name);
      if (c.hard)
        fs::create_hard_link(target, name);
      else
        fs::create_symlink(target, name);
    };
    if (c.beforeStart) {
      plant(LogFile(Home()), outside);
      plant(Data() / "logfile-previous.txt", outsidePrevious);
    }
    const fs::path app = Install(m_folder.Root() / ("loglink" + std::to_string(run)), kGoLoop);
    const pid_t child = Start(app, {"--multiple"}, m_folder.Root() / "loglink.err");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home()));
    if (!c.beforeStart) plant(LogFile(Home()), outside);
    Go("for i = 1, 50 do dfSetStatus(\"line \" .. i) end\nCreateNewUser(\"Done\")\n");
    for (auto end = std::chrono::steady_clock::now() + kLogTimeout;
         !fs::exists(Data() / "prefs.dat") && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
    }
    kill(child, SIGTERM);
    EXPECT_EQ(WaitForEnd(child), 0);
    EXPECT_EQ(Names(app, Data() / "prefs.dat"), std::vector<std::string>{"Done"});
    if (c.targetExists)
      EXPECT_EQ(testsupport::ReadFileBytes(outside), kOutsideBytes);
    else
      EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(testsupport::ReadFileBytes(outsidePrevious), kOutsideBytes);
  }
}

// A launcher may start the program with standard streams closed: whatever the program opens first
// takes their numbers, and no line for standard error may land in it. With kept files to tell of
// at the start, each run reaches its main loop, takes the signal sent to it as its only one, and
// saves the profile it made.
TEST_F(UnsavedStoreTest, AStartWithStandardStreamsClosedGoesOnAsAnyOther) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"none closed", {}},
      {"standard error closed", {2}},
      {"standard output and error closed", {1, 2}},
      {"all three closed", {0, 1, 2}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    for (int i = 0; i < 3; ++i)
      testsupport::WriteFileBytes(Data() / ("prefs.dat.unsaved-20200101-000000-" + std::to_string(i + 1)), "kept");
    const fs::path app = Install(m_folder.Root() / ("closed" + std::to_string(++run)), kMakeMeLoop);
    const pid_t child = shippedprogram::Start(
        app, Home(), {.arguments = {"--multiple", "options=me=C0"}, .work = m_folder.Root(), .closed = c.closed});
    ASSERT_GT(child, 0);
    m_children.push_back(child);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(made C0)", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home()));
    // While the game runs, each number it was started without is the null device's, never a pipe or
    // file of its own.
    for (int fd : c.closed) {
      std::error_code error;
      EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), error),
                fs::path("/dev/null"))
          << fd;
    }
    kill(child, SIGTERM);
    EXPECT_EQ(WaitForEnd(child), 0);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    const size_t taken = log.find("Signal 15: quitting");
    EXPECT_NE(taken, std::string::npos) << log;
    EXPECT_EQ(log.find("Signal "), taken) << log;
    EXPECT_EQ(log.find("Signal ", taken + 1), std::string::npos) << log;
    EXPECT_EQ(Names(app, Data() / "prefs.dat"), std::vector<std::string>{"C0"});
  }
}

// The log's name taken in play by a named pipe that another process holds open and never reads (or
// that nobody else holds): the lines logged after it neither hold the game, which goes on to save,
// nor the end a signal asks for.
TEST_F(UnsavedStoreTest, ALogReplacedByAPipeNobodyReadsHoldsNeitherTheGameNorTheEnd) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    bool held;  // another process holds the pipe open, unread
  } cases[] = {
      {"held open by another process", true},
      {"held by nobody else", false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    const fs::path app = Install(m_folder.Root() / ("logpipe" + std::to_string(++run)), kGoLoop);
    const pid_t child = Start(app, {"--multiple"}, m_folder.Root() / "logpipe.err");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home()));
    fs::rename(LogFile(Home()), Data() / "logfile-before.txt");
    ASSERT_EQ(mkfifo(LogFile(Home()).c_str(), 0600), 0);
    const int reader = c.held ? open(LogFile(Home()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(reader >= 0, c.held);
    // Far more than the pipe takes, then a profile that is saved at once.
    Go("for i = 1, 2000 do dfSetStatus(\"line \" .. i .. string.rep(\"y\", 60)) end\nCreateNewUser(\"Done\")\n");
    // Until the profile is saved, or the pipe is full and the game waits on it.
    for (auto end = std::chrono::steady_clock::now() + kLogTimeout; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      int waiting = 0;
      if (fs::exists(Data() / "prefs.dat")) break;
      if (reader >= 0 && ioctl(reader, FIONREAD, &waiting) == 0 && waiting >= 60000) break;
    }
    kill(child, SIGTERM);
    EXPECT_EQ(WaitForEnd(child), 0);
    if (reader >= 0) close(reader);
    EXPECT_EQ(Names(app, Data() / "prefs.dat"), std::vector<std::string>{"Done"});
  }
}

// Runs "user:go1.lua", "user:go2.lua" ... each once, in turn, as each appears; the profile "Tess" is made first.
const std::string kStepsLoop =
    MainLoop(std::string(kMakeTess) +
             "  dfSetStatus(\"ready\")\n  local n = 1\n"
             "  while true do\n"
             "    if pcall(ReadFile, \"user:go\" .. n .. \".lua\") then n = n + 1 else Pause(20) end\n"
             "  end\n");

// The program run as another user ('nobody'), whose data folder is made read-only (mode 555) in play as the gate's
// award is earned: the score file cannot be written. A folder's mode does not stop the superuser, who runs the test
// and hands the program its steps in that folder.
class HeldAwardTest : public UnsavedStoreTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the test runs the program as another user and writes into its folder";
    m_nobody = getpwnam("nobody");
    if (!m_nobody) GTEST_SKIP() << "no user 'nobody' to run the program as";
    ASSERT_TRUE(IsBuilt());
    // The program, run as another user, must reach its installation.
    fs::permissions(m_folder.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  }

  fs::path Scores() const { return Data() / "hiscore.dat"; }
  fs::path Errors() const { return m_folder.Root() / "scores.err"; }
  static std::string LostLine(const fs::path& file) {
    return file.string() + ": could not be written; the scores and awards this run changed are lost";
  }

  // Step `n` whole, written beside and renamed into place.
  void Step(int n, const std::string& lua) {
    const fs::path file = Data() / ("go" + std::to_string(n) + ".lua");
    testsupport::WriteFileBytes(file.string() + ".part", lua);
    fs::rename(file.string() + ".part", file);
  }

  // A fresh installation and data folder, the program started in them, the award earned while the folder is
  // read-only, the folder writable again when asked; the program's process, still running.
  pid_t EarnWhileReadOnly(const fs::path& app, bool writableAgain, int outputDescriptor = -1) {
    fs::remove_all(Home());
    fs::create_directories(Data());
    Install(app, kStepsLoop);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Home()))
      EXPECT_EQ(lchown(entry.path().c_str(), m_nobody->pw_uid, m_nobody->pw_uid), 0) << entry.path();
    EXPECT_EQ(chown(Home().c_str(), m_nobody->pw_uid, m_nobody->pw_uid), 0);
    const pid_t child = shippedprogram::Start(app, Home(),
                                              {.arguments = {},
                                               .work = m_folder.Root(),
                                               .errorFile = Errors(),
                                               .outputDescriptor = outputDescriptor,
                                               .runAs = m_nobody->pw_uid});
    if (child <= 0) return -1;
    m_children.push_back(child);
    if (!WaitForText(LogFile(Home()), "MET_RELAY(ready)", child, kLogTimeout)) return -1;
    if (chmod(Data().c_str(), 0555) != 0) return -1;
    Step(1, "game:EarnAward('award_gate')\ndfSetStatus('earned')\n");
    if (!WaitForText(LogFile(Home()), "MET_RELAY(earned)", child, kLogTimeout)) return -1;
    EXPECT_FALSE(fs::exists(Scores()));
    if (writableAgain && chmod(Data().c_str(), 0755) != 0) return -1;
    return child;
  }

  // The score file's document.
  std::string Document(const fs::path& app) const {
    return entrytest::ScoreDocument(entrytest::InstalledEncryptionKey(app).c_str(),
                                    testsupport::ReadFileBytes(Scores()));
  }

  const passwd* m_nobody = nullptr;
};

// What the score client holds is written at the next chance: the next save of the game once the folder is writable
// again, the end of the run at the latest, and the next start finds the award and its score row. Where it never can
// be, the end says so on standard error, naming the file, and the status is 3.
TEST_F(HeldAwardTest, AnAwardEarnedWhileTheScoreFileCannotBeWrittenIsWrittenLaterOrSaidLost) {
  const struct {
    const char* name;
    bool writableAgain;  // before the end
    bool save;           // a save of the game once it is
    int status;
  } cases[] = {
      {"writable again, then a save", true, true, 0},
      {"writable again, no save before the end", true, false, 0},
      {"never writable again", false, false, 3},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = m_folder.Root() / std::to_string(++run);
    const pid_t child = EarnWhileReadOnly(app, c.writableAgain);
    ASSERT_GT(child, 0) << testsupport::ReadFileBytes(LogFile(Home())) << testsupport::ReadFileBytes(Errors());
    if (c.save) {
      Step(2, "game:SaveGame()\ndfSetStatus('saved')\n");
      ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(saved)", child, kLogTimeout))
          << testsupport::ReadFileBytes(LogFile(Home()));
      EXPECT_TRUE(fs::exists(Scores())) << "the save wrote the score file too";
    }
    Step(c.save ? 3 : 2, kQuit);
    const int status = WaitForEnd(child);
    ASSERT_EQ(chmod(Data().c_str(), 0755), 0);
    const std::string said = testsupport::ReadFileBytes(Errors());
    EXPECT_EQ(status, c.status) << said << testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_EQ(said.find("prefs.dat"), std::string::npos) << said;
    EXPECT_EQ(said.find(LostLine(Scores())) != std::string::npos, c.status != 0) << said;

    // The next start, as the player who earned it: the award is held and the score table has its row.
    testsupport::WriteFileBytes(
        app / "assets" / "scripts" / "mainloop.lua",
        MainLoop("  dfSetStatus('medals ' .. NumEarnedMedals() .. ' [' .. GetMedalName(0) .. ']')\n" +
                 std::string(kQuit)));
    const pid_t next = shippedprogram::Start(
        app, Home(), {.arguments = {}, .work = m_folder.Root(), .errorFile = Errors(), .runAs = m_nobody->pw_uid});
    ASSERT_GT(next, 0);
    m_children.push_back(next);
    EXPECT_EQ(WaitForEnd(next), 0) << testsupport::ReadFileBytes(Errors());
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(log.find(c.status == 0 ? "MET_RELAY(medals 1 [award_gate])" : "MET_RELAY(medals 0 [])"),
              std::string::npos)
        << log;
    EXPECT_EQ(entrytest::RowAttribute(Document(app), "name=\"Tess\"", "score"), c.status == 0 ? "10" : "");
  }
}

// The same award held unwritten when the program is ended from outside its main loop (stuck in a print to a standard
// output nobody reads as the signal comes): the forced end writes it where the folder takes files again, and
// otherwise says on standard error that it is lost, naming the file, with status 3.
TEST_F(HeldAwardTest, AnAwardHeldUnwrittenAtAForcedEndIsWrittenOrSaidLost) {
  const struct {
    const char* name;
    bool writableAgain;
    int status;
  } cases[] = {
      {"writable again", true, 0},
      {"never writable again", false, 3},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = m_folder.Root() / std::to_string(++run);
    FullPipe output;
    ASSERT_TRUE(output.IsFull());
    const pid_t child = EarnWhileReadOnly(app, c.writableAgain, output.Writing());
    ASSERT_GT(child, 0) << testsupport::ReadFileBytes(LogFile(Home())) << testsupport::ReadFileBytes(Errors());
    Step(2, "print(string.rep('x', 1000000))\n");
    ASSERT_TRUE(WaitsInWrite(child, 1, kLogTimeout)) << testsupport::ReadFileBytes(LogFile(Home()));
    kill(child, SIGTERM);
    const int status = WaitForEnd(child);
    ASSERT_EQ(chmod(Data().c_str(), 0755), 0);
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    const std::string said = testsupport::ReadFileBytes(Errors());
    EXPECT_NE(log.find("did not take signal 15"), std::string::npos) << log;
    EXPECT_EQ(status, c.status) << said << log;
    EXPECT_EQ(said.find(LostLine(Scores())) != std::string::npos, c.status != 0) << said;
    const std::string document = Document(app);
    EXPECT_EQ(entrytest::RowAttribute(document, "name=\"Tess\"", "score"), c.status == 0 ? "10" : "") << document;
    EXPECT_EQ(document.find("medalname=\"award_gate\"") != std::string::npos, c.status == 0) << document;
  }
}

}  // namespace unsavedstoretest
