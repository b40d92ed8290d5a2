#include "core/platform.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "game/app/engineconfig.h"
#include "game/app/gamemain.h"
#include "game/state/gamestate.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "platform/keys.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/gamefixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"
#include "windows/dialog.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace entrythreadstest {

namespace fs = std::filesystem;
using platform::MessageType;
using platform::ScriptedHost;

// Script text run in the main window script; the first error is kept.
std::string g_failure;

bool RunInMainScript(const char* code) {
  TPlatform* app = TPlatform::Get();
  TWindowManager* manager = app ? app->GetWindowManager() : nullptr;
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  if (!script) {
    g_failure = "no main window script";
    return true;
  }
  lua_State* L = script->GetState();
  if (lua_dostring(L, code) != 0 && g_failure.empty())
    g_failure = std::string(code) + ": " + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
  lua_settop(L, 0);
  return true;
}

bool GameReady() { return TSettings::Get() && !GetSceneList().empty(); }

class EntryEndToEnd : public ::testing::Test, protected GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    std::filesystem::copy(std::filesystem::path(MG_TEST_DATA_DIR) / "entry", root / "app" / "assets",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    g_failure.clear();
    tGamestate::Get().Reset();
    tGamestate::Get().SetScene("", false);
  }
  void TearDown() override {
    tGamestate::Get().Reset();
    GameFixture::TearDown();
  }
  // Each step waits for the game to stand, runs its script and lets the next one follow.
  void Script(const std::vector<const char*>& steps) {
    for (const char* code : steps) {
      host.PushWhen([code] { return GameReady() && RunInMainScript(code); }, ScriptedHost::Make(MessageType::Paint));
    }
    host.PushWhen([] { return true; }, ScriptedHost::Make(MessageType::Close));
  }
  // One run of the program, configured as a fresh process is.
  int Run(const char* commandLine = "--multiple") {
    ConfigureEngine();
    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(nullptr, nullptr, commandLine, 1, GameMain, 0, exitCode));
    return exitCode;
  }
};

