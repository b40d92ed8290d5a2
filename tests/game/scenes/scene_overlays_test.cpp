// What a room draws beyond its sprites: the developer views the in-game screen's keys switch on
// (walk mesh, last planned path, actor zones, speech boxes), the label under the pointer in the
// say spec's font, and a conversation line lighting the link under the pointer.
#include "core/settingkeys.h"
#include "game/actors/actor.h"
#include "game/scenes/debugviews.h"
#include "game/scenes/hudfunctions.h"
#include "game/walk/planner.h"
#include "game/scenes/scene.h"
#include "game/screens/windowbase.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/textlayout.h"
#include "tests/game/support/scenefixture.h"
#include "tests/game/support/walkfixture.h"
#include "tests/support/corefolders.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sceneoverlaystest {

using scenetest::SceneLoadTest;
using testsupport::ScopedSetting;

// The in-game screen as far as the scene cares: it draws the room on black.
class RoomWindow : public TWindow {
 public:
  void Draw() override {
    TRenderer* renderer = TRenderer::Get();
    renderer->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1));
    const bool began = renderer->Begin2d();
    if (scene) scene->Draw();
    if (scene && overHud) scene->DrawOverHud();
    if (began) renderer->End2d();
  }
  tScene* scene = nullptr;
  bool overHud = false;
};

RoomWindow*& GameWindow() {
  static RoomWindow* window = nullptr;
  return window;
}

struct Rgb {
  int r, g, b;
};
Rgb At(const std::vector<uint32_t>& frame, int x, int y) {
  const uint32_t p = frame[size_t(y) * 800 + size_t(x)];
  return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}
