// Rooms for the scene and conversation benchmarks:
// - a room the size of the demo's first room, published as memory files: a 1600 x 600 background
//   (two tiles), ten actors standing across the view, each with a four-frame animation of
//   64 x 128 pixels, a sparkle party script and the installation's font; its scene list names it
//   "benchmeadow";
// - the demo's own first room from a copy of the installation's assets, when the tree holds it.
// Both need a running display (textures are made when a room loads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <system_error>

#include <unistd.h>

#include "bench/windowengine.h"
#include "core/clock.h"
#include "core/vfs.h"
#include "game/actors/actor.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "script/lauxlib.h"
#include "render/renderer.h"
#include "script/lua.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/modalwindow.h"

namespace benchsupport {

constexpr const char* kFixtureRoom = "benchmeadow";
constexpr int kFixtureRoomWidth = 1600;
constexpr int kFixtureRoomHeight = 600;
constexpr int kFixtureActors = 10;
constexpr int kFixtureActorWidth = 64;
constexpr int kFixtureActorHeight = 128;
constexpr int kFixtureAnimFrames = 4;
// Where the camera looks: the actors stand in this view.
constexpr float kFixtureCameraX = 400;

// Warm sparks rising from the actor's feet and fading.
constexpr const char* kSparkleParty =
    "pAge = Allocate(1)\n"
    "SetUpGravity(60)\n"
    "SetNumParticles(120)\n"
    "SetBlendMode(kBlendAdditiveAlpha)\n"
    "pPosition:Init(Vec2(fRange(-12, 12), fRange(-40, -20)))\n"
    "pVelocity:Init(Vec2(fRange(-30, 30), fRange(-80, -40)))\n"
    "pScale:Init(fRange(4, 8))\n"
    "pColor:Init(Color(1, 1, 0.6, 1))\n"
    "pAge:Anim(pAge + fAge())\n"
    "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
    "pColor:Anim(fFade(pAge, Color(1, 1, 0.6, 1), 600, Color(1, 0.8, 0.2, 0)))\n"
    "Anim(fExpire(fLessEqual(600, pAge)))\n"
    "NewParticleGenerator()\n"
    "function Update(seconds) CreateParticles(ParticlesPerSecond(100, seconds * 1000)) end\n";

class TFixtureRoom {
 public:
  TFixtureRoom() {
    namespace fs = std::filesystem;
    // A sky over a meadow, with a little texture so the image does not compress to nothing.
    Publish(
        "quest/meadow.png",
        testsupport::WritePng(testsupport::RgbaPng(kFixtureRoomWidth, kFixtureRoomHeight, [](uint32_t x, uint32_t y) {
          const uint32_t grain = (x * 7 + y * 13) % 16;
          if (y < 260) return 0xFF000000u | ((90 + y / 8) << 16) | ((140 + y / 8) << 8) | (220 - grain);
          return 0xFF000000u | ((40 + grain) << 16) | ((120 + (x / 40) % 30) << 8) | (30 + grain);
        })));
    Publish("quest/walker.png",
            testsupport::WritePng(testsupport::RgbaPng(
                kFixtureActorWidth * kFixtureAnimFrames, kFixtureActorHeight, [](uint32_t x, uint32_t y) {
                  const uint32_t cx = x % kFixtureActorWidth;
                  // A body with transparent corners, a shade per frame.
                  if (cx < 8 || cx >= kFixtureActorWidth - 8 || y < 4) return 0u;
                  const uint32_t frame = x / kFixtureActorWidth;
                  return 0xFF000000u | ((120 + frame * 30) << 16) | ((60 + y / 2) << 8) | 70;
                })));
    std::string xml = "<sequence name=\"walker\"><img name=\"walker.png\"/><framelist>";
    for (int i = 0; i < kFixtureAnimFrames; ++i)
      xml += "<frame x=\"" + std::to_string(i * kFixtureActorWidth) + "\" w=\"" + std::to_string(kFixtureActorWidth) +
             "\" h=\"" + std::to_string(kFixtureActorHeight) + "\"/>";
    xml +=
        "</framelist><script>"
        "function DoStand() SetCurrentFrame(0) WaitLuaNextFrame(6) SetCurrentFrame(1) WaitLuaNextFrame(6) end "
        "function DoTalk() SetCurrentFrame(2) WaitLuaNextFrame(4) SetCurrentFrame(3) WaitLuaNextFrame(4) end"
        "</script></sequence>";
    Publish("quest/walker.xml", xml);
    Publish("quest/sparkle.lua", kSparkleParty);
    std::string script = std::string("scene_spec = { bg_image = 'meadow.png', actorlist = {");
    for (int i = 0; i < kFixtureActors; ++i)
      script += "{ name = 'actor" + std::to_string(i) +
                "', anim = 'walker.xml', command = function(self) self:PlayAnim('DoStand') end },";
    script += "} }\n";
    Publish("quest/" + std::string(kFixtureRoom) + ".lua", script);
    Publish("quest/shared.lua", "");
    // The installation's font, so lines are laid out in it rather than in the built-in one.
    std::ifstream font(SourceFolder() / "assets" / "fonts" / "default.mvec", std::ios::binary);
    Publish("fonts/default.mvec", std::string(std::istreambuf_iterator<char>(font), {}));

    lua_State* L = lua_open();
    const std::string list = std::string("scenelist = { '") + kFixtureRoom + "' }";
    luaL_loadbuffer(L, list.data(), list.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
  }
  ~TFixtureRoom() { ClearSceneLists(); }
  TFixtureRoom(const TFixtureRoom&) = delete;
  TFixtureRoom& operator=(const TFixtureRoom&) = delete;

  // The actors in a row across the camera's view, feet on the meadow.
  static void PlaceActors(tScene& scene) {
    int i = 0;
    for (tGirl* actor : scene.GetActors()) {
      if (!actor) continue;
      actor->JumpToPoint(TVec2(kFixtureCameraX + 60 + 70 * float(i), 420 + 12 * float(i % 3)));
      ++i;
    }
  }

  // This header lives in bench/, one below the source root; the build passes absolute paths.
  static std::filesystem::path SourceFolder() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

 private:
  void Publish(const std::string& name, std::string bytes) { m_files.emplace_back(name, std::move(bytes)); }
  std::list<testsupport::MemoryFile> m_files;
};

// ---- frames of a room on the display

// Scene ticks before a frame is timed: animations, parties and lines are under way.
constexpr int kSettleTicks = 50;
constexpr uint32_t kTickMs = 20;

// The fixture room loaded into the scene, its actors in a row in the camera's view and no fade
// over it; false when it did not load with every actor.
inline bool ShowFixtureRoom(tScene& scene) {
  if (!scene.LoadSceneSpec(kFixtureRoom) || int(scene.GetActors().size()) != kFixtureActors) return false;
  TFixtureRoom::PlaceActors(scene);
  scene.SetCameraPos(kFixtureCameraX, 0);
  scene.SetFade(TColor{0, 0, 0, 0}, TColor{0, 0, 0, 0});
  return true;
}

// One frame as the game makes it: a tick of game time, the scene's update and the screen drawn.
inline void RoomFrame(TWindowManager* manager, platform::VirtualClock& clock, tScene& scene) {
  clock.Advance(kTickMs);
  scene.Update();
  manager->Invalidate();
  manager->UpdateAndDraw();
}

// The frames before any is timed.
inline void SettleRoom(TWindowManager* manager, platform::VirtualClock& clock, tScene& scene) {
  for (int i = 0; i < kSettleTicks; ++i) RoomFrame(manager, clock, scene);
}

// ---- the demo's first room

constexpr const char* kDemoRoom = "meadow";

// Whether the tree holds the demo room.
inline bool DemoRoomPresent() {
  std::error_code ignored;
  return std::filesystem::exists(TFixtureRoom::SourceFolder() / "assets" / "quest" / (std::string(kDemoRoom) + ".lua"),
                                 ignored);
}

// The window engine over a copy of the installation's assets, laid where the engine's program
// looks for them before it starts; the scene list is read once it stands.
class TAssetEngine : public TWindowEngine {
 public:
  TAssetEngine(const char* prefix, std::function<void(TWindowManager*, platform::VirtualClock&)> body)
      : TWindowEngine(CopyAssets(prefix),
                      [body = std::move(body)](TWindowManager* manager, platform::VirtualClock& clock) {
                        LoadSceneLists(nullptr);
                        body(manager, clock);
                        ClearSceneLists();
                      }) {}

