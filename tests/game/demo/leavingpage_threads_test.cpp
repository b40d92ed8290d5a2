// A question answered and sliding out, and what the player does at once after the answer: the
// window closed (the close question comes over it, its No plays on, and the Yes given before is
// still carried out, the close in the same moment as the click or while the panel slides), or letters
// typed on (the leaving question drops them).
#include "tests/game/support/demopages.h"

#include "game/app/profiles.h"
#include "platform/keys.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace leavingpagethreadstest {

using namespace demopages;

bool TopLeaving() {
  TWindowManager* manager = TWindowManager::Get();
  return manager && manager->IsTopPageLeaving();
}

class LeavingPage : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    KeepQuitQuestion();
  }
  // As a new process and a new player folder: Ada is made, and the chooser asks whether to delete her.
  std::vector<tCheckpoint> AfreshToDeletingAda() {
    ForgetTheProcess();
    ForgetTheUser();
    return Then(NewPlayerAtTheMenu("", "", [] { return ClickOn("changeplayer"); }),
                {OnPageThen("the chooser to delete Ada", kChooserPage, nullptr,
                            [] { return Then(ClickOn("button0"), ClickOn("delete")); })});
  }
};

TEST_F(LeavingPage, TheCloseQuestionOverAnAnsweredQuestionTakesItsOwnAnswer) {
  for (uint32_t gapMs : {0u, 30u, 120u}) {
    const std::string name = "the close " + std::to_string(gapMs) + " ms after Yes";
    std::vector<tCheckpoint> checkpoints = AfreshToDeletingAda();
    checkpoints.push_back({"asked",
                           10000,
                           [] { return OnPage(kQuestionPage) && Settled(); },
                           {},
                           "",
                           nullptr,
                           [gapMs] {
                             std::vector<Message> inputs = ClickOn("yes");
                             if (gapMs == 0) inputs.push_back(ScriptedHost::Make(MessageType::Close));
                             return inputs;
                           }});
    if (gapMs > 0)
      checkpoints.push_back({"the close",
                             1000,
                             [gapMs] { return SinceLastCheckpoint() >= gapMs; },
                             {ScriptedHost::Make(MessageType::Close)}});
    checkpoints.push_back({"the close question",
                           10000,
                           [] { return OnPage(kQuitPage) && Settled(); },
                           {},
                           "",
                           [] { return TopLeaving() ? std::string(" it takes no input;") : std::string(); },
                           [] { return ClickOn("no"); }});
    checkpoints.push_back(
        {"Yes carried out", 10000, [] { return OnPage(kChooserPage) && Players().empty() && Settled(); }});
    tRunResult run = Run(checkpoints);
    EXPECT_EQ(run.failures, std::vector<std::string>{}) << name << "\n" << run.log;
  }
}

std::string g_typed;

// The name field's text, as the checks read it.
std::string FieldText() {
  TText* field = dynamic_cast<TText*>(FindWindow("newname"));
  return field ? std::string(field->GetLabel().c_str()) : "(no field)";
}

// Letters typed while Delete's question slides out after its answer No, by a click or by Escape, are
// the leaving question's, which takes none of them: none reaches the chooser's name field, however
// many, and a Return among them answers nothing. The field takes what is typed once the chooser is on
// top again, from the first moment.
TEST_F(LeavingPage, LettersTypedWhileTheAnswerSlidesOutAreDroppedAndTheFieldTakesWhatFollows) {
  struct tCase {
    bool escape;
    uint32_t gapMs;
    std::string typed;
  };
  const std::string burst(65, 'x');
  const std::vector<tCase> cases = {
      {false, 0, "Bob"},  {false, 40, "Bo\bib"}, {false, 120, burst},
      {true, 0, "Bob\r"}, {true, 60, "Bob"},     {true, 120, "Bob"},
  };
  for (const tCase& c : cases) {
    const std::string name = std::string(c.escape ? "Escape" : "a click on No") + ", then " +
                             std::to_string(c.typed.size()) + " characters " + std::to_string(c.gapMs) + " ms later";
    std::vector<tCheckpoint> checkpoints = AfreshToDeletingAda();
    checkpoints.push_back({"asked",
                           10000,
                           [] { return OnPage(kQuestionPage) && Settled(); },
                           {},
                           "",
                           nullptr,
                           [c] { return c.escape ? Press(platform::keys::Escape) : ClickOn("no"); }});
    checkpoints.push_back(
        {"typed while it slides out",
         1000,
         [c] { return SinceLastCheckpoint() >= c.gapMs; },
         {},
         "",
         [] { return TopLeaving() ? std::string() : std::string(" the question is not sliding out;"); },
         [c] { return Type(c.typed); }});
    // The question is gone: the letters typed now are the chooser's.
    checkpoints.push_back(
        {"the chooser on top",
         10000,
         [] { return OnPage(kChooserPage); },
         {},
         "",
         [] { return FieldText().empty() ? std::string() : " the field holds \"" + FieldText() + "\";"; },
         [] { return Type("Ann"); }});
    checkpoints.push_back({"the chooser again",
                           10000,
                           [] { return OnPage(kChooserPage) && Settled(); },
                           {},
                           "",
                           [] {
                             g_typed = FieldText();
                             return Players() == "[Ada]" ? std::string() : " the players are " + Players() + ";";
                           }});
    tRunResult run = Run(checkpoints);
    EXPECT_EQ(run.failures, std::vector<std::string>{}) << name << "\n" << run.log;
    EXPECT_EQ(g_typed, "Ann") << name;
  }
}

}  // namespace leavingpagethreadstest
