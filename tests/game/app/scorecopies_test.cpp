// Three "--multiple" copies of the shipped program on one data folder, each handed its players'
// steps in turn (profiles made, chosen and deleted, awards earned): what one copy deletes stays
// deleted though another copy that read it writes the score file later, and a new profile of the
// deleted one's name starts with nothing of it. Each run is a private copy of the installation,
// headless on SDL's dummy drivers.
#include "core/prefs.h"
#include "core/settings.h"
#include "core/vfs.h"
#include "platform/filelock.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/shippedprogram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace scorecopiestest {

namespace fs = std::filesystem;
using namespace shippedprogram;

// Says it is ready, then runs "user:<me>-go1.lua", "user:<me>-go2.lua" ... each once, in turn, as
// each appears; "me" names the copy.
const std::string kCopyStepsLoop = MainLoop(
    "  local me = GetConfig(\"me\")\n  dfSetStatus(\"ready \" .. me)\n  local n = 1\n"
    "  while true do\n"
    "    if pcall(ReadFile, \"user:\" .. me .. \"-go\" .. n .. \".lua\") then n = n + 1 else Pause(20) end\n"
    "  end\n");

class ScoreCopiesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [copy, child] : m_children) EndWithin(child, std::chrono::seconds(0));
    SetUserFolder("");
    ClearFileMap();
    Settings::Clear();
  }

  fs::path Home() const { return m_folder.Root() / "home"; }
  fs::path Data() const { return DataFolder(Home()); }

  // Copy `copy` started and ready for its steps.
  void Start(int copy) {
    const std::string me = std::to_string(copy);
    const pid_t child = shippedprogram::Start(m_app, Home(),
                                              {.arguments = {"--multiple", "options=me=" + me},
                                               .work = m_folder.Root(),
                                               .errorFile = m_folder.Root() / (me + ".err")});
    ASSERT_GT(child, 0);
    m_children[copy] = child;
    m_steps[copy] = 0;
    // Each start begins the shared log afresh.
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(ready " + me + ")", child, kLogTimeout))
        << testsupport::ReadFileBytes(LogFile(Home()));
  }

  // Hands the copy its next step whole and waits until it has run it.
  void Step(int copy, const std::string& lua) {
    const int n = ++m_steps[copy];
    const std::string done = "done " + std::to_string(copy) + "." + std::to_string(n);
    const fs::path file = Data() / (std::to_string(copy) + "-go" + std::to_string(n) + ".lua");
    testsupport::WriteFileBytes(file.string() + ".part", lua + "\ndfSetStatus(\"" + done + "\")\n");
    fs::rename(file.string() + ".part", file);
    ASSERT_TRUE(WaitForText(LogFile(Home()), "MET_RELAY(" + done + ")", m_children[copy], kLogTimeout))
        << lua << "\n"
        << testsupport::ReadFileBytes(LogFile(Home()));
  }

  // The profile names in the order the store holds them.
  std::vector<std::string> Profiles() const {
    ReadAsInstalledIn(m_app);
    TPrefs prefs(false);
    prefs.LoadBytes(testsupport::ReadFileBytes(Data() / "prefs.dat"), false);
    std::vector<std::string> names;
    for (int user = 0; user < prefs.GetUserCount(); ++user) names.push_back(prefs.GetString("name", "", user).c_str());
    return names;
  }

  // The score file's document.
  std::string Document() const {
    return entrytest::ScoreDocument(entrytest::InstalledEncryptionKey(m_app).c_str(),
                                    testsupport::ReadFileBytes(Data() / "hiscore.dat"));
  }

  // The awards the score file holds for a player, in one line.
  std::string AwardsIn(const std::string& document, const std::string& player) const {
    // The writer puts each attribute on a line of its own.
    const std::string list = entrytest::TextBetween(document, "user=\"" + player + "\">", "</medals>");
    std::string awards;
    for (size_t at = list.find("medalname=\""); at != std::string::npos; at = list.find("medalname=\"", at + 1))
      awards += (awards.empty() ? "" : " ") + entrytest::TextBetween(list.substr(at), "medalname=\"", "\"");
    return awards;
  }

  void EndAll() {
    for (const auto& [copy, child] : m_children) kill(child, SIGTERM);
    for (const auto& [copy, child] : m_children) EXPECT_EQ(EndWithin(child, std::chrono::seconds(60)), 0) << copy;
    m_children.clear();
  }

  testsupport::TempFolder m_folder{"mg_scorecopies_"};
  fs::path m_app;
  std::map<int, pid_t> m_children;
  std::map<int, int> m_steps;
};