 private:
  static const char* CopyAssets(const char* prefix) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path root = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
    fs::remove_all(root, ignored);
    fs::create_directories(root / "app", ignored);
    fs::copy(TFixtureRoom::SourceFolder() / "assets", root / "app" / "assets", fs::copy_options::recursive, ignored);
    return prefix;
  }
};

// The scene hooks for the scope: a game clock on the installed platform clock.
class TSceneHooksScope {
 public:
  TSceneHooksScope() {
    GameClock().Start();
    tSceneHooks hooks;
    hooks.GameClock = [] { return &GameClock(); };
    SetSceneHooks(hooks);
  }
  ~TSceneHooksScope() { SetSceneHooks(tSceneHooks()); }
  TSceneHooksScope(const TSceneHooksScope&) = delete;
  TSceneHooksScope& operator=(const TSceneHooksScope&) = delete;

 private:
  static TClock& GameClock() {
    static TClock clock;
    return clock;
  }
};

// A page that shows the scene, as the in-game screen does.
class TScenePage : public TModalWindow {
 public:
  explicit TScenePage(tScene& scene) : m_scene(scene) { SetSize(800, 600); }
  void Draw() override {
    TRenderer* renderer = TRenderer::Get();
    // The frame step may have begun the 2-D block already.
    const bool began = !renderer->IsIn2d() && renderer->Begin2d();
    m_scene.Draw();
    if (began) renderer->End2d();
  }

 private:
  tScene& m_scene;
};

}  // namespace benchsupport
