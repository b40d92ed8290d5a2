#include "core/clock.h"
#include "core/eventpump.h"
#include "core/log.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "game/app/gamemain.h"
#include "game/scenes/imagecache.h"
#include "game/app/scenelist.h"
#include "game/state/gamestate.h"
#include "game/app/profiles.h"
#include "online/hiscores.h"
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/entryscores.h"
#include "tests/render/renderfixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "tests/support/scopedplatform.h"
#include "windows/modalwindow.h"
#include "windows/screen.h"
#include "windows/services.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace entrytest {

using testsupport::ScopedSetting;

// ---- the cached image loader

class ImageCacheTest : public rendertest::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    ClearImageCache();
  }
  void TearDown() override {
    ClearImageCache();
    m_files.clear();
    RenderFixture::TearDown();
  }
  void Publish(const std::string& name) {
    m_files.emplace_back(name,
                         testsupport::WritePng(testsupport::RgbaPng(4, 4, [](uint32_t, uint32_t) { return ~0u; })));
  }
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ImageCacheTest, EachNameIsRememberedWithTheKindThatAnswered) {
  Publish("masked.png");
  Publish("masked.mask.png");
  Publish("plain.png");
  struct Case {
    const char* name;
    int kind;
    bool found;
  } cases[] = {
      {"masked", kImageMasked, true},
      {"plain", kImagePlain, true},
      {"absent", kImageMissing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadCachedImage(c.name, "") != nullptr, c.found);
    EXPECT_EQ(GetCachedImageKind(c.name), c.kind);
    // Asked again, the same kind answers.
    EXPECT_EQ(LoadCachedImage(c.name, "") != nullptr, c.found);
  }
  auto masked = LoadCachedImage("masked", "");
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(masked->HasAlpha());
}

TEST_F(ImageCacheTest, AMissingImageIsNotLookedForAgain) {
  EXPECT_EQ(LoadCachedImage("late", ""), nullptr);
  // The file appears afterwards; the cache still answers "missing" without looking.
  Publish("late.png");
  EXPECT_EQ(LoadCachedImage("late", ""), nullptr);
  EXPECT_EQ(GetCachedImageKind("late"), kImageMissing);
  ClearImageCache();
  EXPECT_NE(LoadCachedImage("late", ""), nullptr);
}

TEST_F(ImageCacheTest, OptionsTravelWithTheNameAndTheKindIsKeptByName) {
  Publish("cursor/cursor.png");
  auto simple = LoadCachedImage("cursor/cursor?simple");
  ASSERT_NE(simple, nullptr);
  EXPECT_TRUE(simple->IsSimple());
  EXPECT_EQ(GetCachedImageKind("cursor/cursor"), kImagePlain);
  auto full = LoadCachedImage("cursor/cursor", "");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->IsSimple());
}

// ---- one pass of the loop

class RecordingLoop : public tGameLoop {
 public:
  std::vector<std::string> calls;
  bool restart = false;
  bool jump = false;
  bool scriptsPresent = true;

 protected:
  bool RunScriptFile(const str& name) override {
    calls.push_back(std::string("run ") + name.c_str());
    return scriptsPresent;
  }
  void QuitUnchecked() override { calls.push_back("quit"); }
  bool QueryRestart() override { return restart; }
  bool QueryJump() override { return jump; }
  void JumpToMenu() override { calls.push_back("jump"); }
  void StoreFullscreen() override { calls.push_back("fullscreen"); }
  void Deliver(const TInputEvent& event) override { calls.push_back("deliver " + std::to_string(event.type)); }
  void EmitProgress(uint32_t minutes) override { calls.push_back("progress " + std::to_string(minutes)); }
};

TInputEvent Event(int type, int parameter = 0) {
  TInputEvent event;
  event.type = type;
  event.parameter = parameter;
  return event;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock);
    loop.Start();
  }
  void TearDown() override { platform::SetClock(nullptr); }
  std::vector<std::string> Steps(std::initializer_list<TInputEvent> events) {
    loop.calls.clear();
    for (const TInputEvent& event : events) loop.Step(event);
    return loop.calls;
  }

  platform::VirtualClock clock{1000};
  RecordingLoop loop;
};

