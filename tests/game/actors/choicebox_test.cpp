// The conversation's answer box: filling the layout's buttons from "key|text" entries, where the
// fill stops, the slider from five answers on, and what a click leaves for the scripts.
#include "game/actors/choicebox.h"
#include "game/state/gamestate.h"
#include "tests/game/support/windowfixture.h"
#include "windows/button.h"

#include <string>
#include <vector>

namespace choiceboxtest {

using gamewintest::GameWindowTest;

// The default layout has six buttons, as many as the largest case offers, so only the "more than
// buttons" case runs out.
constexpr int kButtons = 6;

// A box with `buttons` answer buttons (each with its "label" text) and a scrolled area holding
// the slider, as the game's layout has it.
std::string ChoiceBoxLayout(int buttons) {
  std::string items = "Window{ name = 'CHOICEBOX', x = 100, y = 400, w = 600, h = 180, ";
  items += "Window{ name = 'SCROLLOUTER', w = 600, h = 180, ";
  // Buttons are stacked 30 pixels apart and are 28 high, so button2 sits at y = 60.
  for (int i = 0; i < buttons; ++i)
    items += "Button{ name = 'button" + std::to_string(i) + "', x = 0, y = " + std::to_string(i * 30) +
             ", w = 560, h = 28, Text{ name = 'label', w = 560, h = 28, label = '#' } }, ";
  // The slider sits beside the buttons inside SCROLLOUTER. The cases check its visibility against
  // the number of answers.
  items += "Slider{ name = 'slider', x = 570, w = 8, h = 180 } } }";
  return items;
}

std::vector<str> Entries(std::initializer_list<const char*> list) {
  std::vector<str> out;
  for (const char* e : list) out.emplace_back(e);
  return out;
}

// With the handler's default text spec, this outline markup goes before every label. When the
// outline size is 0 it is left off, as ChoiceBoxWithoutOutlineShowsThePlainText checks.
const char* const kPrefix = "<outline color=\"000000\" size=2\\>";

// One fill case. `buttons` sizes the layout, `keys` is what GetChoices must hold afterwards, and
// `slider` is the expected slider visibility.
struct FillCase {
  const char* what;
  std::vector<str> entries;
  int buttons;
  std::vector<const char*> keys;  // the stored keys, in order
  bool slider;
  const char* logged;  // a line the fill must log, or null
};

// The fill keeps the entries before the first one it cannot show, which is either one without a
// bar or one past the last button. From five entries on, the slider is shown.
TEST_F(GameWindowTest, ChoiceBoxFillsButtonsUntilAnEntryCannotBeShown) {
  const FillCase cases[] = {
      {"yes and no", Entries({"yes|Yes, gladly.", "no|No thanks."}), kButtons, {"yes", "no"}, false, nullptr},
      {"four hide the slider", Entries({"a|A", "b|B", "c|C", "d|D"}), kButtons, {"a", "b", "c", "d"}, false, nullptr},
      {"five show it",
       Entries({"a|A", "b|B", "c|C", "d|D", "e|E"}),
       kButtons,
       {"a", "b", "c", "d", "e"},
       true,
       nullptr},
      {"six",
       Entries({"a|A", "b|B", "c|C", "d|D", "e|E", "f|F"}),
       kButtons,
       {"a", "b", "c", "d", "e", "f"},
       true,
       nullptr},
      {"more than buttons", Entries({"a|A", "b|B", "c|C"}), 2, {"a", "b"}, false, "Couldn't find button 2\n"},
      {"no bar stops the fill",
       Entries({"a|A", "plain words", "c|C"}),
       kButtons,
       {"a"},
       false,
       "bad choice plain words\n"},
      {"only the first bar splits", Entries({"k|one|two"}), kButtons, {"k"}, false, nullptr},
      {"empty key", Entries({"|Nothing"}), kButtons, {""}, false, nullptr},
      {"nothing offered", Entries({}), kButtons, {}, false, nullptr},
  };
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    for (const FillCase& c : cases) {
      // Each case builds its own layout, and DeleteChildren at the end of the loop clears it. This
      // way no visibility or label carries over to the next case.
      Build(ChoiceBoxLayout(c.buttons));
      ASSERT_NE(FindLayoutWindow(kChoiceBoxWindow), nullptr) << Log();
      tChoiceHandler handler;
      handler.CreateChoiceText(c.entries);
      const auto& stored = handler.GetChoices();
      ASSERT_EQ(stored.size(), c.keys.size()) << c.what;
      for (int i = 0; i < c.buttons; ++i) {
        auto* button = TButton::Cast(FindLayoutWindow(str::Format("button%d", i)));
        ASSERT_NE(button, nullptr);
        // Buttons past the stored answers must be hidden. With two answers, button2 to button5 are
        // not visible.
        const bool shown = size_t(i) < c.keys.size();
        EXPECT_EQ(button->IsVisible(), shown) << c.what << " button " << i;
        if (!shown) continue;
        EXPECT_STREQ(stored[size_t(i)].first.c_str(), c.keys[size_t(i)]) << c.what;
        // The label is everything after the first bar, so "k|one|two" shows "one|two" behind the
        // prefix, with the key "k".
        const std::string after = strchr(c.entries[size_t(i)].c_str(), '|') + 1;
        EXPECT_EQ(std::string(button->GetLabel().c_str()), kPrefix + after) << c.what;
        EXPECT_EQ(std::string(stored[size_t(i)].second.c_str()), kPrefix + after) << c.what;
      }
      EXPECT_TRUE(FindLayoutWindow(kChoiceBoxWindow)->IsVisible()) << c.what;
      EXPECT_EQ(FindLayoutWindow(kChoiceSliderWindow)->IsVisible(), c.slider) << c.what;
      if (c.logged) {
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.what;
      }
      page->DeleteChildren();
    }
  });
}

