// State life, the memory path with an injected allocation hook, limits and errors of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "script/lauxlib.h"
#include "script/state.h"
#include "tests/script/script_harness.h"

namespace statetest {

using scripttest::RunChunk;

// Counts allocations, checks the sizes the runtime reports, and fails the n-th allocation when asked.
struct AllocProbe {
  long count = 0;
  long failAt = -1;
  bool sizeMismatch = false;
  bool sawTag1 = false;
  std::map<void*, size_t> live;

  static void* Hook(void* ud, void* block, size_t oldsize, size_t newsize, int zero, int tag) {
    auto* a = static_cast<AllocProbe*>(ud);
    if (zero != 0) a->sizeMismatch = true;
    if (tag == 1) a->sawTag1 = true;
    if (block != nullptr) {
      auto it = a->live.find(block);
      if (it == a->live.end() || it->second != oldsize) a->sizeMismatch = true;
    }
    if (newsize == 0) {
      a->live.erase(block);
      free(block);
      return nullptr;
    }
    if (++a->count == a->failAt) return nullptr;
    void* nb = realloc(block, newsize);
    if (nb == nullptr) return nullptr;
    if (block != nullptr) a->live.erase(block);
    a->live[nb] = newsize;
    return nb;
  }
};

// Installs the probe as the process-wide hook for the life of the guard.
struct HookGuard {
  lua_AllocHook oldHook = lua_allochook;
  void* oldUd = lua_allocud;
  explicit HookGuard(AllocProbe* p) {
    lua_allochook = AllocProbe::Hook;
    lua_allocud = p;
  }
  ~HookGuard() {
    lua_allochook = oldHook;
    lua_allocud = oldUd;
  }
};

const char* kProgram = R"(
  local t = {}
  for i = 1, 40 do t[i] = 'v' .. i end
  t.name = L"wide" .. 1
  local function mk(n) return function() n = n + 1 return n end end
  local f = mk(1) f()
  local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
  local _, x = coroutine.resume(co, 1)
  local _, y = coroutine.resume(co, x)
  local s = string.rep('ab', 50) .. table.concat(t, ',')
  setmetatable(t, {__index = function(t, k) return k end})
  collectgarbage()
  return t.zz .. y .. string.len(s)
)";

int OpenLibs(lua_State* L) {
  luaopen_base(L);
  luaopen_table(L);
  luaopen_string(L);
  return 0;
}

