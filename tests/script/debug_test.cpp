/*
 * Tests the debug library and the debug API on the LibTest fixture's state. Run and RunTable run a
 * chunk and compare what it returns: "" when the chunk returns nothing, and "error: ..." when it
 * fails. The tests cover how tracebacks are shortened, getinfo/getlocal/upvalue access, hooks set
 * from scripts and natively, and error messages that name variables and chunks. Some tests define
 * globals with one Run and use them in later runs, so the order of calls within a test matters.
 */
#include <cstring>
#include <string>

#include "lib_fixture.h"

namespace debugtest {

using DebugTest = LibTest;

// Counts "\n\t" entries of a traceback and collects their levels' line numbers.
int Entries(const std::string& tb) {
  // Every traceback entry, including the "..." line that marks skipped levels, begins with "\n\t".
  // The count is therefore the number of entry lines.
  int n = 0;
  for (size_t p = tb.find("\n\t"); p != std::string::npos; p = tb.find("\n\t", p + 2)) n++;
  return n;
}

TEST_F(DebugTest, TracebackPrintsTheFirstElevenAndTheLastTenLevels) {
  // rec(n) recurses n levels deep, then asks for a traceback at the bottom.
  ASSERT_EQ(Run("function rec(n) if n == 0 then return debug.traceback('msg') end "
                "local r = rec(n - 1) return r end"),
            "");
  // Thirty levels are more than the traceback prints. It shows the first eleven, then a "..."
  // line, then the last ten, which makes 11 + 1 + 10 = 22 entries.
  std::string deep = Run("local r = rec(28) return r");  // 29 levels of rec plus the main chunk: 30 below traceback
  EXPECT_EQ(deep.substr(0, 20), "msg\nstack traceback:");
  EXPECT_NE(deep.find("\n\t..."), std::string::npos);
  EXPECT_EQ(Entries(deep), 11 + 1 + 10);
  EXPECT_NE(deep.find("test:1: in function `rec'"), std::string::npos);
  EXPECT_NE(deep.find("in main chunk"), std::string::npos);

  // Twenty-two levels are printed in full. Shortening starts only above that count, as the
  // 30-level case shows.
  std::string shallow = Run("local r = rec(20) return r");  // 22 levels
  EXPECT_EQ(shallow.find("\n\t..."), std::string::npos);
  EXPECT_EQ(Entries(shallow), 22);
}

TEST_F(DebugTest, TracebackMessages) {
  // A string or number message is written above the traceback, while any other value, such as a
  // table, comes back unchanged. When the function is called as `return f()`, the tail call
  // replaces the caller's frame, so the function shows as <test:1> and no main chunk entry
  // follows. Only calls made as separate statements keep the name `f' or `m'.
  RunTable({
      {"return debug.traceback()", "stack traceback:\n\ttest:1: in main chunk"},
      {"return debug.traceback(12)", "12\nstack traceback:\n\ttest:1: in main chunk"},
      {"return type(debug.traceback({}))", "table"},
      {"return _TRACEBACK == debug.traceback", "true"},
      {"local f = function() return debug.traceback('m') end return f()",
       "m\nstack traceback:\n\ttest:1: in function <test:1>"},
      {"local t = {} function t.m() return (debug.traceback()) end return t.m()",
       "stack traceback:\n\ttest:1: in function <test:1>"},
      {"local f = function() return debug.traceback('m') end local r = f() return r",
       "m\nstack traceback:\n\ttest:1: in function `f'\n\ttest:1: in main chunk"},
      {"local t = {} function t.m() local r = debug.traceback() return r end local x = t.m() return x",
       "stack traceback:\n\ttest:1: in function `m'\n\ttest:1: in main chunk"},
  });
}

TEST_F(DebugTest, GetinfoAndLocals) {
  // A native function reports source "=[C]" and linedefined -1. A level or local index beyond what
  // exists gives nil, except for getlocal with a level that does not exist, which raises "level
  // out of range". getupvalue on a native function returns nothing, so the result is "".
  RunTable({
      {"local i = debug.getinfo(1) return i.what, i.source, i.short_src, i.currentline, i.linedefined, i.nups",
       "main,=test,test,1,0,0"},
      {"local i = debug.getinfo(print) return i.what, i.source, i.short_src, i.linedefined, i.func == print",
       "C,=[C],[C],-1,true"},
      {"local function f() local i = debug.getinfo(1, 'n') return i.name, i.namewhat end local a, b = f() "
       "return a, b",
       "f,local"},
      {"function gf() local i = debug.getinfo(1, 'n') return i.name, i.namewhat end local a, b = gf() return a, b",
       "gf,global"},
      {"return debug.getinfo(50)", "nil"},
      {"return debug.getinfo(1, 'x')", "error: test:1: bad argument #2 to `getinfo' (invalid option)"},
      {"return debug.getinfo('x')", "error: test:1: bad argument #1 to `getinfo' (function or level expected)"},
      {"local a, b = 10, 'x' local n1, v1 = debug.getlocal(1, 1) return n1, v1, debug.getlocal(1, 2)", "a,10,b,x"},
      {"local a = 1 return debug.getlocal(1, 5)", "nil"},
      {"return debug.getlocal(50, 1)", "error: test:1: bad argument #1 to `getlocal' (level out of range)"},
      {"local a = 1 debug.setlocal(1, 1, 42) return a", "42"},
      {"local u = 5 local function f() return u end return debug.getupvalue(f, 1)", "u,5"},
      {"local u = 5 local function f() return u end debug.setupvalue(f, 1, 9) return u", "9"},
      {"return debug.getupvalue(print, 1)", ""},
  });
}

TEST_F(DebugTest, HooksFromScripts) {
  RunTable({
      {"local n = 0 debug.sethook(function(e) n = n + 1 end, '', 1) for i = 1, 10 do end "
       "debug.sethook() return n > 10",
       "true"},
      {"local lines = {} debug.sethook(function(e, l) lines[table.getn(lines) + 1] = e .. l end, 'l')\n"
       "local x = 1\n"
       "debug.sethook()\n"
       "return table.concat(lines, ' ')",
       "line2 line3"},
      {"local f = function() end debug.sethook(f, 'cr', 5) local h, m, c = debug.gethook() debug.sethook() "
       "return h == f, m, c",
       "true,cr,5"},
      {"debug.sethook() return debug.gethook()", "nil,,0"},
  });
}

// A script's count hook is called after as many instructions however the function of a protected call ends. Under a
// count hook alone the interpreter counts in a register; with a line hook beside it (whose calls the hook passes
// over) it counts instruction by instruction, and the count hook's calls are held to that. The hook is a native
// function, so its own calls run no instruction.
int g_countEvents = 0;

TEST_F(DebugTest, ACountHookCountsTheInstructionsBeforeAnError) {
  // Only count events are tallied. The line events that the second mask adds are passed over, so
  // both masks should give the same total.
  lua_register(L, "tally", [](lua_State* state) {
    if (std::strcmp(luaL_checkstring(state, 1), "count") == 0) ++g_countEvents;
    return 0;
  });
  // These globals live in the fixture's state, so every ending below can use them in its for loop.
  ASSERT_EQ(Run("stepped = setmetatable({}, {__sub = function() return 1 end}) "
                "strange = setmetatable({}, {__sub = function() return 'x' end})"),
            "");
  // The empty ending lets the protected function return normally. Each of the other endings raises
  // a different error inside the function.
  const char* const endings[] = {
      "",
      "error('x')",
      "for i = 1, 'x' do end",
      "for i = stepped, 2, 'x' do end",
      "for i = strange, 2 do end",
      "local n local v = n + 1",
      "undefined()",
      "local v = undefined.field",
      "local v = 'a' .. {}",
      "local v = {} < {}",
      "local v = '3' & 1",
  };
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    int counted[2] = {};
    const char* const masks[] = {"", "l"};
    for (int m = 0; m < 2; ++m) {
      g_countEvents = 0;
      // A count of 100 over forty calls of some fifty instructions gives about 40 × 50 / 100 = 20
      // events. The hook is removed inside the same chunk, so later runs are not counted.
      ASSERT_EQ(Run(std::string("debug.sethook(tally, '") + masks[m] +
                    "', 100) for n = 1, 40 do pcall(function() local s = 0 for i = 1, 20 do s = s + i end " + ending +
                    " end) end debug.sethook()"),
                "");
      counted[m] = g_countEvents;
    }
    // Forty calls of some fifty instructions each.
    EXPECT_GE(counted[0], 20);
    EXPECT_EQ(counted[0], counted[1]) << "under the count hook alone, and with the line hook beside it";
  }
}

