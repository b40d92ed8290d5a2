// Under a count hook alone the interpreter counts in a register, through a table of counting stubs, and writes the
// count back only where code may run or the loop is left; with a line hook beside it, it counts instruction by
// instruction in the state. Both must call the count hook after the very same instructions, however the interpreter
// is left: a return to native code, a yield, or an error of any kind. Generated scripts (seeded) are run twice in
// fresh states, once under each, and where each count event came is compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "script/debug.h"
#include "script/func.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script/opcodes.h"
#include "script/state.h"

namespace countdifferentialtest {

// The count events of one run, each as "<thread>:<depth>:<function's first line>:<pc>".
std::vector<std::string>* g_events = nullptr;
std::vector<lua_State*>* g_threads = nullptr;

void CountHook(lua_State* L, lua_Debug* ar) {
  if (ar->event != LUA_HOOKCOUNT) return;  // the line events only make the interpreter count one by one
  size_t thread = 0;
  while (thread < g_threads->size() && (*g_threads)[thread] != L) ++thread;
  lua_getinfo(L, "S", ar);
  CallInfo* ci = L->base_ci + ar->i_ci;
  g_events->push_back(std::to_string(thread) + ":" + std::to_string(ar->i_ci) + ":" + std::to_string(ar->linedefined) +
                      ":" + std::to_string(luaG_currentpc(L, ci)));
}

// What a script's run left: its count events, the errors its protected calls caught, and how it ended.
struct tRun {
  std::vector<std::string> events;
  std::vector<std::string> errors;
  std::string end;
};

// ceiling(n, ...): from now on the state may hold only n bytes more than it does; answers the rest of its arguments.
// ceiling(): as much as before.
size_t g_ceiling = 0;
int Ceiling(lua_State* L) {
  if (!lua_isnumber(L, 1)) {
    lua_setmemceiling(g_ceiling);
    return 0;
  }
  // The room a hook's call takes on the stack, above the largest frame, is made now: so the runs with and without
  // the line hook run out of memory at the same place.
  lua_checkstack(L, MAXSTACK + 2 * LUA_MINSTACK);
  lua_setmemceiling(G(L)->nblocks + size_t(lua_tonumber(L, 1)));
  return lua_gettop(L) - 1;
}

// A coroutine a script makes has no hook of its own: it gets the one its maker runs under. Threads are told apart by
// the order they were made in: a thread made after another was freed may take its place in memory.
void Made(lua_State* L, lua_State* thread) {
  lua_sethook(thread, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L));
  g_threads->push_back(thread);
}
void Freed(lua_State*, lua_State* thread) {
  for (lua_State*& known : *g_threads)
    if (known == thread) known = nullptr;
}

