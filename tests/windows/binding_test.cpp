// Engine functions called from scripts through the adaptor family: argument conversion for every
// parameter kind (missing, fractional, huge, NaN), every result kind, and the lifetime of table
// arguments across nested calls and script errors.
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/binding.h"
#include "windows/luamessage.h"
#include "windows/luaobject.h"
#include "windows/script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace bindingtest {

// Records each call's arguments as text so one table of cases can check every signature.
class TTarget {
 public:
  // Each Log call adds one entry; entries are joined by ";" and the arguments inside an entry by a
  // space, so "{2} 'in';{3} {4}" records two calls. Tests clear it before a case whenever they
  // compare only that case.
  std::string m_log;
  // Set by the fixture to the script's state so Nested and Fails can call back into the script or
  // raise an error from inside engine code.
  lua_State* m_state = nullptr;

  // The cases expect a missing table argument to arrive as a wrapper whose value is nil, not as a
  // null pointer, so "PostCreate()" logs "nil ''".
  void PostCreate(TLuaTable* table, const str& text) { Log(table, text); }
  // A missing argument arrives as an empty string, so "GetLabel()" returns "label-". A number such
  // as 2.5 arrives as its text "2.5".
  str GetLabel(const str& text) {
    Log(text);
    return str(("label-" + std::string(text.c_str())).c_str());
  }
  void SetLabel(const str& a, const str& b) { Log(a, b); }
  // A nil in the middle reads as an empty string, and the arguments after it keep their places:
  // ('a', nil, 'c') logs "'a' '' 'c'".
  str TagHotKey(const str& a, const str& b, const str& c) {
    Log(a, b, c);
    return str("tagged");
  }
  // A missing float arrives as 0. Magnitudes past the float range arrive as infinities, which %g
  // prints as "inf" and "-inf".
  void SetBitmap(const str& a, const str& b, float alpha) { Log(a, b, alpha); }
  // The cases expect the int arguments to truncate toward zero (2.9 → 2, -2.9 → -2) and to clamp
  // to the int range (1e300 → 2147483647). NaN, tables and booleans read as 0, and the string '7'
  // reads as 7.
  void SetPosition(const str& name, int x, int y) { Log(name, x, y); }
  void FillRect(TLuaTable* rect, TLuaTable* color) { Log(rect, color); }
  // Takes no parameters, so extra script arguments are dropped and nothing is logged. The double
  // comes back as the number 1234.5.
  double GetTimer() const { return 1234.5; }
  void DoSelectLayer(int layer) { Log(layer); }
  // Returns the negation so the result case proves the bool made the round trip. A Lua 0 is true,
  // so ('w', 0) logs true and returns false.
  bool EnableWindow(const str& name, bool enable) {
    Log(name, enable);
    return !enable;
  }
  void PopWindow() { Log("pop"); }
  // Hands a new message to the script. MessageResultsAreMessageObjects expects the script to own
  // it and collection to free it.
  TMessage* CreateCloseMessage() { return new TMessage(77, "close", nullptr); }
  // Six string parameters: a seventh script argument is dropped, and missing ones arrive empty.
  str GetString(const str& a, const str& b, const str& c, const str& d, const str& e, const str& f) {
    Log(a, b, c, d, e, f);
    return str("six");
  }
  bool StartMovie(const str& name, bool a, bool b) {
    Log(name, a, b);
    return true;
  }
  // A raw member reads its own arguments: with three script arguments the stack holds 3. It pushes
  // two values and returns 2 as the count of results.
  int StripKey(lua_State* state) {
    Log(static_cast<int>(lua_gettop(state)));
    lua_pushstring(state, "stripped");
    lua_pushnumber(state, 3);
    return 2;
  }
  // Calls back into the script while its own table argument must stay readable.
  void Nested(TLuaTable* table) {
    // Looks up the global "inner" and calls it unprotected, so a script error in it propagates out
    // through this adaptor.
    lua_pushstring(m_state, "inner");
    lua_gettable(m_state, LUA_GLOBALSINDEX);
    lua_call(m_state, 0, 0);
    // Logged after the nested calls have returned, so the outer table must still be readable at
    // this point.
    Log(table);
  }
  // Fails after reading a table, as a script error from engine code does.
  void Fails(TLuaTable* table) {
    // Logging first proves the table was read before the error.
    Log(table);
    lua_pushstring(m_state, "refused");
    // lua_error does not return, so Fails never reaches its end and the adaptor must release its
    // table on the error path.
    lua_error(m_state);
  }