TEST(StateMemory, AllocationFailureAtEveryPointGivesStatus4WithoutLeaks) {
  AllocProbe probe;
  long setup = 0;
  long total = 0;
  {
    HookGuard guard(&probe);
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    OpenLibs(L);
    lua_settop(L, 0);
    setup = probe.count;
    ASSERT_EQ(luaL_loadbuffer(L, kProgram, strlen(kProgram), "=prog"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "zz4250");
    total = probe.count;
    lua_close(L);
    EXPECT_TRUE(probe.live.empty());
    EXPECT_FALSE(probe.sizeMismatch);
    EXPECT_TRUE(probe.sawTag1) << "the scratch buffer grows with allocation tag 1";
  }
  int memErrors = 0;
  for (long n = setup + 1; n <= total; n++) {
    AllocProbe p;
    HookGuard guard(&p);
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    OpenLibs(L);
    lua_settop(L, 0);
    p.failAt = p.count + (n - setup);
    int status = luaL_loadbuffer(L, kProgram, strlen(kProgram), "=prog");
    if (status == 0) status = lua_pcall(L, 0, 1, 0);
    p.failAt = -1;
    EXPECT_TRUE(status == 0 || status == LUA_ERRMEM) << "allocation " << n << " status " << status;
    if (status == LUA_ERRMEM) {
      memErrors++;
      EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    }
    lua_close(L);
    EXPECT_TRUE(p.live.empty()) << "allocation " << n;
    EXPECT_FALSE(p.sizeMismatch) << "allocation " << n;
  }
  EXPECT_GT(memErrors, 0);
}

TEST(StateMemory, OpenFailingAtEachAllocationReturnsNull) {
  long total;
  {
    AllocProbe p;
    HookGuard guard(&p);
    lua_State* L = lua_open();
    total = p.count;
    lua_close(L);
  }
  for (long n = 1; n <= total; n++) {
    AllocProbe p;
    HookGuard guard(&p);
    p.failAt = n;
    lua_State* L = lua_open();
    EXPECT_EQ(L, nullptr) << n;
    if (L) lua_close(L);
    EXPECT_TRUE(p.live.empty()) << n;
  }
}

// Sets the memory ceiling of every state for the life of the guard.
struct CeilingGuard {
  size_t old = lua_getmemceiling();
  explicit CeilingGuard(size_t bytes) { lua_setmemceiling(bytes); }
  ~CeilingGuard() { lua_setmemceiling(old); }
};

// Keeps n different strings of 100000 bytes each in the global t.
std::string Keep(int n) {
  return "t = {} for i = 1, " + std::to_string(n) + " do t[i] = string.rep(string.char(64 + i), 100000) end ";
}

TEST(StateMemoryCeiling, ScriptsPastTheCeilingFailWithTheMemoryErrorAndTheStateGoesOn) {
  const struct {
    const char* what;
    std::string script;
    const char* result;
  } cases[] = {
      {"keeps less than the ceiling", Keep(10) + "return 'kept'", "kept"},
      {"keeps more than the ceiling", Keep(17) + "return 'kept'", "error: not enough memory"},
      {"makes garbage beside what it keeps",
       Keep(10) + "for i = 1, 60 do local s = string.rep(string.char(i), 100000) end return 'collected'", "collected"},
      {"caught by pcall", "return pcall(function() " + Keep(17) + " end)", "false,not enough memory"},
      {"inside a coroutine", "return coroutine.resume(coroutine.create(function() " + Keep(17) + " end))",
       "false,not enough memory"},
      {"one block past the ceiling", "return pcall(string.rep, 'x', 1700000)", "false,not enough memory"},
  };
  const size_t kCeiling = 1600000;
  CeilingGuard ceiling(kCeiling);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* L = scripttest::OpenWithLibs();
    EXPECT_EQ(RunChunk(L, c.script), c.result);
    EXPECT_LE(G(L)->nblocks, kCeiling);
    // What the script kept can go, and the state runs on.
    EXPECT_EQ(RunChunk(L, "t = nil collectgarbage() " + Keep(10) + "return string.len(t[10])"), "100000");
    lua_close(L);
  }
}

// Bytes the counting hook handed out, and the hook: the default's work, counted.
size_t g_handedOut = 0;
void* CountingAlloc(void*, void* block, size_t oldsize, size_t newsize, int, int) {
  if (newsize == 0) {
    std::free(block);
    return nullptr;
  }
  if (newsize > oldsize) g_handedOut += newsize - oldsize;
  return std::realloc(block, newsize);
}

// A result past the ceiling is refused before any of it is made: measured before, string.rep of a gigabyte
// made and joined pieces up to the ceiling (seconds of work) before it failed.
TEST(StateMemoryCeiling, AResultPastTheCeilingFailsBeforeAnyOfItIsMade) {
  const size_t kCeiling = 4000000;
  const struct {
    const char* what;
    const char* script;
    const char* result;
    bool madeNothing;
  } cases[] = {
      {"a gigabyte", "return pcall(string.rep, 'x', 1073741824)", "false,not enough memory", true},
      {"as large as the ceiling", "return pcall(string.rep, 'ab', 2000000)", "false,not enough memory", true},
      {"past the largest block", "return pcall(string.rep, 'xx', 2147483647)",
       "false,memory allocation error: block too big", true},
      {"a quarter of the ceiling", "return string.len(string.rep('ab', 500000))", "1000000", false},
      {"nothing", "return string.rep('ab', 0) .. string.rep('', 1073741824) .. string.rep('x', -1) .. '|'", "|", false},
  };
  const lua_AllocHook before = lua_allochook;
  lua_allochook = CountingAlloc;
  CeilingGuard ceiling(kCeiling);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* L = scripttest::OpenWithLibs();
    g_handedOut = 0;
    EXPECT_EQ(RunChunk(L, c.script), c.result);
    if (c.madeNothing) {
      EXPECT_LT(g_handedOut, 64000u);
    }
    lua_close(L);
  }
  lua_allochook = before;
}

