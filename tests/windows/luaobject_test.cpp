// Script value wrappers and message objects: anchors that keep values alive exactly as long as
// the wrapper, table getters on a small fixture table, protected calls, and message objects
// that scripts read, post back and collect.
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"
#include "windows/luamessage.h"
#include "windows/luaobject.h"
#include "windows/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace luaobjecttest {

// Counts its own destructions so a test sees what the collector freed.
class TCountedMessage : public TMessage {
 public:
  TCountedMessage(int32_t type, const char* name, int* deaths) : TMessage(type, name, nullptr), m_deaths(deaths) {}
  ~TCountedMessage() override { ++*m_deaths; }

 private:
  // Not owned: it points at a test's local, so each message must be freed by a collection before
  // that test returns.
  int* m_deaths;
};

class ScriptObjects : public ::testing::Test {
 protected:
  // Runs after every member is set up, so L already names the script's state.
  ScriptObjects() { RegisterMessageMetatable(L); }

  // Runs text; false with the error left in m_error.
  bool Run(const char* text) {
    // On a load or call failure the message is at -1. Its text lives only on the stack, so it is
    // copied into m_error before settop restores the top in either case.
    const int top = lua_gettop(L);
    bool ok = luaL_loadbuffer(L, text, std::char_traits<char>::length(text), "test") == 0 && lua_pcall(L, 0, 0, 0) == 0;
    m_error = ok ? "" : lua_tostring(L, -1);
    lua_settop(L, top);
    return ok;
  }
  void PushGlobal(const char* name) {
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
  }
  void SetGlobal(const char* name) {
    lua_pushstring(L, name);
    // Expects the value on top: the name is slid beneath it so settable sees key then value, and
    // both are popped.
    lua_insert(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
  }
  // In this Lua API, a threshold of 0 forces a full collection at once.
  void Collect() { lua_setgcthreshold(L, 0); }

  // Members are built in declaration order and destroyed in reverse, so the log and its folder
  // outlive the script's close.
  testsupport::TempFolder m_folder{"mg_luaobject_"};
  testsupport::LogCapture m_log{m_folder};
  TScript m_script{nullptr};
  lua_State* L = m_script.GetState();
  std::string m_error;
};

TEST_F(ScriptObjects, AWrapperAnchorsItsValueUntilItGoes) {
  int deaths = 0;
  PushMessageObject(L, new TCountedMessage(3, "ok", &deaths));
  // The wrapper takes the object off the stack and keeps it reachable; only after the wrapper is
  // deleted can a collection destroy the message.
  auto* anchor = new TLuaMessage(L);
  EXPECT_EQ(lua_gettop(L), 0);
  Collect();
  EXPECT_EQ(deaths, 0);
  EXPECT_NE(anchor->GetUserData(), nullptr);
  delete anchor;
  Collect();
  EXPECT_EQ(deaths, 1);
}

TEST_F(ScriptObjects, TableGettersReadEntriesOrFallBackAndKeepTheStack) {
  ASSERT_TRUE(
      Run("T = { 7, 'two', {1, 0.5}, 'x', name = 'n', count = '12', color = {1, 0.5}, word = 'w',"
          "      full = {0.1, 0.2, 0.3, 0.4}, num = 5 }"));
  PushGlobal("T");
  // The table is taken off the stack, which the top checks below rely on.
  TLuaTable table(L);
  const TColorF fallback{9, 8, 7, 6};
  // A two-entry colour fills r and g and keeps b and a from the fallback, so {1, 0.5} reads as 1,
  // 0.5, 7, 6. A number, a string or a missing key gives the whole fallback.
  struct ColorCase {
    const char* key;  // null: index 3
    TColorF expected;
  } colors[] = {
      {"color", {1, 0.5f, 7, 6}}, {"full", {0.1f, 0.2f, 0.3f, 0.4f}}, {"num", fallback}, {"missing", fallback},
      {"word", fallback},         {nullptr, {1, 0.5f, 7, 6}},
  };
  for (const auto& c : colors) {
    const TColorF got = c.key ? table.GetColor(c.key, fallback) : table.GetColorAt(3, fallback);
    EXPECT_FLOAT_EQ(got.r, c.expected.r) << (c.key ? c.key : "[3]");
    EXPECT_FLOAT_EQ(got.g, c.expected.g) << (c.key ? c.key : "[3]");
    EXPECT_FLOAT_EQ(got.b, c.expected.b) << (c.key ? c.key : "[3]");
    EXPECT_FLOAT_EQ(got.a, c.expected.a) << (c.key ? c.key : "[3]");
    EXPECT_EQ(lua_gettop(L), 0);
  }

  // Text converts only when it reads as a number: '12' gives 12, while 'two' gives the fallback. A
  // number reads as text, and a table gives the fallback.
  EXPECT_EQ(table.GetNumber(1, -1), 7);
  EXPECT_EQ(table.GetNumber(2, -1), -1);  // text that is no number
  EXPECT_EQ(table.GetNumber(99, -1), -1);
  EXPECT_EQ(table.GetNumberByKey("count", -1), 12);
  EXPECT_EQ(table.GetNumberByKey("missing", -1), -1);
  EXPECT_EQ(table.GetString(2, "d"), "two");
  EXPECT_EQ(table.GetString(1, "d"), "7");
  EXPECT_EQ(table.GetString(3, "d"), "d");
  EXPECT_EQ(table.GetString(99, "d"), "d");
  EXPECT_EQ(table.GetTable("num"), nullptr);
  EXPECT_EQ(table.GetTable("missing"), nullptr);
  EXPECT_EQ(table.GetTableAt(1), nullptr);
  TLuaTable* sub = table.GetTable("full");
  ASSERT_NE(sub, nullptr);
  EXPECT_FLOAT_EQ(static_cast<float>(sub->GetNumber(4, 0)), 0.4f);
  delete sub;
  // A missing entry pushes nothing, as the top check shows; a found one is left on the stack for
  // the caller to pop.
  EXPECT_FALSE(table.PushField("missing"));
  EXPECT_FALSE(table.PushIndex(99));
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_TRUE(table.PushField("name"));
  EXPECT_STREQ(lua_tostring(L, -1), "n");
  lua_pop(L, 1);
}

TEST_F(ScriptObjects, CallLeavesHandlerAndResultForTheCallerToClear) {
  ASSERT_TRUE(Run("function Good() return 42 end  function Bad() error('boom') end  NotAFunction = 3"));
  struct Case {
    const char* global;
    bool fails;
    int pushed;  // values left above the caller's top
  } cases[] = {{"Good", false, 2}, {"Bad", true, 2}, {"NotAFunction", false, 0}, {"Missing", false, 0}};
  for (const auto& c : cases) {
    m_log.Clear();
    // Placed below, so the count is measured from the caller's top and not from zero.
    lua_pushnumber(L, 100);  // something of the caller's below
    PushGlobal(c.global);
    TLuaFunction function(L);
    const int top = lua_gettop(L);
    const int code = function.Call();
    EXPECT_EQ(code != 0, c.fails) << c.global;
    // A call that runs, failing or not, leaves two values, and for Good the result is on top. With
    // no function, nothing is pushed and nothing is logged.
    EXPECT_EQ(lua_gettop(L), top + c.pushed) << c.global;
    if (std::string(c.global) == "Good") {
      EXPECT_EQ(lua_tonumber(L, -1), 42);
    }
    EXPECT_EQ(m_log.Text().find("Lua error: ") != std::string::npos, c.fails) << c.global;
    lua_settop(L, 0);
  }
}

TEST_F(ScriptObjects, TemporariesLastUntilReleasedDownToTheirMark) {
  ASSERT_TRUE(Run("A = {1} B = {2}"));
  PushGlobal("A");
  TLuaTable* outer = TableFromStack(L, -1);
  lua_pop(L, 1);
  // Taken after outer was made, so outer sits below the mark and survives the release.
  const size_t mark = TemporaryMark(L);
  PushGlobal("B");
  TLuaTable* inner = TableFromStack(L, 1);
  lua_pop(L, 1);
  EXPECT_EQ(TemporaryMark(L), mark + 1);
  EXPECT_EQ(inner->GetNumber(1, 0), 2);
  ReleaseTemporaries(L, mark);  // a nested call ends: the outer call's table stays
  EXPECT_EQ(outer->GetNumber(1, 0), 1);
  EXPECT_EQ(TemporaryMark(L), mark);
  // Left for the state's close to free (the leak checker watches).
  PushGlobal("B");
  TableFromStack(L, -1);
  lua_settop(L, 0);
}

TEST(ScriptObjectsConversions, NumbersSaturateToIntegersAndNaNReadsZero) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{2.9, 2},
               {-2.9, -2},
               {0, 0},
               {2147483646.0, 2147483646},
               {2147483647.0, 2147483647},
               {2147483648.0, 2147483647},
               {-2147483648.0, -2147483647 - 1},
               {-2147483649.0, -2147483647 - 1},
               {1e300, 2147483647},
               {-1e300, -2147483647 - 1},
               {std::numeric_limits<double>::infinity(), 2147483647},
               {std::nan(""), 0}};
  // Values truncate toward zero, so 2.9 and -2.9 give 2 and -2. Anything past the int32 range,
  // infinity included, is clamped, so 2147483648.0 gives 2147483647, and NaN gives 0.
  for (const auto& c : cases) EXPECT_EQ(NumberToInt(c.in), c.out) << c.in;
}

