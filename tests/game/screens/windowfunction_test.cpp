// Script functions bound to their window: they reach the window while it lives and do nothing,
// answering no results, once it is gone.
#include "game/screens/windowfunction.h"
#include "tests/game/support/windowfixture.h"

namespace {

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

}  // namespace
