/*
 * Tests the auxiliary library on a LibTest state: wide and narrow string buffers, argument checks
 * and their error texts, turning out-of-range numbers into integers, table sizes, userdata checks
 * by registered metatable name, loading files from in-memory files of the virtual file system, and
 * running buffers that report errors through _ALERT or standard error. Most tests either call the
 * C API directly and clear the stack with lua_settop, or pass RunTable rows that pair a chunk with
 * the text its results or error should give. AuxFileTest publishes memory files and unregisters
 * them again in TearDown.
 */
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "core/vfs.h"
#include "lib_fixture.h"

namespace auxtest {

using AuxTest = LibTest;

TEST_F(AuxTest, WideBufferPushesFullAreasAsPieces) {
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  lua_WChar units[300];
  // Units start at 0x100, so none of them is 0.
  for (int i = 0; i < 300; i++) units[i] = static_cast<lua_WChar>(0x100 + i);
  int top = lua_gettop(L);
  // 300 units overflow one buffer area, so one full piece of 256 units is pushed. pushresult then
  // joins it with the other 44 into a single 300-unit wide string in that piece's slot.
  luaL_addwchars(&b, units, 300);
  EXPECT_EQ(lua_gettop(L), top + 1);  // one piece of 256 units
  EXPECT_EQ(lua_type(L, -1), LUA_TWSTRING);
  EXPECT_EQ(lua_strlen(L, -1), 256u);
  luaL_pushresult(&b);
  EXPECT_EQ(lua_gettop(L), top + 1);
  ASSERT_EQ(lua_type(L, -1), LUA_TWSTRING);
  ASSERT_EQ(lua_strlen(L, -1), 300u);
  EXPECT_EQ(std::memcmp(lua_towstring(L, -1), units, sizeof units), 0);
  lua_settop(L, top);
}

// An empty buffer keeps its kind: the wide one yields an empty wstring, and the same luaL_Buffer,
// set up again as narrow, yields an empty string.
TEST_F(AuxTest, EmptyBuffersGiveEmptyStringsOfTheirKind) {
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  luaL_pushresult(&b);
  EXPECT_EQ(lua_type(L, -1), LUA_TWSTRING);
  EXPECT_EQ(lua_strlen(L, -1), 0u);
  luaL_buffinit(L, &b);
  luaL_pushresult(&b);
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  lua_settop(L, 0);
}

TEST_F(AuxTest, NarrowBufferKeepsFewPiecesOnTheStack) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  std::string expected;
  for (int i = 0; i < 2000; i++) {
    std::string piece = std::to_string(i) + ",";
    expected += piece;
    luaL_addstring(&b, piece.c_str());
    lua_pushstring(L, "v");
    luaL_addvalue(&b);
    expected += "v";
    // Each round adds two pieces, so the stack staying under 25 across 4000 adds shows that pieces
    // are merged rather than left one per add.
    ASSERT_LT(lua_gettop(L), 25);
  }
  lua_pushstring(L, std::string(700, 'L').c_str());  // larger than the area: goes in as its own piece
  luaL_addvalue(&b);
  expected += std::string(700, 'L');
  luaL_pushresult(&b);
  EXPECT_EQ(std::string(lua_tostring(L, -1), lua_strlen(L, -1)), expected);
  lua_settop(L, 0);
}

// Adds argument 1 to a narrow buffer. A number becomes its text ("12"), and a wide string raises
// "string expected, got wstring".
int AddWideValue(lua_State* L) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  lua_pushvalue(L, 1);
  luaL_addvalue(&b);
  luaL_pushresult(&b);
  return 1;
}

TEST_F(AuxTest, AddValueRefusesWideStrings) {
  lua_register(L, "addvalue", AddWideValue);
  RunTable({
      {"return addvalue('ab')", "ab"},
      {"return addvalue(12)", "12"},
      {"return addvalue(L\"ab\")", "error: test:1: string expected, got wstring"},
  });
}

