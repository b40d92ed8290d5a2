// The game's script binding and its saved games: a bound method call against a hand-written
// native function doing the same work, and a save and a load of a full story of about 4000
// entries (500 values, 200 texts, 180 six-piece diary entries, 80 items, 40 quests), the file
// write included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/platform.h"
#include "core/prefs.h"
#include "core/vfs.h"
#include "game/binding/binding.h"
#include "game/binding/enums.h"
#include "game/state/gamestate.h"
#include "script/lauxlib.h"

namespace {

namespace fs = std::filesystem;

// Each timed run of the script makes this many calls, so the items-processed counter below gives a
// per-call rate.
constexpr int kCalls = 1000;

// Points the user folder at a fresh temporary directory and sets the encryption key setting, so
// saves land in a throw-away place; the destructor unsets the folder, clears the file map and
// deletes the directory, but leaves the key setting in place.
class ScratchUserFolder {
 public:
  ScratchUserFolder() {
    m_dir = fs::temp_directory_path() /
            ("mg_bench_game_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(m_dir);
    TPlatform::SetConfig(kEncryptionKeySetting, "Qm7tZx2LpW9d");
    SetUserFolder(str(m_dir.string().c_str()));
  }
  ~ScratchUserFolder() {
    SetUserFolder("");
    ClearFileMap();
    std::error_code error;
    fs::remove_all(m_dir, error);
  }

 private:
  fs::path m_dir;
};

// What "game:Get(key)" does, written by hand.
int HandGet(lua_State* L) {
  // Argument 1 is the game table; its "this" field holds the userdata pointer, cast through
  // baseObj to reach the tGamestate.
  lua_pushstring(L, "this");
  lua_gettable(L, 1);
  auto* game = static_cast<tGamestate*>(static_cast<baseObj*>(lua_touserdata(L, -1)));
  lua_pop(L, 1);
  // A key that is not a string is passed on as nullptr instead of being converted.
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  lua_pushnumber(L, game->GetValue(key));
  return 1;
}

// Builds one script of kCalls calls and times only its execution; the tGamestate singleton is
// reset before and after, since every benchmark here shares it.
void RunCalls(benchmark::State& state, const char* call) {
  tGamestate& game = tGamestate::Get();
  game.Reset();
  game.Set("door", 3);
  dfLua lua;
  lua.open();
  lua.openlibs();
  BuildScriptEnums(lua);
  RegisterScriptClasses(lua);
  game.BindToLua(lua);
  lua_register(lua.state(), "HandGet", HandGet);
  // With kCalls = 1000 and "game:Get('door')" this reads "local game = game local n = 0 for i = 1,
  // 1000 do n = n + game:Get('door') end return n".
  std::string code = std::string("local game = game local n = 0 for i = 1, ") + std::to_string(kCalls) +
                     " do n = n + " + call + " end return n";
  luaL_loadbuffer(lua.state(), code.data(), code.size(), "=bench");
  // The chunk is compiled once and kept as the global "run", so the timed loop calls it without
  // recompiling; the copy is consumed by setfield and the original is popped.
  lua_pushvalue(lua.state(), -1);
  lua.setfield(LUA_GLOBALSINDEX, "run");
  lua_pop(lua.state(), 1);
  for (auto _ : state) {
    lua.getglobal("run");
    lua_call(lua.state(), 0, 1);
    // Pops the single result so the stack does not grow across iterations.
    lua_pop(lua.state(), 1);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  lua.close();
  game.Reset();
}

void BM_BoundMethodCall(benchmark::State& state) { RunCalls(state, "game:Get('door')"); }
BENCHMARK(BM_BoundMethodCall)->Unit(benchmark::kMicrosecond);

void BM_HandWrittenCall(benchmark::State& state) { RunCalls(state, "HandGet(game, 'door')"); }
BENCHMARK(BM_HandWrittenCall)->Unit(benchmark::kMicrosecond);

// The story has 500 values, 200 texts, 180 diary entries spread over books 0 to 2, 80 items over
// bags 0 and 1, and 40 quests.
void FillStory(tGamestate& game) {
  game.Reset();
  for (int i = 0; i < 500; ++i) game.Set(str::Format("value%03d", i).c_str(), i * 7);
  for (int i = 0; i < 200; ++i) game.SetString(str::Format("text%03d", i).c_str(), "a text of the story");
  for (int i = 0; i < 180; ++i) {
    tDiaryEntry entry{str::Format("entry%03d", i), "T_TITLE", {}, 6};
    for (int j = 0; j < 6; ++j) entry.body.push_back(str::Format("B_BODY_%d", j));
    game.GetBook(i % 3).AddOrReplaceEntry(entry);
  }
  for (int i = 0; i < 80; ++i) {
    tInvItem item;
    item.text = "An item";
    item.anim = "items/item.png";
    game.GetBag(i % 2).GetItems()[str::Format("item%02d", i)] = item;
  }
  for (int i = 0; i < 40; ++i) {
    tQuestEntry quest{str::Format("quest%02d", i), "q.png", "Title", "Body", 0};
    game.GetQuests().GetEntries()[quest.key] = quest;
  }
  game.SetScene("yard", true);
}

void BM_SaveGameStory(benchmark::State& state) {
  ScratchUserFolder folder;
  tGamestate& game = tGamestate::Get();
  FillStory(game);
  TPrefs prefs(true);
  for (auto _ : state) benchmark::DoNotOptimize(game.SaveGame(prefs, 0, 0));
  game.Reset();
}
BENCHMARK(BM_SaveGameStory)->Unit(benchmark::kMillisecond);

void BM_LoadGameStory(benchmark::State& state) {
  ScratchUserFolder folder;
  tGamestate& game = tGamestate::Get();
  FillStory(game);
  TPrefs prefs(true);
  // One save before timing, so every timed load reads an existing file in slot 0.
  game.SaveGame(prefs, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(game.LoadGame(prefs, 0, 0));
  game.Reset();
}
BENCHMARK(BM_LoadGameStory)->Unit(benchmark::kMillisecond);

}  // namespace
