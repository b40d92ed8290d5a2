// Scenes: one tick of a room of about 300 polys with 30 actors walking between random points
// (each picks a new goal on arrival), on a game clock that moves 20 ms a tick. Goal: at most
// 1 ms a tick. A click to the player's first step (hit tests, nearest reachable point, plan):
// at most 50 us. A warm load of a room script with its ground and 30 actors: at most 30 ms.
// The demo's first room from the installation's assets, and a room its size made here (a 1600
// wide background in two tiles, ten animated actors), on the display: the warm load, textures
// included (bar: 30 ms), and one frame, the scene's tick and its drawing (bar: 4 ms on one core;
// the display draws on the calling thread only).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/fixtureroom.h"
#include "bench/windowengine.h"
#include "core/clock.h"
#include "core/vfs.h"
#include "game/actors/actor.h"
#include "game/actors/actorclick.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "tools/walkwriter.h"
#include "windows/windowmanager.h"

namespace {

constexpr int kCells = 13;
constexpr int kCellSize = 40;
constexpr int kWalkers = 30;

// 13 x 13 squares of 40 pixels, two triangles each, with a pillar on every third square of every
// second row: 300 polys.
walkwriter::Room PillarRoom() {
  // The vertices form a (13+1) x (13+1) grid, 196 points in all, spaced 40 pixels apart.
  walkwriter::Room room;
  for (int y = 0; y <= kCells; ++y)
    for (int x = 0; x <= kCells; ++x) room.AddVertex(x * kCellSize, y * kCellSize);
  // The lambda maps a grid corner to its vertex index in row-major order. For example, at(2, 1) =
  // 1 * 14 + 2 = 16.
  auto at = [](int x, int y) { return y * (kCells + 1) + x; };
  for (int y = 0; y < kCells; ++y)
    for (int x = 0; x < kCells; ++x) {
      // A square becomes a pillar, with no triangles, when x % 3 == 1 and y is odd. For example,
      // squares (1, 1) and (4, 3) are pillars, while (2, 1) and (1, 2) are not.
      if (x % 3 == 1 && y % 2 == 1 && y < kCells - 1) continue;
      // The two triangles share the diagonal from (x, y) to (x+1, y+1).
      room.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
      room.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
    }
  return room;
}

platform::VirtualClock g_clock{1000};
TClock g_gameClock;

void BM_SceneTickWithWalkers(benchmark::State& state) {
  // The virtual clock and the game-clock hook are installed before the scene is built, and both
  // are removed at the end.
  platform::SetClock(&g_clock);
  g_gameClock.Start();
  tSceneHooks hooks;
  hooks.GameClock = [] { return &g_gameClock; };
  SetSceneHooks(hooks);

  const walkwriter::Room room = PillarRoom();
  const std::string verts = walkwriter::VertexFile(room), polys = walkwriter::PolyFile(room);
  // The files exist only in memory, so LoadVerts and LoadMesh read them by name. Registering null
  // later removes them.
  RegisterMemoryFile("bench/room.dverts", verts.data(), uint32_t(verts.size()));
  RegisterMemoryFile("bench/room.dmesh", polys.data(), uint32_t(polys.size()));
  tScene scene;
  scene.OpenScriptState();
  scene.GetGround().LoadVerts("bench/room.dverts");
  scene.GetGround().LoadMesh("bench/room.dmesh");

  // A fixed seed means every run draws the same sequence of points.
  std::mt19937 rng(7);
  const float side = float(kCells * kCellSize);
  // Points are drawn with integer coordinates in [0, 520). Any point that PolyCollide places in no
  // poly, such as one inside a pillar, is redrawn until it lands on the ground.
  auto onGround = [&] {
    for (;;) {
      TVec2 p(float(rng() % unsigned(side)), float(rng() % unsigned(side)));
      if (scene.GetGround().PolyCollide(p) != -1) return p;
    }
  };
  lua_State* L = scene.GetLuaState();
  for (int i = 0; i < kWalkers; ++i) {
    const std::string spec = "return {name = 'walker" + std::to_string(i) + "'}";
    // The spec table returned by the chunk sits on the stack while the actor is spawned.
    // lua_settop then empties the stack.
    luaL_loadbuffer(L, spec.data(), spec.size(), "=spec");
    lua_pcall(L, 0, 1, 0);
    tGirl* actor = scene.SpawnActor(onGround());
    lua_settop(L, 0);
    actor->SetWalkSpeed(2.5f);
  }
  int64_t arrivals = 0;
  for (auto _ : state) {
    // Advancing the clock and giving arrived actors new goals and plans run untimed. Only
    // UpdateActors is measured.
    state.PauseTiming();
    g_clock.Advance(20);
    for (tGirl* actor : scene.GetActors()) {
      if (!actor->AtTarget()) continue;
      ++arrivals;
      actor->SetWalkTarget(onGround(), str());
      actor->PlanWalk();
    }
    state.ResumeTiming();
    scene.UpdateActors();
  }
  state.counters["arrivals"] = double(arrivals);
  // Teardown undoes setup in reverse: the scene is unloaded, the files are unregistered, the hooks
  // are reset and the clock is cleared.
  scene.Unload();
  RegisterMemoryFile("bench/room.dverts", nullptr, 0);
  RegisterMemoryFile("bench/room.dmesh", nullptr, 0);
  SetSceneHooks(tSceneHooks());
  platform::SetClock(nullptr);
}
BENCHMARK(BM_SceneTickWithWalkers)->Unit(benchmark::kMicrosecond);

// The pillar room as files, a scene list naming "benchroom" and its script with 30 actors, each
// with a square zone of its own.
struct BenchRoomFiles {
  BenchRoomFiles() {
    const walkwriter::Room room = PillarRoom();
    verts = walkwriter::VertexFile(room);
    polys = walkwriter::PolyFile(room);
    // The halo is a 30x30 square around its origin with a "walkto" vertex at (0, 20). Every actor
    // uses it as its zone.
    walkwriter::Room halo;
    halo.AddRect(-15, -15, 15, 15);
    halo.AddVertex(0, 20, "walkto");
    haloVerts = walkwriter::VertexFile(halo);
    haloPolys = walkwriter::PolyFile(halo);
    // The script builds scene_spec with the pillar room as its ground and 30 actors named a0 to
    // a29. Each actor has the halo and a click handler that returns 0.
    script = "scene_spec = { ground = 'quest/benchroom', actorlist = {";
    for (int i = 0; i < kWalkers; ++i)
      script += "{name = 'a" + std::to_string(i) + "', halo = 'halo', on_click = function() return 0 end},";
    script += "} }";
    RegisterMemoryFile("quest/benchroom.dverts", verts.data(), uint32_t(verts.size()));
    RegisterMemoryFile("quest/benchroom.dmesh", polys.data(), uint32_t(polys.size()));
    RegisterMemoryFile("quest/halo.dverts", haloVerts.data(), uint32_t(haloVerts.size()));
    RegisterMemoryFile("quest/halo.dmesh", haloPolys.data(), uint32_t(haloPolys.size()));
    // shared.lua is registered empty.
    RegisterMemoryFile("quest/shared.lua", "", 0);
    RegisterMemoryFile("quest/benchroom.lua", script.data(), uint32_t(script.size()));
    // A separate Lua state runs the list chunk so that ReadSceneLists can read its global
    // scenelist. That state is closed afterwards.
    lua_State* L = lua_open();
    const std::string list = "scenelist = { 'benchroom' }";
    luaL_loadbuffer(L, list.data(), list.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
  }
  ~BenchRoomFiles() {
    for (const char* name : {"quest/benchroom.dverts", "quest/benchroom.dmesh", "quest/halo.dverts", "quest/halo.dmesh",
                             "quest/shared.lua", "quest/benchroom.lua"})
      RegisterMemoryFile(name, nullptr, 0);
    // The destructor unregisters every file the constructor registered and clears the scene lists.
    ClearSceneLists();
  }
  std::string verts, polys, haloVerts, haloPolys, script;
};

void BM_SceneWarmLoad(benchmark::State& state) {
  BenchRoomFiles files;
  tScene scene;
  // The first load happens before the loop, so the loop times only warm loads.
  scene.LoadSceneSpec("benchroom");
  for (auto _ : state) benchmark::DoNotOptimize(scene.LoadSceneSpec("benchroom"));
  state.counters["actors"] = double(scene.GetActors().size());
}
BENCHMARK(BM_SceneWarmLoad)->Unit(benchmark::kMillisecond);

void BM_SceneClickToFirstStep(benchmark::State& state) {
  BenchRoomFiles files;
  tScene scene;
  scene.LoadSceneSpec("benchroom");
  std::mt19937 rng(11);
  const unsigned side = unsigned(kCells * kCellSize);
  // The other actors are scattered at random over the room, and the player is put back at (20, 20)
  // before each click.
  for (tGirl* actor : scene.GetActors()) actor->JumpToPoint(TVec2(float(rng() % side), float(rng() % side)));
  tGirl* player = scene.GetFollowActor();
  player->SetMode(MODE_FOLLOWCLICKS);
  const TVec2 home(20, 20);
  int64_t answers[4] = {0, 0, 0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    player->JumpToPoint(home);
    // Clicks fall in [-50, 570) on both axes, which is 50 pixels beyond the 520-pixel room on each
    // side, so some clicks land off the ground.
    const TVec2 click(float(rng() % (side + 100)) - 50, float(rng() % (side + 100)) - 50);
    state.ResumeTiming();
    const int answer = HandleClick(*player, click);
    player->ComputeStep();
    // The low two bits of the answer choose a counter. Answers 1, 2 and 3 are reported as actor,
    // ground and edge; answer 0 is counted but not reported.
    ++answers[answer & 3];
  }
  state.counters["actor"] = double(answers[1]);
  state.counters["ground"] = double(answers[2]);
  state.counters["edge"] = double(answers[3]);
}
BENCHMARK(BM_SceneClickToFirstStep)->Unit(benchmark::kMicrosecond);

class TRoomEngine : public benchsupport::TWindowEngine {
 public:
  explicit TRoomEngine(std::function<void(TWindowManager*, platform::VirtualClock&)> body)
      : TWindowEngine("mg_bench_sceneroom_", std::move(body)) {}
};

void BM_SceneRoomWarmLoad(benchmark::State& state) {
  TRoomEngine engine([&](TWindowManager* manager, platform::VirtualClock&) {
    // The scene page is pushed as the modal so the manager draws this scene. It is popped after
    // the scene has been unloaded.
    benchsupport::TSceneHooksScope hooks;
    benchsupport::TFixtureRoom room;
    tScene scene;
    manager->PushModal(new benchsupport::TScenePage(scene));
    scene.LoadSceneSpec(benchsupport::kFixtureRoom);
    for (auto _ : state) benchmark::DoNotOptimize(scene.LoadSceneSpec(benchsupport::kFixtureRoom));
    // The actor count is checked after the loop, so a warm load that dropped actors marks the run
    // as an error.
    if (int(scene.GetActors().size()) != benchsupport::kFixtureActors) state.SkipWithError("the room did not load");
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_SceneRoomWarmLoad)->Unit(benchmark::kMillisecond);

void BM_SceneRoomFrame(benchmark::State& state) {
  TRoomEngine engine([&](TWindowManager* manager, platform::VirtualClock& clock) {
    benchsupport::TSceneHooksScope hooks;
    benchsupport::TFixtureRoom room;
    tScene scene;
    manager->PushModal(new benchsupport::TScenePage(scene));
    if (!benchsupport::ShowFixtureRoom(scene)) {
      state.SkipWithError("the room did not load");
      return;
    }
    // The room is settled before timing begins, so the loop measures steady frames.
    benchsupport::SettleRoom(manager, clock, scene);
    for (auto _ : state) benchsupport::RoomFrame(manager, clock, scene);
    // A redraw still pending after the loop is taken to mean that no frame was drawn.
    if (manager->NeedsRedraw()) state.SkipWithError("no frame was drawn");
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_SceneRoomFrame)->Unit(benchmark::kMicrosecond);

void BM_SceneMeadowWarmLoad(benchmark::State& state) {
  // The demo room comes from the installation's assets, so the benchmark is skipped when they are
  // absent.
  if (!benchsupport::DemoRoomPresent()) {
    state.SkipWithError("the tree holds no demo room");
    return;
  }
  benchsupport::TAssetEngine engine("mg_bench_meadow_", [&](TWindowManager* manager, platform::VirtualClock&) {
    benchsupport::TSceneHooksScope hooks;
    tScene scene;
    manager->PushModal(new benchsupport::TScenePage(scene));
    if (!scene.LoadSceneSpec(benchsupport::kDemoRoom)) {
      state.SkipWithError("the demo room did not load");
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(scene.LoadSceneSpec(benchsupport::kDemoRoom));
      state.counters["actors"] = double(scene.GetActors().size());
    }
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_SceneMeadowWarmLoad)->Unit(benchmark::kMillisecond);

void BM_SceneMeadowFrame(benchmark::State& state) {
  if (!benchsupport::DemoRoomPresent()) {
    state.SkipWithError("the tree holds no demo room");
    return;
  }
  benchsupport::TAssetEngine engine("mg_bench_meadow_", [&](TWindowManager* manager, platform::VirtualClock& clock) {
    benchsupport::TSceneHooksScope hooks;
    tScene scene;
    manager->PushModal(new benchsupport::TScenePage(scene));
    if (!scene.LoadSceneSpec(benchsupport::kDemoRoom)) {
      state.SkipWithError("the demo room did not load");
      // When loading fails, the scene is unloaded and the page popped before returning, just as at
      // the normal end.
      scene.Unload();
      manager->PopModal();
      return;
    }
    scene.SetFade(TColor{0, 0, 0, 0}, TColor{0, 0, 0, 0});
    benchsupport::SettleRoom(manager, clock, scene);
    for (auto _ : state) benchsupport::RoomFrame(manager, clock, scene);
    if (manager->NeedsRedraw()) state.SkipWithError("no frame was drawn");
    state.counters["actors"] = double(scene.GetActors().size());
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_SceneMeadowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
