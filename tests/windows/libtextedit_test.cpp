// Text edits: typing with its limits and hooks, UTF-8 steps, paste, focus cycling, the caret.
#include "tests/windows/libfixture.h"

#include "windows/textedit.h"

namespace libtextedittest {

using libtest::LibraryTest;

class TextEditTest : public LibraryTest {
 protected:
  static TTextEdit* Make(const char* name, const std::string& keys = "") {
    Build(std::string("TextEdit{ name = '") + name + "', w = 300, h = 30, " + keys + " }");
    return Named<TTextEdit>(name);
  }
  static void Remove(TTextEdit* edit) {
    Manager()->GetTopModal()->RemoveChild(edit);
    delete edit;
  }
  // Types each UTF-8 character of the text; answers how many were taken (each queues the edit's
  // change message). A refused character is still answered as handled: it was the field's key.
  static int TypeText(TTextEdit* edit, const std::string& text) {
    int taken = 0;
    for (size_t at = 0; at < text.size();) {
      int step = Utf8LengthAt(str(text.c_str()), int(at));
      const size_t before = Manager()->GetQueuedMessageCount();
      edit->OnText(str(text.substr(at, size_t(step)).c_str()));
      taken += Manager()->GetQueuedMessageCount() > before ? 1 : 0;
      at += size_t(step);
    }
    return taken;
  }
  static size_t Changes() {
    size_t count = Manager()->GetQueuedMessageCount();
    Manager()->FlushMessages();
    Do("gMessageQueue = {}");
    return count;
  }
};

// Records the hooks' calls the way the game's subclass hears them.
class TRecordingEdit : public TTextEdit {
 public:
  bool CanInsert(int kind, uint32_t character) override {
    if (kind == kEditRefused) refusals.push_back(character);
    return TTextEdit::CanInsert(kind, character);
  }
  bool EditCharacter(int kind, uint32_t code) override {
    if (kind == kEditRefused) refusals.push_back(code);
    return TTextEdit::EditCharacter(kind, code);
  }
  std::vector<uint32_t> refusals;
};

TEST_F(TextEditTest, TheLengthLimitCountsBytesOrCharacters) {
  Run([] {
    struct Case {
      const char* keys;
      std::string typed;
      int taken;
      const char* text;
    } const cases[] = {
        {"length = 10", "abcdefghijk", 9, "abcdefghi"},
        {"length = 10, utf8 = true", "abcdefghijk", 10, "abcdefghij"},
        {"length = 3, utf8 = true", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"length = 1", "ab", 0, ""},
        {"length = 2", "ab", 1, "a"},
        // Outside UTF-8 mode bytes from 0x80 up are refused.
        {"length = 10", "a\xC3\xA9", 1, "a"},
        {"length = 10", "a\tb\x01", 2, "ab"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys + std::string(" ") + c.typed);
      TTextEdit* edit = Make("e", c.keys);
      EXPECT_EQ(TypeText(edit, c.typed), c.taken);
      EXPECT_STREQ(edit->GetLabel().c_str(), c.text);
      Remove(edit);
    }
  });
}

TEST_F(TextEditTest, RefusalsReachTheHooksAsKindFive) {
  Run([] {
    auto* edit = new TRecordingEdit();
    Manager()->GetTopModal()->AddChild(edit, true);
    edit->SetSize(300, 30);
    edit->CreateLayout(str(), 300, 30, 0, 0, "__DEFAULT", 16, TColor(1, 1, 1, 1));
    edit->SetUtf8(true);
    // A glyph no font here has, then one past the end, then one before the start. A refused
    // key is still the field's own: answered as handled, so it goes nowhere else.
    EXPECT_TRUE(edit->OnText(str("\xE4\xB8\xAD")));
    edit->SetLabel("ab");
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyRight), 0));
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyDelete), 0));
    edit->SetLabel("");
    EXPECT_TRUE(edit->OnText(str("\b")));
    // A wide refusal is passed on as a space to the narrow hook.
    std::vector<uint32_t> expected = {0x4E2D, ' ', uint8_t(kKeyRight), uint8_t(kKeyDelete), 8, 8};
    EXPECT_EQ(edit->refusals, expected);
    EXPECT_STREQ(edit->GetLabel().c_str(), "");
  });
}

