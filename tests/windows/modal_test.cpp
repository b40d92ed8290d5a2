// Pages and layered windows: hot keys, Return and Escape, the page clock and task list, and
// choosing layers.
#include "tests/support/corefolders.h"
#include "tests/windows/treeengine.h"
#include "windows/button.h"
#include "windows/layeredwindow.h"
#include "windows/modalwindow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace modaltest {

using treetest::Event;
using treetest::Journal;
using treetest::TProbe;
using treetest::TProbePage;

// Counts the journal entries equal to the whole given text, each duplicate included.
int Count(const std::string& entry) { return int(std::count(Journal().begin(), Journal().end(), entry)); }

TEST(ModalHotKeys, TextsNormaliseToOneSpelling) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"control-alt-s", "ctrl-alt-S"},
      {"alt-ctrl-S", "ctrl-alt-S"},
      {"ctrl-alt-s", "ctrl-alt-S"},
      {"alt-shift-x", "shift-alt-X"},
      {"@x", "@X"},
      {"@shift-x", "@X"},
      {"@", "@"},
      {"q", "Q"},
      {"", ""},
      {"shift-\xe9", "shift-\xe9"},
      {"1", "1"},
  };
  // Modifiers come out in one order (ctrl before shift before alt), "control" becomes "ctrl", and
  // the key is upper-cased. After "@", shift is dropped, and a byte above 127 is left as it is.
  for (const Case& c : cases) EXPECT_STREQ(NormalizeHotKey(c.in).c_str(), c.out) << c.in;
}

// A page with buttons "ok" and "no", and a probe holding the focus.
class Modal : public treetest::Engine {
 protected:
  struct Fixture {
    TProbePage* page;
    TButton* ok;
    TButton* no;
    TProbe* focus;
  };
  // Button ok sits at 0,0 and no at 100,0, both 50 by 20. The focusable probe at 300,300 gets the
  // focus last, once it has been added to the page.
  static Fixture Build(TWindowManager* manager) {
    Fixture f;
    f.page = new TProbePage("page", 800, 600);
    manager->PushModal(f.page);
    f.ok = new TButton();
    f.ok->SetName("ok");
    f.ok->SetSize(50, 20);
    f.no = new TButton();
    f.no->SetName("no");
    f.no->SetSize(50, 20);
    f.no->SetPosition(100, 0);
    f.focus = new TProbe("focus", 300, 300, 10, 10);
    f.focus->AddFlags(kWindowFocusable);
    f.page->AddChild(f.ok, true);
    f.page->AddChild(f.no, true);
    f.page->AddChild(f.focus, false);
    manager->SetFocus(f.focus);
    return f;
  }
  // Names of the queued button-pressed messages, delivered now.
  static std::vector<std::string> Pressed(TWindowManager* manager) {
    Journal().clear();
    manager->FlushMessages();
    std::vector<std::string> names;
    for (const std::string& line : Journal())
      if (line.rfind("page:message 3 ", 0) == 0) names.push_back(line.substr(15));
    return names;
  }
};

TEST_F(Modal, HotKeysClickTheirButtons) {
  testsupport::LogCapture log{folder};
  Run([&log](TWindowManager* manager) {
    Fixture f = Build(manager);
    f.page->AddHotKey("@q", "ok");
    f.page->AddHotKey("shift-w", "no");
    f.page->AddHotKey("x", "missing");
    f.page->AddHotKey("y", "ok");
    // Mapping "y" again to an empty name removes it, so Y is not handled.
    f.page->AddHotKey("y", "");
    struct Case {
      uint8_t key;
      int32_t modifiers;
      bool handled;
      const char* pressed;
    } const cases[] = {
        {'Q', 0, true, "ok"},     {'Q', kModShift | kModAlt, true, "ok"},
        {'W', 0, false, nullptr}, {'W', kModShift, true, "no"},
        {'Y', 0, false, nullptr}, {'X', 0, true, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(1, char(c.key)) + " " + std::to_string(c.modifiers));
      log.Clear();
      EXPECT_EQ(f.page->OnKeyDown(c.key, c.modifiers), c.handled);
      std::vector<std::string> expected;
      if (c.pressed) expected.push_back(c.pressed);
      EXPECT_EQ(Pressed(manager), expected);
    }
    // The missing button is reported by name in the log.
    EXPECT_NE(log.Text().find("ERROR: Hot key button not found. Button:'missing'"), std::string::npos);
  });
}