// A profile made and chosen; its index kept under the given Lua name.
std::string MakeProfile(const std::string& name, const std::string& as) {
  return "CreateNewUser(\"" + name + "\")\n" + as + " = GetNumUsers() - 1\nSetCurrentUser(" + as + ")\n";
}
std::string Earn(const std::string& award) { return "game:EarnAward(\"" + award + "\")\n"; }

TEST_F(ScoreCopiesTest, APlayerDeletedInOneCopyKeepsNoAwardsAndANewOneOfItsNameHasNone) {
  ASSERT_TRUE(IsBuilt());
  const struct {
    const char* name;
    bool awardsInTheThird;  // the third copy runs from the start and earns for a player of its own
  } cases[] = {
      {"the copy that read the player writes once, the third starts at the end", false},
      {"two copies that read the player write, then the new player's copy", true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Home());
    fs::create_directories(Data());
    m_app = Install(m_folder.Root() / ("app" + std::to_string(++run)), kCopyStepsLoop);

    ASSERT_NO_FATAL_FAILURE(Start(1));
    ASSERT_NO_FATAL_FAILURE(Step(1, MakeProfile("Pia", "pia") + Earn("award_gate")));
    ASSERT_NO_FATAL_FAILURE(Start(2));
    if (c.awardsInTheThird) {
      ASSERT_NO_FATAL_FAILURE(Start(3));
    }
    ASSERT_NO_FATAL_FAILURE(Step(1, "DeleteUser(pia)\n"));
    ASSERT_NO_FATAL_FAILURE(Step(2, MakeProfile("Quinn", "quinn") + Earn("award_letter")));
    if (c.awardsInTheThird) {
      ASSERT_NO_FATAL_FAILURE(Step(3, MakeProfile("Rae", "rae") + Earn("award_gate")));
    }
    ASSERT_NO_FATAL_FAILURE(Step(1, MakeProfile("Pia", "pia")));
    if (c.awardsInTheThird) {
      ASSERT_NO_FATAL_FAILURE(Step(2, Earn("award_gate")));
      ASSERT_NO_FATAL_FAILURE(Step(3, Earn("award_letter")));
    }
    const std::string document = Document();
    EXPECT_EQ(AwardsIn(document, "Pia"), "") << document;
    EXPECT_EQ(entrytest::RowAttribute(document, "name=\"Pia\"", "score"), "") << document;
    EXPECT_EQ(AwardsIn(document, "Quinn"), c.awardsInTheThird ? "award_letter award_gate" : "award_letter") << document;
    EXPECT_EQ(AwardsIn(document, "Rae"), c.awardsInTheThird ? "award_gate award_letter" : "") << document;

    // A copy started now, as the new Pia: no awards.
    const std::vector<std::string> profiles = Profiles();
    const auto pia = std::find(profiles.begin(), profiles.end(), "Pia");
    ASSERT_NE(pia, profiles.end());
    const int next = c.awardsInTheThird ? 4 : 3;
    ASSERT_NO_FATAL_FAILURE(Start(next));
    ASSERT_NO_FATAL_FAILURE(Step(next, "SetCurrentUser(" + std::to_string(pia - profiles.begin()) +
                                           ")\ndfSetStatus(\"Pia holds \" .. NumEarnedMedals() .. \" [\" .. "
                                           "GetMedalName(0) .. \"]\")\n"));
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(log.find("MET_RELAY(Pia holds 0 [])"), std::string::npos) << log;
    EndAll();
  }
}