TEST_F(LoopTest, PointerMovesAreDroppedWhileInactiveAndEverythingElsePasses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Steps({Event(kEventMouseMove), Event(kEventActivate, 0), Event(kEventMouseMove), Event(kEventKeyDown),
                   Event(kEventTick), Event(kEventActivate, 1), Event(kEventMouseMove)}),
            (V{"deliver 8", "deliver 18", "deliver 11", "deliver 1", "deliver 18", "deliver 8"}));
  EXPECT_TRUE(loop.IsActive());
}

TEST_F(LoopTest, ACloseRunsTheQuitCheckThenReachesTheManager) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Steps({Event(kEventClose)}), (V{"run scripts/quitverify.lua", "deliver 3"}));
  // Without the quit check the close ends the game rather than being ignored.
  loop.scriptsPresent = false;
  EXPECT_EQ(Steps({Event(kEventClose)}), (V{"run scripts/quitverify.lua", "quit", "deliver 3"}));
  EXPECT_EQ(Steps({Event(kEventFullscreen)}), (V{"fullscreen", "deliver 19"}));
  loop.jump = true;
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"jump", "deliver 1"}));
}

TEST_F(LoopTest, TheProgressMetricComesEvery15MinutesThenEvery14) {
  using V = std::vector<std::string>;
  clock.Advance(900000);
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"deliver 1"}));
  clock.Advance(1);
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"deliver 1", "progress 15"}));
  // Long past due at 44:59.999 on the run clock; the interval starts again from there.
  clock.Advance(2700000 - 900001 - 1);
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"deliver 1", "progress 44"}));
  // From 45 minutes on, 14 minutes are enough.
  clock.Advance(840000);
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"deliver 1"}));
  clock.Advance(1);
  EXPECT_EQ(Steps({Event(kEventTick)}), (V{"deliver 1", "progress 59"}));
}

TEST(ProgressInterval, BothSidesOfEachBoundary) {
  const uint32_t minute = 60000;
  struct Case {
    uint32_t run;
    uint32_t interval;
    bool due;
  } cases[] = {
      {0, 899999, false},
      {0, 900000, false},
      {0, 900001, true},
      {45 * minute - 1, 840001, false},
      {45 * minute, 840000, false},
      {45 * minute, 840001, true},
      {45 * minute, 839999, false},
      {600 * minute, 840001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.run) + "/" + std::to_string(c.interval));
    EXPECT_EQ(IsProgressDue(c.run, c.interval), c.due);
  }
}

// ---- the quit handler

// The window library's services, in place before the platform makes its window manager.
struct WindowServicesInPlace {
  WindowServicesInPlace() { InstallWindowServices(); }
  ~WindowServicesInPlace() { RemoveWindowServices(); }
};

// The pages on the window manager, from the top, by name ("" for one without a name).
std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  for (TWindow* page = TWindowManager::Get()->GetTopModal(); page; page = page->GetParent())
    pages.push_back(page->GetName().c_str());
  return pages;
}

// The program's pages in a game: the pause page and a box without a name over the game's page,
// on the root screen.
const std::vector<std::string> kInGame = {"scripts/pause.lua", "", "scripts/game.lua", "_screen_"};
// Back at the menu: the root screen alone, where the main loop opens the menu again.
const std::vector<std::string> kAtTheMenu = {"_screen_"};