// Pixels in the rectangle for which the test holds.
template <class Test>
int Count(const std::vector<uint32_t>& frame, const TRect& r, Test test) {
  int n = 0;
  for (int y = std::max(0, r.top); y < std::min(600, r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(800, r.right); ++x)
      if (test(At(frame, x, y))) ++n;
  return n;
}
bool Magenta(Rgb c) { return c.r > 100 && c.b > 100 && c.g < 30; }
bool Red(Rgb c) { return c.r > 200 && c.g < 40 && c.b < 40; }
bool Green(Rgb c) { return c.g > 100 && c.r < 40 && c.b < 40; }
bool White(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

class SceneDrawing : public SceneLoadTest {
 protected:
  // A room 1200 wide with a walkable square at (100..300, 100..300); the page shows it through a
  // window that stands for the in-game screen.
  void OpenRoom(tScene& scene) {
    PublishImage("quest/wide.png", 1200, 600, 0xFF000000);
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = 'wide.png' }"));
    walkwriter::Room room;
    room.AddRect(100, 100, 300, 300, "lawn");
    room.AddVertex(200, 200, "middle");
    walktest::LoadRoom(scene.GetGround(), room);
    // No fade-in over the frames looked at.
    scene.SetFadeColor(TColor(0, 0, 0, 0));
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* window = new RoomWindow;
    window->SetSize(800, 600);
    window->scene = &scene;
    page->AddChild(window, true);
    GameWindow() = window;
    tHudHooks hooks;
    hooks.GetGameWindow = [] { return static_cast<TWindow*>(GameWindow()); };
    SetHudHooks(hooks);
    SetHoverWindow(window);
    DebugDisplay() = tDebugDisplay();
  }
  void CloseRoom(tScene& scene) {
    DebugDisplay() = tDebugDisplay();
    ClearHoverWindow(GameWindow());
    SetHudHooks(tHudHooks());
    GameWindow()->scene = nullptr;
    GameWindow() = nullptr;
    scene.Unload();
  }
  tGirl* Spawn(tScene& scene, const std::string& spec, TVec2 at) {
    lua_State* L = scene.GetLuaState();
    const std::string code = "return " + spec;
    EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=spec"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    tGirl* actor = scene.SpawnActor(at);
    lua_settop(L, 0);
    return actor;
  }
};

TEST_F(SceneDrawing, DeveloperViewsDrawOnlyInCheatModeWithTheirSwitch) {
  struct Case {
    const char* name;
    const char* cheat;
    bool walkMesh, plannedPath, actors;
    int speechBoxMode;
    float cameraX;
    // Expected: the walk mesh's magenta at its middle (drawn minus the camera), the path's red
    // line, the zone's magenta around the hero, the speech box's green veil.
    bool mesh, path, zone, veil;
  } cases[] = {
      {"scenefin_dev_none", "1", false, false, false, 0, 0, false, false, false, false},
      {"scenefin_dev_mesh", "1", true, false, false, 0, 0, true, false, false, false},
      {"scenefin_dev_mesh_camera", "1", true, false, false, 0, 150, true, false, false, false},
      {"scenefin_dev_path", "1", false, true, false, 0, 0, false, true, false, false},
      {"scenefin_dev_zone", "1", false, false, true, 0, 0, false, false, true, false},
      {"scenefin_dev_speech", "1", false, false, false, 2, 0, false, false, false, true},
      {"scenefin_dev_all_nocheat", "0", true, true, true, 2, 0, false, false, false, false},
  };
  Run([&] {
    tScene scene;
    OpenRoom(scene);
    // The hero stands in the room's right half, its zone 40 x 40 above its feet.
    tGirl* hero = Spawn(scene, "{name = 'hero'}", TVec2(600, 500));
    walkwriter::Room zone;
    zone.AddRect(-20, -40, 20, 0);
    auto mesh = std::make_unique<tMesh>();
    walktest::LoadRoom(*mesh, zone);
    hero->SetZone(std::move(mesh));
    tSpeechSpec spec;
    spec.box = TRect(-100, -160, 100, -60);
    spec.anchor = ANCHOR_TOP;
    hero->SetSpeechSpec(spec);
    hero->SayRaw("Hm.", -1, true);
    // A plan from one corner of the lawn to the other, and the pointer beyond the lawn.
    TVec2 next;
    PlanWalkPath(&scene.GetGround(), TVec2(120, 120), TVec2(280, 280), false, next);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ScopedSetting cheat(kCheatModeSetting, c.cheat);
      DebugDisplay().walkMesh = c.walkMesh;
      DebugDisplay().plannedPath = c.plannedPath;
      DebugDisplay().actors = c.actors;
      DebugDisplay().speechBoxMode = c.speechBoxMode;
      scene.SetCameraPos(c.cameraX, 0);
      scene.OnMouseMove(TVec2(400, 200));
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      const int cx = int(c.cameraX);
      EXPECT_EQ(Magenta(At(frame, 250 - cx, 150)), c.mesh);
      // Where the mesh would be without the camera's shift, nothing.
      if (cx) {
        EXPECT_FALSE(Magenta(At(frame, 290, 150)));
      }
      // The path's diagonal runs through (200, 200), minus the camera.
      EXPECT_EQ(Count(frame, TRect(195 - cx, 195, 205 - cx, 205), Red) > 3, c.path);
      // The pointer's line from (400, 200) to the lawn's edge at (300, 200).
      EXPECT_EQ(Count(frame, TRect(320 - cx, 198, 380 - cx, 202), Red) > 20, c.path);
      EXPECT_EQ(Count(frame, TRect(585 - cx, 465, 615 - cx, 495), Magenta) > 500, c.zone);
      EXPECT_EQ(Count(frame, TRect(0, 0, 800, 600), Green) > 5000, c.veil);
    }
    CloseRoom(scene);
  });
}

TEST_F(SceneDrawing, TheLabelShowsInTheSayFontOnlyOverTheRoomWhileSomeoneFollowsClicks) {
  struct Case {
    const char* name;
    bool follows;   // an actor follows clicks
    bool overRoom;  // the pointer is over the in-game screen itself
    bool shown;
  } cases[] = {
      {"scenefin_label", true, true, true},
      {"scenefin_label_nofollow", false, true, false},
      {"scenefin_label_overhud", true, false, false},
  };
  Run([&] {
    tScene scene;
    OpenRoom(scene);
    tGirl* chest =
        Spawn(scene, "{name = 'chest', point_at_name = 'Old chest', point_at_color = {r = 1, g = 0, b = 0, a = 1}}",
              TVec2(400, 400));
    tGirl* hero = Spawn(scene, "{name = 'hero'}", TVec2(100, 100));
    walkwriter::Room zone;
    zone.AddRect(-30, -30, 30, 30);
    auto mesh = std::make_unique<tMesh>();
    walktest::LoadRoom(*mesh, zone);
    chest->SetZone(std::move(mesh));
    ASSERT_TRUE(scene.OnMouseMove(TVec2(400, 400)));
    ASSERT_STREQ(scene.GetLabelText().c_str(), "Old chest");
    ASSERT_NE(scene.GetLabelLayout(), nullptr);
    EXPECT_NE(Log().find("CREATE TEXT[Old chest]"), std::string::npos);
    // Measured in the say font: as wide as its laid-out text, centred on the pointer, 10 above.
    TRect bounds;
    scene.GetLabelLayout()->GetBounds(bounds, 1);
    const TRect label = scene.GetLabelRect();
    EXPECT_EQ(label.Width(), bounds.Width());
    EXPECT_EQ(label.Height(), bounds.Height());
    EXPECT_NEAR(label.left + label.Width() / 2, 400, 1);
    EXPECT_EQ(label.bottom, 390);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      hero->SetMode(c.follows ? MODE_FOLLOWCLICKS : MODE_NONE);
      if (c.overRoom)
        SetHoverWindow(GameWindow());
      else
        SetHoverWindow(Manager()->GetRootWindow());
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      // The point_at_color's red fill inside the label, with the say spec's black outline.
      EXPECT_EQ(Count(frame, label, Red) > 30, c.shown);
      EXPECT_EQ(Count(frame, TRect(0, 0, 800, 600), Red), Count(frame, label, Red));
    }
    // Off the chest, the label goes.
    scene.OnMouseMove(TVec2(700, 100));
    EXPECT_EQ(scene.GetLabelLayout(), nullptr);
    CloseRoom(scene);
  });
}

