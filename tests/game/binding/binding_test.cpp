/*
 * Exercises the Lua binding layer by registering two script classes, a base and a derived one,
 * whose member functions cover many call shapes, then driving them from Lua chunks. The fixture
 * opens a fresh dfLua state per test, registers every script class in it and routes error reports
 * into g_reports instead of the log. Its helpers bind objects as globals, run chunks and read
 * globals back as text. Tests compare results with the C++ fields, the reports and the lines
 * written to the scratch folder's log. A few tests build their own states.
 */
#include "game/binding/binding.h"

#include "game/binding/dispatch.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bindingtest {

// Two small classes, one derived from the other, with a method of every dispatch shape.
class tWidget : public baseObj {
 public:
  static const ScriptClassDesc& StaticClassDesc();
  tWidget() { m_classDesc = &StaticClassDesc(); }

  void SetNumber(int n) { number = n; }
  void SetText(const str& s) { text = s; }
  void SetPlain(const char* s) { text = s ? s : "<null>"; }
  void SetFlag(bool b) { flag = b; }
  void SetScale(float f) { scale = f; }
  void SetRect(const TRect& r) { rect = r; }
  void SetColor(const TColor& c) { color = c; }
  void SetPos(const TVec2& v) { pos = v; }
  void Link(tWidget* other) { linked = other; }
  void Poke() { ++pokes; }
  // The comma operator assigns both fields in one statement.
  void Two(const str& a, int b) { text = a, number = b; }
  void Four(float a, float b, float c, float d) { scale = a + b + c + d; }
  int GetNumber() const { return number; }
  TVec2 GetPos() { return pos; }
  // Status 0 for "ok", 3 otherwise; the tests show scripts see these as true and false.
  tStatus Load(const str& name) { return tStatus{name == str("ok") ? 0 : 3}; }
  str Describe(int n) { return str::Format("n=%d", n); }
  // Gets the raw state, pushes two values and returns their count, so the script receives 1 and 2,
  // which sum to 3.
  int Raw(lua_State* L) {
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    return 2;
  }
  // Records the stack depth. For w:Wrapped(1, 2) this is 3: the object table plus both arguments.
  void Wrapped(dfLua& lua) { number = lua.gettop(); }

  // Public so tests can check what the bound calls wrote.
  int number = 0;
  int pokes = 0;
  str text;
  bool flag = false;
  float scale = 0;
  TRect rect;
  TColor color;
  TVec2 pos;
  tWidget* linked = nullptr;
};

class tGadget : public tWidget {
 public:
  static const ScriptClassDesc& StaticClassDesc();
  tGadget() { m_classDesc = &StaticClassDesc(); }
  int Gadgetry() { return 42; }
};

// Bound through the descriptor below; each AddMethod publishes one member function under the given
// script name.
void RegisterWidget(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "SetNumber", &tWidget::SetNumber);
  AddMethod(lua, "SetText", &tWidget::SetText);
  AddMethod(lua, "SetPlain", &tWidget::SetPlain);
  AddMethod(lua, "SetFlag", &tWidget::SetFlag);
  AddMethod(lua, "SetScale", &tWidget::SetScale);
  AddMethod(lua, "SetRect", &tWidget::SetRect);
  AddMethod(lua, "SetColor", &tWidget::SetColor);
  AddMethod(lua, "SetPos", &tWidget::SetPos);
  AddMethod(lua, "Link", &tWidget::Link);
  AddMethod(lua, "Poke", &tWidget::Poke);
  AddMethod(lua, "Two", &tWidget::Two);
  AddMethod(lua, "Four", &tWidget::Four);
  AddMethod(lua, "GetNumber", &tWidget::GetNumber);
  AddMethod(lua, "GetPos", &tWidget::GetPos);
  AddMethod(lua, "Load", &tWidget::Load);
  AddMethod(lua, "Describe", &tWidget::Describe);
  AddMethod(lua, "Raw", &tWidget::Raw);
  AddMethod(lua, "Wrapped", &tWidget::Wrapped);
  AddMethod(lua, "Nameless", &tWidget::Poke, false);
}

