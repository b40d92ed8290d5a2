// The demo game through GameMain: a new game opens the meadow in the in-game screen, a click
// beyond the pond walks Vesna round the water, the key goes into the bag and, used on the gate,
// opens the gate's polys; the lane leads down to the cellar, which the chain saves. The menu and
// the in-game page are small ones of this test's own; the rooms are the installation's.
#include "tests/game/support/playthroughfixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace newgamethreadstest {

using namespace playthrough;

// The diary, which the in-game screen opens by itself for a new entry: one button closes it.
const char* const kDiary = R"(
MakeDialog{ Button{ name = "ok", x = 40, y = 120, command = function() CloseWindow("ok") end,
  graphics = { "ui/demo/button_up.png", "ui/demo/button_down.png", "ui/demo/button_over.png" } } }
)";

// The award's popup: keeps what it was asked to show, and one button closes it.
const char* const kPopup = R"(
lastPopup = gDialogTable
MakeDialog{ Button{ name = "ok", x = 40, y = 120, command = function() CloseWindow("ok") end,
  graphics = { "ui/demo/button_up.png", "ui/demo/button_down.png", "ui/demo/button_over.png" } } }
)";

const char* const kGamePage = R"(
MakeDialog{ TGame{ name = "game", x = 0, y = 0, w = 800, h = 600 } }
)";

constexpr int kNewX = 120, kNewY = 140;

class DemoNewGame : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    Install(kMainLoopScript, MainLoopScript("scripts/demomenu.lua", "scripts/demogame.lua"));
    Install("scripts/demomenu.lua", NewGameMenuScript("Mira"));
    Install("scripts/demogame.lua", kGamePage);
    Install("scripts/popup.lua", kPopup);
    Install("diary/primary.lua", kDiary);
  }
  void TearDown() override {
    // The game state outlives the run: both scene names go, as for a process that never played.
    tGamestate::Get().SetScene("", true);
    tGamestate::Get().SetScene("", true);
    PlaythroughFixture::TearDown();
  }
};

tGirl* Vesna() { return FrontSceneName().empty() ? nullptr : FindActor(FrontScene(), "VESNA"); }

bool GateOpen() {
  tMesh& ground = FrontScene().GetGround();
  for (size_t i = 0; i < ground.GetPolys().size(); ++i) {
    const char* label = ground.LookupPolyLabelByIndex(int(i));
    if (label && std::string(label) == "gate") return ground.GetPolys()[i].enabled != 0;
  }
  return false;
}

// While she walks round the pond she is always on the ground and never over the water.
std::string OnTheShore() {
  tGirl* vesna = Vesna();
  if (!vesna) return "";
  const TVec2 p = vesna->GetPosition();
  if (FrontScene().GetGround().PolyCollide(p) < 0) return "off the ground at " + Position(p);
  if (p.x > 560 && p.x < 880 && p.y > 410 && p.y < 485) return "in the pond at " + Position(p);
  return "";
}

// A click on the room point when the screen shows it, else on the way there at the screen's
// right edge: the camera follows her only as she nears it.
std::vector<Message> StepToward(float x, float y) {
  const float edge = FrontScene().GetCameraPosition().x + 780;
  return RoomClick(std::min(x, edge), y);
}

// Vesna standing at least as far right as x.
bool StandsFrom(float x) {
  tGirl* vesna = StandingActor("VESNA");
  return vesna && vesna->GetPosition().x >= x;
}

