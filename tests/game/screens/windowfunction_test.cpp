// Script functions bound to their window: they reach the window while it lives and do nothing,
// answering no results, once it is gone; a name that meant something before the window means it
// again once the window is gone.
#include "game/screens/windowfunction.h"
#include "tests/game/support/windowfixture.h"

#include <map>
#include <string>

namespace windowfunctiontest {

using gamewintest::GameWindowTest;

class CountingWindow : public TWindow {
 public:
  int Bump(lua_State* L) {
    m_calls += int(lua_tonumber(L, 1));
    lua_pushnumber(L, m_calls);
    lua_pushstring(L, "alive");
    return 2;
  }
  int m_calls = 0;
};

// Answers its own name.
class NamedWindow : public TWindow {
 public:
  explicit NamedWindow(const char* name) : m_name(name) {}
  int Answer(lua_State* L) {
    lua_pushstring(L, m_name);
    return 1;
  }
  const char* m_name;
};

TEST_F(GameWindowTest, BoundFunctionsDoNothingOnceTheirWindowIsGone) {
  Run([&] {
    auto* window = new CountingWindow;
    RegisterWindowFunction<CountingWindow, &CountingWindow::Bump>(L(), "Bump", window);
    struct Step {
      bool deleteFirst;
      const char* results;
    } steps[] = {{false, "2 alive"}, {false, "4 alive"}, {true, "none"}, {false, "none"}};
    for (const Step& step : steps) {
      if (step.deleteFirst) {
        EXPECT_EQ(window->m_calls, 4);
        delete window;
      }
      Do("local a, b = Bump(2); r = (a == nil and b == nil) and 'none' or (tostring(a) .. ' ' .. tostring(b))");
      EXPECT_EQ(Global("r"), step.results);
    }
    // Neither a null window nor a null state registers anything.
    RegisterWindowFunction<CountingWindow, &CountingWindow::Bump>(L(), "Other", nullptr);
    EXPECT_EQ(Global("Other"), "nil");
  });
}

// Screens open and close over the game-state channel's "GetState" in any order: the name answers
// the screen opened last of those still open, and the channel once none is. The first call after a
// close puts back under the name the function it calls, past every screen already closed.
TEST_F(GameWindowTest, AWindowsFunctionGivesItsNameBackWhenTheWindowGoes) {
  const struct {
    const char* steps;  // "+a" opens screen a, "-a" closes it
    const char* answer;
  } cases[] = {
      {"", "30"},        {"+a", "a"},       {"+a -a", "30"},       {"+a -a +b", "b"},     {"+a +b", "b"},
      {"+a +b -b", "a"}, {"+a +b -a", "b"}, {"+a +b -a -b", "30"}, {"+a +b -b -a", "30"}, {"+a +b +c -b -c", "a"},
  };
  Run([&] {
    Do("_SetState('score', '30') channel = GetState");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.steps);
      std::map<char, NamedWindow*> open;
      for (const char* step = c.steps; *step; ++step) {
        if (*step == '+') {
          static const char* const kNames[] = {"a", "b", "c"};
          auto* window = new NamedWindow(kNames[step[1] - 'a']);
          RegisterWindowFunction<NamedWindow, &NamedWindow::Answer>(L(), "GetState", window);
          Do(std::string("opened_") + step[1] + " = GetState");
          open[step[1]] = window;
        } else if (*step == '-') {
          delete open[step[1]];
          open.erase(step[1]);
        }
      }
      // Twice: the first call after a close puts the name back, the second goes there.
      const std::string meant = std::string(c.answer) == "30" ? "channel" : std::string("opened_") + c.answer;
      for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(Eval("tostring(GetState('score'))"), c.answer) << call;
        EXPECT_EQ(Eval("tostring(rawequal(GetState, " + meant + "))"), "true") << call;
      }
      for (auto& [key, window] : open) delete window;
      Eval("tostring(GetState('score'))");
    }
  });
}

}  // namespace windowfunctiontest
