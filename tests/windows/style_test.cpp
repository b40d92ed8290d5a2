// Window styles: every getter on one fixture style with a default-style chain behind it, the
// search order (the style's own "parent" stays out), cycles and over-long chains, conversions
// of wrong types, and the stack left as it was after every read.
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"
#include "windows/luaobject.h"
#include "windows/script.h"
#include "windows/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace styletest {

// Before every test, SetUp runs the fixture text on a fresh script state, wraps its global table S
// in a TWindowStyle, and clears the log so each test sees only what its own reads write. The tests
// read keys through that style, sometimes after Run has rewritten gCurrentDefaultStyle, and they
// check that the stack top is back at zero after the reads. The fixture's default style has a
// parent holding deep and tint, so lookups that fall through S can reach two levels of the chain.
constexpr const char* kFixture =
    "gCurrentDefaultStyle = { font = 'default', size = 10, name = 'shadowed',\n"
    "  parent = { deep = 'grand', tint = {0.25, 0.5, 0.75, 1} } }\n"
    "S = { name = 'win', width = 2.9, neg = -2.9, big = 1e300, small = -1e300, nan = 0/0, text = '12',\n"
    "  word = 'abc', color = {1, 0.5}, flat = 5, yes = true, no = false, one = 1, zero = 0, strue = 'true',\n"
    "  tbl = {}, fn = function() return 'called' end, parent = { own = 'x' } }\n";