TEST_F(DemoNewGame, ANewGameWalksRoundThePondTakesTheKeyOpensTheGateAndGoesDown) {
  const TVec2 key(1160, 468), gate(1450, 420), lane(1540, 440);
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kNewX, kNewY), "", nullptr},
      {"meadow",
       5000,
       [] {
         tGirl* vesna = StandingActor("VESNA");
         return SceneShown("meadow") && vesna && vesna->GetPosition() == TVec2(250, 460);
       },
       {},
       "",
       nullptr,
       [] { return RoomClick(790, 495); }},
      // The straight way crosses the water: she goes round its corner instead.
      {"round the pond",
       20000,
       [] {
         tGirl* vesna = StandingActor("VESNA");
         return vesna && vesna->GetPosition() == TVec2(790, 495);
       },
       {},
       "",
       nullptr,
       [=] { return StepToward(key.x, key.y); },
       OnTheShore},
      {"on toward the key",
       20000,
       [] { return StandsFrom(900); },
       {},
       "",
       nullptr,
       [=] { return StepToward(key.x, key.y); }},
      {"the key in sight",
       20000,
       [] { return StandsFrom(1020); },
       {},
       "",
       nullptr,
       [=] { return StepToward(key.x, key.y); }},
      {"key",
       20000,
       [] { return tGamestate::Get().GetBag(0).FindItem("key") != nullptr && StandingActor("VESNA"); },
       {},
       "",
       nullptr,
       [=] { return StepToward(gate.x, gate.y); }},
      {"on toward the gate",
       20000,
       [] { return StandsFrom(1270); },
       {},
       "",
       nullptr,
       [=] { return StepToward(gate.x, gate.y); }},
      // The gate in sight: the key in hand, and a click on the gate.
      {"the gate in sight",
       20000,
       [] { return StandsFrom(1390); },
       {},
       "",
       [] {
         std::string answer = RunInMainScript("game:UseInventory(BAG.BAG_INV, 0) return game:GetInvUsage()");
         return answer == "key" ? std::string() : "the key is not in hand: " + answer;
       },
       [=] { return RoomClick(gate.x, gate.y); }},
      // Opening the gate earns an award, shown in a popup over the game once Vesna has said her word.
      {"award popup", 20000, [] { return TopModalName() == "scripts/popup.lua" && FindWindow("ok") != nullptr; },
       Click(kNewX, kNewY), "",
       [] {
         const std::string shown = RunInMainScript("return lastPopup.popupgfx .. '|' .. lastPopup.title");
         return shown == "quest/hud/award_gate|Gatekeeper" ? std::string() : "the popup showed " + shown;
       }},
      // Then it writes in the diary, which opens by itself.
      {"diary", 20000, [] { return TopModalName() == "diary/primary.lua" && FindWindow("ok") != nullptr; },
       Click(kNewX, kNewY), "",
       [] {
         // What the real diary does when it shows the book; this stand-in only closes.
         tGamestate::Get().GetBook(0).ClearNewEntry();
         return std::string();
       }},
      {"gate open",
       20000,
       [] {
         return TopModalName() == "scripts/demogame.lua" && GateOpen() &&
                tGamestate::Get().GetBag(0).FindItem("key") == nullptr && StandingActor("VESNA");
       },
       {},
       "",
       nullptr,
       [=] { return RoomClick(lane.x, lane.y); }},
      {"cellar", 20000, [] { return SceneShown("cellar") && StandingActor("VESNA"); }, {}, "", nullptr},
  });
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  ASSERT_EQ(run.records.size(), 12u);
  // The actors are listed in drawing order, which the first look at what lies under the pointer
  // may already have settled: Vesna's line is looked for in the main room's block, not at its top.
  const std::string& meadow = run.records[1];
  const size_t main = meadow.find("main: meadow camera (0,0)\n");
  ASSERT_NE(main, std::string::npos) << meadow;
  EXPECT_LT(meadow.find("\n  VESNA (250,460)\n", main), meadow.find("\nsub:", main)) << meadow;
  EXPECT_NE(run.records[5].find("bag 0: key\n"), std::string::npos) << run.records[5];
  EXPECT_NE(run.records[10].find("quests: q_gate(done)"), std::string::npos) << run.records[10];
  EXPECT_NE(run.records[10].find("book 0: d_gate"), std::string::npos) << run.records[10];
  EXPECT_NE(run.records[11].find("scene: cellar (last meadow)"), std::string::npos) << run.records[11];
  EXPECT_NE(run.log.find("SAVED GAME IN SCENE ( cellar ) LASTSCENE ( meadow )"), std::string::npos);
}

}  // namespace newgamethreadstest