// Returns the length and first unit, or -1 when empty. L"\x263Ab" gives 2 and 9786 (0x263A); 42
// converts to the wide text "42", giving 2 and 52 ('4').
int CheckWide(lua_State* L) {
  size_t n;
  const lua_WChar* w = luaL_checkwstring(L, 1, &n);
  lua_pushnumber(L, static_cast<lua_Number>(n));
  lua_pushnumber(L, n > 0 ? w[0] : -1);
  return 2;
}

TEST_F(AuxTest, ArgumentChecks) {
  lua_register(L, "checkw", CheckWide);
  // Each error names the argument number and function. A method call whose self is wrong reads
  // "calling `f' on bad self" instead.
  RunTable({
      {"return checkw(L\"\\x263Ab\")", "2,9786"},
      {"return checkw(42)", "2,52"},
      {"return checkw('x')", "error: test:1: bad argument #1 to `checkw' (wstring expected, got string)"},
      {"return string.rep()", "error: test:1: bad argument #1 to `rep' (string expected, got no value)"},
      {"return ('x'):rep({})", "error: test:1: bad argument #1 to `rep' (number expected, got table)"},
      {"local t = {f = string.len} return t:f()",
       "error: test:1: calling `f' on bad self (string expected, got table)"},
      {"return string.len(L\"w\")", "error: test:1: bad argument #1 to `len' (string expected, got wstring)"},
      {"return string.len(nil)", "error: test:1: bad argument #1 to `len' (string expected, got nil)"},
  });
}

// Integer arguments out of the integer's range (or NaN) must not reach an undefined
// conversion: they read as the smallest integer, as the x86 conversion always gave.
TEST(AuxIntegerArguments, TruncateTowardZeroAndOutOfRangeGivesTheSmallest) {
  // Each row holds a double and its expected int and long. For example, 2147483648.0 is past the
  // int maximum and gives imin but fits a long, while 9.3e18 is past the long maximum and gives
  // lmin; NaN and infinity give the minimum for both. The long column assumes a 64-bit long.
  constexpr int imin = std::numeric_limits<int>::min();
  constexpr long lmin = std::numeric_limits<long>::min();
  const struct {
    double n;
    int i;
    long l;
  } rows[] = {
      {3.7, 3, 3},
      {-3.7, -3, -3},
      {2147483647.9, 2147483647, 2147483647},
      {-2147483648.9, imin, -2147483648},
      {2147483648.0, imin, 2147483648},
      {-2147483649.0, imin, -2147483649},
      {1e18, imin, 1000000000000000000},
      {9.3e18, imin, lmin},
      {-1e300, imin, lmin},
      {1.0 / 0.0, imin, lmin},
      {std::numeric_limits<double>::quiet_NaN(), imin, lmin},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(luaL_truncate<int>(r.n), r.i) << r.n;
    EXPECT_EQ(luaL_truncate<long>(r.n), r.l) << r.n;
  }
}

TEST_F(AuxTest, OutOfRangeNumbersAreNeverUndefined) {
  // Through the libraries: an n of 1e300 or NaN makes getn 0 and 2.7 gives 2. string.rep with 2.9
  // repeats twice, while huge, negative or NaN counts give "". gsub with a limit of 1e300 replaces
  // nothing, and 1073741824.5 names a level with no function.
  RunTable({
      {"return table.getn({n = 1e300}), table.getn({n = 0/0}), table.getn({n = 2.7})", "0,0,2"},
      {"return (pcall(os.time, {year = 1e300, month = -1e300, day = 1}))", "true"},
      {"return debug.getinfo(1e300) ~= nil, debug.getinfo(1073741824.5)", "true,nil"},
      {"return string.rep('ab', 1e300), string.rep('ab', -1e300), string.rep('ab', 0/0)", ",,"},
      {"return string.rep('ab', 2.9), string.rep('ab', -2)", "abab,"},
      {"return string.gsub('aaa', 'a', 'b', 1e300)", "aaa,0"},
  });
}