 private:
  // Quoting makes an empty string visible as ''.
  void Put(const str& text) { m_log += "'" + std::string(text.c_str()) + "'"; }
  void Put(const char* text) { m_log += text; }
  void Put(int value) { m_log += std::to_string(value); }
  void Put(bool value) { m_log += value ? "true" : "false"; }
  // %g keeps the log short: 0.25 → "0.25", 0 → "0", infinity → "inf".
  void Put(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    m_log += text;
  }
  // A null pointer prints "null". A table prints "{x}", with x read using -1 as the default. Any
  // other value prints its Lua type name, such as "nil" or "number".
  void Put(TLuaTable* table) {
    if (!table) {
      m_log += "null";
      return;
    }
    lua_State* state = table->GetState();
    table->Push();
    if (lua_istable(state, -1)) {
      // The pushed copy is popped before the field read, so the stack is as it was and the
      // fixture's empty-stack check holds.
      lua_pop(state, 1);
      m_log += "{" + std::to_string(static_cast<int>(table->GetNumberByKey("x", -1))) + "}";
    } else {
      m_log += lua_typename(state, lua_type(state, -1));
      lua_pop(state, 1);
    }
  }
  // The fold writes a space before every argument but the first. GetTimer's empty log shows that a
  // member which never calls Log leaves no entry.
  template <class... A>
  void Log(const A&... arguments) {
    if (!m_log.empty()) m_log += ";";
    int n = 0;
    ((m_log += (n++ ? " " : ""), Put(arguments)), ...);
  }
};

// Set by the plain functions. The test fills it with "untouched" before each case, so an expected
// "null" proves SeeMessage really ran.
std::string g_plainLog;
// Returns "value" for a non-empty key and the fallback otherwise: GetConfig() logs "|" and returns
// an empty string.
str GetConfig(const str& key, const str& fallback) {
  g_plainLog = std::string(key.c_str()) + "|" + fallback.c_str();
  return str(key.c_str()[0] ? "value" : fallback.c_str());
}
bool IsEnabled(const str& name) {
  g_plainLog = name.c_str();
  return std::string(name.c_str()) == "on";
}
// The type arrives truncated like any int: 2.9 → 2. With no arguments it is 0 and the name is
// empty.
TMessage* CreateNamedMessage(int type, const str& name) { return new TMessage(type, name, nullptr); }
void SeeMessage(TMessage* message) {
  // A null message logs "null"; otherwise the log reads "type:name", such as "77:close".
  g_plainLog = message ? std::to_string(message->GetType()) + ":" + message->GetName().c_str() : "null";
}

class Binding : public ::testing::Test {
 protected:
  // Each registration creates a global under the given name, bound to m_target; some names differ
  // from the member's, such as "_SetBitmap". m_state is set before any script can reach Nested or
  // Fails.
  Binding() {
    RegisterMessageMetatable(L);
    m_target.m_state = L;
    RegisterMember<&TTarget::PostCreate>(L, "PostCreate", &m_target);
    RegisterMember<&TTarget::GetLabel>(L, "GetLabel", &m_target);
    RegisterMember<&TTarget::SetLabel>(L, "SetLabel", &m_target);
    RegisterMember<&TTarget::TagHotKey>(L, "TagHotKey", &m_target);
    RegisterMember<&TTarget::SetBitmap>(L, "_SetBitmap", &m_target);
    RegisterMember<&TTarget::SetPosition>(L, "SetPosition", &m_target);
    RegisterMember<&TTarget::FillRect>(L, "FillRect", &m_target);
    RegisterMember<&TTarget::GetTimer>(L, "GetTimer", &m_target);
    RegisterMember<&TTarget::DoSelectLayer>(L, "DoSelectLayer", &m_target);
    RegisterMember<&TTarget::EnableWindow>(L, "EnableWindow", &m_target);
    RegisterMember<&TTarget::PopWindow>(L, "PopWindow", &m_target);
    RegisterMember<&TTarget::CreateCloseMessage>(L, "CreateCloseMessage", &m_target);
    RegisterMember<&TTarget::GetString>(L, "_GetString", &m_target);
    RegisterMember<&TTarget::StartMovie>(L, "StartMovie", &m_target);
    RegisterMember<&TTarget::Nested>(L, "Nested", &m_target);
    RegisterMember<&TTarget::Fails>(L, "Fails", &m_target);
    // The raw adaptor hands the state straight to StripKey and converts nothing.
    RegisterRawMember<&TTarget::StripKey>(L, "StripKeyFromLabel", &m_target);
    RegisterFunction(L, "GetConfig", &GetConfig);
    RegisterFunction(L, "IsEnabled", &IsEnabled);
    RegisterFunction(L, "CreateNamedMessage", &CreateNamedMessage);
    RegisterFunction(L, "SeeMessage", &SeeMessage);
    // Cleared last so each test starts with an empty plain log.
    g_plainLog.clear();
  }