TEST_F(TextEditTest, EditsStepOverWholeCharactersAndNeverPastTheEnds) {
  Run([] {
    // "a", e-acute (2 bytes), a euro sign (3 bytes), "b"; then a broken lead byte at the end.
    const std::string text =
        "a\xC3\xA9\xE2\x82\xAC"
        "b";
    struct Step {
      int key;     // 0: backspace typed
      int cursor;  // after the step
      const char* left;
    } const steps[] = {
        {kKeyLeft, 6, nullptr},
        {kKeyLeft, 3, nullptr},
        {kKeyLeft, 1, nullptr},
        {kKeyLeft, 0, nullptr},
        {kKeyLeft, 0, nullptr},
        {kKeyRight, 1, nullptr},
        {kKeyRight, 3, nullptr},
        {kKeyDelete, 3,
         "a\xC3\xA9"
         "b"},
        {0, 1, "ab"},
        {0, 0, "b"},
        {0, 0, "b"},
        {kKeyDelete, 0, ""},
        {kKeyDelete, 0, ""},
    };
    TTextEdit* edit = Make("e", "utf8 = true, length = 40");
    edit->SetLabel(str(text.c_str()));
    EXPECT_EQ(edit->GetCursor(), 7);
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << s.key << " -> " << s.cursor);
      if (s.key)
        EXPECT_TRUE(edit->OnKeyDown(uint8_t(s.key), 0));
      else
        edit->OnText(str("\b"));
      EXPECT_EQ(edit->GetCursor(), s.cursor);
      if (s.left) {
        EXPECT_STREQ(edit->GetLabel().c_str(), s.left);
      }
    }
    // A broken sequence (a lead byte with nothing after it) is one byte for every step.
    edit->SetLabel(str("x\xE2"));
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyLeft), 0));
    EXPECT_EQ(edit->GetCursor(), 1);
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyRight), 0));
    EXPECT_EQ(edit->GetCursor(), 2);
    edit->OnText(str("\b"));
    EXPECT_STREQ(edit->GetLabel().c_str(), "x");
    edit->SetLabel(str("\xE2\x82"));
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyLeft), 0));
    EXPECT_EQ(edit->GetCursor(), 1);
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyDelete), 0));
    EXPECT_STREQ(edit->GetLabel().c_str(), "\xE2");
  });
}

TEST_F(TextEditTest, IgnoredCharactersAreSkippedButCountAsChanges) {
  Run([] {
    TTextEdit* edit = Make("e", "ignore = '-x'");
    Changes();
    EXPECT_EQ(TypeText(edit, "a-bx"), 4);
    EXPECT_STREQ(edit->GetLabel().c_str(), "ab");
    EXPECT_EQ(Changes(), 4u);
    // Refused input changes nothing.
    EXPECT_FALSE(edit->OnText(str("\x02")));
    EXPECT_EQ(Changes(), 0u);
  });
}

TEST_F(TextEditTest, TypedMarkupShowsLiterally) {
  Run([] {
    TTextEdit* edit = Make("e", "length = 40");
    EXPECT_EQ(TypeText(edit, "<b>a\\"), 5);
    EXPECT_STREQ(edit->GetLabel().c_str(), "<b>a\\");
    EXPECT_STREQ(edit->TText::GetLabel().c_str(), "\\<b>a\\\\");
    // The whole text is laid out: nothing was taken as a tag.
    TRect plain = edit->GetTextRect();
    EXPECT_GT(plain.Width(), 0);
  });
}

TEST_F(TextEditTest, PasswordsShowOneStarPerByte) {
  Run([] {
    struct Case {
      const char* text;
      const char* shown;
    } const cases[] = {{"abc", "***"}, {"\xE2\x82\xAC", "***"}, {"", ""}};
    TTextEdit* edit = Make("e", "password = true, utf8 = true");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      edit->SetLabel(str(c.text));
      EXPECT_STREQ(edit->TText::GetLabel().c_str(), c.shown);
      EXPECT_STREQ(edit->GetLabel().c_str(), c.text);
    }
  });
}