TEST_F(ScriptObjects, MessageObjectsReadTypeAndNameAndRefuseAssignment) {
  int deaths = 0;
  PushMessageObject(L, new TCountedMessage(7, "entry", &deaths));
  SetGlobal("m");
  struct Case {
    const char* code;
    bool ok;
  } cases[] = {
      {"assert(m.type == 7)", true},    {"assert(m.name == 'entry')", true},
      {"assert(m.other == nil)", true}, {"m.type = 3", false},
      {"m.extra = 1", false},
  };
  // Type and name read back and an unknown field reads nil, but assigning any field, known or new,
  // raises an error that m_error holds.
  for (const auto& c : cases) EXPECT_EQ(Run(c.code), c.ok) << c.code << " " << m_error;
  ASSERT_TRUE(Run("m = nil"));
  Collect();
  EXPECT_EQ(deaths, 1);
}

TEST_F(ScriptObjects, OnlyMessageObjectsAreRecognised) {
  int deaths = 0;
  PushMessageObject(L, new TCountedMessage(1, "", &deaths));
  const void* message = LuaGetObject(L, -1);
  EXPECT_NE(message, nullptr);
  lua_pop(L, 1);

  // A userdata of someone else's, holding something that is no message.
  *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = &deaths;
  // Given an empty metatable of its own, this userdata is not taken for a message.
  lua_newtable(L);
  lua_setmetatable(L, -2);
  EXPECT_EQ(LuaGetObject(L, -1), nullptr);
  lua_pushlightuserdata(L, &deaths);
  lua_newtable(L);
  lua_pushnumber(L, 1);
  lua_pushnil(L);
  // A light userdata, a table, a number and nil are each refused.
  for (int i = 1; i <= lua_gettop(L); ++i) EXPECT_EQ(LuaGetObject(L, i), nullptr) << i;
  EXPECT_EQ(LuaGetObject(L, 99), nullptr);  // an index past the top
  lua_settop(L, 0);
  // Collected while the counter still exists: left for the state's close, it would write to a
  // stack frame that is gone.
  Collect();
  EXPECT_EQ(deaths, 1);
}