// The peak resident memory of this process, in megabytes.
long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Library calls that once built their result in memory of their own, outside the state: a padded field of
// string.pack and the separators of table.concat. Past the ceiling they fail with the memory error having
// made little; measured in a process of its own, whose peak no earlier test has raised. Before, each made
// its hundreds of megabytes before it failed.
TEST(StateMemoryCeiling, LibraryResultsPastTheCeilingAreRefusedBeforeTheyAreMade) {
  const struct {
    const char* what;
    const char* script;
  } cases[] = {
      {"a padded field", "return pcall(string.pack, '@400000000 @')"},
      {"separators between pieces",
       "local t = {} for i = 1, 4000 do t[i] = '' end return pcall(table.concat, t, string.rep('x', 100000))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      lua_setmemceiling(4000000);
      lua_State* L = scripttest::OpenWithLibs();
      const long before = PeakMegabytes();
      const bool refused = RunChunk(L, c.script) == "false,not enough memory";
      const long grown = PeakMegabytes() - before;
      _exit(!refused ? 1 : grown > 100 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with the memory error, 2: made past the ceiling first";
  }
}

// Grows the state by the number of bytes in upvalue 1, straight through the memory path.
int Grow(lua_State* L) {
  const lu_mem n = lu_mem(lua_tonumber(L, lua_upvalueindex(1)));
  void* block = luaM_realloc(L, nullptr, 0, n);
  luaM_realloc(L, block, n, 0);
  return 0;
}

TEST(StateMemoryCeiling, TheLastByteBelowTheCeilingIsHandedOut) {
  lua_State* L = scripttest::OpenWithLibs();
  lua_pushnumber(L, 1000);
  lua_pushcclosure(L, Grow, 1);
  const lu_mem inUse = G(L)->nblocks;
  const struct {
    lu_mem ceiling;
    int status;
  } cases[] = {
      {inUse + 1001, 0}, {inUse + 1000, 0}, {inUse + 999, LUA_ERRMEM}, {inUse, LUA_ERRMEM}, {inUse - 1, LUA_ERRMEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ceiling - inUse);
    lua_pushvalue(L, 1);
    CeilingGuard ceiling(c.ceiling);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), c.status);
    lua_settop(L, 1);
    EXPECT_EQ(G(L)->nblocks, inUse);
  }
  lua_close(L);
}

// The bytes the states hold, what they held at the script's mark and the most they held since, and the hook that
// keeps them: the default's work, measured.
size_t g_held = 0;
size_t g_heldAtMark = 0;
size_t g_peak = 0;
void* PeakAlloc(void*, void* block, size_t oldsize, size_t newsize, int, int) {
  g_held = g_held - oldsize + newsize;
  g_peak = std::max(g_peak, g_held);
  if (newsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, newsize);
}

// string.pack makes its result in one block of its size, which the string is made from: at its peak it holds
// about twice its result. Measured before, its buffer's pieces and their joins held four times the result.
TEST(StateMemoryCeiling, APackedResultTakesAboutTwiceItsSizeAtItsPeak) {
  constexpr size_t kSlack = 64 * 1024;
  const struct {
    const char* what;
    const char* script;
    size_t size;
  } cases[] = {
      {"a padded field", "mark() local s = string.pack('@8000000 @') return string.len(s)", 8000000},
      {"a long text in a padded field",
       "local t = string.rep('x', 4000000) mark() local s = string.pack('@8000000:7 A @', t) return string.len(s)",
       8000000},
      {"a long text with its length",
       "local t = string.rep('x', 8000000) mark() return string.len(string.pack('a', t))", 8000004},
  };
  const lua_AllocHook before = lua_allochook;
  lua_allochook = PeakAlloc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua_State* L = scripttest::OpenWithLibs();
    lua_register(L, "mark", [](lua_State*) {
      g_heldAtMark = g_peak = g_held;
      return 0;
    });
    EXPECT_EQ(RunChunk(L, c.script), std::to_string(c.size));
    EXPECT_LE(g_peak - g_heldAtMark, 2 * c.size + kSlack);
    lua_close(L);
  }
  lua_allochook = before;
}