TEST_F(SceneDrawing, TheLinkUnderThePointerLightsInTheConversationLine) {
  Run([&] {
    tScene scene;
    OpenRoom(scene);
    tGirl* heron = Spawn(scene, "{name = 'heron'}", TVec2(400, 400));
    tSpeechSpec spec;
    spec.anchor = ANCHOR_TOP;
    spec.halign = HALIGN_LEFT;
    spec.lineHeight = 32;
    heron->SetSpeechSpec(spec);
    heron->SayRaw("<a id='yes' color='#ff0000'>Yes please</a>", -1, false);
    ASSERT_NE(heron->GetSpeechText(), nullptr);
    scene.SetConversationMode(true, heron);
    // The line shows in the conversation box (the text bounds, corner (10, 10)), the camera
    // anywhere.
    scene.SetCameraPos(200, 0);
    const tSpeechPlacement place = heron->GetSpeechPlacement();
    const TVec2 onText(float(place.text.left + 5), float(place.text.top + place.text.Height() / 2));
    struct Case {
      const char* name;
      TVec2 pointer;
      bool lit;
    } cases[] = {
        {"scenefin_hover_off", TVec2(700, 500), false},
        {"scenefin_hover_on", onText, true},
        {"scenefin_hover_left", TVec2(5, onText.y), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      scene.OnMouseMove(c.pointer);
      EXPECT_EQ(heron->GetSpeechText()->GetHoverLink() == str("yes"), c.lit);
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      const int red = Count(frame, place.text, Red), white = Count(frame, place.text, White);
      EXPECT_EQ(red > 50, c.lit) << red;
      EXPECT_EQ(white > 50, !c.lit) << white;
    }
    heron->SayRaw("", 0, false);
    CloseRoom(scene);
  });
}

TEST_F(SceneDrawing, ActorsOverTheHudShowOnlyWhileTheHudDoes) {
  Run([&] {
    tScene scene;
    OpenRoom(scene);
    PublishImage("quest/lamp.png", 20, 20, 0xFFFF0000);
    tGirl* lamp = Spawn(scene, "{name = 'lamp', image = 'lamp.png'}", TVec2(500, 300));
    ASSERT_NE(lamp->GetImageSprite(), nullptr);
    lamp->SetDepthMode(DEPTH_OVER_HUD);
    EXPECT_EQ(lamp->GetImageSprite()->GetParent(), scene.GetLayer(kOverHudLayer).get());
    GameWindow()->overHud = true;
    for (bool hud : {true, false}) {
      SetHUDEnable(hud);
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(hud ? "scenefin_overhud_on.png" : "scenefin_overhud_off.png", frame);
      // The layer draws at the HUD's 5/3, and the lamp at its own size from its point on: the
      // 18 x 18 red inside its darker rim, pixel for pixel.
      EXPECT_EQ(Count(frame, TRect(501, 301, 519, 319), Red), hud ? 324 : 0) << hud;
      EXPECT_EQ(Count(frame, TRect(0, 0, 800, 600), Red), hud ? 324 : 0) << hud;
    }
    SetHUDEnable(true);
    CloseRoom(scene);
  });
}

tScene*& FrontSlot() {
  static tScene* front = nullptr;
  return front;
}

TEST_F(SceneDrawing, WindowsLetAClickThroughOnlyWhileAnActorOfTheFrontSceneWaitsForOne) {
  Run([&] {
    tScene scene;
    OpenRoom(scene);
    const tSceneHooks saved = SceneHooks();
    tSceneHooks hooks = saved;
    hooks.FrontScene = [] { return FrontSlot(); };
    SetSceneHooks(hooks);
    tGirl* waiter = Spawn(scene, "{name = 'waiter', command = function(self) coroutine.yield(RESUME.ON_CLICK) end}",
                          TVec2(100, 100));
    ASSERT_TRUE(waiter->IsWaitingFor(RESUME_ON_CLICK));
    struct Case {
      const char* what;
      bool gameOpen, frontKnown, waiting;
      bool expected;
    } cases[] = {
        {"an actor waits", true, true, true, true},
        {"nobody waits", true, true, false, false},
        {"no game running", false, true, true, false},
        {"no scene in front", true, false, true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      tHudHooks hud;
      if (c.gameOpen) hud.GetGameWindow = [] { return static_cast<TWindow*>(GameWindow()); };
      SetHudHooks(hud);
      FrontSlot() = c.frontKnown ? &scene : nullptr;
      if (!c.waiting) {
        waiter->Expire();
        scene.UpdateActors();
      }
      EXPECT_EQ(IsGameWaitingForClick(), c.expected);
      if (!c.waiting) {
        // Back to a waiting actor for the next case.
        waiter = Spawn(scene, "{name = 'waiter', command = function(self) coroutine.yield(RESUME.ON_CLICK) end}",
                       TVec2(100, 100));
      }
    }
    EXPECT_NE(Log().find("AnyWaitingForClick says [waiter] wanted that click"), std::string::npos);
    FrontSlot() = nullptr;
    SetSceneHooks(saved);
    CloseRoom(scene);
  });
}

TEST_F(SceneDrawing, LinesAndFormattedTextsComeFromTheRoomsStrings) {
  Run([&] {
    Publish("quest/strings_room.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Workbook><Worksheet><Table>"
            "<Row><Cell><Data>greet</Data></Cell><Cell><Data>Good morning</Data></Cell></Row>"
            "<Row><Cell><Data>count</Data></Cell><Cell><Data>%1% of %2%</Data></Cell></Row>"
            "<Row><Cell><Data>mutter</Data></Cell><Cell><Data>HERON: frogs: one more</Data></Cell></Row>"
            "<Row><Cell><Data>plain</Data></Cell><Cell><Data>just words</Data></Cell></Row>"
            "</Table></Worksheet></Workbook>");
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = {}"));
    tGirl* heron = Spawn(scene, "{name = 'heron'}", TVec2(400, 400));
    heron->AddFlag(AFLAG_NO_VOX);
    struct Case {
      const char* key;
      const char* shown;
    } cases[] = {{"greet", "Good morning"}, {"nothing_here", "nothing_here"}};
    for (const Case& c : cases) {
      heron->Say(c.key, -1);
      ASSERT_NE(heron->GetSpeechText(), nullptr) << c.key;
      EXPECT_NE(std::string(heron->GetSpeechText()->GetText().c_str()).find(c.shown), std::string::npos)
          << heron->GetSpeechText()->GetText().c_str();
    }
    lua_State* L = scene.GetLuaState();
    // A speech line comes back as two results, the speaker and the line.
    struct Script {
      const char* code;
      const char* result;
    } scripts[] = {
        {"r = scene:grabformattedstring('count', {3, 7})", "3 of 7"},
        {"local who, line = scene:grabspeechline('mutter') r = who .. '|' .. line", "HERON| frogs: one more"},
        {"local who, line = scene:grabspeechline('plain') r = who .. '|' .. line", "|just words"},
        {"local who, line = scene:grabspeechline('nothing_here') r = who .. '|' .. line", "|"},
    };
    for (const Script& s : scripts) {
      ASSERT_EQ(luaL_loadbuffer(L, s.code, std::strlen(s.code), "=t"), 0) << s.code;
      ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
      lua_pushstring(L, "r");
      lua_gettable(L, LUA_GLOBALSINDEX);
      EXPECT_STREQ(lua_tostring(L, -1), s.result) << s.code;
      lua_settop(L, 0);
    }
    heron->SayRaw("", 0, false);
    scene.Unload();
  });
}

}  // namespace sceneoverlaystest