  // Runs text; false with the error left in m_error.
  bool Run(const std::string& text) {
    // The top is restored afterwards, so the per-case lua_gettop(L) == 0 check measures only what
    // the adaptors leave behind.
    const int top = lua_gettop(L);
    // On a load or run failure the error value is on top of the stack, and it is read before the
    // top is restored.
    const bool ok = luaL_loadbuffer(L, text.c_str(), text.size(), "test") == 0 && lua_pcall(L, 0, 0, 0) == 0;
    m_error = ok ? "" : lua_tostring(L, -1);
    lua_settop(L, top);
    return ok;
  }
  // Numbers come back as text ("3") and an absent global comes back as "(nil)".
  std::string Global(const char* name) {
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
    const char* text = lua_tostring(L, -1);
    std::string value = text ? text : "(nil)";
    lua_pop(L, 1);
    return value;
  }

  TScript m_script{nullptr};
  // Declared after m_script, so the script is constructed before its state is read.
  lua_State* L = m_script.GetState();
  TTarget m_target;
  std::string m_error;
};

TEST_F(Binding, ArgumentsConvertAndResultsComeBackForEverySignature) {
  struct Case {
    const char* call;
    const char* log;     // what the target received
    const char* result;  // type and text of the first result
  };
  // Each call runs as "local r = call", so a void target yields "nil:nil", and the log shows how
  // each argument was converted.
  const Case cases[] = {
      {"PostCreate({x = 5}, 'a')", "{5} 'a'", "nil:nil"},
      {"PostCreate()", "nil ''", "nil:nil"},
      {"PostCreate(3, 4)", "number '4'", "nil:nil"},
      {"GetLabel('ok')", "'ok'", "string:label-ok"},
      {"GetLabel()", "''", "string:label-"},
      {"GetLabel(2.5)", "'2.5'", "string:label-2.5"},
      {"SetLabel('a')", "'a' ''", "nil:nil"},
      {"TagHotKey('a', nil, 'c')", "'a' '' 'c'", "string:tagged"},
      {"_SetBitmap('a', 'b', 0.25)", "'a' 'b' 0.25", "nil:nil"},
      {"_SetBitmap('a', 'b')", "'a' 'b' 0", "nil:nil"},
      {"_SetBitmap('a', 'b', 1e300)", "'a' 'b' inf", "nil:nil"},
      {"_SetBitmap('a', 'b', -1e300)", "'a' 'b' -inf", "nil:nil"},
      {"SetPosition('w', 2.9, -2.9)", "'w' 2 -2", "nil:nil"},
      {"SetPosition('w', 1e300, -1e300)", "'w' 2147483647 -2147483648", "nil:nil"},
      {"SetPosition('w', 0/0, '7')", "'w' 0 7", "nil:nil"},
      {"SetPosition('w', {}, true)", "'w' 0 0", "nil:nil"},
      {"SetPosition()", "'' 0 0", "nil:nil"},
      {"FillRect({x = 1}, {x = 2})", "{1} {2}", "nil:nil"},
      {"FillRect({x = 1})", "{1} nil", "nil:nil"},
      {"GetTimer('ignored')", "", "number:1234.5"},
      {"DoSelectLayer(-0.5)", "0", "nil:nil"},
      {"DoSelectLayer()", "0", "nil:nil"},
      {"EnableWindow('w', false)", "'w' false", "boolean:true"},
      {"EnableWindow('w', 0)", "'w' true", "boolean:false"},
      {"EnableWindow('w')", "'w' false", "boolean:true"},
      {"PopWindow(1, 2)", "pop", "nil:nil"},
      {"_GetString('1', '2', '3', '4', '5', '6', '7')", "'1' '2' '3' '4' '5' '6'", "string:six"},
      {"_GetString('1')", "'1' '' '' '' '' ''", "string:six"},
      {"StartMovie('m', 1)", "'m' true false", "boolean:true"},
      {"StartMovie()", "'' false false", "boolean:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    m_target.m_log.clear();
    // The result is formatted inside the script as type, ":" and text, so one string comparison
    // covers both kind and value.
    ASSERT_TRUE(Run(std::string("local r = ") + c.call + "; out = type(r) .. ':' .. tostring(r)")) << m_error;
    EXPECT_EQ(m_target.m_log, c.log);
    EXPECT_EQ(Global("out"), c.result);
    // An adaptor must leave the stack balanced whatever the argument count was.
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST_F(Binding, PlainFunctionsConvertTheSameWay) {
  struct Case {
    const char* call;
    const char* log;
    const char* result;
  };
  const Case cases[] = {
      {"GetConfig('key', 'dflt')", "key|dflt", "string:value"},
      {"GetConfig()", "|", "string:"},
      {"GetConfig(nil, 'dflt')", "|dflt", "string:dflt"},
      {"IsEnabled('on')", "on", "boolean:true"},
      {"IsEnabled()", "", "boolean:false"},
      {"SeeMessage(CreateNamedMessage(2.9, 'named'))", "2:named", "nil:nil"},
      {"SeeMessage(CreateNamedMessage())", "0:", "nil:nil"},
      {"SeeMessage(CreateCloseMessage())", "77:close", "nil:nil"},
      // Anything that is not a message object reads as no object, a foreign userdata too.
      {"SeeMessage()", "null", "nil:nil"},
      {"SeeMessage({})", "null", "nil:nil"},
      {"SeeMessage(_SCRIPT)", "null", "nil:nil"},
      {"SeeMessage(foreign)", "null", "nil:nil"},
  };
  // A global userdata holding a null message pointer but none of the message metatable; SeeMessage
  // must still receive null.
  lua_pushstring(L, "foreign");
  *static_cast<TMessage**>(lua_newuserdata(L, sizeof(TMessage*))) = nullptr;
  lua_settable(L, LUA_GLOBALSINDEX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    g_plainLog = "untouched";
    ASSERT_TRUE(Run(std::string("local r = ") + c.call + "; out = type(r) .. ':' .. tostring(r)")) << m_error;
    EXPECT_EQ(g_plainLog, c.log);
    EXPECT_EQ(Global("out"), c.result);
  }
}

TEST_F(Binding, MessageResultsAreMessageObjects) {
  ASSERT_TRUE(Run("a = CreateNamedMessage(5, 'n'); b = CreateCloseMessage()")) << m_error;
  for (const char* name : {"a", "b"}) {
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
    // Both the plain function's result and the member's result must unwrap to a message.
    auto* message = static_cast<TMessage*>(LuaGetObject(L, -1));
    ASSERT_NE(message, nullptr) << name;
    lua_pop(L, 1);
  }
  // The script owns them: collection frees them (LeakSanitizer checks).
  ASSERT_TRUE(Run("a = nil; b = nil")) << m_error;
  // A zero threshold makes the collector run now, so the two dropped messages are freed before the
  // fixture goes.
  lua_setgcthreshold(L, 0);
}

TEST_F(Binding, RawMembersReadTheirOwnArgumentsAndCountTheirResults) {
  ASSERT_TRUE(Run("a, b = StripKeyFromLabel('x', 'y', 'z')")) << m_error;
  EXPECT_EQ(m_target.m_log, "3");
  EXPECT_EQ(Global("a"), "stripped");
  EXPECT_EQ(Global("b"), "3");
}

TEST_F(Binding, TableArgumentsOutliveNestedCallsAndGoWhenTheCallReturns) {
  ASSERT_TRUE(Run("function inner() PostCreate({x = 2}, 'in'); FillRect({x = 3}, {x = 4}) end")) << m_error;
  // The mark must be the same after the run, which shows every wrapper created during the call,
  // nested ones included, was released.
  const size_t mark = TemporaryMark(L);
  ASSERT_TRUE(Run("Nested({x = 1})")) << m_error;
  // The outer table is read after the nested adaptors released theirs.
  EXPECT_EQ(m_target.m_log, "{2} 'in';{3} {4};{1}");
  EXPECT_EQ(TemporaryMark(L), mark);
}

TEST_F(Binding, AScriptErrorInsideATargetReleasesItsTables) {
  const size_t mark = TemporaryMark(L);
  // The error raised by Fails reaches Run as a failed protected call.
  EXPECT_FALSE(Run("Fails({x = 9})"));
  EXPECT_NE(m_error.find("refused"), std::string::npos) << m_error;
  EXPECT_EQ(m_target.m_log, "{9}");
  EXPECT_EQ(TemporaryMark(L), mark);
  // Protected calls from script recover and the next call works as before.
  ASSERT_TRUE(Run("ok = pcall(Fails, {x = 1}); PostCreate({x = 8}, 'after')")) << m_error;
  EXPECT_EQ(m_target.m_log, "{9};{1};{8} 'after'");
  EXPECT_EQ(TemporaryMark(L), mark);
}

TEST_F(Binding, EntriesGoIntoAGivenTable) {
  // The new table sits at the top; index -1 tells both registrations to store their entries in it
  // rather than in the globals.
  lua_newtable(L);
  RegisterMember<&TTarget::GetLabel>(L, "Label", &m_target, -1);
  RegisterFunction(L, "Enabled", &IsEnabled, -1);
  lua_pushstring(L, "lib");
  // "lib" is moved below the table so that settable stores the table under that key in the
  // globals, leaving the stack empty.
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  ASSERT_EQ(lua_gettop(L), 0);
  ASSERT_TRUE(Run("a = lib.Label('q'); b = tostring(lib.Enabled('on')); c = tostring(Label)")) << m_error;
  EXPECT_EQ(Global("a"), "label-q");
  EXPECT_EQ(Global("b"), "true");
  // A "Label" global does not exist, which shows the entry went only into the table.
  EXPECT_EQ(Global("c"), "nil");
}

}  // namespace bindingtest