void ExternalHook(lua_State*, lua_Debug*) {}

TEST_F(DebugTest, NativeHookShowsAsExternal) {
  // A hook set from native code is not a script function, so debug.gethook reports it as "external
  // hook", with the mask shown as "c" and a count of 0.
  lua_sethook(L, ExternalHook, LUA_MASKCALL, 0);
  EXPECT_EQ(Run("return debug.gethook()"), "external hook,c,0");
  lua_sethook(L, nullptr, 0, 0);
  EXPECT_EQ(lua_gethook(L), nullptr);
  EXPECT_EQ(lua_gethookmask(L), 0);
}

TEST_F(DebugTest, ErrorMessagesNameVariables) {
  RunTable({
      {"return v.x", "error: test:1: attempt to index global `v' (a nil value)"},
      {"local t = {} return t.a.b", "error: test:1: attempt to index field `a' (a nil value)"},
      {"local s = 'x' return s:nomethod()", "error: test:1: attempt to call method `nomethod' (a nil value)"},
      {"local loc return loc()", "error: test:1: attempt to call local `loc' (a nil value)"},
      {"local t = {} return t[1]()", "error: test:1: attempt to call field `?' (a nil value)"},
      {"local t = {} return t[L\"k\"]()", "error: test:1: attempt to call field `?' (a nil value)"},
      {"return 1 + nil", "error: test:1: attempt to perform arithmetic on a nil value"},
      {"local a = {} return a + 1", "error: test:1: attempt to perform arithmetic on local `a' (a table value)"},
      {"return {} < 1", "error: test:1: attempt to compare table with number"},
      {"return true < false", "error: test:1: attempt to call a table value"},
      {"return L\"a\" .. 'b'", "error: test:1: attempt to concatenate a wstring value"},
  });
}

