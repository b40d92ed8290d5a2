// Every question the front end asks, answered with a double click on Yes as a hurried player gives
// it: the press and release of the first click, then a second press and release at the same place
// a moment later, while the question's panel slides out under the pointer (and No comes under it).
// Yes is carried out once, and never turns into No; nor does Escape pressed after the answer.
#include "tests/game/support/demopages.h"

#include "game/app/profiles.h"
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace doubleclickthreadstest {

using namespace demopages;

// Ada at the menu with a saved game: a new game left at once for the menu.
std::vector<tCheckpoint> AdaWithASavedGame() {
  return Then(NewPlayerAtTheMenu("", "", [] { return ClickOn("new_game"); }),
              {
                  {"the new game",
                   20000,
                   [] { return OnPage(kGamePage) && SceneShown("meadow") && Settled(); },
                   {},
                   "",
                   nullptr,
                   [] { return Press(platform::keys::Escape); }},
                  OnPageClick("paused", kPausePage, "menu"),
              });
}

struct tQuestion {
  std::string name;
  // From the start of the program to the question, its last step asking it.
  std::vector<tCheckpoint> toTheQuestion;
  // The page that asks.
  const char* page;
  // What Yes does, seen once it has been done; an empty `done` means the program ends.
  std::function<bool()> done;
  std::function<std::string()> check;
};

std::vector<tQuestion> Questions() {
  return {
      {"New game's question", Then(AdaWithASavedGame(), {OnPageClick("menu with a saved game", kMenuPage, "new_game")}),
       kQuestionPage, [] { return OnPage(kGamePage) && SceneShown("meadow"); }, nullptr},
      {"the scene chooser's question",
       Then(AdaWithASavedGame(),
            {OnPageClick("menu with a saved game", kMenuPage, "choose_scene"),
             OnPageThen("scenes", kScenesPage, nullptr, [] { return Then(ClickOn("button1"), ClickOn("play")); })}),
       kQuestionPage, [] { return OnPage(kGamePage) && SceneShown("cellar"); }, nullptr},
      {"Delete's question",
       Then(NewPlayerAtTheMenu("", "", [] { return ClickOn("changeplayer"); }),
            {OnPageThen("the chooser to delete Ada", kChooserPage, nullptr,
                        [] { return Then(ClickOn("button0"), ClickOn("delete")); })}),
       kQuestionPage, [] { return OnPage(kChooserPage) && Settled(); },
       [] { return Players().empty() ? std::string() : " the players are " + Players() + ";"; }},
      {"the window's close question",
       Then(NewPlayerAtTheMenu("", "", nullptr),
            {{"closed", 10000, [] { return OnPage(kMenuPage); }, {ScriptedHost::Make(MessageType::Close)}}}),
       kQuitPage, nullptr, nullptr},
  };
}

// Where the first click pressed Yes.
int g_yesX = 0, g_yesY = 0;

class DoubleClick : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    // The installation the tests run leaves the close question out; the player's has it.
    KeepQuitQuestion();
  }
};

TEST_F(DoubleClick, YesOnEveryQuestionIsCarriedOutOnce) {
  struct tSecond {
    uint32_t gapMs;
    bool escape;  // Escape (No's key) instead of the second click, which lands a pixel away (a hand that shook)
  };
  const std::vector<tSecond> seconds = {{80, false}, {40, false}, {40, true}};
  for (const tQuestion& question : Questions()) {
    for (const tSecond second : seconds) {
      // Each start as a new process over an empty user folder.
      ForgetTheProcess();
      ForgetTheUser();
      const std::string name = question.name + ": " + (second.escape ? "Escape" : "the second click") + " " +
                               std::to_string(second.gapMs) + " ms after the first";
      std::vector<tCheckpoint> checkpoints = question.toTheQuestion;
      const char* page = question.page;
      checkpoints.push_back({"asked",
                             10000,
                             [page] { return OnPage(page) && Settled(); },
                             {},
                             "",
                             nullptr,
                             [] {
                               const TRect yes = FindWindow("yes")->GetScreenRect();
                               g_yesX = (yes.left + yes.right) / 2;
                               g_yesY = (yes.top + yes.bottom) / 2;
                               return Click(g_yesX, g_yesY);
                             }});
      checkpoints.push_back(
          {"the second click or key",
           1000,
           [second] { return SinceLastCheckpoint() >= second.gapMs; },
           {},
           "",
           nullptr,
           [second] { return second.escape ? Press(platform::keys::Escape) : Click(g_yesX, g_yesY + 1); }});
      const bool ends = !question.done;
      checkpoints.push_back(
          {"Yes carried out", 10000, ends ? [] { return false; } : question.done, {}, "", question.check});
      tRunResult run = Run(checkpoints);
      std::vector<std::string> wanted;
      if (ends) wanted.push_back("the program ended before checkpoint \"Yes carried out\"");
      EXPECT_EQ(run.failures, wanted) << name << "\n" << run.log;
      if (ends) {
        EXPECT_EQ(run.exitCode, 0) << name;
      }
    }
  }
}

}  // namespace doubleclickthreadstest