TEST_F(TextEditTest, PasteKeepsTheFirstMaxLengthCharactersAndFilters) {
  Run([this] {
    struct Case {
      const char* keys;
      const char* clipboard;
      bool taken;
      const char* text;
    } const cases[] = {
        {"length = 5", "abcdefgh", true, "abcde"},
        {"length = 5, ignore = 'b'", "abcdefgh", true, "acde"},
        {"length = 5", "a\tb\nc", true, "abc"},
        {"length = 5", "\xC3\xA9t\xC3\xA9", false, "old"},
        {"length = 2, utf8 = true", "\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t"},
        // Nothing survives the filter: the field is emptied all the same.
        {"length = 5, ignore = 'q'", "qqq", true, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.clipboard);
      TTextEdit* edit = Make("e", c.keys);
      edit->SetLabel("old");
      host.clipboard = c.clipboard;
      EXPECT_TRUE(edit->OnKeyDown('V', kModControl));
      EXPECT_STREQ(edit->GetLabel().c_str(), c.text);
      if (c.taken) {
        EXPECT_EQ(edit->GetCursor(), int(std::strlen(c.text)));
      }
      Remove(edit);
    }
    // The paste key does the same.
    TTextEdit* edit = Make("e", "length = 9");
    host.clipboard = "pasted";
    EXPECT_TRUE(edit->OnKeyDown(uint8_t(kKeyInsert), 0));
    EXPECT_STREQ(edit->GetLabel().c_str(), "pasted");
  });
}

TEST_F(TextEditTest, ControlAndAltKeysPassOnToHotKeys) {
  Run([] {
    TTextEdit* edit = Make("e");
    struct Case {
      int key;
      int32_t modifiers;
      bool handled;
    } const cases[] = {
        {'A', 0, true},
        {'A', kModShift, true},
        {'A', kModControl, false},
        {'A', kModAlt, false},
        {'A', kModExtended, false},
        {'Z', 0, true},
        {'Z' + 1, 0, false},
        {'a', 0, false},
        {kKeyLeft, kModControl, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.key << " " << c.modifiers);
      EXPECT_EQ(edit->OnKeyDown(uint8_t(c.key), c.modifiers), c.handled);
    }
  });
}

TEST_F(TextEditTest, TabCyclesTheFocusAmongTheEditsOfThePage) {
  Run([] {
    Build(
        "TextEdit{ name = 'one', y = 0, w = 100, h = 30 }, Window{ name = 'box', y = 40, w = 300, h = 100, "
        "TextEdit{ name = 'two', w = 100, h = 30 } }, TextEdit{ name = 'three', y = 200, w = 100, h = 30 }");
    auto* one = Named<TTextEdit>("one");
    auto* two = Named<TTextEdit>("two");
    auto* three = Named<TTextEdit>("three");
    ASSERT_TRUE(one && two && three);
    ASSERT_EQ(one->GetFocusGroup(), two->GetFocusGroup());
    ASSERT_EQ(one->GetFocusGroup(), three->GetFocusGroup());
    Manager()->SetFocus(one);
    for (TTextEdit* expected : {two, three, one, two}) {
      static_cast<TTextEdit*>(Manager()->GetFocus())->OnText(str("\t"));
      EXPECT_EQ(Manager()->GetFocus(), expected);
    }
    // A page pushed over this one starts a group of its own.
    Do("PushModal('other')");
    Build("TextEdit{ name = 'four', w = 100, h = 30 }");
    auto* four = Named<TTextEdit>("four");
    EXPECT_NE(four->GetFocusGroup(), one->GetFocusGroup());
    EXPECT_EQ(four->GetFocusGroup()->size(), 1u);
    // An edit joining the page below walks past the page above it to the edits of its own page.
    auto* five = new TTextEdit();
    ASSERT_TRUE(Manager()->GetRootWindow()->AddChild(five, true));
    EXPECT_EQ(five->GetFocusGroup(), one->GetFocusGroup());
    EXPECT_EQ(one->GetFocusGroup()->size(), 4u);
    EXPECT_EQ(four->GetFocusGroup()->size(), 1u);
  });
}

