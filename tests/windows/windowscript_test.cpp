/*
 * Checks that a window script made with no owner has a scripting state that runs code, that
 * IsEnabled turns a setting into a boolean by reading it as an integer, and that the window
 * manager reports its previous label-lookup value. Global reads one global as text and then
 * empties the whole stack, so each case starts with nothing left over.
 */
#include "core/platform.h"
#include "core/settings.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

namespace windowscripttest {
// Numbers come back as their text, and anything that is neither a string nor a number reads as
// "<nil>".
std::string Global(lua_State* state, const char* name) {
  lua_pushstring(state, name);
  lua_gettable(state, LUA_GLOBALSINDEX);
  const char* text = lua_tostring(state, -1);
  std::string value = text ? text : "<nil>";
  lua_settop(state, 0);
  return value;
}

TEST(WindowScriptTest, OwnStateRunsScriptsAndClosesWithTheScript) {
  TWindowScript script(nullptr);
  ASSERT_NE(script.GetState(), nullptr);
  ASSERT_EQ(lua_dostring(script.GetState(), "answer = tostring(6 * 7)"), 0);
  EXPECT_EQ(Global(script.GetState(), "answer"), "42");
}

TEST(WindowScriptTest, IsEnabledReadsTheSettingAsAnInteger) {
  TWindowScript script(nullptr);
  lua_State* state = script.GetState();
  const struct {
    const char* value;  // null: the setting is absent
    const char* answer;
  } cases[] = {
      {"1", "true"},  {"2", "true"}, {"-1", "true"},   {"7 apples", "true"},
      {"0", "false"}, {"", "false"}, {"yes", "false"}, {nullptr, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    // Erased before every case so that the absent case does not see the value left by the case
    // before it.
    Settings::Map().erase("testswitch");
    if (c.value) TPlatform::SetConfig("testswitch", c.value);
    ASSERT_EQ(lua_dostring(state, "on = tostring(IsEnabled('testswitch'))"), 0);
    EXPECT_EQ(Global(state, "on"), c.answer);
  }
  Settings::Map().erase("testswitch");
}

TEST(WindowManagerTest, LabelLookupAnswersThePreviousValue) {
  TWindowManager manager;
  EXPECT_FALSE(manager.IsMoviePlaying());
  EXPECT_FALSE(manager.IsMouseBlocked());
  EXPECT_EQ(manager.GetRootWindow(), nullptr);
  // The expectations show that a true set while no script is bound is not reported back once a
  // script is bound; only the last call, made after binding, answers true.
  EXPECT_FALSE(manager.SetLabelLookup(true));
  manager.BindWindowScript(new TWindowScript(nullptr));
  EXPECT_FALSE(manager.SetLabelLookup(true));
  EXPECT_TRUE(manager.SetLabelLookup(false));
}
}  // namespace windowscripttest
