// A room or actor script that never returns stops with a script error, as a syntax error does,
// instead of freezing the game: each call into it runs under an instruction budget.
#include "game/actors/actor.h"
#include "game/binding/scriptbudget.h"
#include "tests/game/support/luachunk.h"
#include "tests/game/support/scenefixture.h"
#include "tests/support/imagewriters.h"

#include <string>

namespace {

using scenetest::SceneLoadTest;

// Instructions one call may run; an empty numeric loop takes one per round.
constexpr long kBudget = long(kScriptBudgetStep) * kScriptBudgetSteps;

TEST_F(SceneLoadTest, ARunawayRoomOrActorScriptStopsWithTheScriptErrorReport) {
  const std::string under = std::to_string(kBudget / 4);
  const struct {
    const char* what;
    std::string script;
    bool loads;
    const char* report;  // the start of the one report, or null for none
    bool actorLeft;      // whether the actor "a" is still there after a tick
  } cases[] = {
      {"top level loops", "while true do end scene_spec = { bg_image = 'small.png' }", false, "script execute", false},
      {"top level just under the budget", "for i = 1, " + under + " do end scene_spec = { bg_image = 'small.png' }",
       true, nullptr, false},
      {"start function loops",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) while true do end "
       "end } } }",
       true, "ResumeHelper", false},
      {"start function just under the budget",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) for i = 1, " +
           under + " do end coroutine.yield(RESUME.ON_SIGNAL) end } } }",
       true, nullptr, true},
      // Coroutines the scripts make run under the budget of the call that resumes them.
      {"a coroutine of the top level loops",
       "coroutine.wrap(function() while true do end end)() scene_spec = { bg_image = 'small.png' }", false,
       "script execute", false},
      {"a coroutine of the start function loops",
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) "
       "coroutine.wrap(function() while true do end end)() end } } }",
       true, "ResumeHelper", false},
      {"a coroutine made at load loops when the start function resumes it",
       "local co = coroutine.create(function() while true do end end) "
       "scene_spec = { bg_image = 'small.png', actorlist = { { name = 'a', command = function(self) "
       "local ok, message = coroutine.resume(co) error(message) end } } }",
       true, "ResumeHelper", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/small.png",
              testsupport::WritePng(testsupport::RgbaPng(64, 64, [](uint32_t, uint32_t) { return 0xFF2040A0u; })));
      // Each run starts from the published files of its own.
      Publish("quest/shared.lua", "shared_ran = true\n");
      tScene scene;
      EXPECT_EQ(LoadRoom(scene, c.script), c.loads);
      if (c.report) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        EXPECT_NE(reports[0].find(kScriptBudgetMessage), std::string::npos) << reports[0];
      } else {
        EXPECT_TRUE(reports.empty()) << reports[0];
      }
      scene.UpdateActors();
      EXPECT_EQ(scene.FindActor(str("a")) != nullptr, c.actorLeft);
      // The budget went with the call: the room's state runs on freely afterwards.
      if (c.loads) EXPECT_EQ(luachunk::Run(scene.GetLuaState(), "for i = 1, 1000 do end"), "");
    });
  }
}

}  // namespace