void RegisterGadget(dfLua& lua) { dispatch::AddMethod(lua, "Gadgetry", &tGadget::Gadgetry); }

// The fields are the class name, 0, a factory, the method registrar and the base's descriptor. The
// factory is what lets Factory('tWidget') build one.
const ScriptClassDesc kWidgetDesc = {"tWidget", 0, []() -> baseObj* { return new tWidget(); }, RegisterWidget,
                                     &baseObj::StaticClassDesc()};
// With a null factory, Factory('tGadget') is refused and logs "bad string", although the class is
// registered.
const ScriptClassDesc kGadgetDesc = {"tGadget", 0, nullptr, RegisterGadget, &kWidgetDesc};
// The derived class first: its base's entry is made on demand.
ScriptClassRegistrar g_gadget(kGadgetDesc);
ScriptClassRegistrar g_widget(kWidgetDesc);

const ScriptClassDesc& tWidget::StaticClassDesc() { return kWidgetDesc; }
const ScriptClassDesc& tGadget::StaticClassDesc() { return kGadgetDesc; }

struct Report {
  std::string title, text;
};
// A global because the hook is a plain function pointer with no context; SetUp clears it for each
// test.
std::vector<Report> g_reports;
void RecordReport(const char* title, const char* text) { g_reports.push_back({title, text}); }

class BindingTest : public ::testing::Test {
 protected:
  // The hook goes in before the state opens. Classes are registered after openlibs so that every
  // test state carries the class tables.
  void SetUp() override {
    g_reports.clear();
    SetGlobalLuaErrorHook(RecordReport);
    lua.open();
    lua.openlibs();
    RegisterScriptClasses(lua);
  }
  // The state closes before the hook is removed.
  void TearDown() override {
    lua.close();
    SetGlobalLuaErrorHook(nullptr);
  }

  // Binds the object and publishes its table as a global.
  void Publish(baseObj& object, const char* name) {
    // CreateLuaObj makes this object's table in the fixture state. Push and setfield move it into
    // the global, so the stack ends where it began.
    object.CreateLuaObj(lua);
    object.GetLuaObj(lua.state())->Push();
    lua.setfield(LUA_GLOBALSINDEX, name);
  }

  // Runs a chunk; "" when it ran, else the error message.
  std::string Run(const std::string& code, const char* name = "=test") {
    lua_State* L = lua.state();
    int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), name) != 0 || lua_pcall(L, 0, 0, 0) != 0)
      error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return error;
  }

  std::string Global(const char* name) {
    lua.getglobal(name);
    lua_State* L = lua.state();
    // lua_isstring is also true for numbers, so 47 reads back as "47". Booleans would fall through
    // to their type name, which the next line replaces with "true" or "false".
    std::string value = lua_isnil(L, -1)      ? "nil"
                        : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                              : lua_typename(L, lua_type(L, -1));
    if (lua_isboolean(L, -1)) value = lua_toboolean(L, -1) ? "true" : "false";
    lua_pop(L, 1);
    return value;
  }

  // Called before each case whose log lines are checked.
  void ClearLog() { SetLogFolder((folder / "log").c_str()); }

  // Declared before lua, so it is constructed before the state and destroyed after it.
  testsupport::ScratchUserFolder folder;
  dfLua lua;
};

// Besides the names, the stack depth must be back to 0 after openlibs.
TEST_F(BindingTest, OpenlibsPublishesEveryLibraryUnderItsName) {
  for (const char* name : {"table", "io", "os", "string", "math", "debug", "coroutine"}) {
    EXPECT_EQ(Global(name), "table") << name;
  }
  EXPECT_EQ(Global("print"), "function");
  EXPECT_EQ(lua.gettop(), 0);
}