// Members are built in declaration order: the log capture needs the temp folder first, and L is
// taken from m_script, so these lines must keep their order.
class Styles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed load or run stops the test here, before any style exists.
    ASSERT_EQ(luaL_loadbuffer(L, kFixture, std::char_traits<char>::length(kFixture), "fixture"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    m_table = Global("S");
    m_style = std::make_unique<TWindowStyle>(m_table.get());
    // Drops whatever loading the fixture logged, so checks on log text see only the reads under
    // test.
    m_log.Clear();
  }
  // Pushes the named global and wraps the value then on top of the stack.
  std::unique_ptr<TLuaTable> Global(const char* name) {
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
    return std::make_unique<TLuaTable>(L);
  }
  // Runs text in the same state after the style exists; the later tests show that a changed
  // gCurrentDefaultStyle takes effect at the next read, so the chain is looked up on each read.
  void Run(const char* text) {
    ASSERT_EQ(luaL_loadbuffer(L, text, std::char_traits<char>::length(text), "test"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  }

  testsupport::TempFolder m_folder{"mg_style_"};
  testsupport::LogCapture m_log{m_folder};
  TScript m_script{nullptr};
  lua_State* L = m_script.GetState();
  std::unique_ptr<TLuaTable> m_table;
  std::unique_ptr<TWindowStyle> m_style;
};

TEST_F(Styles, TextAndNumbersComeFromTheStyleThenTheDefaultChain) {
  struct Case {
    const char* key;
    const char* text;
    double number;
    int integer;
  } cases[] = {
      {"name", "win", 0, 0},                 // the style wins over the default style
      {"font", "default", 0, 0},             // from the default style
      {"size", "10", 10, 10},                // likewise
      {"deep", "grand", 0, 0},               // from the default style's parent
      {"own", "fallback", -1, -1},           // the style's own parent is never searched
      {"missing", "fallback", -1, -1},       // absent everywhere
      {"text", "12", 12, 12},                // numeric text
      {"word", "abc", 0, 0},                 // text that is no number reads 0, not the default
      {"flat", "5", 5, 5},                   //
      {"tbl", "", 0, 0},                     // a table is neither text nor number
      {"width", "2.9", 2.9, 2},              // toward zero
      {"neg", "-2.9", -2.9, -2},             //
      {"big", "1e+300", 1e300, 2147483647},  // saturates
      {"small", "-1e+300", -1e300, -2147483647 - 1},
  };
  // Each key is read three ways with the fallbacks "fallback" and -1, so a -1 or "fallback" in a
  // case means the fallback was returned.
  for (const auto& c : cases) {
    EXPECT_EQ(m_style->GetString(c.key, "fallback"), c.text) << c.key;
    EXPECT_DOUBLE_EQ(m_style->GetNumber(c.key, -1), c.number) << c.key;
    EXPECT_EQ(m_style->GetInt(c.key, -1), c.integer) << c.key;
    EXPECT_EQ(lua_gettop(L), 0) << c.key;
  }
  // NaN passes through as a number, but as an integer it reads 0, not the fallback -1.
  EXPECT_TRUE(std::isnan(m_style->GetNumber("nan", -1)));
  EXPECT_EQ(m_style->GetInt("nan", -1), 0);
}

TEST_F(Styles, ColorsReadFourEntriesAndZerosForAnythingButATable) {
  const TColorF fallback{9, 8, 7, 6};
  struct Case {
    const char* key;
    TColorF expected;
    bool logged;
  } cases[] = {
      {"color", {1, 0.5f, 0, 0}, false}, {"tint", {0.25f, 0.5f, 0.75f, 1}, false},
      {"missing", fallback, false},      {"flat", {0, 0, 0, 0}, true},
      {"word", {0, 0, 0, 0}, true},
  };
  // color {1, 0.5} shows that missing entries read 0; flat and word are not tables, so they give
  // all zeros and log, while an absent key gives the fallback without logging.
  for (const auto& c : cases) {
    m_log.Clear();
    const TColorF got = m_style->GetColor(c.key, fallback);
    EXPECT_FLOAT_EQ(got.r, c.expected.r) << c.key;
    EXPECT_FLOAT_EQ(got.g, c.expected.g) << c.key;
    EXPECT_FLOAT_EQ(got.b, c.expected.b) << c.key;
    EXPECT_FLOAT_EQ(got.a, c.expected.a) << c.key;
    EXPECT_EQ(m_log.Text().find("is not a table") != std::string::npos, c.logged) << c.key;
    EXPECT_EQ(lua_gettop(L), 0) << c.key;
  }
}

TEST_F(Styles, FlagsConvertByTypeAndLogTextAndOtherTypes) {
  struct Case {
    const char* key;
    bool fallback;
    bool expected;
    const char* logLine;  // null: nothing logged
  } cases[] = {
      {"yes", false, true, nullptr},
      {"no", true, false, nullptr},
      {"one", false, true, nullptr},
      {"zero", true, false, nullptr},
      {"missing", true, true, nullptr},
      {"missing", false, false, nullptr},
      {"strue", true, false, "PopBool used on lua string true"},
      {"tbl", true, false, "PopBool used on a type that isn't a number, a boolean, or nil. (type: 5)"},
  };
  for (const auto& c : cases) {
    m_log.Clear();
    // Numbers count as true when nonzero; the string 'true' is not converted and reads false even
    // with fallback true, and it logs, as a table (type 5) does.
    EXPECT_EQ(m_style->GetBool(c.key, c.fallback), c.expected) << c.key;
    const std::string log = m_log.Text();
    if (c.logLine) {
      EXPECT_NE(log.find(c.logLine), std::string::npos) << c.key << "\n" << log;
    } else {
      EXPECT_EQ(log.find("PopBool"), std::string::npos) << c.key;
    }
    EXPECT_EQ(lua_gettop(L), 0) << c.key;
  }
}

TEST_F(Styles, TablesAndFunctionsAreNewWrappersOrNull) {
  EXPECT_EQ(m_style->GetTable("missing"), nullptr);
  EXPECT_EQ(m_style->GetFunction("missing"), nullptr);
  // Each getter returns a new object the caller owns, hence the unique_ptrs; an absent key gives
  // null.
  std::unique_ptr<TLuaTable> tint(m_style->GetTable("tint"));
  ASSERT_NE(tint, nullptr);
  EXPECT_DOUBLE_EQ(tint->GetNumber(3, 0), 0.75);
  std::unique_ptr<TLuaFunction> function(m_style->GetFunction("fn"));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(lua_gettop(L), 0);
  // Call returns 0 here and leaves the function's result on the stack, so the test clears the
  // stack afterwards.
  EXPECT_EQ(function->Call(), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "called");
  lua_settop(L, 0);
}

TEST_F(Styles, ACycleInTheDefaultChainEndsAsNotFound) {
  // Makes the chain loop back on itself: a missing key must still end as not found, while deep is
  // found before the loop closes.
  Run("gCurrentDefaultStyle.parent.parent = gCurrentDefaultStyle");
  EXPECT_EQ(m_style->GetString("missing", "fallback"), "fallback");
  EXPECT_EQ(m_style->GetString("deep", "fallback"), "grand");
  EXPECT_EQ(lua_gettop(L), 0);
  // With no default style, or one that is not a table, keys absent from S read as the fallback.
  Run("gCurrentDefaultStyle = nil");
  EXPECT_EQ(m_style->GetString("font", "fallback"), "fallback");
  Run("gCurrentDefaultStyle = 'not a table'");
  EXPECT_EQ(m_style->GetString("font", "fallback"), "fallback");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Styles, TheChainIsFollowedForAFixedNumberOfParentSteps) {
  struct Case {
    int steps;  // "parent" steps from the default style to the table holding the key
    bool found;
  } cases[] = {
      {0, true}, {kMaxStyleParentSteps - 1, true}, {kMaxStyleParentSteps, true}, {kMaxStyleParentSteps + 1, false}};
  for (const auto& c : cases) {
    // Builds steps nested tables; for example, steps 2 gives {parent = {parent = {far = 'far'}}},
    // so far lies exactly steps parent links below gCurrentDefaultStyle.
    const std::string text =
        "local t = { far = 'far' }\n"
        "for i = 1, " +
        std::to_string(c.steps) +
        " do t = { parent = t } end\n"
        "gCurrentDefaultStyle = t\n";
    Run(text.c_str());
    // The limit is inclusive: kMaxStyleParentSteps links still find the key, and one more does
    // not.
    EXPECT_EQ(m_style->GetString("far", "fallback"), c.found ? "far" : "fallback") << c.steps;
    EXPECT_EQ(lua_gettop(L), 0) << c.steps;
  }
}

}  // namespace styletest
