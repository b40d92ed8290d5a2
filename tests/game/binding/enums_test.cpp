/*
 * Builds the script enum tables in a fresh Lua state and compares a sorted dump of every table
 * with a golden text. It checks the native name lookups, including what they answer out of range.
 * It also shows that a script changing a table changes only its own state, and not the native
 * names.
 */
#include "game/binding/enums.h"

#include "script/lauxlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace enumstest {

// Every table as the scripts see it, keys sorted within a table, tables in build order.
const char* const kGolden =
    "AFLAG: AFLAG_FIXED_HALO=4 AFLAG_FIXED_SCREEN=2048 AFLAG_HALO_FOR_USE_ONLY=128 AFLAG_IGNORE_GROUND_MESH=256 "
    "AFLAG_NEW_PARTY=4096 AFLAG_NON_SPEECH=8192 AFLAG_NO_VOX=512 AFLAG_OBJECT_COLLIDE_CAUSE=2 "
    "AFLAG_OBJECT_COLLIDE_DETECT=1 AFLAG_SCALE_BY_Y=32 AFLAG_SPECIAL_ANIM=8 AFLAG_TALKING=16 AFLAG_USE_LIGHTMAP=64 "
    "AFLAG_X_FLIPPABLE=1024\n"
    "ANCHOR: BOTTOM=2 CENTER=1 TOP=0\n"
    "HALIGN: CENTER=1 LEFT=0 RIGHT=2\n"
    "BAG: BAG_INV=0 BAG_MAGIC=1 BAG_NONE=-1\n"
    "BLENDMODE: BLENDMODE_ADD=2 BLENDMODE_MULTIPLY=4 BLENDMODE_NORMAL=0 BLENDMODE_OPAQUE=1 BLENDMODE_SUBTRACT=3\n"
    "BOOK: BOOK_EDU=2 BOOK_NONE=-1 BOOK_PRI=0 BOOK_SEC=1\n"
    "CLAMP: CLAMP_NONE=0 CLAMP_SCREEN=1\n"
    "DEPTH: DEPTH_BACKMOST=-2 DEPTH_BY_POLY=-5 DEPTH_BY_Y=-3 DEPTH_FIXED=-4 DEPTH_FRONTMOST=-1 DEPTH_OVER_HUD=-6\n"
    "DFKEY: ESCAPE=1 NONE=0\n"
    "DIR: E=3 N=1 NE=2 NONE=0 NW=8 S=5 SE=4 SW=6 W=7\n"
    "MODE: CUTSCENE=1 FOLLOWCLICKS=2 NONE=0 STATIC=3\n"
    "MOTION: SPECIAL=2 STAND=0 WALK=1\n"
    "RESPONSE: IGNORE=1 INV_HANDLED=2 INV_UNHANDLED=3 WALKTO=0\n"
    "RESUME: NONE=0 NOW=3 ON_ABORT=7 ON_ANIM=8 ON_BGABORT=20 ON_BGVOXDONE=14 ON_BGVOXQUITEDONE=15 ON_CHOICE=11 "
    "ON_CLICK=4 ON_DELAY=2 ON_FADE=10 ON_MUSICDONE=18 ON_MUSICQUITEDONE=19 ON_NEWPOLY=6 ON_OTHER_ANIM=17 "
    "ON_OTHER_WALKTO=16 ON_PARTY=9 ON_SIGNAL=5 ON_VOXDONE=12 ON_VOXQUITEDONE=13 ON_WALKTO=1\n";

// Reads the global table named global and returns one line: the name, a colon and the key=value
// pairs sorted by key, since lua_next gives no fixed order. Values are cut to int, so negatives
// such as -5 print as they are.
std::string DumpTable(lua_State* L, const char* global) {
  std::vector<std::string> entries;
  lua_pushstring(L, global);
  lua_gettable(L, LUA_GLOBALSINDEX);
  // A nil key starts lua_next at the first pair. Each pass pops only the value, leaving the key
  // for the next step, and lua_next pops the last key itself when the table ends.
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    entries.push_back(std::string(lua_tostring(L, -2)) + "=" + std::to_string(int(lua_tonumber(L, -1))));
    lua_pop(L, 1);
  }
  // Removes the table, leaving the stack as it was found.
  lua_pop(L, 1);
  std::sort(entries.begin(), entries.end());
  std::string line = std::string(global) + ":";
  for (const std::string& e : entries) line += " " + e;
  return line + "\n";
}

TEST(ScriptEnums, TablesMatchTheGoldenList) {
  dfLua lua;
  lua.open();
  BuildScriptEnums(lua);
  // Building the tables must leave nothing on the Lua stack.
  EXPECT_EQ(lua.gettop(), 0);
  std::string dump;
  // Tables are dumped in ScriptEnums() order, which is why kGolden keeps build order rather than
  // sorting its tables.
  for (int i = 0; i < kScriptEnumCount; ++i) dump += DumpTable(lua.state(), ScriptEnums()[i].global);
  EXPECT_EQ(dump, kGolden);
}

TEST(ScriptEnums, NamesOfValuesWithFallbacks) {
  struct Case {
    const char* (*lookup)(int);
    int value;
    const char* expected;
  } cases[] = {
      {GetDirName, 0, "NONE"},
      {GetDirName, 8, "NW"},
      {GetDirName, 9, "BADDIR"},
      {GetDirName, -1, "BADDIR"},
      {GetResumeName, 20, "ON_BGABORT"},
      {GetResumeName, 21, "BADRESUME"},
      {GetModeName, 4, "BADMODE"},
      {GetMotionName, -5, "BADMOTION"},
      {GetResponseName, 3, "INV_UNHANDLED"},
      {GetAnchorName, 3, "BADANCHOR"},
      {GetHAlignName, 1, "CENTER"},
      {GetBlendModeName, 5, "BADBLENDMODE"},
      {GetDfKeyName, 2, "BADDFKEY"},
      {GetBagName, -1, "BAG_NONE"},
      {GetBagName, 7, nullptr},
      {GetBookName, 2, "BOOK_EDU"},
      {GetBookName, 3, nullptr},
  };
  for (const Case& c : cases) {
    // Values outside a table give a BAD name from the lookups tested that way, but null from
    // GetBagName and GetBookName; EXPECT_STREQ counts two nulls as equal.
    const char* name = c.lookup(c.value);
    EXPECT_STREQ(name, c.expected) << c.value;
  }
}

TEST(ScriptEnums, ScriptAssignmentsStayInTheirOwnState) {
  dfLua a, b;
  a.open();
  b.open();
  BuildScriptEnums(a);
  BuildScriptEnums(b);
  std::string code = "RESUME.NOW = 9";
  // The || runs lua_pcall only when loading succeeded, so the expression is 0 only if the chunk
  // both loaded and ran.
  ASSERT_EQ(luaL_loadbuffer(a.state(), code.data(), code.size(), "=t") || lua_pcall(a.state(), 0, 0, 0), 0);
  EXPECT_NE(DumpTable(a.state(), "RESUME").find("NOW=9"), std::string::npos);
  // State b still holds 3 after state a set NOW to 9.
  EXPECT_NE(DumpTable(b.state(), "RESUME").find("NOW=3"), std::string::npos);
  // The native lookup keeps its own name for 3, whatever a script does to its table.
  EXPECT_STREQ(GetResumeName(3), "NOW");
}

}  // namespace enumstest
