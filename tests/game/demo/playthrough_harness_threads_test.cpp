// The playthrough harness on a small installation of its own: a main loop, one page with a
// button, and the checkpoints that walk through it.
#include "tests/game/support/playthroughfixture.h"
#include "tests/support/imagewriters.h"
#include "tools/walkwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace playthroughharnessthreadstest {

using namespace playthrough;

constexpr const char* kPageFile = "scripts/ptpage.lua";

// The page counts its button's presses in the game state and shows the count; "fail" reports a
// script error through the game's own error report.
const char* const kMainLoop = R"(
return function()
  repeat until DoModal("scripts/ptpage.lua") == "quit"
  PostMessage(CreateNamedMessage(kQuitNow, "quit"))
end
)";

const char* const kPage = R"(
local images = { "ui/demo/button_up.png", "ui/demo/button_down.png", "ui/demo/button_over.png" }
local white = FColor(1, 1, 1)
local function Pressed()
  game:Set("pressed", game:Get("pressed") + 1)
  SetLabel("count", "pressed " .. game:Get("pressed"))
end
MakeDialog{
  Bitmap{ name = "backdrop", image = "ui/demo/backdrop.png" },
  Text{ name = "count", x = 40, y = 40, w = 400, h = 40, label = "#pressed 0", font = { "__DEFAULT", 28, white } },
  Button{ name = "press", x = 40, y = 120, graphics = images, command = Pressed,
    Text{ name = "label", w = 160, h = 40, flags = kHAlignCenter + kVAlignCenter, label = "#Press",
      font = { "__DEFAULT", 20, white } } },
  Button{ name = "fail", x = 240, y = 120, graphics = images,
    command = function() GlobalLuaError("ptpage", "the fail button") end },
}
)";

// The button's middle on the 800x600 screen.
constexpr int kPressX = 120, kPressY = 140;
constexpr int kFailX = 320, kFailY = 140;

class PlaythroughHarness : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    // The main loop shows the page again each time DoModal returns anything but "quit", then posts
    // the quit message; the log's "GameMain: quit" line checked below comes from that exit.
    Install(kMainLoopScript, kMainLoop);
    Install(kPageFile, kPage);
  }

  // Holds once the page's "press" button exists, which the harness can see as soon as the dialog
  // is made.
  static bool PageShown() { return FindWindow("press") != nullptr; }
  // The main script hands the value back as text, so the checks compare it with "1" or "2", not
  // numbers.
  static std::string Pressed() { return RunInMainScript("return game:Get('pressed')"); }

  // Page, one press, the count shown.
  static std::vector<tCheckpoint> PressOnce() {
    // The click on the press button is pushed only after "page" holds, and "pressed" then waits up
    // to 2000 ms for the count; each checkpoint names a golden frame to compare.
    return {
        {"page", 5000, PageShown, Click(kPressX, kPressY), "playthrough_harness_page", nullptr},
        {"pressed", 2000, [] { return Pressed() == "1"; }, {}, "playthrough_harness_pressed", nullptr},
    };
  }
};

TEST_F(PlaythroughHarness, CheckpointsPushTheirInputsAndRecordTheGame) {
  tRunResult run = Run(PressOnce());
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  // Both checkpoints held, and each leaves one record and, since both name a frame, one frame.
  ASSERT_EQ(run.reached, 2u);
  ASSERT_EQ(run.records.size(), 2u);
  EXPECT_NE(run.records[0].find("== page after "), std::string::npos) << run.records[0];
  EXPECT_NE(run.records[0].find("page: scripts/ptpage.lua\n"), std::string::npos) << run.records[0];
  // The first record is taken before its click is pushed, so no pressed value is in the game state
  // yet.
  EXPECT_EQ(run.records[0].find("pressed="), std::string::npos) << run.records[0];
  EXPECT_NE(run.records[1].find("values: pressed=1"), std::string::npos) << run.records[1];
  EXPECT_EQ(run.frames.size(), 2u);
  // No pushed input is left waiting once the run ends.
  EXPECT_EQ(host.WaitingCount(), 0u);
}

TEST_F(PlaythroughHarness, TwoRunsShowTheSameFramesRecordsAndLog) {
  tRunResult first = Run(PressOnce());
  // Forgetting the process and the player folder makes the second run start where the first did,
  // so records, frame pixels and log must match exactly.
  ForgetTheProcess();
  ForgetTheUser();
  tRunResult second = Run(PressOnce());
  EXPECT_EQ(first.failures, std::vector<std::string>());
  EXPECT_EQ(second.failures, std::vector<std::string>());
  EXPECT_EQ(first.records, second.records);
  ASSERT_EQ(first.frames.size(), second.frames.size());
  for (size_t i = 0; i < first.frames.size(); ++i) EXPECT_TRUE(first.frames[i].rgb == second.frames[i].rgb) << i;
  EXPECT_EQ(first.log, second.log);
  EXPECT_NE(first.log.find("GameMain: quit"), std::string::npos) << first.log;
}