// The names of a state's globals in the order a script's pairs() walks them. Where two
// libraries' globals fall in one slot of the table, the walk follows the order they were opened.
std::vector<std::string> GlobalWalk(lua_State* L) {
  // lua_next needs a nil key to start. Each pass pops the value and leaves the key for the next
  // call.
  std::vector<std::string> names;
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    lua_pop(L, 1);
    // Only string keys are converted: lua_tostring on a number key would change it in place and
    // derail lua_next.
    names.push_back(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?");
  }
  return names;
}

struct tOpener {
  // Called with name as its only argument.
  lua_CFunction open;
  const char* name;
};

std::vector<std::string> WalkAfterOpening(const std::vector<tOpener>& order) {
  // A bare state, so the walk reflects only the openers in the given order.
  lua_State* L = lua_open();
  for (const tOpener& lib : order) {
    lua_pushcfunction(L, lib.open);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
  std::vector<std::string> names = GlobalWalk(L);
  lua_close(L);
  return names;
}

// Scripts see the order the libraries were opened in only through the walk of their globals;
// every game state (each scene's among them) opens them through openlibs.
TEST(BindingLibraries, OpenlibsOpensTheLibrariesInTheGamesOrder) {
  // The order openlibs is expected to use; the fixture state's walk must match the walk of a bare
  // state opened in this order.
  const std::vector<tOpener> order = {{luaopen_base, ""},      {luaopen_table, "table"},   {luaopen_io, "io"},
                                      {luaopen_io, "os"},      {luaopen_string, "string"}, {luaopen_math, "math"},
                                      {luaopen_debug, "debug"}};
  dfLua lua;
  lua.open();
  lua.openlibs();
  const std::vector<std::string> walked = GlobalWalk(lua.state());
  lua.close();
  EXPECT_EQ(walked, WalkAfterOpening(order));
  // The walk tells these orders from the game's (others, such as io, string and math among
  // themselves, leave a script nothing to tell them apart by).
  const struct { size_t a, b; } swaps[] = {{0, 1}, {0, 4}, {1, 2}, {1, 5}, {2, 6}, {4, 6}, {5, 6}};
  for (const auto& swap : swaps) {
    // Copied each time so every swap starts from the game's order.
    std::vector<tOpener> other = order;
    std::swap(other[swap.a], other[swap.b]);
    EXPECT_NE(walked, WalkAfterOpening(other)) << order[swap.a].name << " and " << order[swap.b].name << " swapped";
  }
}

TEST_F(BindingTest, ArgumentsReachTheMemberAndResultsComeBack) {
  tWidget w;
  Publish(w, "w");
  // Numbers are truncated toward zero: 7.9 gives 7 and -7.9 gives -7. true reads as 1, a
  // non-number string as 0, and 1e300 clamps to 2147483647. Poke returns nothing, so r is
  // overwritten with nil.
  struct Case {
    const char* code;
    const char* global;
    const char* expected;
  } cases[] = {
      {"w:SetNumber(7.9) r = w:GetNumber()", "r", "7"},
      {"w:SetNumber(-7.9) r = w:GetNumber()", "r", "-7"},
      {"w:SetNumber(true) r = w:GetNumber()", "r", "1"},
      {"w:SetNumber('x') r = w:GetNumber()", "r", "0"},
      {"w:SetNumber(1e300) r = w:GetNumber()", "r", "2147483647"},
      {"r = w:Describe(12)", "r", "n=12"},
      {"r = w:Load('ok')", "r", "true"},
      {"r = w:Load('bad')", "r", "false"},
      {"w:SetPos({x = 1.5, y = -2}) local p = w:GetPos() r = p.x .. ',' .. p.y", "r", "1.5,-2"},
      {"local a, b = w:Raw() r = a + b", "r", "3"},
      {"r = 1 r = w:Poke()", "r", "nil"},
  };
  // The stack must be empty after each case.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.code), "") << c.code;
    EXPECT_EQ(Global(c.global), c.expected) << c.code;
    EXPECT_EQ(lua.gettop(), 0) << c.code;
  }
}

