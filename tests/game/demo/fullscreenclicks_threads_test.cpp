// Full screen and back with Alt+Enter, any number of times, on the pages a player meets: a click
// then still goes to the control under the pointer. On the menu, the options page and the award
// popup over the game, each after 0 to 3 switches.
#include "tests/game/support/demopages.h"

#include "core/platform.h"
#include "platform/keys.h"
#include "windows/button.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fullscreenclicksthreadstest {

using namespace demopages;

constexpr const char* kOptionsPage = "scripts/options.lua";
constexpr const char* kPopupPage = "scripts/popup.lua";
constexpr const char* kDiaryPage = "diary/primary.lua";

std::vector<Message> AltEnter() {
  return {ScriptedHost::Key(MessageType::KeyDown, platform::keys::Return, platform::kModAlt),
          ScriptedHost::Key(MessageType::KeyUp, platform::keys::Return, platform::kModAlt)};
}

// The pages from the top of the stack down, each followed by "<".
std::string Pages() {
  std::string pages;
  TWindowManager* manager = TWindowManager::Get();
  for (TWindow* page = manager ? manager->GetTopModal() : nullptr; page; page = page->GetParent())
    pages += std::string(page->GetName().c_str()) + "<";
  return pages;
}

std::string DisplayIs(bool full) {
  const bool shown = TPlatform::Get() && TPlatform::Get()->IsFullscreen();
  return shown == full ? std::string() : std::string(" the display is ") + (shown ? "" : "not ") + "full screen;";
}

// On the page, once it has settled: the switches, each waited out, then the check and the click.
std::vector<tCheckpoint> SwitchedThen(const std::string& name, const char* page, int switches,
                                      std::function<std::string()> check, std::function<std::vector<Message>()> click) {
  std::vector<tCheckpoint> steps;
  for (int i = 0; i < switches; ++i)
    steps.push_back(OnPageThen(name + ", switch " + std::to_string(i + 1), page, nullptr, [] { return AltEnter(); }));
  steps.push_back(OnPageThen(name + ", switched", page, std::move(check), std::move(click)));
  return steps;
}

class FullScreenClicks : public PlaythroughFixture {};

TEST_F(FullScreenClicks, AClickGoesToTheControlUnderThePointerAfterEverySwitch) {
  for (int switches = 0; switches <= 3; ++switches) {
    // Each start as a new process over an empty user folder: no scene, diary page or player left.
    ForgetTheProcess();
    ForgetTheUser();
    const bool odd = switches % 2 == 1;
    std::vector<tCheckpoint> checkpoints = NewPlayerAtTheMenu("", "", nullptr);
    checkpoints = Then(checkpoints, SwitchedThen(
                                        "the menu", kMenuPage, switches, [odd] { return DisplayIs(odd); },
                                        [] { return ClickOn("options"); }));
    checkpoints = Then(checkpoints, SwitchedThen(
                                        "the options", kOptionsPage, switches, [] { return DisplayIs(false); },
                                        [] { return ClickOn("mutebox_label"); }));
    checkpoints.push_back(OnPageThen(
        "mute by its label", kOptionsPage,
        [] {
          TButton* box = TButton::Cast(FindWindow("mutebox"));
          return box && box->IsOn() ? std::string() : std::string(" the mute box is not on;");
        },
        [] { return ClickOn("ok"); }));
    checkpoints.push_back(OnPageClick("the menu again", kMenuPage, "new_game"));
    // The gate's award and the diary's new page, as opening the gate gives them: the diary opens by
    // itself once the popup has gone.
    checkpoints.push_back({"the meadow",
                           20000,
                           [] { return OnPage(kGamePage) && SceneShown("meadow") && Settled(); },
                           {},
                           "",
                           [] {
                             return RunInSceneScript(
                                 "scene:DoPopup('quest/hud/award_gate', scene:grabstring('award_gate_body'), "
                                 "scene:grabstring('award_gate_title'))");
                           }});
    checkpoints.push_back(OnPageThen(
        "the popup", kPopupPage,
        [] {
          return RunInSceneScript("BOOK_PRI:AddDiaryTableEntry({'d_gate', 'diary_gate_title', 'diary_gate_body'})");
        },
        nullptr));
    checkpoints = Then(checkpoints, SwitchedThen(
                                        "the popup", kPopupPage, switches, [odd] { return DisplayIs(odd); },
                                        [] { return ClickOn("close"); }));
    // The popup has gone before the diary opens, over the game.
    checkpoints.push_back({"the diary",
                           10000,
                           [] { return OnPage(kDiaryPage) && Settled(); },
                           {},
                           "",
                           [] {
                             const std::string wanted = std::string(kDiaryPage) + "<" + kGamePage + "<_screen_<";
                             return Pages() == wanted ? std::string() : " the pages are " + Pages() + ";";
                           }});
    tRunResult run = Run(checkpoints);
    EXPECT_EQ(run.failures, std::vector<std::string>()) << switches << " switches\n" << run.log;
  }
}

}  // namespace fullscreenclicksthreadstest
