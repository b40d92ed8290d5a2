// A running room: the camera inside the room, fades by drawn frames, the tick's order of game
// over and pending scenes, the deferred popup's texts, the pointer label, clicks and the
// wait-for-click test.
#include "game/actors/actor.h"
#include "game/actors/actorclick.h"
#include "render/sprite.h"
#include "tests/game/support/actorfixture.h"
#include "tests/game/support/scenefixture.h"

#include <string>

namespace sceneframetest {

using actortest::ActorTest;
using scenetest::SceneLoadTest;

struct CameraCase {
  int roomWidth, roomHeight;
  TVec2 asked;
  TVec2 camera;
};

// The cases show the camera clamped to x between 0 and roomWidth minus 800, and y between 0 and
// roomHeight minus 600. For a 1000x1000 room, the ask (250, 401) clamps to (200, 400). When the
// room is narrower than that, as in 799x599, the upper limit is below zero and 0 wins.
TEST_F(SceneLoadTest, TheCameraStaysInsideTheRoom) {
  const CameraCase cases[] = {
      {800, 600, {50, 50}, {0, 0}},          // exactly the screen: pinned to the left
      {799, 599, {-50, 30}, {0, 0}},         // narrower: pinned to 0
      {1600, 600, {400, 10}, {400, 0}},      // wide: x free, y pinned
      {1600, 600, {801, 0}, {800, 0}},       // one beyond the right end
      {1600, 600, {800, 0}, {800, 0}},       // at the right end
      {1600, 600, {799, 0}, {799, 0}},       // one before
      {1600, 600, {-1, 0}, {0, 0}},          // beyond the left end
      {1000, 1000, {250, 401}, {200, 400}},  // both ways
  };
  Run([&] {
    for (const CameraCase& c : cases) {
      // Each size gets its own picture name, so each room loads a picture of exactly that size.
      const std::string name = "quest/room" + std::to_string(c.roomWidth) + "x" + std::to_string(c.roomHeight) + ".png";
      PublishImage(name, c.roomWidth, c.roomHeight, 0xFF406080);
      tScene scene;
      ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = '" + name + "' }"));
      scene.SetCameraPos(c.asked.x, c.asked.y);
      EXPECT_EQ(scene.GetCameraPosition(), c.camera) << name << " asked " << c.asked.x << "," << c.asked.y;
      // The room layer moves with the camera.
      const TMat3& t = scene.GetLayer(kRoomLayer)->m_spec.transform;
      // The translation row of the room layer's transform holds the negated camera position. So
      // the room is drawn shifted left and up by the camera.
      EXPECT_EQ(t.At(2, 0), -c.camera.x);
      EXPECT_EQ(t.At(2, 1), -c.camera.y);
    }
  });
}

// The steps show a margin of 140 on each side of the 800-wide view. At 661 the hero is one past
// 660, so the camera moves to 1. With the camera at 240, x 800 sits at screen 560 and nothing
// moves, while 379 pulls the camera to 239. At 1990 the camera would go to 1330, but it is clamped
// to 2000 minus 800, which is 1200.
TEST_F(SceneLoadTest, TheCameraFollowsTheFirstActorWithinItsMargin) {
  Run([&] {
    PublishImage("quest/wide.png", 2000, 600, 0xFF406080);
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = 'wide.png', actorlist = { {name = 'hero'} } }"));
    // The follow actor is the first actor of the actorlist.
    tGirl* hero = scene.GetFollowActor();
    ASSERT_NE(hero, nullptr);
    const struct {
      float x;
      float camera;
    } steps[] = {{100, 0}, {660, 0}, {661, 1}, {900, 240}, {800, 240}, {380, 240}, {379, 239}, {1990, 1200}};
    for (const auto& s : steps) {
      hero->JumpToPoint(TVec2(s.x, 300));
      scene.FollowCamera();
      EXPECT_EQ(scene.GetCameraPosition().x, s.camera) << s.x;
    }
  });
}

// The fixture puts default hooks back on teardown, so hooks replaced by one test do not reach the
// next test.
class SceneFrame : public ActorTest {
 protected:
  void TearDown() override {
    SetSceneHooks(tSceneHooks());
    ActorTest::TearDown();
  }
  // The save counter is a function-local static because the SaveGame hook is a captureless lambda
  // and cannot reach an instance member.
  static int& Saves() {
    static int saves = 0;
    return saves;
  }
};