TEST_F(BindingTest, ParameterReadersFollowTheirTypes) {
  tWidget w;
  Publish(w, "w");
  // w and h are added to x and y, so 10, 20, 5, 7 gives TRect(10, 20, 15, 27).
  ASSERT_EQ(Run("w:SetRect({x = 10, y = 20, w = 5, h = 7})"), "");
  EXPECT_EQ(w.rect, TRect(10, 20, 15, 27));
  // Booleans read as 1 and 0: x = 1, y = 0, right = 1 + 1 = 2, bottom = 0 + 2 = 2.
  ASSERT_EQ(Run("w:SetRect({x = true, y = false, w = true, h = 2})"), "");
  EXPECT_EQ(w.rect, TRect(1, 0, 2, 2));
  // Missing colour fields default to 1.
  ASSERT_EQ(Run("w:SetColor({r = 0.5})"), "");
  EXPECT_EQ(w.color.r, 0.5f);
  EXPECT_EQ(w.color.g, 1.0f);
  EXPECT_EQ(w.color.b, 1.0f);
  EXPECT_EQ(w.color.a, 1.0f);
  // The number 12 becomes the text "12", but the string '3' is not turned into a float and gives
  // 0.
  ASSERT_EQ(Run("w:SetText(12) w:SetFlag(0) w:SetScale('3')"), "");
  EXPECT_STREQ(w.text.c_str(), "12");
  EXPECT_TRUE(w.flag);  // only nil and false are false
  EXPECT_EQ(w.scale, 0.0f);
  ASSERT_EQ(Run("w:SetPlain({}) "), "");
  EXPECT_STREQ(w.text.c_str(), "<null>");
  // Two truncates 2.5 to 2, but Wrapped runs last and sets number to 3. Four sets scale to 1 + 2 +
  // 3 + 4 = 10.
  ASSERT_EQ(Run("w:Two('a', 2.5) w:Four(1, 2, 3, 4) w:Wrapped(1, 2)"), "");
  EXPECT_STREQ(w.text.c_str(), "a");
  EXPECT_EQ(w.number, 3);
  EXPECT_EQ(w.scale, 10.0f);

  // A non-table argument resets each value to its default and logs a "didn't get a table" line per
  // type; r returns to 1.0 from 0.5.
  ASSERT_EQ(Run("w:SetColor(1) w:SetRect('x') w:SetPos(nil)"), "");
  EXPECT_EQ(w.color.r, 1.0f);
  EXPECT_EQ(w.rect, TRect());
  EXPECT_EQ(w.pos, TVec2());
  std::string log = folder.Log();
  EXPECT_NE(log.find("LUA_GET(TColor) didn't get a table"), std::string::npos);
  EXPECT_NE(log.find("LUA_GET(TRect) didn't get a table"), std::string::npos);
  EXPECT_NE(log.find("LUA_GET(Vector2) didn't get a table"), std::string::npos);
}