TEST_F(AuxTest, TableSizes) {
  lua_newtable(L);
  EXPECT_EQ(luaL_getn(L, -1), 0);
  for (int i = 1; i <= 3; i++) {
    lua_pushnumber(L, i);
    lua_rawseti(L, -2, i);
  }
  // With no n field and no recorded size, getn counts the 3 items. After luaL_setn the weak sizes
  // table answers 10, a numeric field n then overrides it, and luaL_setn on a table that has n
  // writes n itself.
  EXPECT_EQ(luaL_getn(L, -1), 3);  // counted
  luaL_setn(L, -1, 10);
  EXPECT_EQ(luaL_getn(L, -1), 10);  // the weak sizes table
  lua_pushstring(L, "n");
  lua_pushnumber(L, 2);
  lua_rawset(L, -3);
  EXPECT_EQ(luaL_getn(L, -1), 2);  // the field n wins
  luaL_setn(L, -1, 1);
  lua_pushstring(L, "n");
  lua_rawget(L, -2);
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  lua_settop(L, 0);
  // The sizes table lives at registry[2] and is weak-keyed.
  lua_rawgeti(L, LUA_REGISTRYINDEX, 2);
  ASSERT_TRUE(lua_istable(L, -1));
  lua_getmetatable(L, -1);
  lua_pushstring(L, "__mode");
  lua_rawget(L, -2);
  EXPECT_STREQ(lua_tostring(L, -1), "k");
  lua_settop(L, 0);
}

TEST_F(AuxTest, UserdataChecksByRegisteredName) {
  // The first registration of a name creates it and returns 1; a second returns 0. Both push a
  // table, which is popped.
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 1);
  lua_pop(L, 1);
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 0);
  lua_pop(L, 1);
  void* block = lua_newuserdata(L, 8);
  luaL_getmetatable(L, "Thing");
  lua_setmetatable(L, -2);
  // checkudata returns the block for a userdata with the named metatable, nullptr for another name
  // or a non-userdata, and the boxed pointer itself for a box.
  EXPECT_EQ(luaL_checkudata(L, -1, "Thing"), block);
  EXPECT_EQ(luaL_checkudata(L, -1, "Other"), nullptr);
  int x = 0;
  lua_pushboxedpointer(L, &x);
  luaL_getmetatable(L, "Thing");
  lua_setmetatable(L, -2);
  EXPECT_EQ(luaL_checkudata(L, -1, "Thing"), &x);
  lua_pushnumber(L, 1);
  EXPECT_EQ(luaL_checkudata(L, -1, "Thing"), nullptr);
  lua_settop(L, 0);
}

// ---------------------------------------------------------------- loading files

class AuxFileTest : public LibTest {
 protected:
  void Publish(const char* name, const std::string& bytes) {
    // A std::list never moves its elements, so the data() pointer given to RegisterMemoryFile for
    // an earlier file stays valid while more are published.
    m_files.push_back(bytes);
    RegisterMemoryFile(name, m_files.back().data(), static_cast<uint32_t>(m_files.back().size()));
    m_names.push_back(name);
  }
  void TearDown() override {
    // Registering a name with nullptr and 0 takes it out of the memory files again.
    for (const std::string& n : m_names) RegisterMemoryFile(n.c_str(), nullptr, 0);
    LibTest::TearDown();
  }
  // Returns "status N: message" when loading fails, the description of the first result after a
  // run, or "run error:" and the error; the stack is emptied each way.
  std::string LoadFileAndRun(const char* name) {
    int status = luaL_loadfile(L, name);
    if (status != 0) {
      std::string msg = lua_tostring(L, -1);
      lua_settop(L, 0);
      return "status " + std::to_string(status) + ": " + msg;
    }
    status = lua_pcall(L, 0, 1, 0);
    std::string out = scripttest::Describe(L, -1);
    lua_settop(L, 0);
    return status == 0 ? out : "run error: " + out;
  }
  std::list<std::string> m_files;
  std::vector<std::string> m_names;
};

