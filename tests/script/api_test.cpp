// The native API, with the dialect's additions: growing pushes, integer-registry indices, wide strings,
// per-type metatables, lua_tablemaxn and boxed pointers.
#include <gtest/gtest.h>

#include "script/object.h"
#include "script/state.h"
#include "tests/script/script_harness.h"

namespace apitest {

using scripttest::RunChunk;

// Each test gets a fresh state from scripttest::OpenWithLibs in SetUp, and TearDown closes it, so
// a test may leave values on the stack without touching the next one.
class Api : public ::testing::Test {
 protected:
  void SetUp() override { L = scripttest::OpenWithLibs(); }
  void TearDown() override { lua_close(L); }
  // Runs a native function under lua_pcall; returns its status (the message, if any, stays on the stack).
  int Protected(lua_CFunction f) {
    lua_pushcfunction(L, f);
    // The call takes no arguments and uses LUA_MULTRET, so every result stays on the stack; with
    // error-handler index 0 the error value is left as it was raised.
    return lua_pcall(L, 0, LUA_MULTRET, 0);
  }
  lua_State* L = nullptr;
};

// Pushes 200 values with no lua_checkstack call before them, then pushes the stack height, so the
// caller reads 200 only if each push grew the stack as needed.
int Push100(lua_State* L) {
  for (int i = 0; i < 100; i++) lua_pushnumber(L, i);
  for (int i = 0; i < 100; i++) lua_pushstring(L, "s");
  lua_pushnumber(L, lua_gettop(L));
  return 1;
}

TEST_F(Api, PushesGrowTheStackWithoutCheckstack) {
  ASSERT_EQ(Protected(Push100), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 200);
  lua_settop(L, 0);
  // With an empty stack, a request for 100 more slots is granted and one for 3000 is refused.
  EXPECT_TRUE(lua_checkstack(L, 100));
  EXPECT_FALSE(lua_checkstack(L, 3000));
}

TEST_F(Api, WideStringsCountAsStrings) {
  // Three units ('h', U+00E9, U+263A) ending in 0, so the pushed wide string has length 3.
  const lua_WChar w[] = {'h', 0x00E9, 0x263A, 0};
  lua_pushwstring(L, w);
  EXPECT_TRUE(lua_isstring(L, 1));
  // A wide string passes lua_isstring, yet lua_tostring gives nullptr for it, and lua_strlen
  // counts units rather than bytes.
  EXPECT_EQ(lua_tostring(L, 1), nullptr);
  EXPECT_EQ(lua_strlen(L, 1), 3u);
  EXPECT_EQ(lua_towstring(L, 1)[2], 0x263A);
  EXPECT_EQ(lua_wstrlen(w), 3u);
  // A null pointer pushes nil rather than a string.
  lua_pushwstring(L, nullptr);
  EXPECT_EQ(lua_type(L, 2), LUA_TNIL);
  const lua_WChar withZero[] = {'a', 0, 'b'};
  // The length is given, so the embedded 0 is kept and the string has 3 units.
  lua_pushwlstring(L, withZero, 3);
  EXPECT_EQ(lua_strlen(L, 3), 3u);
  lua_pushnumber(L, 12.5);
  // lua_towstring converts the number slot in place: afterwards it holds the wide text "12.5" and
  // its type is LUA_TWSTRING.
  const lua_WChar* n = lua_towstring(L, 4);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(std::u16string(n), u"12.5");
  EXPECT_EQ(lua_type(L, 4), LUA_TWSTRING) << "converted in place";
  lua_pushnumber(L, 3);
  // lua_strlen on the number 3 turns the slot into the narrow string "3", of length 1.
  EXPECT_EQ(lua_strlen(L, 5), 1u);
  EXPECT_EQ(lua_type(L, 5), LUA_TSTRING);
  lua_pushstring(L, "x");
  // A narrow string is not widened: lua_towstring gives nullptr.
  EXPECT_EQ(lua_towstring(L, 6), nullptr);
  lua_pushwstring(L, u"17");
  EXPECT_TRUE(lua_isnumber(L, 7));
  EXPECT_EQ(lua_tonumber(L, 7), 17);
  lua_settop(L, 0);
}

TEST_F(Api, UserdataSizesAndBoxedPointers) {
  lua_newuserdata(L, 3);
  // uvalue reaches the internal record of the new userdata: a 3-byte request is recorded as 4.
  EXPECT_EQ(uvalue(L->top - 1)->uv.len, 4u) << "odd sizes round up to even";
  int target = 5;
  // The box reports &target from both lua_touserdata and lua_topointer, not the address of its own
  // block, and its type is plain LUA_TUSERDATA.
  lua_pushboxedpointer(L, &target);
  EXPECT_EQ(lua_touserdata(L, -1), &target);
  EXPECT_EQ(lua_topointer(L, -1), &target);
  EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  EXPECT_TRUE(lua_isuserdata(L, -1));
  lua_getmetatable(L, -1);
  lua_gettypemetatable(L, LUA_TUSERDATA);
  EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "boxes take the shared userdata metatable";
  lua_settop(L, 0);
}

TEST_F(Api, TableMaxn) {
  // Each chunk returns a table, and expected is the decimal text of lua_tablemaxn. The holes in
  // {1,2,nil,4} still give 4, a numeric n gives its value (7), the key 10.5 counts as 10, a
  // negative key is skipped, and n = 'x' is ignored, leaving the count of 2.
  const scripttest::Case cases[] = {
      {"return {1, 2, nil, 4}", "4"},
      {"return {n = 7}", "7"},
      {"return {}", "0"},
      {"return {[10.5] = true}", "10"},
      {"return {1, 2, [100] = 'x', [-5] = 1}", "100"},
      {"return {n = 'x', 1, 2}", "2"},
  };
  for (const auto& c : cases) {
    scripttest::StringReader r{c.code, strlen(c.code)};
    ASSERT_EQ(lua_load(L, scripttest::ReadString, &r, "=t"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(std::to_string(lua_tablemaxn(L, -1)), c.expected) << c.code;
    lua_settop(L, 0);
  }
}

TEST_F(Api, MetatablesSharedDefaultAndPerType) {
  lua_newtable(L);
  // A fresh table already has a metatable, the per-type table one.
  ASSERT_EQ(lua_getmetatable(L, 1), 1);
  lua_gettypemetatable(L, LUA_TTABLE);
  EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "a fresh table has the shared table metatable";
  lua_settop(L, 1);
  lua_pushnil(L);
  // Setting nil succeeds and stores the default metatable. The next two reads fetch that metatable
  // and then its own metatable, which compare raw-equal.
  EXPECT_EQ(lua_setmetatable(L, 1), 1);
  ASSERT_EQ(lua_getmetatable(L, 1), 1);
  ASSERT_EQ(lua_getmetatable(L, -1), 1);
  EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "nil stores the default metatable, which is its own metatable";
  lua_settop(L, 1);
  // Only a table or nil becomes a metatable, and only tables and full userdata take one.
  lua_pushnumber(L, 5);
  // Setting a number as a metatable fails with 0, and the number is still popped, leaving only the
  // table.
  EXPECT_EQ(lua_setmetatable(L, 1), 0);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_pushnumber(L, 1);
  lua_newtable(L);
  EXPECT_EQ(lua_setmetatable(L, 2), 0);
  lua_settop(L, 0);
  // Values of other types report their type's table; nil has none.
  lua_pushboolean(L, 1);
  // The boolean at 1 reports its type's metatable, which goes to 2. Nil then goes to 3 and has
  // none, and an index past the top also gives 0.
  EXPECT_EQ(lua_getmetatable(L, 1), 1);
  lua_pushnil(L);
  EXPECT_EQ(lua_getmetatable(L, 3), 0);
  EXPECT_EQ(lua_getmetatable(L, 10), 0);
  lua_settop(L, 0);
  // After the string library opened, the string slot is that library's table.
  lua_gettypemetatable(L, LUA_TSTRING);
  lua_pushstring(L, "string");
  lua_gettable(L, LUA_GLOBALSINDEX);
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  lua_settop(L, 0);
  // Replacing a slot takes only tables.
  lua_pushnumber(L, 1);
  // A number given as the new boolean slot is refused, so the slot still holds a table.
  lua_settypemetatable(L, LUA_TBOOLEAN);
  lua_gettypemetatable(L, LUA_TBOOLEAN);
  EXPECT_EQ(lua_type(L, -1), LUA_TTABLE);
  lua_settop(L, 0);
}

// Writes through the integer-registry index of key 999, which has no entry, so lua_replace raises;
// it runs under Protected.
int WriteAbsentRegistryEntry(lua_State* L) {
  lua_pushnumber(L, 1);
  lua_replace(L, lua_intregistryindex(999));
  return 0;
}

TEST_F(Api, IntegerRegistryIndices) {
  lua_pushstring(L, "first");
  lua_rawseti(L, LUA_REGISTRYINDEX, 1);
  // The pseudo-index -40001 reads registry key 1, set just above, and below it the same index
  // writes that key.
  lua_pushvalue(L, -40001);
  EXPECT_STREQ(lua_tostring(L, -1), "first");
  EXPECT_EQ(lua_type(L, lua_intregistryindex(12345)), LUA_TNIL) << "absent entries read as nil";
  lua_pushstring(L, "second");
  lua_replace(L, -40001);
  lua_rawgeti(L, LUA_REGISTRYINDEX, 1);
  EXPECT_STREQ(lua_tostring(L, -1), "second");
  lua_settop(L, 0);
  EXPECT_EQ(Protected(WriteAbsentRegistryEntry), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to write absent registry entry 999");
  lua_settop(L, 0);
  lua_pushnil(L);
  // Neither the read of an absent entry nor the failed write changed the type of the shared nil
  // object.
  EXPECT_EQ(luaO_nilobject->tt, LUA_TNIL) << "the shared nil was never written";
}

int RawSetAbsentRegistryEntry(lua_State* L) {
  lua_pushstring(L, "k");
  lua_pushstring(L, "v");
  // The absent entry reads as nil, so a raw set through it raises the ordinary error for indexing
  // nil.
  lua_rawset(L, lua_intregistryindex(4321));
  return 0;
}

TEST_F(Api, RawAccessToAnAbsentRegistryEntryIsRefused) {
  EXPECT_EQ(Protected(RawSetAbsentRegistryEntry), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to index a nil value");
  lua_settop(L, 0);
}

int UpvalueReader(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(2));
  // The closure has two upvalues, so upvalue 3 reads as LUA_TNONE and the function returns true
  // for it.
  lua_pushboolean(L, lua_type(L, lua_upvalueindex(3)) == LUA_TNONE);
  return 2;
}

TEST_F(Api, StackManipulationAndUpvalues) {
  for (int i = 1; i <= 5; i++) lua_pushnumber(L, i);
  lua_remove(L, 1);
  // From 1 2 3 4 5, removing index 1 leaves 2 3 4 5; insert then moves the top 5 to the bottom.
  lua_insert(L, 1);  // 5 2 3 4
  lua_pushnumber(L, 9);
  lua_replace(L, 2);  // 5 9 3 4
  std::string got;
  for (int i = 1; i <= lua_gettop(L); i++) got += std::to_string(static_cast<int>(lua_tonumber(L, i)));
  EXPECT_EQ(got, "5934");
  lua_settop(L, 0);
  lua_pushstring(L, "u1");
  lua_pushstring(L, "u2");
  lua_pushcclosure(L, UpvalueReader, 2);
  // For a C closure lua_getupvalue names the upvalue "" and pushes its value.
  EXPECT_STREQ(lua_getupvalue(L, 1, 2), "");
  EXPECT_STREQ(lua_tostring(L, -1), "u2");
  lua_pop(L, 1);
  // The closure is the only value, so its two results land at indices 1 and 2.
  lua_call(L, 0, 2);
  EXPECT_STREQ(lua_tostring(L, 1), "u2");
  EXPECT_TRUE(lua_toboolean(L, 2));
  lua_settop(L, 0);
}

TEST_F(Api, TypeTestsNeverRaise) {
  lua_pushnil(L);
  EXPECT_EQ(lua_tonumber(L, 1), 0);
  EXPECT_EQ(lua_tostring(L, 1), nullptr);
  EXPECT_EQ(lua_touserdata(L, 1), nullptr);
  // Indices 5, 7 and 9 lie above the top; each query there gives its empty answer.
  EXPECT_EQ(lua_topointer(L, 5), nullptr);
  EXPECT_FALSE(lua_isnumber(L, 7));
  EXPECT_EQ(lua_tothread(L, 1), nullptr);
  EXPECT_EQ(lua_tocfunction(L, 1), nullptr);
  EXPECT_FALSE(lua_lessthan(L, 1, 9));
  lua_pushstring(L, " 0x10 ");
  // Spaces around a decimal number are accepted (" 10 " reads as 10), but " 0x10 " is not a
  // number.
  EXPECT_FALSE(lua_isnumber(L, 2));
  lua_pushstring(L, " 10 ");
  EXPECT_EQ(lua_tonumber(L, 3), 10);
  lua_settop(L, 0);
}

}  // namespace apitest

namespace apitest {

// The lua_dump writer: it appends each block to the std::string in ud and returns 0 so dumping
// goes on.
int AppendChunk(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

TEST(ApiChunks, DumpAndLoadRoundTripThroughTheLoader) {
  lua_State* L = scripttest::OpenWithLibs();
  // L"wide" is a wide-string literal. The chunk returns the wide result of w .. 1 and the narrow
  // 'n' .. 2.
  const char* src = "local w = L\"wide\" return w .. 1, 'n' .. 2";
  scripttest::StringReader r{src, strlen(src)};
  ASSERT_EQ(lua_load(L, scripttest::ReadString, &r, "=src"), 0);
  std::string chunk;
  EXPECT_EQ(lua_dump(L, AppendChunk, &chunk), 1);
  ASSERT_GT(chunk.size(), 4u);
  // Binary chunks begin with the escape byte, which is how the loader tells them from source.
  EXPECT_EQ(chunk[0], '\x1b');
  lua_settop(L, 0);
  EXPECT_EQ(scripttest::RunChunk(L, chunk, "=bin"), "L\"wide1\",n2");
  // Only Lua functions without upvalues can be written.
  lua_pushcfunction(L, Push100);
  // A C function cannot be dumped, so lua_dump returns 0.
  EXPECT_EQ(lua_dump(L, AppendChunk, &chunk), 0);
  lua_settop(L, 0);
  // A damaged binary chunk is refused by the loader, not run.
  std::string bad = chunk.substr(0, 30);
  scripttest::StringReader rb{bad.data(), bad.size()};
  EXPECT_NE(lua_load(L, scripttest::ReadString, &rb, "=bad"), 0);
  lua_close(L);
}

}  // namespace apitest