// A login page as the player meets it: the keys come through the pump, in narrow and in wide
// (UTF-8) window mode, and go only to the focused field.
class TextEditKeyboardTest : public TextEditTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TextEditTest::SetUp();
    if (GetParam()) TPlatform::SetConfig("utf8mode", "1");
  }
  static void BuildLogin() {
    Build(
        "TextEdit{ name = 'user', w = 300, h = 30 }, "
        "TextEdit{ name = 'password', y = 40, w = 300, h = 30, length = 4, password = true }, "
        "TextEdit{ name = 'email', y = 80, w = 300, h = 30 }, "
        "Button{ name = 'ok', y = 120, w = 50, h = 20, default = true }");
    Named<TTextEdit>("user")->SetLabel("alice");
  }
};

TEST_P(TextEditKeyboardTest, RefusedKeysStayInTheFocusedField) {
  Run([this] {
    BuildLogin();
    auto* user = Named<TTextEdit>("user");
    auto* password = Named<TTextEdit>("password");
    ClickThroughPump(10, 50);
    ASSERT_EQ(Manager()->GetFocus(), password);
    // The field holds three bytes: the rest is refused there, not typed into the name above.
    PressText("abcdef");
    EXPECT_STREQ(password->GetLabel().c_str(), "abc");
    EXPECT_STREQ(user->GetLabel().c_str(), "alice");
    for (int i = 0; i < 5; ++i) Press(platform::keys::Backspace);
    EXPECT_STREQ(password->GetLabel().c_str(), "");
    EXPECT_STREQ(user->GetLabel().c_str(), "alice");
    EXPECT_EQ(Manager()->GetFocus(), password);
    // Keys no field takes still reach the page: return presses its default button once.
    PressedButtons();
    Press(platform::keys::Return);
    EXPECT_EQ(PressedButtons(), "ok ");
    EXPECT_STREQ(user->GetLabel().c_str(), "alice");
  });
}

TEST_P(TextEditKeyboardTest, TabMovesTheFocusOneFieldAtATime) {
  Run([this] {
    BuildLogin();
    auto* user = Named<TTextEdit>("user");
    auto* password = Named<TTextEdit>("password");
    auto* email = Named<TTextEdit>("email");
    ClickThroughPump(10, 10);
    ASSERT_EQ(Manager()->GetFocus(), user);
    for (TTextEdit* expected : {password, email, user, password}) {
      Press(platform::keys::Tab);
      EXPECT_EQ(Manager()->GetFocus(), expected) << expected->GetName().c_str();
    }
    PressText("xy");
    EXPECT_STREQ(password->GetLabel().c_str(), "xy");
    EXPECT_STREQ(user->GetLabel().c_str(), "alice");
    EXPECT_STREQ(email->GetLabel().c_str(), "");
  });
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, TextEditKeyboardTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Wide" : "Narrow"; });

TEST_F(TextEditTest, TheCaretBlinksEveryEightHundredMillisecondsWhileFocused) {
  Run([this] {
    TTextEdit* edit = Make("e");
    edit->SetLabel("ab");
    Manager()->SetFocus(edit);
    struct Case {
      uint32_t at;
      bool caret;
    } const cases[] = {{0, false},  {400, false}, {401, true},   {402, true},
                       {799, true}, {800, false}, {1200, false}, {1201, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.at);
      edit->GetCaretClock().Reset();
      edit->GetCaretClock().Start();
      clock.Advance(c.at);
      edit->OnTimer();
      EXPECT_STREQ(edit->TText::GetLabel().c_str(), c.caret ? "ab<cursor>" : "ab");
    }
    // Without the focus no caret shows.
    Manager()->SetFocus(nullptr);
    edit->GetCaretClock().Reset();
    edit->GetCaretClock().Start();
    clock.Advance(500);
    edit->OnTimer();
    EXPECT_STREQ(edit->TText::GetLabel().c_str(), "ab");
  });
}

}  // namespace libtextedittest