// A condition that holds a fixed virtual time after the previous checkpoint, against limits on
// each side of it.
TEST_F(PlaythroughHarness, ACheckpointMustHoldWithinItsLimit) {
  constexpr uint32_t kHoldsAfterMs = 1500;
  // Static so the captureless use inside the lambdas reaches it; the page condition stores the
  // virtual time at which the page held.
  static uint32_t since = 0;
  const struct {
    uint32_t limitMs;
    bool reached;
  } cases[] = {{kHoldsAfterMs - 1, false}, {kHoldsAfterMs, true}, {kHoldsAfterMs + 1, true}};
  // "later" holds 1500 ms after "page": a limit of 1499 ms fails it, while 1500 and 1501 reach it,
  // so a condition holding exactly at its limit still counts.
  for (const auto& c : cases) {
    ForgetTheProcess();
    ForgetTheUser();
    // The lambdas capture the fixture's virtual clock through this pointer.
    platform::VirtualClock* virtualClock = &clock;
    tRunResult run = Run({
        {"page",
         5000,
         [virtualClock] { return PageShown() && (since = virtualClock->Milliseconds()); },
         {},
         "",
         nullptr},
        {"later",
         c.limitMs,
         [virtualClock] { return virtualClock->Milliseconds() - since >= kHoldsAfterMs; },
         {},
         "",
         nullptr},
    });
    // When "later" fails, "page" has still been reached, so the count is 1.
    EXPECT_EQ(run.reached, c.reached ? 2u : 1u) << c.limitMs;
    if (c.reached) {
      EXPECT_EQ(run.failures, std::vector<std::string>()) << c.limitMs;
    } else {
      ASSERT_EQ(run.failures.size(), 1u) << c.limitMs;
      // The failure names the checkpoint and its limit, then the game's state, which starts with
      // the page line.
      const std::string expected = "checkpoint \"later\" did not hold within " + std::to_string(c.limitMs) +
                                   " ms; the game showed:\npage: " + kPageFile + "\n";
      EXPECT_EQ(run.failures[0].substr(0, expected.size()), expected);
    }
  }
}

TEST_F(PlaythroughHarness, FailuresNameTheCheckpointAndWhatWasSeen) {
  // The frame case must fail even while the goldens are being remade.
  updateGoldens = false;
  // "a frame differs" compares the pressed page with the golden taken before the press, and "a bad
  // log line" shows a script error reported through GlobalLuaError turning into a failure of its
  // own.
  const struct {
    const char* what;
    std::vector<tCheckpoint> checkpoints;
    std::vector<std::string> expected;  // the start of each failure
  } cases[] = {
      {"never holds",
       {{"page", 5000, PageShown, Click(kPressX, kPressY), "", nullptr},
        {"twice", 3000, [] { return Pressed() == "2"; }, {}, "", nullptr}},
       {"checkpoint \"twice\" did not hold within 3000 ms; the game showed:\npage: scripts/ptpage.lua\nscene:  "
        "(last )\nmain: none\nsub: none\nvalues: pressed=1\n"}},
      {"a check fails",
       {{"page", 5000, PageShown, {}, "", [] { return std::string("the count is wrong"); }}},
       {"checkpoint \"page\": the count is wrong"}},
      {"a frame differs",
       {{"page", 5000, PageShown, Click(kPressX, kPressY), "", nullptr},
        {"pressed", 2000, [] { return Pressed() == "1"; }, {}, "playthrough_harness_page", nullptr}},
       {"checkpoint \"pressed\": the frame is not playthrough_harness_page.png: "}},
      {"a bad log line",
       {{"page", 5000, PageShown, Click(kFailX, kFailY), "", nullptr},
        {"reported", 2000, [] { return TopModalName() != kPageFile; }, {}, "", nullptr}},
       {"log: GLOBAL LUA ERROR:ptpage:the fail button"}},
  };
  for (const auto& c : cases) {
    ForgetTheProcess();
    ForgetTheUser();
    tRunResult run = Run(c.checkpoints);
    // The count is asserted first so that failures[i] below stays in range.
    ASSERT_EQ(run.failures.size(), c.expected.size()) << c.what << ": " << ::testing::PrintToString(run.failures);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(run.failures[i].substr(0, c.expected[i].size()), c.expected[i]) << c.what;
  }
  // The frame that did not match is kept beside the tests.
  EXPECT_TRUE(std::filesystem::exists(ActualPath("playthrough_harness_page")));
}

// ---- one room of its own: a new game shows it in the in-game screen, a click walks the hero