TEST_F(DebugTest, ApiStackWalk) {
  ASSERT_EQ(Run("function probe() return 1 end"), "");
  lua_Debug ar;
  // With nothing running, there is no level 0 and lua_getstack returns 0.
  EXPECT_EQ(lua_getstack(L, 0, &ar), 0);  // nothing runs
  // Option ">" takes the function from the stack top and pops it.
  lua_pushstring(L, "probe");
  lua_gettable(L, LUA_GLOBALSINDEX);
  int top = lua_gettop(L);
  ASSERT_EQ(lua_getinfo(L, ">Sn", &ar), 1);
  EXPECT_EQ(lua_gettop(L), top - 1);
  EXPECT_STREQ(ar.what, "Lua");
  EXPECT_STREQ(ar.short_src, "test");
  EXPECT_STREQ(ar.namewhat, "global");
  EXPECT_STREQ(ar.name, "probe");
  // The state still runs a chunk while an extra value sits on its stack. The settop that follows
  // clears that value.
  lua_pushnumber(L, 1);
  EXPECT_EQ(Run("return 1"), "1");
  lua_settop(L, 0);
}

// Passing ">" with a number on the top raises an error rather than returning a code. The lua_pcall
// in the next test catches it.
int CallGetinfoOnNumber(lua_State* L) {
  lua_Debug ar;
  lua_pushnumber(L, 1);
  lua_getinfo(L, ">S", &ar);
  return 0;
}

TEST_F(DebugTest, GetinfoOfANonFunctionRaises) {
  lua_pushcfunction(L, CallGetinfoOnNumber);
  ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "value for `lua_getinfo' is not a function");
  lua_pop(L, 1);
}

TEST_F(DebugTest, ChunkNamesInMessages) {
  // A name starting with "=" is used as it stands, and one starting with "@" is a file name whose
  // long paths are cut from the left behind "...". Any other name is shown as [string "..."], cut
  // at its first newline with "..." added.
  struct {
    const char* name;
    const char* expected;
  } rows[] = {
      {"=plain", "plain:1: boom"},
      {"@scripts/a.lua", "scripts/a.lua:1: boom"},
      {"error('boom')", "[string \"error('boom')\"]:1: boom"},
      {"line one\nline two", "[string \"line one...\"]:1: boom"},
      {"@/a/very/long/path/that/goes/on/and/on/and/on/until/it/cannot/fit/in/the/buffer/x.lua",
       "...nd/on/and/on/until/it/cannot/fit/in/the/buffer/x.lua:1: boom"},
  };
  for (const auto& r : rows) {
    // 13 is the byte length of "error('boom')".
    ASSERT_EQ(luaL_loadbuffer(L, "error('boom')", 13, r.name), 0);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), r.expected) << r.name;
    lua_pop(L, 1);
  }
}

}  // namespace debugtest
