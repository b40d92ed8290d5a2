// Costs of the window script layer against what it is built on:
// - an engine function reached through the call adaptor against a hand-written native doing
//   the same conversions (the adaptor should stay within 1.5 times its time);
// - a message handed to a waiting main loop against a bare resume/yield ping-pong;
// - running a script file whose compiled chunk is cached against compiling it each time.
#include <benchmark/benchmark.h>

#include <string>

#include "render/asset.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/lualib.h"
#include "tests/support/memoryfile.h"
#include "windows/binding.h"
#include "windows/luaobject.h"
#include "windows/message.h"
#include "windows/script.h"
#include "windows/scriptcode.h"
#include "windows/windowscript.h"

namespace {

constexpr int kCallsPerIteration = 1000;

// The same script loop drives both natives.
const char* kCallLoop = "for i = 1, 1000 do r = Target(i, 2.5, 'name', true) end";

struct TTarget {
  int32_t Combine(int32_t number, float scale, str name, bool flag) {
    m_sum += number + static_cast<int32_t>(scale) + static_cast<int32_t>(name.length()) + (flag ? 1 : 0);
    return m_sum;
  }
  int32_t m_sum = 0;
};

TTarget g_target;

// What the adaptor does, written out by hand for this one signature.
int HandWritten(lua_State* L) {
  if (lua_gettop(L) < 4) lua_settop(L, 4);
  const int32_t number = NumberToInt(lua_tonumber(L, 1));
  const float scale = static_cast<float>(lua_tonumber(L, 2));
  const str name(lua_tostring(L, 3));
  const bool flag = lua_toboolean(L, 4) != 0;
  lua_pushnumber(L, g_target.Combine(number, scale, name, flag));
  return 1;
}

void RunCallLoop(benchmark::State& state, bool adaptor) {
  TScript script(nullptr);
  lua_State* L = script.GetState();
  if (adaptor)
    RegisterMember<&TTarget::Combine>(L, "Target", &g_target);
  else
    lua_register(L, "Target", HandWritten);
  luaL_loadbuffer(L, kCallLoop, std::char_traits<char>::length(kCallLoop), "=calls");
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  benchmark::DoNotOptimize(g_target.m_sum);
}

void BM_AdaptorCall(benchmark::State& state) { RunCallLoop(state, true); }
void BM_HandWrittenCall(benchmark::State& state) { RunCallLoop(state, false); }

// One message handed to the main loop waiting in HandleGetMessage, read and waited for again.
void BM_MessageRoundTrip(benchmark::State& state) {
  TWindowScript script;
  script.DoLuaString("return function() while true do local m = HandleGetMessage() n = m.type end end", -1, 1);
  lua_settop(script.GetState(), 0);
  for (auto _ : state) {
    if (!script.DeliverMessage(new TMessage(kMessageButtonPressed, "pressed", nullptr), nullptr)) {
      state.SkipWithError("the message was refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor under that: resuming a coroutine that yields at once, through the bare interface.
void BM_ResumeYieldPingPong(benchmark::State& state) {
  lua_State* L = lua_open();
  luaopen_base(L);
  lua_settop(L, 0);
  const char* loop = "return function() while true do coroutine.yield() end end";
  luaL_loadbuffer(L, loop, std::char_traits<char>::length(loop), "=loop");
  lua_call(L, 0, 1);
  lua_resume(L, 0);
  lua_settop(L, 0);
  for (auto _ : state) {
    if (lua_resume(L, 0) != 0) {
      state.SkipWithError("the coroutine failed");
      break;
    }
    lua_settop(L, 0);
  }
  state.SetItemsProcessed(state.iterations());
  lua_close(L);
}

// A script file of a few hundred lines, like a window layout.
std::string LayoutSource() {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    text += "function Layout" + n + "(t) local w = { name = 'w" + n + "', x = " + n + ", y = t.y or 0, text = 'label " +
            n + "' } if t.big then w.x = w.x * 2 end return w end\n";
  }
  text += "count = (count or 0) + 1\n";
  return text;
}

void RunScriptFile(benchmark::State& state, bool cached) {
  const testsupport::MemoryFile file("bench_layout.lua", LayoutSource());
  TAssetManager assets;
  SetAssetManager(cached ? &assets : nullptr);
  TScript script(nullptr);
  // Held for the whole run, as a long-lived holder keeps a chunk cached.
  TScriptCode::Ptr held = cached ? TScriptCode::Load("bench_layout.lua", TScript::GetSearchPath()) : nullptr;
  for (auto _ : state) {
    if (!script.RunScript("bench_layout.lua")) {
      state.SkipWithError("the script did not run");
      break;
    }
  }
  held.reset();
  SetAssetManager(nullptr);
}

void BM_RunScriptCached(benchmark::State& state) { RunScriptFile(state, true); }
void BM_RunScriptCold(benchmark::State& state) { RunScriptFile(state, false); }

BENCHMARK(BM_AdaptorCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageRoundTrip);
BENCHMARK(BM_ResumeYieldPingPong);
BENCHMARK(BM_RunScriptCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunScriptCold)->Unit(benchmark::kMicrosecond);

}  // namespace