TEST_F(Modal, ReturnAndEscapePressDefaultAndCancelButtonsAndStillReport) {
  struct Case {
    const char* what;
    uint8_t character;
    uint32_t okFlags, noFlags;
    bool hideOk;
    const char* pressed;
  } const cases[] = {
      {"return without default", kKeyEnter, 0, 0, false, nullptr},
      {"return with default", kKeyEnter, kButtonDefault, kButtonCancel, false, "ok"},
      {"escape with cancel", kKeyEscape, kButtonDefault, kButtonCancel, false, "no"},
      {"escape without cancel", kKeyEscape, kButtonDefault, 0, false, nullptr},
      {"hidden default", kKeyEnter, kButtonDefault, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run([&c](TWindowManager* manager) {
      Fixture f = Build(manager);
      f.ok->SetButtonFlags(c.okFlags);
      f.no->SetButtonFlags(c.noFlags);
      if (c.hideOk) f.ok->SetFlags(f.ok->GetFlags() & ~kWindowVisible);
      Journal().clear();
      // Return and Escape are handled either way, and the focus still gets its type 2 report.
      EXPECT_TRUE(f.page->OnChar(c.character));
      EXPECT_EQ(Count("focus:message 2 "), 1);
      std::vector<std::string> expected;
      if (c.pressed) expected.push_back(c.pressed);
      // A hidden default is not pressed.
      EXPECT_EQ(Pressed(manager), expected);
    });
  }
  Run([](TWindowManager* manager) {
    Fixture f = Build(manager);
    EXPECT_FALSE(f.page->OnChar('a'));
    // A default whose action takes its page away ends the key there.
    struct Leave : TButton::Action {
      void Run(TButton*) override { TWindowManager::Get()->DoPopModal("page"); }
    };
    f.ok->SetButtonFlags(kButtonDefault);
    f.ok->SetAction(new Leave());
    Journal().clear();
    EXPECT_TRUE(f.page->OnChar(kKeyEnter));
    // Once the action has popped the page, the focus gets no report.
    EXPECT_EQ(Count("focus:message 2 "), 0);
    EXPECT_EQ(manager->GetTopModal(), manager->GetRootWindow());
  });
}

TEST_F(Modal, ThePageClockPausesUnderAnotherPageAndTasksEndWithThePop) {
  Run([this](TWindowManager* manager) {
    auto* lower = new TProbePage("lower", 800, 600);
    manager->PushModal(lower);
    clock.Advance(100);
    // The page clock follows the engine clock while its page is on top.
    EXPECT_EQ(lower->GetClock()->GetTime(), 100u);
    auto* upper = new TProbePage("upper", 800, 600);
    manager->PushModal(upper);
    clock.Advance(50);
    EXPECT_TRUE(lower->GetClock()->IsPaused());
    // Under another page the clock pauses and its time stays at 100 through the 50 ms.
    EXPECT_EQ(lower->GetClock()->GetTime(), 100u);
    struct Flagged : TTask {
      explicit Flagged(bool* gone) : m_gone(gone) {}
      ~Flagged() override { *m_gone = true; }
      bool DoTask() override { return true; }
      bool* m_gone;
    };
    bool gone = false;
    // The task's destructor sets the flag, so the flag shows the task being deleted.
    upper->AddTask(new Flagged(&gone));
    manager->DoPopModal("upper");
    // Popping the page deletes its tasks.
    EXPECT_TRUE(gone);
    EXPECT_FALSE(lower->GetClock()->IsPaused());
    clock.Advance(10);
    // The lower page's time goes from 100 to 110; the 50 ms it spent covered do not count.
    EXPECT_EQ(lower->GetClock()->GetTime(), 110u);
  });
}

TEST(Layered, SelectLayerShowsOneLayer) {
  TLayeredWindow layered(3);
  TWindow* members[3];
  for (int i = 0; i < 3; ++i) {
    // The layer selected before AddChild is the one the child joins, so child i ends up alone in
    // layer i.
    layered.SelectLayer(i);
    members[i] = new TWindow();
    layered.AddChild(members[i], false);
  }
  auto shown = [&] {
    std::string out;
    for (TWindow* w : members) out += w->IsVisible() ? '1' : '0';
    return out;
  };
  struct Case {
    int32_t index;
    const char* visible;
    int32_t current;
  } const cases[] = {
      {1, "010", 1},  {0, "100", 0},         {2, "001", 2},   {3, "001", 2},
      {-2, "001", 2}, {INT32_MAX, "001", 2}, {-1, "100", -1},
  };
  for (const Case& c : cases) {
    layered.SelectLayer(c.index);
    EXPECT_EQ(shown(), c.visible) << c.index;
    EXPECT_EQ(layered.GetCurrentLayer(), c.current) << c.index;
  }
  // The current index again changes nothing, even what was changed by hand.
  layered.SelectLayer(1);
  members[0]->SetFlags(members[0]->GetFlags() | kWindowVisible);
  layered.SelectLayer(1);
  EXPECT_EQ(shown(), "110");
  // With -1, a later child joins every layer.
  layered.SelectLayer(kAllLayers);
  auto* everywhere = new TWindow();
  layered.AddChild(everywhere, false);
  // The child added under kAllLayers is last in each of the three layers.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(layered.GetLayer(i).back(), everywhere);
  layered.SelectLayer(2);
  EXPECT_TRUE(everywhere->IsVisible());
  // Removal leaves every layer.
  layered.RemoveChild(everywhere);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(layered.GetLayer(i).back(), everywhere);
  // The test deletes the removed child itself.
  delete everywhere;
}

}  // namespace modaltest