const char* const kRoomPage = R"(
MakeDialog{ TGame{ name = "game", x = 0, y = 0, w = 800, h = 600 } }
)";

// HERO's command runs hero_start, which places it at kHeroStartX, kHeroStartY and makes it walk to
// clicks.
const char* const kRoomScript = R"(
local function hero_start(me)
  hero = me
  me:JumpToPoint({x = 100, y = 400})
  me:SetMode(MODE.FOLLOWCLICKS)
end
scene_spec = {
  bg_image = "quest/ptroom/back.png",
  ground = "quest/ptroom/ground",
  actorlist = { {name = "HERO", image = "quest/ptroom/hero.png", command = hero_start} },
}
)";

const char* const kRoomList = R"(
scenelist = { "ptroom" }
cursorlist = { {"cursor", "quest/ptroom/pointer", 0, 0}, {"cursor_inactive", "quest/ptroom/pointer", 8, 8} }
)";

// A picture of one colour with a lighter band every 50 rows, so a moved camera shows.
std::string Picture(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  testsupport::PngImage png;
  png.width = width;
  png.height = height;
  png.colorType = testsupport::kPngRgba;
  png.Blank();
  // Rows 0–9, 50–59 and so on form the band, ten rows in each fifty; e.g. the backdrop's 40,90,60
  // becomes 80,130,60 there, and blue never changes.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Four bytes a pixel, in RGBA order; alpha is always opaque.
      uint8_t* out = png.Row(y) + x * 4;
      bool band = (y / 10) % 5 == 0;
      // The uint8_t cast wraps any channel above 215, so colours passed in stay below that.
      out[0] = band ? uint8_t(r + 40) : r;
      out[1] = band ? uint8_t(g + 40) : g;
      out[2] = b;
      out[3] = 255;
    }
  return testsupport::WritePng(png);
}

constexpr int kHeroStartX = 100, kHeroStartY = 400;
// The walk goes 500 pixels right and 20 down, both ends inside the ground rectangle.
constexpr int kWalkToX = 600, kWalkToY = 420;

class PlaythroughRoom : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    Install(kMainLoopScript, MainLoopScript("scripts/ptmenu.lua", "scripts/ptgame.lua"));
    Install("scripts/ptgame.lua", kRoomPage);
    Install("scripts/ptmenu.lua", NewGameMenuScript("Pat"));
    Install("quest/scenelist.lua", kRoomList);
    // The same small picture serves both pointer files.
    for (const char* cursor : {"quest/ptroom/pointer.sw.png", "quest/ptroom/pointer.hw.png"})
      Install(cursor, Picture(16, 16, 210, 210, 255));
    Install("quest/shared.lua", "\n");
    Install("quest/ptroom.lua", kRoomScript);
    Install("quest/ptroom/back.png", Picture(800, 600, 40, 90, 60));
    Install("quest/ptroom/hero.png", Picture(24, 48, 200, 120, 40));
    walkwriter::Room ground;
    // One rectangle from 40,300 to 760,480 is the whole walkable ground, written as the vertex and
    // poly files the scene's ground path names.
    ground.AddRect(40, 300, 760, 480);
    Install("quest/ptroom/ground.dverts", walkwriter::VertexFile(ground));
    Install("quest/ptroom/ground.dmesh", walkwriter::PolyFile(ground));
  }
};

TEST_F(PlaythroughRoom, ANewGameShowsTheRoomAndAClickWalksTheHero) {
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kPressX, kPressY), "", nullptr},
      {"room", 5000,
       [] {
         tGirl* hero = StandingActor("HERO");
         // The start must match exactly, since hero_start jumps there; the end allows 8 pixels, as
         // a walk need not stop on the clicked point.
         return SceneShown("ptroom") && hero && Near(hero->GetPosition(), kHeroStartX, kHeroStartY, 0);
       },
       Click(kWalkToX, kWalkToY), "playthrough_harness_room", nullptr},
      {"walked",
       15000,
       [] {
         tGirl* hero = StandingActor("HERO");
         return hero && Near(hero->GetPosition(), kWalkToX, kWalkToY, 8);
       },
       {},
       "playthrough_harness_walked",
       nullptr},
  });
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  // One record for each of the three checkpoints.
  ASSERT_EQ(run.records.size(), 3u);
  // The room's record lists the camera unmoved at 0,0 and HERO at its start point.
  EXPECT_NE(run.records[1].find("main: ptroom camera (0,0)\n  HERO (100,400)\n"), std::string::npos) << run.records[1];
  // Walking 500 pixels takes time.
  EXPECT_EQ(run.records[2].find("== walked after 0 ms"), std::string::npos) << run.records[2];
}

}  // namespace playthroughharnessthreadstest