TEST_F(BindingTest, ObjectArgumentsMustNameALiveObjectOfTheClass) {
  tWidget w, other;
  tGadget gadget;
  Publish(w, "w");
  Publish(other, "other");
  Publish(gadget, "gadget");
  // A bare light userdata for a bound object is accepted, with the warning checked below.
  lua_pushlightuserdata(lua.state(), &other);
  lua.setfield(LUA_GLOBALSINDEX, "bare");
  // The address of a local int that was never bound must be rejected as not a live tWidget.
  int dead = 0;
  lua_pushlightuserdata(lua.state(), &dead);
  lua.setfield(LUA_GLOBALSINDEX, "stray");
  struct Case {
    const char* code;
    tWidget* expected;
    const char* logLine;
  } cases[] = {
      {"w:Link(other)", &other, nullptr},
      {"w:Link(gadget)", &gadget, nullptr},  // derived class
      {"w:Link(bare)", &other, "Warning: Get(tObject) found untabled object pointer"},
      {"w:Link({this = 5})", nullptr, "object.this was not userdata"},
      {"w:Link({this = stray})", nullptr, "is not a live tWidget"},
      {"w:Link(stray)", nullptr, "is not a live tWidget"},
      {"w:Link(7)", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Reset to a non-null value, so a null result proves the call stored nullptr.
    w.linked = &w;
    ClearLog();
    ASSERT_EQ(Run(c.code), "") << c.code;
    EXPECT_EQ(w.linked, c.expected) << c.code;
    if (c.logLine) {
      EXPECT_NE(folder.Log().find(c.logLine), std::string::npos) << c.code;
    }
  }
}

TEST_F(BindingTest, DerivedTablesFindBaseMethodsWhicheverClassWasRegisteredFirst) {
  tGadget gadget;
  Publish(gadget, "g");
  // 5 from the inherited setter plus 42 from Gadgetry gives 47.
  ASSERT_EQ(Run("g:SetNumber(5) r = g:GetNumber() + g:Gadgetry()"), "");
  EXPECT_EQ(Global("r"), "47");
  // A base registered after its derived class reuses the entry the derived one made.
  lua.newclass("tLater", "tEarlyBase");
  lua_pop(lua.state(), 1);
  lua.newclass("tEarlyBase", nullptr);
  lua_pushstring(lua.state(), "from base");
  lua.setfield(-2, "Hello");
  lua_pop(lua.state(), 1);
  EXPECT_EQ(lua.gettop(), 0);
  // The field set on the base after tLater was made is still reached through tLater's __index.
  ASSERT_EQ(Run("r = vtable.tLater.__index.Hello"), "");
  EXPECT_EQ(Global("r"), "from base");
}

TEST_F(BindingTest, CallsWithoutATrustedThisReportAndYieldNothing) {
  tWidget w;
  tGadget g;
  Publish(w, "w");
  Publish(g, "g");
  struct Case {
    const char* code;
    const char* detail;
    const char* kind;
  } cases[] = {
      {"r = w.GetNumber({})", "Called Function GetNumber", "dispatch_method_R1"},
      {"r = w.SetNumber({}, 3)", "Called Function SetNumber", "dispatch_method_1p"},
      // A tWidget's "this" copied into a table run through a tGadget method.
      {"r = g.Gadgetry({this = w.this})", "Called Function Gadgetry", "dispatch_method_R1"},
      {"r = w.Nameless({})", "Called Function ?", "dispatch_method_np"},
      {"r = w.Two({}, 'a', 1)", "Called Function Two", "dispatch_method_P1P2"},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    ClearLog();
    ASSERT_EQ(Run(std::string("r = 'unset' ") + c.code, "@story.lua"), "") << c.code;
    EXPECT_EQ(Global("r"), "nil") << c.code;
    ASSERT_EQ(g_reports.size(), 1u) << c.code;
    EXPECT_EQ(g_reports[0].title, "Missing base object in Lua function call");
    EXPECT_EQ(g_reports[0].text, std::string(c.detail) + "\nFile @story.lua\nLine 1") << c.code;
    std::string log = folder.Log();
    EXPECT_NE(log.find(std::string("Called ") + c.kind + " without a 'this' object"), std::string::npos) << c.code;
    EXPECT_NE(log.find("::stackdump(no this) STACK = "), std::string::npos) << c.code;
  }
  // Still 0, so SetNumber({}, 3) never reached the object.
  EXPECT_EQ(w.number, 0);
  EXPECT_EQ(g.pokes, 0);

  // Nil cannot be indexed; a number indexes to nil in this dialect, so it is only "no this".
  for (const char* code : {"w.GetNumber(nil)", "w.GetNumber()"}) {
    EXPECT_NE(Run(code).find("attempt to index"), std::string::npos) << code;
  }
  g_reports.clear();
  // A number raises no Lua error but still takes the no-this path and reports once.
  EXPECT_EQ(Run("w.GetNumber(3)"), "");
  EXPECT_EQ(g_reports.size(), 1u);
}

TEST_F(BindingTest, ATableKeptAfterItsObjectDiedTakesTheNoThisPath) {
  auto* w = new tWidget();
  Publish(*w, "w");
  // copy shares the object's this under the same metatable.
  ASSERT_EQ(Run("kept = w; copy = {this = w.this}; setmetatable(copy, getmetatable(w))"), "");
  delete w;
  g_reports.clear();
  // Both the original table and the copy must take the no-this path after the delete, giving two
  // reports.
  ASSERT_EQ(Run("r = 'unset' r = kept:GetNumber()"), "");
  EXPECT_EQ(Global("r"), "nil");
  ASSERT_EQ(Run("r = 'unset' r = copy:GetNumber()"), "");
  EXPECT_EQ(Global("r"), "nil");
  EXPECT_EQ(g_reports.size(), 2u);
  // The original table's this reads nil after the object is gone.
  ASSERT_EQ(Run("r = kept.this"), "");
  EXPECT_EQ(Global("r"), "nil");
}

TEST_F(BindingTest, FactoryMakesObjectsOfCreatableClassesOnly) {
  struct Case {
    const char* code;
    const char* expected;
    const char* logLine;
  } cases[] = {
      {"local o = Factory('tWidget') o:SetNumber(4) r = o:GetNumber()", "4", nullptr},
      {"r = Factory('baseObj') and 'made'", "made", nullptr},
      {"r = Factory('tGadget')", "nil", "lf_Factory called with bad string[tGadget]"},
      {"r = Factory(12)", "nil", "lf_Factory called with bad string[12]"},
      {"r = Factory('tNothing')", "nil", "lf_Factory called with bad string[tNothing]"},
      {"r = Factory('')", "nil", "lf_Factory called with bad string[]"},
      {"r = Factory()", "nil", "lf_Factory called without string"},
      {"r = Factory({})", "nil", "lf_Factory called without string"},
  };
  for (const Case& c : cases) {
    ClearLog();
    ASSERT_EQ(Run(std::string("r = 'unset' ") + c.code), "") << c.code;
    EXPECT_EQ(Global("r"), c.expected) << c.code;
    if (c.logLine) {
      std::string log = folder.Log();
      EXPECT_NE(log.find(c.logLine), std::string::npos) << c.code;
      EXPECT_NE(log.find("::stackdump(lf_Factory)"), std::string::npos) << c.code;
    }
  }
  // Lookup is case-sensitive and returns null for a null name.
  EXPECT_EQ(FindScriptClass(nullptr), nullptr);
  EXPECT_EQ(FindScriptClass("twidget"), nullptr);
  EXPECT_EQ(FindScriptClass("tWidget"), &kWidgetDesc);
}

TEST_F(BindingTest, WrapperOperationsLeaveTheStackAsTheyFoundIt) {
  ASSERT_EQ(Run("t = {n = 3.7, b = true, s = 'text', num = 5, sub = {1}, [1] = 2.5, [2] = 'two', [3] = {}}"), "");
  lua.getglobal("t");
  // The wrapper takes the value on top of the stack and leaves the stack empty, as the next checks
  // show.
  dfLuaTable t(lua, "t");
  int first = t.serial();
  EXPECT_GE(first, kFirstLuaObjSerial);
  EXPECT_EQ(lua.gettop(), 0);

  // Readers fall back to 0 or "" for missing or mismatched values. 3.7 truncates to 3, true reads
  // as 1, the number 5 reads as "5", and a string read as a float gives 0.
  EXPECT_EQ(t.GetInt("n"), 3);
  EXPECT_EQ(t.GetInt("b"), 1);
  EXPECT_EQ(t.GetInt("missing"), 0);
  EXPECT_EQ(t.GetFloat("n"), 3.7f);
  EXPECT_EQ(t.GetFloat("s"), 0.0f);
  EXPECT_EQ(t.GetFloatAt(1), 2.5f);
  EXPECT_STREQ(t.GetString("s").c_str(), "text");
  EXPECT_STREQ(t.GetString("num").c_str(), "5");
  EXPECT_STREQ(t.GetString("sub").c_str(), "");
  EXPECT_STREQ(t.GetStringAt(2).c_str(), "two");
  EXPECT_TRUE(t.HasField("s"));
  EXPECT_FALSE(t.HasField("missing"));
  EXPECT_TRUE(t.HasIndex(3));
  EXPECT_FALSE(t.HasIndex(4));
  // GetTable returns null for a non-table value without leaving anything on the stack.
  EXPECT_EQ(t.GetTable("num"), nullptr);
  EXPECT_EQ(lua.gettop(), 0);
  dfLuaTable* sub = t.GetTable("sub");
  ASSERT_NE(sub, nullptr);
  // Each new wrapper takes the next serial after the one made before it.
  EXPECT_EQ(sub->serial(), first + 1);
  EXPECT_EQ(sub->GetFloatAt(1), 1.0f);
  dfLuaObj* s = t.GetObj("s");
  t.SetObj("copy", *s);
  t.SetInt("i", 9);
  t.SetNil("n");
  EXPECT_EQ(lua.gettop(), 0);
  // GetObj and GetTable return heap wrappers that the caller deletes. t.copy still reads "text"
  // afterwards, so SetObj stored the value itself.
  delete s;
  delete sub;
  ASSERT_EQ(Run("r = t.copy .. t.i .. tostring(t.n)"), "");
  EXPECT_EQ(Global("r"), "text9nil");

  // Each Push call leaves one value, three in all, which are cleared by hand.
  t.PushField("s");
  t.PushIndex(2);
  t.Push();
  EXPECT_EQ(lua.gettop(), 3);
  lua_settop(lua.state(), 0);
}

// A wrapper made with nothing on the stack says so in the assertion's words and holds nil.
TEST_F(BindingTest, AWrapperMadeOnAnEmptyStackAssertsAndHoldsNil) {
  // Shadows the fixture's folder for this test.
  testsupport::ScratchUserFolder folder;
  ASSERT_EQ(lua.gettop(), 0);
  dfLuaObj value(lua, "value");
  EXPECT_NE(folder.Log().find("ASSERT: dfL.gettop() >= 1"), std::string::npos) << folder.Log();
  EXPECT_EQ(lua.gettop(), 0);
  value.Push();
  EXPECT_TRUE(lua_isnil(lua.state(), -1));
  lua_settop(lua.state(), 0);
}

// A second binding in the same state is refused with the assertion in the binding's own words and
// keeps the first table; a binding in another state is no second binding.
TEST_F(BindingTest, ASecondBindingInOneStateAssertsAndKeepsTheFirstTable) {
  tWidget w;
  dfLua other;
  other.open();
  RegisterScriptClasses(other);
  struct Case {
    const char* what;
    dfLua* state;
    bool asserts;
  } const cases[] = {
      {"the first binding", &lua, false},
      {"a binding in another state", &other, false},
      {"a second binding in the first state", &lua, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    // Captured so the asserting case can check that the first table is kept.
    dfLuaObj* before = w.GetLuaObj(c.state->state());
    w.CreateLuaObj(*c.state);
    const std::string log = folder.Log();
    // The exact assertion text, with its newline, must appear only in the asserting case.
    EXPECT_EQ(log.find("ASSERT: GetLuaObj() == NULL\n") != std::string::npos, c.asserts) << log;
    // The cases that must not assert must log no assertion at all.
    EXPECT_EQ(log.find("ASSERT:") != std::string::npos, c.asserts) << log;
    ASSERT_NE(w.GetLuaObj(c.state->state()), nullptr);
    if (before) {
      EXPECT_EQ(w.GetLuaObj(c.state->state()), before);
    }
  }
  // The object is released before the second state closes.
  w.ReleaseLuaObj();
  other.close();
}

TEST_F(BindingTest, SetObjMovesValuesBetweenThreadsOfOneState) {
  lua_State* thread = lua.newthread();
  dfLua other(thread);
  lua_pushstring(thread, "from the thread");
  // Takes the string from the thread's own stack, leaving that stack empty.
  dfLuaObj value(other, "value");
  lua_newtable(lua.state());
  dfLuaTable holder(lua, "holder");
  // The thread must stay reachable: a wrapper made on it reads through it.
  lua.setfield(LUA_GLOBALSINDEX, "thread");
  holder.SetObj("v", value);
  EXPECT_STREQ(holder.GetString("v").c_str(), "from the thread");
  EXPECT_EQ(lua_gettop(thread), 0);
  EXPECT_EQ(lua.gettop(), 0);
  // Pushing onto another thread of the same state reads the same registry.
  holder.Push(other);
  EXPECT_TRUE(lua_istable(thread, -1));
  lua_pop(thread, 1);
}

TEST(BindingStates, OneObjectHasATablePerStateAndLosesItWhenThatStateCloses) {
  testsupport::ScratchUserFolder folder;
  tWidget w;
  dfLua a, b;
  for (dfLua* lua : {&a, &b}) {
    lua->open();
    lua->openlibs();
    RegisterScriptClasses(*lua);
    w.CreateLuaObj(*lua);
    w.GetLuaObj(lua->state())->Push();
    lua->setfield(LUA_GLOBALSINDEX, "w");
  }
  // Each state gets its own table for the same object.
  ASSERT_NE(w.GetLuaObj(a.state()), w.GetLuaObj(b.state()));
  for (dfLua* lua : {&a, &b}) {
    std::string code = "w:SetNumber(w:GetNumber() + 1)";
    // The || gives 0 only when both the load and the call succeed.
    ASSERT_EQ(luaL_loadbuffer(lua->state(), code.data(), code.size(), "=t") || lua_pcall(lua->state(), 0, 0, 0), 0);
  }
  // Each state added 1 to the same C++ object, so the result is 2.
  EXPECT_EQ(w.number, 2);
  a.close();
  // Once a's table is gone, the stateless lookup finds b's.
  EXPECT_EQ(w.GetLuaObj(), w.GetLuaObj(b.state()));
  w.ReleaseLuaObj();
  EXPECT_EQ(w.GetLuaObj(), nullptr);
  b.close();
}

TEST_F(BindingTest, StackdumpListsEveryValue) {
  lua_State* L = lua.state();
  lua_pushstring(L, "abc");
  lua_pushnumber(L, 2);
  lua_newtable(L);
  ClearLog();
  // stackdump returns the depth, logs one line per value and leaves the values in place, as the
  // type check on slot 2 shows.
  EXPECT_EQ(lua.stackdump("probe"), 3);
  std::string log = folder.Log();
  EXPECT_NE(log.find("::stackdump(probe) STACK = 3"), std::string::npos);
  EXPECT_NE(log.find("#1 = string : abc"), std::string::npos);
  EXPECT_NE(log.find("#2 = number : 2"), std::string::npos);
  EXPECT_NE(log.find("#3 = table : "), std::string::npos);
  EXPECT_EQ(lua_type(L, 2), LUA_TNUMBER);
  lua_settop(L, 0);
  // Outside any script frame there is no location.
  lua.reporterror("Title", "Detail");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, "Detail\n");
  EXPECT_NE(folder.Log().find("lua_getstack failed"), std::string::npos);
}

TEST(BindingHook, WithoutAHookTheReportGoesToTheLog) {
  testsupport::ScratchUserFolder folder;
  // This test has no fixture, so no hook is set, and the report is written to the log instead.
  GlobalLuaError("on_click", "bad thing");
  EXPECT_NE(folder.Log().find("GLOBAL LUA ERROR:on_click:bad thing"), std::string::npos);
}

}  // namespace bindingtest