TEST_F(EntryEndToEnd, ANewGameIsSavedAndContinuedOnTheNextRun) {
  Script({
      "CreateNewUser('Ada') SetCurrentUser(0)",
      "assert(SetStartMode(STARTMODE.NEW), 'new game')",
      "assert(game:GetCurrentScene() == 'meadow', 'first scene')",
      "EnterPause() assert(IsPaused(), 'paused')",
      "ExitPause() assert(not IsPaused(), 'resumed')",
      "assert(kSceneCount == 2, 'scene count')",
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_EQ(host.WaitingCount(), 0u);
  std::string first = Log();
  // Start-up and shutdown in their order.
  size_t session = first.find("MET_BeginSession()");
  size_t lists = first.find("TPlatform::SetConfig(zqgamemedalname1, entry_first_steps)");
  size_t quitting = first.find("QUITTING THE APP!");
  size_t ended = first.find("MET_EndSession()");
  EXPECT_LT(session, lists);
  EXPECT_LT(lists, quitting);
  EXPECT_LT(quitting, ended);
  EXPECT_NE(ended, std::string::npos);
  for (const char* line : {"PAUSE:::::::::::::::::: ENTERED", "PAUSE:::::::::::::::::: EXITED", "QUITTING THE APP!",
                           "tGamestate::SaveGame(S0, U0)"})
    EXPECT_NE(first.find(line), std::string::npos) << line;
  EXPECT_EQ(first.find("GLOBAL LUA ERROR"), std::string::npos) << first;
  EXPECT_EQ(first.find("ASSERT:"), std::string::npos) << first;

  // The next run is a new process: nothing of the game is left in memory.
  tGamestate::Get().Reset();
  tGamestate::Get().SetScene("", false);
  ClearSceneLists();
  Script({
      "assert(GetNumUsers() == 1, 'one user')",
      "assert(IsSavedGamePresent(), 'saved game')",
      "assert(SetStartMode(STARTMODE.RESUME), 'resume')",
      "assert(game:GetCurrentScene() == 'meadow', 'resumed scene')",
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_EQ(host.WaitingCount(), 0u);
  std::string both = Log();
  EXPECT_EQ(both.find("GLOBAL LUA ERROR"), std::string::npos);
  EXPECT_EQ(both.find("ASSERT:"), std::string::npos);
}

TEST_F(EntryEndToEnd, ProfileAdaIsCurrentOnTheNextRun) {
  Script({"CreateNewUser('Bo') CreateNewUser('Ada') SetCurrentUser(1)"});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  static std::string name;
  name.clear();
  host.PushWhen(
      [] {
        if (!GameReady()) return false;
        TSettings* settings = TSettings::Get();
        name = settings->GetUserName(settings->GetCurrentUser()).c_str();
        return true;
      },
      ScriptedHost::Make(MessageType::Close));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(name, "Ada");
}

TEST_F(EntryEndToEnd, TheFullScreenChoiceIsStoredAndAppliedOnTheNextStart) {
  testsupport::ScopedSetting privacy("privacyurl", "https://example.org/privacy");
  Script({
      "CreateNewUser('Ada') SetCurrentUser(0)",
      "assert(not IsGameRunning(), 'no game screen')",
      "assert(AOLBuild(), 'aol switch')",
      "assert(IsVoiceEnabled(), 'voice on')",
      "LaunchPrivacyPolicy()",
      "assert(ToggleFullScreen(), 'toggle')",
  });
  EXPECT_EQ(Run("--multiple -aol"), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_EQ(host.openedUrls, (std::vector<std::string>{"https://example.org/privacy"}));

  host.fullScreen = false;
  static bool startedFull = false;
  startedFull = false;
  host.PushWhen(
      [this] {
        if (!GameReady()) return false;
        startedFull = host.fullScreen;
        return RunInMainScript("assert(not AOLBuild(), 'no aol switch')");
      },
      ScriptedHost::Make(MessageType::Close));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_TRUE(startedFull);
}

TEST_F(EntryEndToEnd, HudFlagsReachTheRootWindowAndErrorsOpenTheOkDialog) {
  static std::vector<std::string> seen;
  seen.clear();
  host.PushWhen(
      [] {
        if (!GameReady()) return false;
        TWindowManager* manager = TWindowManager::Get();
        TWindow* root = manager->GetRootWindow();
        auto* intercept = new TWindow();
        intercept->SetName("INTERCEPTSPEC");
        auto* background = new TWindow();
        background->SetName("HUDBG");
        root->AddChild(intercept, false);
        root->AddChild(background, false);
        RunInMainScript("SetHUDEnable(false)");
        seen.push_back(std::string("hud ") + (intercept->IsVisible() ? "shown" : "hidden") +
                       (background->IsVisible() ? " shown" : " hidden"));
        RunInMainScript("GlobalLuaError('on_click', 'boom')");
        auto* dialog = dynamic_cast<TDialog*>(manager->GetTopModal());
        seen.push_back(dialog ? std::string(dialog->GetScript().c_str()) + "|" + dialog->GetBody().c_str() + "|" +
                                    dialog->GetTitle().c_str()
                              : "no dialog");
        RunInMainScript("QuitToMainMenu()");
        seen.push_back(manager->GetTopModal() == root ? "root on top" : "page on top");
        return true;
      },
      ScriptedHost::Make(MessageType::Paint));
  host.PushWhen([] { return true; }, ScriptedHost::Make(MessageType::Close));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"hud hidden hidden", "scripts/ok.lua|#boom|#on_click", "root on top"}));
  EXPECT_NE(Log().find("GLOBAL LUA ERROR:on_click:boom"), std::string::npos);
}

// A front-end page whose script does not load gets the error dialog a room's script error
// gets; measured before: an empty page and no dialog, with the error only in the log.
TEST_F(EntryEndToEnd, AFrontEndScriptThatFailsToLoadOpensTheErrorDialog) {
  {
    std::ofstream menu(root / "app" / "assets" / "scripts" / "mainmenu.lua", std::ios::app);
    menu << "\nthis is not a statement (\n";
  }
  static std::string seen;
  seen.clear();
  host.PushWhen(
      [] {
        if (!GameReady()) return false;
        TWindowManager* manager = TWindowManager::Get();
        auto* dialog = dynamic_cast<TDialog*>(manager->GetTopModal());
        seen = dialog ? std::string(dialog->GetScript().c_str()) + "|" + dialog->GetTitle().c_str() + "|" +
                            std::to_string(manager->GetModalStack().size())
                      : "no dialog";
        return true;
      },
      ScriptedHost::Make(MessageType::Paint));
  host.PushWhen([] { return true; }, ScriptedHost::Make(MessageType::Close));
  EXPECT_EQ(Run(), 0);
  // The dialog stands alone over the root: the empty page it replaced is gone.
  EXPECT_EQ(seen, "scripts/ok.lua|#script load|2");
  const std::string log = Log();
  EXPECT_NE(log.find("GLOBAL LUA ERROR:script load:"), std::string::npos) << log;
  EXPECT_NE(log.find("mainmenu.lua"), std::string::npos) << log;
}

// A front-end page that takes memory without end stops at the script memory ceiling with the error
// dialog, whether what it took goes with the page or stays in a global; measured before: the
// process grew by gigabytes.
TEST_F(EntryEndToEnd, AFrontEndScriptPastTheMemoryCeilingOpensTheErrorDialog) {
  const struct {
    const char* what;
    const char* hog;
  } cases[] = {
      {"a local table", "local t = {} n = 0 while true do n = n + 1 t[n] = string.rep('x', 100000) .. n end"},
      {"a global table", "hoard = {} n = 0 while true do n = n + 1 hoard[n] = string.rep('x', 100000) .. n end"},
  };
  const std::string menuFile = (root / "app" / "assets" / "scripts" / "mainmenu.lua").string();
  std::string menu;
  {
    std::ifstream in(menuFile);
    menu.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(menuFile) << c.hog << "\n" << menu;
    static std::string seen;
    seen.clear();
    host.PushWhen(
        [] {
          if (!GameReady()) return false;
          TWindowManager* manager = TWindowManager::Get();
          auto* dialog = dynamic_cast<TDialog*>(manager->GetTopModal());
          seen = dialog ? std::string(dialog->GetScript().c_str()) + "|" + dialog->GetBody().c_str() + "|" +
                              dialog->GetTitle().c_str()
                        : "no dialog";
          // The strings the page made before it stopped: the ceiling of the setting, not the default.
          lua_State* L = manager->GetWindowScript()->GetState();
          lua_pushstring(L, "n");
          lua_gettable(L, LUA_GLOBALSINDEX);
          seen += lua_tonumber(L, -1) > 10 && lua_tonumber(L, -1) <= 40 ? " after 11 to 40 strings" : " after more";
          lua_pop(L, 1);
          return true;
        },
        ScriptedHost::Make(MessageType::Paint));
    host.PushWhen([] { return true; }, ScriptedHost::Make(MessageType::Close));
    const size_t ceiling = lua_getmemceiling();
    EXPECT_EQ(Run("--multiple options=scriptmemorymax=4000000"), 0);
    EXPECT_EQ(seen, "scripts/ok.lua|#not enough memory|#script load after 11 to 40 strings");
    EXPECT_NE(Log().find("GLOBAL LUA ERROR:script load:not enough memory"), std::string::npos) << Log();
    // The run's ceiling went with it.
    EXPECT_EQ(lua_getmemceiling(), ceiling);
  }
}

// A main loop stopped by its budget or by the memory ceiling is a script error, never a broken installation:
// the player sees the error dialog, and closing it (Return) ends the run with a status of its own, one line
// saying why and the profile stored. A main loop that dies of an ordinary error once it has run a while
// ends the run the same way. Measured before: "broken installation ... install the game again" when the
// stop came at the start, and a window where nothing ran any more when it (or the error) came later.
TEST_F(EntryEndToEnd, AMainLoopStoppedByItsLimitsOrAnErrorEndsTheRunOnceTheErrorIsClosed) {
  const std::string budget = kScriptBudgetMessage;
  const std::string hog = "local t, n = {}, 0 while true do n = n + 1 t[n] = string.rep('x', 100000) .. n end";
  const struct {
    const char* what;
    std::string mainLoop;
    const char* options;
    std::string why;
  } cases[] = {
      {"loops at its start", "return function() CreateNewUser('Tess') SetCurrentUser(0) while true do end end", "",
       budget},
      {"loops once it has waited",
       "return function() CreateNewUser('Tess') SetCurrentUser(0) WaitForMessage(10) while true do end end", "",
       budget},
      {"its file loops at its top", "CreateNewUser('Tess') SetCurrentUser(0) while true do end", "", budget},
      {"takes memory without end at its start",
       "return function() CreateNewUser('Tess') SetCurrentUser(0) " + hog + " end", " options=scriptmemorymax=4000000",
       "not enough memory"},
      // Ordinary script errors once it has waited: the loop is as dead as one a limit stopped.
      {"raises an error once it has waited",
       "return function() CreateNewUser('Tess') SetCurrentUser(0) WaitForMessage(10) error('x') end", "",
       "scripts/mainloop.lua:1: x"},
      {"calls a nil value once it has waited",
       "return function() CreateNewUser('Tess') SetCurrentUser(0) WaitForMessage(10) local f f() end", "",
       "scripts/mainloop.lua:1: attempt to call local `f' (a nil value)"},
  };
  // Enough for every run of the demo's start, and quickly spent by a loop.
  SetScriptBudgetLimits(2000000, kScriptTimeLimitMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFileBytes(root / "app" / "assets" / kMainLoopScript, c.mainLoop);
    fs::remove(root / "data" / "Tallowick" / "quillmarsh" / "prefs.dat");
    static std::string seen;
    static int idle, passes;
    seen = "no dialog";
    idle = 0;
    passes = 0;
    host.PushWhen(
        [] {
          if (!GameReady()) return false;
          auto* dialog = dynamic_cast<TDialog*>(TWindowManager::Get()->GetTopModal());
          // A run that shows no dialog at all is given up on and closed from outside too.
          if (!dialog) return passes > 2000;
          seen = std::string(dialog->GetBody().c_str()) + "|" + dialog->GetTitle().c_str();
          return true;
        },
        ScriptedHost::Key(MessageType::KeyDown, platform::keys::Return));
    host.PushWhen([] { return true; }, ScriptedHost::Key(MessageType::KeyUp, platform::keys::Return));
    // Only a run that stays after the dialog closed gets this far.
    host.SetIdleHook([this] {
      ++passes;
      if (host.WaitingCount() == 0 && ++idle == 200) host.Push(ScriptedHost::Make(MessageType::WindowGone));
    });
    EXPECT_EQ(Run(("--multiple" + std::string(c.options)).c_str()), kMainLoopStoppedExitCode);
    EXPECT_EQ(seen, "#" + c.why + "|#script execute");
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: the game's main loop was stopped (" + c.why + ")"), std::string::npos) << log;
    EXPECT_EQ(log.find("broken installation"), std::string::npos) << log;
    // The stored profile, read as the next start reads it.
    const std::string key = entrytest::InstalledEncryptionKey(root / "app");
    ASSERT_FALSE(key.empty());
    TPlatform::SetConfig(kEncryptionKeySetting, key.c_str());
    TPlatform::SetConfig(kInstallKeySetting, ((root / "app").string() + "/").c_str());
    TPrefs prefs(false);
    prefs.LoadBytes(testsupport::ReadFileBytes(root / "data" / "Tallowick" / "quillmarsh" / "prefs.dat"), false);
    EXPECT_EQ(prefs.GetUserCount(), 1);
  }
  host.SetIdleHook(nullptr);
  SetScriptBudgetLimits(int64_t(kScriptBudgetStep) * kScriptBudgetSteps, kScriptTimeLimitMs);
}

}  // namespace entrythreadstest

namespace entrythreadstest {

TEST_F(EntryEndToEnd, TheGamesWindowTypesAndPagesAreThere) {
  static std::vector<std::string> seen;
  seen.clear();
  host.PushWhen(
      [] {
        if (!GameReady()) return false;
        TWindowManager* manager = TWindowManager::Get();
        RunInMainScript("_id = PushModal('gamepage')");
        TWindow* page = manager->GetTopModal();
        seen.push_back(page ? std::string(page->GetClassName()) + " " + page->GetName().c_str() : "no page");
        // Layout names of the game's own types and of the one added by hand.
        RunInMainScript(
            "MakeDialog{ Text{ name = 't', w = 100, h = 20, label = '#x' }, "
            "TSlider{ name = 's', w = 100, h = 8 } }");
        for (const char* name : {"t", "s"}) {
          TWindow* window = page ? page->FindChildWindow(name, -1) : nullptr;
          seen.push_back(window ? window->GetClassName() : "missing");
        }
        RunInMainScript("QuitToMainMenu()");
        return true;
      },
      ScriptedHost::Make(MessageType::Paint));
  host.PushWhen([] { return true; }, ScriptedHost::Make(MessageType::Close));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_failure, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"dfModalWindow gamepage", "OutlineText", "TSlider"}));
}

}  // namespace entrythreadstest
