// A player's name where the front end shows it: the main menu's welcome line and the chooser's
// profile button keep the longest name the chooser's field takes inside their boxes.
#include "platform/keys.h"
#include "tests/game/support/gamefixture.h"
#include "windows/text.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace longnamestest {

// Page names are compared with the name of the top modal window to tell which page is showing.
constexpr const char* kChooserPage = "scripts/chooseplayer.lua";
constexpr const char* kMenuPage = "scripts/mainmenu.lua";
// Pages slide in; a page is looked at once it has come to rest.
constexpr uint32_t kSettleMs = 1500;

// Runs once for each name given to INSTANTIATE_TEST_SUITE_P; GetParam returns the name under test.
class LongNamesTest : public ::testing::TestWithParam<const char*>, public GameFixture {
 protected:
  void SetUp() override { GameFixture::SetUp(); }
  void TearDown() override { GameFixture::TearDown(); }
};

// Returns null when there is no window manager, so the idle hook can run before the engine has
// built one.
TWindow* TopPage() {
  TWindowManager* manager = TWindowManager::Get();
  return manager ? manager->GetTopModal() : nullptr;
}

TWindow* OnTop(const char* name) {
  TWindow* top = TopPage();
  return top ? top->FindChildWindow(name, -1) : nullptr;
}

// Where the text stands against its box: empty when it keeps inside.
std::string Outside(TWindow* window) {
  TText* text = TText::Cast(window);
  if (!text) return "no text window";
  const TRect bounds = text->GetTextRect();
  if (bounds.Width() <= text->GetWidth() && bounds.Height() <= text->GetHeight()) return {};
  return std::to_string(bounds.Width()) + "x" + std::to_string(bounds.Height()) + " on " +
         std::to_string(text->GetLineCount()) + " lines in a " + std::to_string(text->GetWidth()) + "x" +
         std::to_string(text->GetHeight()) + " box";
}

TEST_P(LongNamesTest, TheWelcomeAndTheProfileButtonKeepTheNameInsideTheirBoxes) {
  const char* name = GetParam();
  // Builds a short tag from the name's length and first two characters, for example "3_Ad" for
  // "Ada", used in the names of the saved frame files.
  auto Tag = [name] { return std::to_string(std::string(name).size()) + "_" + std::string(name).substr(0, 2); };
  {
    // "never seen" makes the final expectations fail if the phase that would fill a string is
    // never reached.
    std::string welcome = "never seen", button = "never seen", typed;
    uint32_t shownAt = 0;
    // Each idle call does at most one step of this sequence and returns, so the engine keeps
    // running between the scripted inputs.
    enum { Chooser, Menu, BackToChooser, Look, Done } phase = Chooser;
    host.SetIdleHook([&] {
      TWindow* top = TopPage();
      const uint32_t now = clock.Milliseconds();
      const std::string page = top ? top->GetName().c_str() : "";
      // While another page is on top, the start time is reset and the check fails. The first call
      // that sees the wanted page starts the clock, and the check passes 1500 ms later. A clock
      // reading of 0 counts as not seen, so timing starts again on the next call.
      auto settled = [&](const char* wanted) {
        if (page != wanted) return shownAt = 0, false;
        if (!shownAt) shownAt = now;
        return now - shownAt >= kSettleMs;
      };
      switch (phase) {
        case Chooser:
          // Also waits for the name field, then types the name one character event at a time and
          // presses and releases Return.
          if (!settled(kChooserPage) || !OnTop("newname")) return;
          for (const char* c = name; *c; ++c) host.Push(platform::ScriptedHost::Text(uint32_t(*c)));
          host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyDown, platform::keys::Return));
          host.Push(platform::ScriptedHost::Key(platform::MessageType::KeyUp, platform::keys::Return));
          phase = Menu;
          return;
        case Menu: {
          if (!settled(kMenuPage)) return;
          TText* text = TText::Cast(OnTop("welcome"));
          // The label is kept so the test can check that the whole name reached the welcome line.
          typed = text ? text->GetLabel().c_str() : "";
          welcome = Outside(text);
          // Frames are saved only when the environment variable names a folder.
          if (const char* folder = std::getenv("MG_LONGNAME_FRAMES"))
            testsupport::WriteFileBytes(std::string(folder) + "/menu_" + Tag() + ".png", FramePng(host.LastFrame()));
          TWindow* change = OnTop("changeplayer");
          if (!change) return;
          const TRect rect = change->GetScreenRect();
          // The click goes to the centre of the change-player button, in screen coordinates, after
          // a move to that point.
          const int x = rect.left + rect.Width() / 2, y = rect.top + rect.Height() / 2;
          host.Push(platform::ScriptedHost::MouseAt(platform::MessageType::MouseMove, x, y));
          host.Push(
              platform::ScriptedHost::Button(platform::MessageType::ButtonDown, platform::MouseButton::Left, x, y));
          host.Push(platform::ScriptedHost::Button(platform::MessageType::ButtonUp, platform::MouseButton::Left, x, y));
          phase = BackToChooser;
          return;
        }
        case BackToChooser: {
          if (!settled(kChooserPage)) return;
          TWindow* first = OnTop("button0");
          // Only the first profile button's label is measured.
          button = first ? Outside(first->FindChildWindow("label", -1)) : "no profile button";
          phase = Look;
          return;
        }
        case Look:
          // shownAt still holds the moment the chooser was first seen. This phase no longer calls
          // settled, so it waits until 3000 ms after that moment, which is 1500 ms after the
          // measurement.
          if (now - shownAt < 2 * kSettleMs) return;
          if (const char* folder = std::getenv("MG_LONGNAME_FRAMES"))
            testsupport::WriteFileBytes(std::string(folder) + "/chooser_" + Tag() + ".png", FramePng(host.LastFrame()));
          // The close message ends RunPlatformMain, so the checks below run after the engine has
          // stopped.
          host.Push(platform::ScriptedHost::Make(platform::MessageType::Close));
          phase = Done;
          return;
        case Done: return;
      }
    });
    ConfigureEngine();
    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(nullptr, nullptr, "--multiple", 1, GameMain, 0, exitCode));
    host.SetIdleHook(nullptr);
    // Stops the test if the close was never sent, because the measured strings would still hold
    // their defaults.
    ASSERT_EQ(phase, Done) << "the chooser never came back";
    EXPECT_NE(typed.find(name), std::string::npos) << typed;
    EXPECT_EQ(welcome, "") << "the welcome line: " << typed;
    EXPECT_EQ(button, "") << "the profile button";
  }
}

// 24 characters is as many as the chooser's field takes.
INSTANTIATE_TEST_SUITE_P(Names, LongNamesTest,
                         ::testing::Values("Ada", "Wilhelmina Fenwick-Reedl", "WWWWWWWWWWWWWWWWWWWWWWWW"));

}  // namespace longnamestest