TEST_F(GameWindowTest, ChoiceBoxWithoutOutlineShowsThePlainText) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(ChoiceBoxLayout(2));
    tChoiceHandler handler;
    handler.GetTextSpec().outlineSize = 0;
    handler.CreateChoiceText(Entries({"yes|Yes"}));
    EXPECT_STREQ(TButton::Cast(FindLayoutWindow("button0"))->GetLabel().c_str(), "Yes");
  });
}

// Without a CHOICEBOX window nothing is stored. A click on 0 then takes the bad-choice path, which
// reports a count of 0.
TEST_F(GameWindowTest, NoChoiceBoxLeavesTheListEmpty) {
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build("Window{ name = 'elsewhere', w = 10, h = 10 }");
    tChoiceHandler handler;
    handler.CreateChoiceText(Entries({"yes|Yes", "no|No"}));
    EXPECT_TRUE(handler.IsEmpty());
    handler.ChoiceClicked(0);
    EXPECT_NE(Log().find("Got bad choice # 0 when we had only 0 choices\n"), std::string::npos) << Log();
  });
}

// One click case: the index clicked, the value of the conversation answer afterwards, and an
// optional log line.
struct ClickCase {
  int index;
  const char* conv;  // the answer left in "conv"
  const char* logged;
};

// A click inside the list writes that entry's key into the conversation answer. A click above or
// below the list leaves the answer alone and logs the bad choice.
TEST_F(GameWindowTest, ChoiceClickLeavesTheKeyOrTakesTheBadChoicePath) {
  const ClickCase cases[] = {
      {0, "yes", nullptr},
      {1, "no", nullptr},
      {2, "before", "Got bad choice # 2 when we had only 2 choices\n"},
      {3, "before", "Got bad choice # 3 when we had only 2 choices\n"},
      // Below the list is as wrong as beyond it.
      {-1, "before", "Got bad choice # -1 when we had only 2 choices\n"},
  };
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    Build(ChoiceBoxLayout(kButtons));
    for (const ClickCase& c : cases) {
      // The answer is reset to "before" for each case, so a click that writes nothing shows as an
      // unchanged "before".
      tGamestate::Get().SetString(kConversationAnswerKey, "before");
      tChoiceHandler handler;
      handler.CreateChoiceText(Entries({"yes|Yes, gladly.", "no|No thanks."}));
      handler.ChoiceClicked(c.index);
      EXPECT_STREQ(tGamestate::Get().GetString(kConversationAnswerKey).c_str(), c.conv) << c.index;
      EXPECT_NE(Log().find(str::Format("tChoiceHandler::ChoiceClicked(%d)\n", c.index).c_str()), std::string::npos);
      if (c.logged) {
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.index;
      }
      // Emptied either way: the box hides with its buttons.
      EXPECT_TRUE(handler.IsEmpty()) << c.index;
      EXPECT_FALSE(FindLayoutWindow(kChoiceBoxWindow)->IsVisible()) << c.index;
      EXPECT_FALSE(FindLayoutWindow("button0")->IsVisible()) << c.index;
    }
  });
}

// A handler built with a scene can be found through Of until it is destroyed. One built without a
// scene is never found, and Of(nullptr) gives nullptr.
TEST(ChoiceHandlerRegistry, AHandlerIsFoundByItsSceneUntilItGoes) {
  auto* sceneA = reinterpret_cast<tScene*>(0x1000);
  auto* sceneB = reinterpret_cast<tScene*>(0x2000);
  EXPECT_EQ(tChoiceHandler::Of(nullptr), nullptr);
  {
    tChoiceHandler a(sceneA);
    tChoiceHandler loose;
    EXPECT_EQ(tChoiceHandler::Of(sceneA), &a);
    EXPECT_EQ(tChoiceHandler::Of(sceneB), nullptr);
    {
      tChoiceHandler b(sceneB);
      EXPECT_EQ(tChoiceHandler::Of(sceneB), &b);
    }
    EXPECT_EQ(tChoiceHandler::Of(sceneB), nullptr);
    EXPECT_EQ(tChoiceHandler::Of(sceneA), &a);
  }
  EXPECT_EQ(tChoiceHandler::Of(sceneA), nullptr);
}

}  // namespace choiceboxtest