TEST(StateMemoryCeiling, EngineCallsOutsideAProtectedCallAreNotRefused) {
  lua_State* L = scripttest::OpenWithLibs();
  {
    CeilingGuard ceiling(G(L)->nblocks);
    // A memory error here would end the process: there is nobody to catch it.
    lua_pushstring(L, "a text the state did not hold before");
    lua_newtable(L);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
    EXPECT_EQ(RunChunk(L, "return {}"), "error: not enough memory");
  }
  EXPECT_EQ(RunChunk(L, "return type({})"), "table");
  lua_close(L);
}

int Recurse(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_call(L, 0, 0);
  return 0;
}

int CallWithHandler(lua_State* L) {
  lua_pushvalue(L, 1);  // handler
  lua_pushvalue(L, 2);  // function
  int status = lua_pcall(L, 0, 0, 3);
  lua_pushnumber(L, status);
  lua_insert(L, -2);
  return 2;
}

class StateCalls : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  lua_State* L = nullptr;
};

TEST_F(StateCalls, NativeNestingLimitRaisesCStackOverflow) {
  lua_pushnil(L);
  lua_pushcclosure(L, Recurse, 1);
  // make the closure its own upvalue
  lua_pushvalue(L, -1);
  lua_setupvalue(L, -2, 1);
  int status = lua_pcall(L, 0, 0, 0);
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("C stack overflow"), std::string::npos) << lua_tostring(L, -1);
  lua_settop(L, 0);
}

TEST_F(StateCalls, ErrorHandlerThatFailsGivesErrorInErrorHandling) {
  lua_pushcfunction(L, CallWithHandler);
  lua_pushstring(L, "callwith");
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(RunChunk(L, "return callwith(function() error('again') end, function() error('first') end)"),
            "5,error in error handling");
  EXPECT_EQ(RunChunk(L, "return callwith(function(m) return 'handled: ' .. m end, function() error('first') end)"),
            "1,handled: test:1: first");
  EXPECT_EQ(RunChunk(L, "return callwith(42, function() error('first') end)"), "5,error in error handling");
}

TEST_F(StateCalls, DeepLuaRecursionRaisesStackOverflow) {
  std::string r = RunChunk(L, "local function f() return 1 + f() end return f()");
  EXPECT_NE(r.find("stack overflow"), std::string::npos) << r;
  // The state stays usable afterwards.
  EXPECT_EQ(RunChunk(L, "return 1 + 1"), "2");
}

TEST_F(StateCalls, Utf16MarkSwitchesTheChunkToWideCharacters) {
  std::string text = "return 'ok', 7";
  std::string le = "\xFF\xFE";
  for (char c : text) {
    le += c;
    le += '\0';
  }
  EXPECT_EQ(RunChunk(L, le), "ok,7");
  std::string be = "\xFE\xFF";
  for (char c : text) {
    be += '\0';
    be += c;
  }
  scripttest::StringReader r{be.data(), be.size()};
  EXPECT_EQ(lua_load(L, scripttest::ReadString, &r, "=be"), LUA_ERRSYNTAX);
  lua_settop(L, 0);
}

TEST_F(StateCalls, ErrorOutsideAnyProtectedCallEndsTheProcessWithCode1) {
  EXPECT_EXIT(
      {
        lua_pushstring(L, "boom");
        lua_error(L);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace statetest

namespace statetest {

int g_created = 0;
int g_freed = 0;

TEST(StateThreads, ThreadLifeHooksSeeCreationAndRelease) {
  g_created = g_freed = 0;
  lua_threadcreatedhook = [](lua_State*, lua_State*) { g_created++; };
  lua_threadfreedhook = [](lua_State*, lua_State*) { g_freed++; };
  lua_State* L = scripttest::OpenWithLibs();
  EXPECT_EQ(scripttest::RunChunk(L, "local co = coroutine.create(function() end) co = nil collectgarbage() return 1"),
            "1");
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(g_freed, 1);
  lua_newthread(L);
  lua_close(L);
  EXPECT_EQ(g_created, 2);
  EXPECT_EQ(g_freed, 2);
  lua_threadcreatedhook = nullptr;
  lua_threadfreedhook = nullptr;
}

}  // namespace statetest