tRun RunScript(const std::string& code, int mask, int count) {
  tRun run;
  std::vector<lua_State*> threads;
  g_events = &run.events;
  g_threads = &threads;
  const lua_ThreadHook outerMade = lua_threadcreatedhook;
  const lua_ThreadHook outerFreed = lua_threadfreedhook;
  lua_threadcreatedhook = Made;
  lua_threadfreedhook = Freed;
  lua_State* L = lua_open();
  luaL_openstdlibs(L);
  lua_register(L, "ceiling", Ceiling);
  lua_settop(L, 0);
  threads.push_back(L);
  g_ceiling = lua_getmemceiling();
  if (luaL_loadbuffer(L, code.data(), code.size(), "=generated") != 0) {
    run.end = std::string("does not compile: ") + lua_tostring(L, -1);
  } else {
    lua_sethook(L, CountHook, mask, count);
    const int status = lua_pcall(L, 0, 0, 0);
    lua_sethook(L, nullptr, 0, 0);
    lua_setmemceiling(g_ceiling);
    run.end = status == 0 ? "ran" : std::string("failed: ") + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_settop(L, 0);
    lua_pushstring(L, "errs");
    lua_gettable(L, LUA_GLOBALSINDEX);
    for (int i = 1; lua_istable(L, 1); ++i) {
      lua_rawgeti(L, 1, i);
      if (!lua_isstring(L, -1)) break;
      run.errors.push_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
  }
  lua_close(L);
  lua_threadcreatedhook = outerMade;
  lua_threadfreedhook = outerFreed;
  g_events = nullptr;
  g_threads = nullptr;
  return run;
}

// Helpers every script starts with. `try` runs a function under a protected call and keeps what it failed with.
constexpr const char* kPrologue =
    "errs = {}\n"
    "function try(f)\n"
    "  local ok, e = pcall(f) ceiling()\n"
    "  if not ok then errs[table.getn(errs) + 1] = type(e) == 'string' and e or 'a ' .. type(e) end\n"
    "end\n"
    "local function three() return 1, 2, 3 end\n"
    "local meta = {__add = function(a, b) return 7 end, __concat = function(a, b) return 'c' end,\n"
    "  __eq = function() return true end, __lt = function() return true end, __le = function() return false end,\n"
    "  __index = function(t, k) return k end, __newindex = function(t, k, v) rawset(t, k, v) end,\n"
    "  __call = function(self, x) return x end, __unm = function() return 0 end}\n"
    "local function made() return setmetatable({}, meta) end\n"
    "stepped = setmetatable({}, {__sub = function() return 1 end})\n"
    "strange = setmetatable({}, {__sub = function() return 'x' end})\n";

// Work that ends normally; `@` becomes a number of the script's own, `#` a small count.
const char* const kWork[] = {
    "local a = @ local b = a a = b + 1",
    "local t = {1, 2, 3, k = 'v'} t[4] = t[1] - t[2] * t[3] / 2 t.k = t[4]",
    "local t = {three()} local n = table.getn(t)",
    "gcount = (gcount or 0) + @",
    "local u = 0 local function inc() u = u + 1 return u end inc() inc()",
    "local o = {v = @} function o:get() return self.v end local r = o:get()",
    "local x = ((@ & 7) | (1 << 3)) >> 1 ^ 5",
    "local y = -@ local z = not y",
    "local s = 'a' .. @ .. 'b'",
    "local c = 0 if @ == 3 then c = 1 elseif @ < 2 then c = 2 elseif @ <= 5 then c = 3 end",
    "local b = @ > 2",
    "local n = @ local p, q n = p",
    "local s = 0 for i = 1, # do s = s + i end",
    "for k, v in pairs({1, 2, x = 3}) do end",
    "for k, v in {1, 2, 3} do end",
    "for w in string.gfind('a b c', '%a') do end",
    "for i, v in ipairs({4, 5}) do end",
    "local function it(s, i) if i < # then return i + 1 end end for i in it, nil, 0 do end",
    "local function down(n) if n > 0 then return down(n - 1) end return n end down(#)",
    "local fs = {} for i = 1, 3 do local c = i fs[i] = function() return c end end",
    "local function va(...) return arg.n end va(1, 2)",
    "local v = math.abs(-@) + string.len('abc') + math.floor(@ / 3)",
    "table.sort({3, 1, 2, @}, function(a, b) return a < b end)",
    "local co = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) co() co()",
    "local m = made() local r = m + 1 local c = m .. 'x' local e = m == made() local l = m < made() "
    "local le = m <= made() local i = m.field m.other = 1 local call = m(5) local neg = -m",
    "local w = string.gsub('abc', '%w', function(c) return c .. c end)",
    "local s = tostring(@) .. tonumber('12')",
    "local q = '3' + 1 local pw = '2' ^ 3",
    "while true do break end repeat local z = 1 until true",
    "local function two(a, b) return a, b end local x, y, z = two(1)",
    "local ok = pcall(function() return 1 end)",
    "local base = {k = 1} local d = setmetatable({}, {__index = base}) local v = d.k",
    "local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b end) "
    "coroutine.resume(co, 1) coroutine.resume(co, 2)",
};

// The last statement of a protected call, each failing its own way.
const char* const kFailures[] = {
    "error('boom')",
    "error({})",
    "local n = nil local v = n + 1",
    "undefined@()",
    "local v = nothing@.field",
    "nothing@.field = 1",
    "local v = 'a' .. {}",
    "local v = {} < {}",
    "local v = 1 <= 'x'",
    "for i = 1, 'x' do end",
    "for i = stepped, 2, 'x' do end",
    "for i = strange, 2 do end",
    "local v = '3' & 1",
    "local v = {} ^ 2",
    "local saved = __pow __pow = 5 local ok, e = pcall(function() return '2' ^ 3 end) __pow = saved error(e, 0)",
    "local t = setmetatable({}, {}) getmetatable(t).__index = t local v = t.x",
    "local t = {} setmetatable(t, {__newindex = t}) t.x = 1",
    "local function r() return 1 + r() end r()",
    "local function r() local ok, e = pcall(r) if not ok then error(e, 0) end end r()",
    "local s = string.rep('x', 1e9)",
    "local v = string.rep()",
    "table.sort({3, 2, 1}, function(a, b) error('in the comparator') end)",
    "local ok, e = coroutine.resume(coroutine.create(function() local v = nil .. 1 end)) error(e, 0)",
    "local m = setmetatable({}, {__index = function(t, k) error('in a handler') end}) local v = m.x",
    // Memory runs out where the interpreter makes something itself: a new key's room, a closure, a table's items.
    "local keys = {} for i = 1, 64 do keys[i] = 'k' .. i end local t = {} "
    "ceiling(1000) for i = 1, 64 do t[keys[i]] = i end",
    // Seven upvalues make a closure too large for the blocks the collector keeps aside to make closures again.
    "local a, b, c, d, e, f, g = 1, 2, 3, 4, 5, 6, 7 "
    "ceiling(0) local h = function() return a + b + c + d + e + f + g end",
    "local t = {ceiling(0, 1, 2, 3)}",
};

// What each kind of failure says, as the protected calls caught it.
const char* const kFailureKinds[] = {
    "boom",
    "a table",
    "perform arithmetic on",
    "attempt to call",
    "attempt to index",
    "attempt to concatenate",
    "attempt to compare",
    "`for' limit must be a number",
    "`for' step must be a number",
    "`for' initial value must be a number",
    "`__pow' (`^' operator) is not a function",
    "loop in gettable",
    "loop in settable",
    "stack overflow",
    "C stack overflow",
    "not enough memory",
    "bad argument",
    "in the comparator",
    "in a handler",
};

std::string Fill(const char* piece, std::mt19937& rng, int& id) {
  std::string out;
  for (const char* c = piece; *c; ++c) {
    if (*c == '@') {
      out += std::to_string(++id);
    } else if (*c == '#') {
      out += std::to_string(std::uniform_int_distribution<int>(0, 30)(rng));
    } else {
      out += *c;
    }
  }
  return out;
}

// A script of pieces of work and protected calls that end in a failure, some of them inside functions of their own.
std::string Generate(std::mt19937& rng) {
  std::string code = kPrologue;
  int id = 0;
  auto pick = [&rng](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  const int pieces = std::uniform_int_distribution<int>(5, 25)(rng);
  for (int piece = 0; piece < pieces; ++piece) {
    std::string body;
    const int work = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int w = 0; w < work; ++w) body += Fill(kWork[pick(std::size(kWork))], rng, id) + "\n";
    switch (pick(3)) {
      case 0: code += "do\n" + body + "end\n"; break;
      case 1:
        code += "try(function()\n" + body + Fill(kFailures[pick(std::size(kFailures))], rng, id) + "\nend)\n";
        break;
      default: {
        const std::string name = "f" + std::to_string(++id);
        code += "local function " + name + "()\n" + body + "end\n" + name + "()\n";
        break;
      }
    }
  }
  // Now and then the run itself ends in a failure.
  if (pick(4) == 0) code += Fill(kFailures[pick(std::size(kFailures))], rng, id) + "\n";
  return code;
}

// The operations a script's compiled functions hold, nested functions included.
void Operations(const Proto* p, std::set<int>& seen) {
  for (int pc = 0; pc < p->sizecode; ++pc) seen.insert(GET_OPCODE(p->code[pc]));
  for (int f = 0; f < p->sizep; ++f) Operations(p->p[f], seen);
}

TEST(CountDifferential, TheCountingFastPathsCallTheCountHookWhereThePlainCountDoes) {
  constexpr int kScripts = 120;
  // A failing seed runs again with MG_TEST_SEED set to it.
  const char* given = std::getenv("MG_TEST_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::set<int> operations;
  std::set<std::string> kinds;
  for (int script = 0; script < kScripts; ++script) {
    const std::string code = Generate(rng);
    const int count = std::uniform_int_distribution<int>(2, 150)(rng);
    SCOPED_TRACE("script " + std::to_string(script) + ", count " + std::to_string(count) + ":\n" + code);
    {
      lua_State* L = lua_open();
      ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=generated"), 0) << lua_tostring(L, -1);
      Operations(clvalue(L->top - 1)->l.p, operations);
      lua_close(L);
    }
    const tRun fast = RunScript(code, LUA_MASKCOUNT, count);
    const tRun plain = RunScript(code, LUA_MASKCOUNT | LUA_MASKLINE, count);
    EXPECT_EQ(fast.end, plain.end);
    EXPECT_EQ(fast.errors, plain.errors);
    size_t same = 0;
    while (same < fast.events.size() && same < plain.events.size() && fast.events[same] == plain.events[same]) ++same;
    ASSERT_EQ(fast.events, plain.events) << "the fast paths called the count hook " << fast.events.size()
                                         << " times, the plain count " << plain.events.size()
                                         << "; the same up to event " << same << " (thread:depth:function's line:pc)";
    for (const std::string& error : plain.errors)
      for (const char* kind : kFailureKinds)
        if (error.find(kind) != std::string::npos) kinds.insert(kind);
  }
  // Every operation a compiled script can hold, and every kind of failure, came up.
  for (int op = 0; op < NUM_OPCODES; ++op) EXPECT_TRUE(operations.count(op)) << "no script held: " << luaP_opnames[op];
  for (const char* kind : kFailureKinds) EXPECT_TRUE(kinds.count(kind)) << "never failed with: " << kind;
}

}  // namespace countdifferentialtest
