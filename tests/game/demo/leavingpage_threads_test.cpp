// A question answered and sliding out, and what the player does at once after the answer: the
// window closed (the close question comes over it, its No plays on, and the Yes given before is
// still carried out, the close in the same moment as the click or while the panel slides), letters
// typed on (the leaving question drops them), or a press on the leaving question held past its slide.
#include "tests/game/support/demopages.h"

#include "game/app/profiles.h"
#include "platform/keys.h"
#include "windows/button.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Delete's question, once settled, answered No by Escape or by a click.
  std::vector<tCheckpoint> AfreshToAnsweringNo(bool escape) {
    std::vector<tCheckpoint> checkpoints = AfreshToDeletingAda();
    checkpoints.push_back({"asked",
                           10000,
                           [] { return OnPage(kQuestionPage) && Settled(); },
                           {},
                           "",
                           nullptr,
                           [escape] { return escape ? Press(platform::keys::Escape) : ClickOn("no"); }});
    return checkpoints;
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
    std::vector<tCheckpoint> checkpoints = AfreshToAnsweringNo(c.escape);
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

// A button of the top page held pressed, or a window captured that is not on the top page or is on
// a page that slides out; empty when there is none.
std::string PressedOrCapturedAmiss() {
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  if (!top) return "";
  std::string amiss;
  for (TWindow* capture : manager->GetCaptures()) {
    if (capture != top && !top->IsAncestorOf(capture))
      amiss += " " + std::string(capture->GetName().c_str()) + " is captured off the page on top;";
    else if (TopLeaving())
      amiss += " " + std::string(capture->GetName().c_str()) + " is captured on the leaving page;";
  }
  std::vector<TWindow*> windows = {top};
  while (!windows.empty()) {
    TWindow* window = windows.back();
    windows.pop_back();
    if (TButton* button = TButton::Cast(window); button && button->GetPressState() == kButtonPressed)
      amiss += " " + std::string(button->GetName().c_str()) + " is held pressed;";
    windows.insert(windows.end(), window->GetChildren().begin(), window->GetChildren().end());
  }
  return amiss;
}

// Where the press on the leaving question came down, and what lay there if it was not the button
// pressed.
int g_pressX = 0, g_pressY = 0;
std::string g_missed;

// Delete's question answered No (by a click or by Escape), then a button of it pressed while it slides
// out and not let go at once: No again before the panel has moved (where a click's No is still
// captured), or Yes a tick into the slide. The press presses nothing and nothing stays captured, on
// the question or after it; its release (while the question slides, as soon as the chooser is back on
// top, or on the chooser's Delete after the pointer moved there) deletes no one and asks nothing again.
// The chooser then takes a click as ever.
TEST_F(LeavingPage, APressOnTheAnsweredQuestionWhileItSlidesOutActsNowhere) {
  enum tRelease { kWhileSliding, kOnceTheChooserIsOnTop, kOnTheChoosersDelete };
  const char* const releases[] = {"while it slides out", "once the chooser is on top", "on the chooser's Delete"};
  struct tCase {
    bool escape;
    const char* button;
    uint32_t gapMs;
    tRelease release;
  };
  // Every pair of an answer, a press and a release comes once.
  const std::vector<tCase> cases = {
      {false, "no", 0, kWhileSliding},         {false, "yes", 20, kOnceTheChooserIsOnTop},
      {false, "no", 0, kOnTheChoosersDelete},  {true, "yes", 20, kWhileSliding},
      {true, "no", 0, kOnceTheChooserIsOnTop}, {true, "yes", 20, kOnTheChoosersDelete},
  };
  for (const tCase& c : cases) {
    const std::string name = std::string(c.escape ? "Escape" : "a click on No") + ", then " + c.button + " pressed " +
                             std::to_string(c.gapMs) + " ms later, released " + releases[c.release];
    std::vector<tCheckpoint> checkpoints = AfreshToAnsweringNo(c.escape);
    // The press comes down on the button where it is now.
    checkpoints.push_back(
        {"pressed while it slides out",
         1000,
         [c] { return SinceLastCheckpoint() >= c.gapMs && OnPage(kQuestionPage); },
         {},
         "",
         [] { return TopLeaving() ? std::string() : std::string(" the question is not sliding out;"); },
         [c] {
           TWindow* button = FindWindow(c.button);
           const TRect rect = button->GetScreenRect();
           g_pressX = std::max((rect.left + rect.right) / 2, 2);
           g_pressY = (rect.top + rect.bottom) / 2;
           TWindow* under = TWindowManager::Get()->FindWindowAt(g_pressX, g_pressY);
           g_missed = under && (under == button || button->IsAncestorOf(under))
                          ? std::string()
                          : " the press missed " + std::string(c.button) + ";";
           return std::vector<Message>{
               ScriptedHost::MouseAt(MessageType::MouseMove, g_pressX, g_pressY),
               ScriptedHost::Button(MessageType::ButtonDown, platform::MouseButton::Left, g_pressX, g_pressY)};
         }});
    const auto up = [](int x, int y) {
      return std::vector<Message>{ScriptedHost::Button(MessageType::ButtonUp, platform::MouseButton::Left, x, y)};
    };
    tCheckpoint released;
    released.watch = PressedOrCapturedAmiss;
    released.check = [] { return g_missed; };
    switch (c.release) {
      case kWhileSliding:
        released.name = "released while it slides out";
        released.holds = [] { return SinceLastCheckpoint() >= 20 && OnPage(kQuestionPage); };
        released.check = [] {
          return g_missed + (TopLeaving() ? std::string() : std::string(" the question is not sliding out;"));
        };
        released.inputsThen = [up] { return up(g_pressX, g_pressY); };
        break;
      case kOnceTheChooserIsOnTop:
        released.name = "released once the chooser is on top";
        released.holds = [] { return OnPage(kChooserPage); };
        released.inputsThen = [up] { return up(g_pressX, g_pressY); };
        break;
      case kOnTheChoosersDelete:
        released.name = "released on the chooser's Delete";
        released.holds = [] { return OnPage(kChooserPage) && Settled(); };
        released.inputsThen = [up] {
          const TRect rect = FindWindow("delete")->GetScreenRect();
          const int x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
          return Then(MoveTo(x, y), up(x, y));
        };
        break;
    }
    checkpoints.push_back(released);
    checkpoints.push_back({"the chooser after the release",
                           10000,
                           [] { return OnPage(kChooserPage) && Settled(); },
                           {},
                           "",
                           [] { return Players() == "[Ada]" ? std::string() : " the players are " + Players() + ";"; },
                           [] { return ClickOn("cancel"); },
                           PressedOrCapturedAmiss});
    checkpoints.push_back({"the menu by the chooser's Cancel", 10000, [] { return OnPage(kMenuPage) && Settled(); }});
    tRunResult run = Run(checkpoints);
    EXPECT_EQ(run.failures, std::vector<std::string>{}) << name << "\n" << run.log;
  }
}

}  // namespace leavingpagethreadstest