class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = lua_open();
    std::string script = "awardlist = {{'gold', 30}, {'silver', 12}, {'ribbon', 0}}";
    luaL_loadbuffer(L, script.data(), script.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
    // Each case is a game of its own.
    tGamestate::Get().Reset();
    settings = std::make_unique<TSettings>(nullptr, "");
    if (Seeded()) entrytest::SeedScoreTable(settings->GetHiscores(), "Qm7tZx2LpW9d", "story_mode");
    settings->CreateNewUser("Ada");
    settings->SetCurrentUser(0);
    TWindowManager* manager = TWindowManager::Get();
    ASSERT_NE(manager, nullptr);
    manager->SetRootWindow(new TScreen());
    for (const char* name : {"scripts/game.lua", "", "scripts/pause.lua"}) {
      auto* page = new TModalWindow();
      page->SetName(name);
      manager->PushModal(page);
    }
    ASSERT_EQ(Pages(), kInGame);
  }
  void TearDown() override {
    settings.reset();
    ClearSceneLists();
    tGamestate::Get().Reset();
  }
  virtual bool Seeded() const { return true; }
  int LocalScore() {
    int rank = 0, score = -1;
    char data[64];
    return settings->GetHiscores().GetPlayerScore(0, &rank, &score, data, 64) ? score : -1;
  }

  WindowServicesInPlace windows;
  // Before the scratch "user:" folder, which is set after the platform set its own.
  testsupport::ScopedPlatform platform;
  testsupport::ScratchUserFolder user{"mg_quit_"};
  ScopedSetting key{kEncryptionKeySetting, "Qm7tZx2LpW9d"};
  ScopedSetting modeName{"zqgamemodename1", "story_mode"};
  std::unique_ptr<TSettings> settings;
};

TEST_F(QuitTest, QuitRecordsTheAwardPointsAndGoesToTheMenuAnythingElseDoesNothing) {
  tAwardsManager::EarnAward("gold", settings->GetHiscores());
  tAwardsManager::EarnAward("silver", settings->GetHiscores());
  struct Case {
    const char* message;
    const std::vector<std::string>& pages;
  } cases[] = {{"Quit", kInGame}, {"quit ", kInGame}, {"", kInGame}, {"quit", kAtTheMenu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HandleQuitMessage(c.message);
    EXPECT_EQ(Pages(), c.pages);
  }
  EXPECT_EQ(LocalScore(), 42);
}

// The row the quit records is the player's score: an award held from an earlier game counts though
// this game earned nothing. The score table has no row for it yet.
TEST_F(QuitTest, QuitRecordsThePointsOfTheAwardsHeldFromEarlierGames) {
  settings->GetHiscores().AddMedal("gold", kAwardMedalType, kMedalGameData);
  ASSERT_EQ(LocalScore(), -1);
  HandleQuitMessage("quit");
  EXPECT_EQ(Pages(), kAtTheMenu);
  EXPECT_EQ(LocalScore(), 30);
}

// Leaving a game in which nothing was earned, or only an award worth no points, records no score:
// no row in the table and nothing to submit.
TEST_F(QuitTest, NothingEarnedIsNoScore) {
  const int rows = settings->GetHiscores().GetScoreCount(true);
  HandleQuitMessage("quit");
  EXPECT_EQ(Pages(), kAtTheMenu);
  tAwardsManager::EarnAward("ribbon", settings->GetHiscores());
  HandleQuitMessage("quit");
  EXPECT_EQ(LocalScore(), -1);
  EXPECT_EQ(settings->GetHiscores().GetScoreCount(true), rows);
}

// A fresh install: an empty data folder, no score file and so no table for the game mode.
class FreshInstallQuitTest : public QuitTest {
 protected:
  bool Seeded() const override { return false; }
};

TEST_F(FreshInstallQuitTest, TheFirstScoreMakesTheTable) {
  ASSERT_EQ(settings->GetHiscores().GetScoreCount(true), 0);
  tAwardsManager::EarnAward("gold", settings->GetHiscores());
  HandleQuitMessage("quit");
  EXPECT_EQ(Pages(), kAtTheMenu);
  EXPECT_EQ(LocalScore(), 30);
  EXPECT_EQ(settings->GetHiscores().GetScoreCount(true), 1);
}

TEST_F(QuitTest, AHostsRestartRequestQuitsToTheMenuBeforeAnyJump) {
  platform::VirtualClock clock{1000};
  platform::SetClock(&clock);
  RecordingLoop loop;
  loop.Start();
  loop.jump = true;
  loop.restart = true;
  TInputEvent tick;
  tick.type = kEventTick;
  loop.Step(tick);
  EXPECT_EQ(Pages(), kAtTheMenu);
  EXPECT_EQ(loop.calls, (std::vector<std::string>{"deliver 1"}));
  // Nothing was earned: no score is recorded.
  EXPECT_EQ(LocalScore(), -1);
  platform::SetClock(nullptr);
}

}  // namespace entrytest
