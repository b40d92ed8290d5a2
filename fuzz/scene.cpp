// Arbitrary text as a room's script: a fixed scene list and ground (two party scripts beside the
// room for its actors), the room loaded, the text run in its script state, then 50 ticks with
// clicks and pointer moves derived from the input. Runs under the script instruction budget and
// memory ceiling; any outcome but a crash, a sanitizer report or a hang is fine.
#include "fuzz/scriptbudget.h"
#include "game/actors/actor.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "script/lauxlib.h"
#include "tests/support/memoryfile.h"
#include "tools/walkwriter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr int kTicks = 50;
constexpr const char* kRoomScript =
    "scene_spec = { ground = 'quest/fuzzwalk', actorlist = { {name = 'hero'}, {name = 'EDGE'} } }";
// Parties the room's actors may load: one that keeps sparkling, one that is over in a few steps.
constexpr const char* kSparkleParty =
    "pAge = Allocate(1) RequireVelocity() SetNumParticles(40) pPosition:Init(dLocus) pScale:Init(dScale[2]) "
    "pVelocity:Init(Vec2(fRange(-30, 30), fRange(-80, -40))) pAge:Anim(pAge + fAge()) "
    "pPosition:Anim(pPosition + fTimeScale(pVelocity)) Anim(fExpire(fLessEqual(300, pAge))) "
    "NewParticleGenerator() function Update(s) CreateParticles(ParticlesPerSecond(60, s * 1000)) end";
constexpr const char* kShortParty =
    "SetNumParticles(2) steps = 0 function Update(s) steps = steps + 1 if steps > 3 then Done() end end";

struct Fixture {
  Fixture() {
    walkwriter::Room room;
    room.AddRect(0, 0, 400, 300, "floor");
    room.AddRect(400, 0, 800, 300, "gate");
    room.AddVertex(120, 80, "walkto");
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/fuzzwalk.dverts", walkwriter::VertexFile(room)));
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/fuzzwalk.dmesh", walkwriter::PolyFile(room)));
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/shared.lua", ""));
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/fuzzroom.lua", kRoomScript));
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/sparkle.lua", kSparkleParty));
    files.push_back(std::make_unique<testsupport::MemoryFile>("quest/short.lua", kShortParty));
    lua_State* L = lua_open();
    const std::string list = "scenelist = { 'fuzzroom' }";
    luaL_loadbuffer(L, list.data(), list.size(), "=list");
    lua_pcall(L, 0, 0, 0);
    ReadSceneLists(L, nullptr);
    lua_close(L);
  }
  std::vector<std::unique_ptr<testsupport::MemoryFile>> files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  scriptbudget::LimitMemory();
  scriptbudget::g_bytes = 0;
  tScene scene;
  if (!scene.LoadSceneSpec("fuzzroom")) return 0;
  lua_State* L = scene.GetLuaState();
  if (tGirl* hero = scene.FindActor("hero")) hero->SetMode(MODE_FOLLOWCLICKS);
  scriptbudget::Arm(L);
  if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, 0);
  for (int tick = 0; tick < kTicks; ++tick) {
    // A chain reloads the room into a new state: the budget goes on the current one.
    L = scene.GetLuaState();
    if (!L) break;
    // Points from the input's bytes, cycling, reaching beyond the room on every side.
    const uint8_t a = size ? data[(2 * tick) % size] : 0, b = size ? data[(2 * tick + 1) % size] : 0;
    const TVec2 point(float(a) * 4.0f - 100.0f, float(b) * 3.0f - 100.0f);
    scriptbudget::Arm(L);
    if (tick % 3 == 0) scene.OnMouseDown(point);
    scene.OnMouseMove(point);
    scene.Update();
  }
  scene.Unload();
  return 0;
}