TEST_F(ScriptObjects, APostedObjectComesBackAsTheSameUserdata) {
  int deaths = 0;
  PushMessageObject(L, new TCountedMessage(9, "slider", &deaths));
  SetGlobal("posted");
  ASSERT_TRUE(Run("posted_extra = 'kept'"));

  PushGlobal("posted");
  TMessage* wrapper = new TLuaMessageWrapper(L);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(wrapper->GetType(), 9);
  EXPECT_EQ(wrapper->GetName(), "slider");
  EXPECT_TRUE(wrapper->IsKindOf(TMessage::ClassToken()));
  EXPECT_TRUE(wrapper->IsKindOf(TLuaMessageWrapper::ClassToken()));
  EXPECT_STREQ(wrapper->GetClassName(), "TLuaMessageWrapper");

  PushDeliveredMessage(L, wrapper);  // consumes the wrapper
  PushGlobal("posted");
  // Delivery pushes the very userdata that was posted, so raw equality with the global holds.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  // Nothing anchors the object any more once the script lets it go.
  ASSERT_TRUE(Run("posted = nil"));
  Collect();
  // The delivered wrapper left no anchor, so the message dies once the global is cleared.
  EXPECT_EQ(deaths, 1);

  TMessage plain(8, "", nullptr);
  EXPECT_FALSE(plain.IsKindOf(TLuaMessageWrapper::ClassToken()));
  // A message that is no wrapper gets a new script object that owns it, so clearing the stack and
  // collecting destroys it.
  PushDeliveredMessage(L, new TCountedMessage(8, "fresh", &deaths));
  EXPECT_EQ(static_cast<TMessage*>(LuaGetObject(L, -1))->GetName(), "fresh");
  lua_settop(L, 0);
  Collect();
  EXPECT_EQ(deaths, 2);
}

}  // namespace luaobjecttest