// Another process holds the score file's lock through a run's end, by quitting or by a termination
// signal: the award the run earned, and its row, are kept beside the file, and the run says so and
// ends well, within the signal's time. The next start takes them back into the file, and its menu
// says they were kept and are back.
TEST_F(ScoreCopiesTest, AnAwardEarnedUnderAHeldScoreLockIsBackAtTheNextStartAndTheMenuSaysSo) {
  ASSERT_TRUE(IsBuilt());
  const std::string told =
      "Scores and awards that an earlier run could not write to hiscore.dat were kept beside it, and are back in it "
      "now.";
  int run = 0;
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "a termination signal" : "quit");
    fs::remove_all(Home());
    fs::create_directories(Data());
    m_app = Install(m_folder.Root() / ("held" + std::to_string(++run)), kCopyStepsLoop);
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire((Data() / "hiscore.dat.lock").string(), 0, error)) << error;

    ASSERT_NO_FATAL_FAILURE(Start(1));
    ASSERT_NO_FATAL_FAILURE(Step(1, MakeProfile("Pia", "pia") + Earn("award_gate")));
    const std::string before = testsupport::ReadFileBytes(Data() / "hiscore.dat");
    if (signal) {
      kill(m_children[1], SIGTERM);
    } else {
      ASSERT_NO_FATAL_FAILURE(Step(1, kQuit));
    }
    EXPECT_EQ(EndWithin(m_children[1], std::chrono::seconds(60)), 0);
    m_children.erase(1);
    const std::string said = testsupport::ReadFileBytes(m_folder.Root() / "1.err");
    EXPECT_NE(said.find((Data() / "hiscore.dat").string() +
                        ": could not be written; the scores and awards this run changed are kept as " +
                        (Data() / "hiscore.dat").string() + ".unsaved-"),
              std::string::npos)
        << said;
    // The end's wait for the lock left the rest of the end its share of the signal's time: its own
    // end kept the award, before any end forced from outside (which a loaded machine may still
    // bring on later in the shutdown).
    const std::string log = testsupport::ReadFileBytes(LogFile(Home()));
    const size_t keptAt = log.find("ERROR: TZqHiscores: what this run could not write to user:hiscore.dat");
    EXPECT_NE(keptAt, std::string::npos) << log;
    EXPECT_LT(keptAt, log.find("did not end")) << log;
    EXPECT_EQ(testsupport::ReadFileBytes(Data() / "hiscore.dat"), before);
    holder.Release();

    ASSERT_NO_FATAL_FAILURE(Start(2));
    ASSERT_NO_FATAL_FAILURE(
        Step(2,
             "SetCurrentUser(0)\nPushModal('scripts/mainmenu.lua')\nReadFile('scripts/mainmenu.lua')\n"
             "dfSetStatus('notice [' .. GetLabel('notice') .. '] Pia holds ' .. NumEarnedMedals() .. ' [' .. "
             "GetMedalName(0) .. ']')\n"));
    const std::string next = testsupport::ReadFileBytes(LogFile(Home()));
    EXPECT_NE(next.find("MET_RELAY(notice [" + told + "] Pia holds 1 [award_gate])"), std::string::npos) << next;
    const std::string document = Document();
    EXPECT_EQ(AwardsIn(document, "Pia"), "award_gate") << document;
    EXPECT_NE(entrytest::RowAttribute(document, "name=\"Pia\"", "score"), "") << document;
    for (const fs::directory_entry& entry : fs::directory_iterator(Data()))
      EXPECT_EQ(entry.path().filename().string().find("hiscore.dat.unsaved-"), std::string::npos) << entry.path();
    EndAll();
  }
}

}  // namespace scorecopiestest