// IsFadeDone is false before each of the ten AdvanceFade calls and true only after the tenth. The
// alpha ends at exactly 0, not near it.
TEST_F(SceneFrame, AFadeFromOpaqueTakesTenSteps) {
  m_scene.SetFade(TColor{0, 0, 0, 1}, TColor{0, 0, 0, 0});
  for (int step = 1; step <= 10; ++step) {
    EXPECT_FALSE(m_scene.IsFadeDone()) << step;
    m_scene.AdvanceFade();
  }
  EXPECT_TRUE(m_scene.IsFadeDone());
  EXPECT_EQ(m_scene.GetFade().a, 0.0f);
}

// Approach moves current toward target by at most step and lands on the target once it is within
// reach. So 0.05 toward 0 gives 0 rather than -0.05. A step of 0 leaves the value as it was.
TEST_F(SceneFrame, ApproachStepsAndLandsExactly) {
  const struct {
    float current, target, step, expected;
  } cases[] = {{1, 0, 0.1f, 0.9f},       {0, 1, 0.1f, 0.1f},       {0.05f, 0, 0.1f, 0},
               {0.5f, 0.5f, 0.1f, 0.5f}, {0.2f, 0.1f, 0.1f, 0.1f}, {0, 1, 0, 0}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(Approach(c.current, c.target, c.step), c.expected) << c.current << "->" << c.target;
}

// The game over and the chain are both requested before a single Update. The first tick only logs
// the game over and saves nothing. The save hook runs once, on the next tick.
TEST_F(SceneFrame, GameOverTakesItsTickBeforeAPendingChain) {
  tSceneHooks hooks = SceneHooks();
  Saves() = 0;
  hooks.SaveGame = [] { ++Saves(); };
  SetSceneHooks(hooks);
  m_scene.ChainTo("elsewhere");
  m_scene.RequestGameOver();
  m_scene.Update();
  EXPECT_NE(Log().find("GAME WAS OVER"), std::string::npos);
  EXPECT_EQ(Saves(), 0);
  m_scene.Update();
  EXPECT_EQ(Saves(), 1);
}

// The texts include quotes, line breaks, a backslash, a control byte, and strings that would close
// a quoted or long-bracket literal and run code. Each must become a literal that runs without
// error and reads back unchanged.
TEST_F(SceneFrame, PopupTextsBecomeLiteralsThatReadBackAsWritten) {
  const char* texts[] = {"plain",         "it's \"quoted\"",  "two\nlines\r",
                         "back\\slash",   "', os = nil, x='", "]] .. error('x') .. [[",
                         "tab\there \x01"};
  for (const char* text : texts) {
    const std::string code = std::string("popup_text = ") + QuotePopupText(text).c_str();
    // Run answers an empty string when the code ran without error.
    ASSERT_EQ(Run(code), "") << code;
    EXPECT_EQ(Eval("popup_text"), text);
  }
}

// The label is centred on the pointer with its bottom 10 above it: (400, 300) gives 350..450 by
// 270..290. It is then moved into the bounds. At x 20 its left would be -30, so it moves to 10. At
// y 25 its top would be -5, so it moves down to 10. At y 41 the top is 11 and is left alone.
TEST_F(SceneFrame, TheLabelSitsAboveThePointerInsideTheTextBounds) {
  const TRect bounds(10, 10, 790, 590);
  const struct {
    TVec2 pointer;
    int width, height;
    TRect expected;
  } cases[] = {
      {{400, 300}, 100, 20, {350, 270, 450, 290}}, {{20, 300}, 100, 20, {10, 270, 110, 290}},  // pushed right
      {{780, 300}, 100, 20, {690, 270, 790, 290}},                                             // pushed left
      {{400, 25}, 100, 20, {350, 10, 450, 30}},                                                // pushed down
      {{400, 40}, 100, 20, {350, 10, 450, 30}},  // top exactly on the bounds
      {{400, 41}, 100, 20, {350, 11, 450, 31}},
  };
  for (const auto& c : cases) {
    const TRect r = PlaceLabel(c.pointer, c.width, c.height, bounds);
    EXPECT_EQ(r, c.expected) << c.pointer.x << "," << c.pointer.y << " -> " << r.left << "," << r.top << "," << r.right
                             << "," << r.bottom;
  }
}

// Both answers are logged. The idle actor never waits, so the first call finds nobody.
TEST_F(SceneFrame, AnyWaitingForClickNamesTheFirstWaiter) {
  tGirl* a = Spawn("{name = 'idle'}");
  EXPECT_FALSE(m_scene.AnyWaitingForClick());
  EXPECT_NE(Log().find("AnyWaitingForClick didn't find anybody who wanted that click"), std::string::npos);
  tGirl* b = Spawn("{name = 'listener', command = function(self) coroutine.yield(RESUME.ON_CLICK) end}");
  // The tick runs the listener's command up to its yield, and only then is the actor waiting for a
  // click.
  Tick();
  ASSERT_TRUE(b->IsWaitingFor(RESUME_ON_CLICK));
  EXPECT_TRUE(m_scene.AnyWaitingForClick());
  EXPECT_NE(Log().find("AnyWaitingForClick says [listener] wanted that click"), std::string::npos);
  (void)a;
}

// The chest's zone is a rectangle of 10 each way around (50, 50). Pointing inside it sets the
// hover actor and its label. The label bottom follows the pointer 10 above it: 50 gives 40 and 55
// gives 45. Leaving the zone clears both, and point_at_fn is called with true, then false.
TEST_F(SceneFrame, MouseMovesSetTheHoverActorAndItsLabel) {
  walktest::LoadRoom(m_scene.GetGround(), walktest::GridRoom());
  tGirl* chest = Spawn(
      "{name = 'chest', point_at_name = 'Old chest', point_at_fn = function(s, on) "
      "seen = (seen or '') .. tostring(on) end}",
      TVec2(50, 50));
  walkwriter::Room zone;
  zone.AddRect(-10, -10, 10, 10);
  auto mesh = std::make_unique<tMesh>();
  walktest::LoadRoom(*mesh, zone);
  chest->SetZone(std::move(mesh));
  chest->Update();
  m_scene.OnMouseMove(TVec2(50, 50));
  EXPECT_EQ(m_scene.GetHoverActor(), chest);
  EXPECT_STREQ(m_scene.GetLabelText().c_str(), "Old chest");
  EXPECT_EQ(m_scene.GetLabelRect().bottom, 40);
  m_scene.OnMouseMove(TVec2(52, 55));
  EXPECT_EQ(m_scene.GetLabelRect().bottom, 45);
  m_scene.OnMouseMove(TVec2(90, 90));
  EXPECT_EQ(m_scene.GetHoverActor(), nullptr);
  EXPECT_STREQ(m_scene.GetLabelText().c_str(), "");
  EXPECT_EQ(Eval("seen"), "truefalse");
}

// The click's world point is the screen point plus the camera: (40, 40) plus (5, 5) gives (45,
// 45). Every actor is marked clicked, not only the one following clicks, and one ground click
// sound plays.
TEST_F(SceneFrame, AClickReachesEveryActorAndPlaysItsSound) {
  walktest::LoadRoom(m_scene.GetGround(), walktest::GridRoom());
  // This is static for the same reason as the save counter: the PlaySound hook cannot capture. It
  // is cleared first because its value outlives each run.
  static std::string played;
  played.clear();
  tSceneHooks hooks = SceneHooks();
  hooks.PlaySound = [](const str& file) { played += std::string(file.c_str()) + ";"; };
  SetSceneHooks(hooks);
  tGirl* hero = Spawn("{name = 'hero'}", TVec2(10, 10));
  tGirl* cat = Spawn("{name = 'cat'}", TVec2(20, 20));
  hero->SetMode(MODE_FOLLOWCLICKS);
  m_scene.SetCameraPosition(TVec2(5, 5));
  EXPECT_TRUE(m_scene.OnMouseDown(TVec2(40, 40)));
  EXPECT_EQ(m_scene.GetClickedAtWorld(), TVec2(45, 45));
  EXPECT_EQ(m_scene.GetClickedAtScreen(), TVec2(40, 40));
  EXPECT_TRUE(hero->WasClicked());
  EXPECT_TRUE(cat->WasClicked());
  EXPECT_EQ(played, "audio/sfx/clicksound_ground_valid;");
  // With choices on offer the click goes nowhere.
  played.clear();
  // The flag is reset so the next check sees only the click made while choices are on offer.
  hero->SetClicked(false);
  m_scene.SetChoices({str("yes"), str("no")});
  m_scene.OnMouseDown(TVec2(60, 60));
  EXPECT_FALSE(hero->WasClicked());
  EXPECT_EQ(played, "");
}

}  // namespace sceneframetest