int WriteToString(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

TEST_F(AuxFileTest, LoadfileReadsThroughTheVirtualFileSystem) {
  Publish("scripts/a.lua", "local x = 1\nlocal function f()\n  error('here')\nend\nf()\n");
  Publish("scripts/ok.lua", "return 'text'\r\n");
  Publish("scripts/empty.lua", "");
  // The two bytes FF FE, a UTF-16 little-endian byte-order mark, then return L"w" at two bytes a
  // character: 2 + 11 × 2 = 24, given explicitly because of the zero bytes.
  Publish("scripts/wide.lua", std::string("\xFF\xFE"
                                          "r\0e\0t\0u\0r\0n\0 \0L\0\"\0w\0\"\0",
                                          24));
  ASSERT_EQ(luaL_loadbuffer(L, "return 40 + 2", 13, "=bin"), 0);
  std::string chunk;
  ASSERT_EQ(lua_dump(L, WriteToString, &chunk), 1);
  lua_settop(L, 0);
  chunk += "\r\n";  // bytes a text-mode read would change must survive
  Publish("scripts/bin.luc", chunk.substr(0, chunk.size() - 2));

  // Runtime errors name the file and line; an empty file loads and returns nothing, described as
  // "nil"; a missing file gives status 2 with the system's ENOENT text.
  EXPECT_EQ(LoadFileAndRun("scripts/a.lua"), "run error: scripts/a.lua:3: here");
  EXPECT_EQ(LoadFileAndRun("scripts/ok.lua"), "text");
  EXPECT_EQ(LoadFileAndRun("scripts/empty.lua"), "nil");
  EXPECT_EQ(LoadFileAndRun("scripts/wide.lua"), "L\"w\"");
  EXPECT_EQ(LoadFileAndRun("scripts/bin.luc"), "42");
  EXPECT_EQ(LoadFileAndRun("scripts/missing.lua"),
            std::string("status 2: cannot read scripts/missing.lua: ") + std::strerror(ENOENT));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(AuxFileTest, ScriptLoadersUseTheFileLayer) {
  // The module returns _REQUIREDNAME: nil under dofile, "mod" under require, and a second require
  // returns the cached _LOADED.mod.
  Publish("lib/mod.lua", "return {value = _REQUIREDNAME}");
  RunTable({
      {"return dofile('lib/mod.lua').value", "nil"},
      {"LUA_PATH = 'lib/?.lua' return require('mod').value, require('mod') == _LOADED.mod", "mod,true"},
      {"local f, e = loadfile('lib/none.lua') return f, string.sub(e, 1, 24)", "nil,cannot read lib/none.lua"},
      {"return loadfile()", "error: test:1: bad argument #1 to `loadfile' (string expected, got no value)"},
  });
}

// ---------------------------------------------------------------- running buffers

TEST_F(AuxTest, DobufferReportsThroughAlert) {
  // _ALERT keeps the last message. dostring names its chunk [string "source"], and on success
  // nothing reaches _ALERT.
  ASSERT_EQ(Run("function _ALERT(m) alerted = m end"), "");
  EXPECT_EQ(lua_dobuffer(L, "error('bad')", 12, "=chunk"), LUA_ERRRUN);
  EXPECT_EQ(Run("return alerted"), "chunk:1: bad");
  EXPECT_EQ(lua_dostring(L, "x = = 1"), LUA_ERRSYNTAX);
  EXPECT_EQ(Run("return alerted"), "[string \"x = = 1\"]:1: unexpected symbol near `='");
  EXPECT_EQ(lua_dostring(L, "ran = 1"), 0);
  EXPECT_EQ(Run("return ran"), "1");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(AuxTest, FailingAlertIsContained) {
  ASSERT_EQ(Run("function _ALERT(m) error('alert broke') end"), "");
  // Even when _ALERT itself raises, dostring returns the run error and leaves the stack empty.
  EXPECT_EQ(lua_dostring(L, "error('first')"), LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(Run("return 1 + 1"), "2");  // the state goes on
}

TEST_F(AuxTest, WithoutAlertMessagesGoToStandardError) {
  struct {
    const char* code;
    const char* err;
  } rows[] = {
      {"error('plain')", "[string \"error('plain')\"]:1: plain\n"},
      {"error(L\"wide\")", "string expected, got wstring\n"},
      {"error({})", "string expected, got table\n"},
  };
  // With no _ALERT the message goes to standard error. A non-string error value prints "string
  // expected, got" and its type instead.
  for (const auto& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(lua_dostring(L, r.code), LUA_ERRRUN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.code;
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

}  // namespace auxtest
