// The credits and the player chooser: the three columns built from a credits file, the scroll
// through a pass on the virtual clock, the drawn frame, and the chooser's four functions.
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "game/screens/chooseplayer.h"
#include "game/screens/credits.h"
#include "game/app/profiles.h"
#include "render/textlayout.h"
#include "tests/game/support/windowfixture.h"
#include "tests/support/corefolders.h"
#include "tests/support/golden.h"
#include "windows/button.h"

#include <memory>
#include <string>

namespace creditstest {

using gamewintest::GameWindowTest;

// Each case runs one credits text through BuildCreditsColumns with the header colour "ff0000ff"
// and checks all three columns. In every case each source line adds exactly one newline to each
// column, so rows stay lined up across columns. For "padding after the text", "Thanks" gives one
// row and pad 2 adds two empty rows, three newlines per column; with no file and pad 1, only the
// padding row is left.
TEST(CreditsColumns, RolesNamesHeadersAndPadding) {
  struct Case {
    const char* name;
    std::string file;
    // Number of empty rows added to every column after the text.
    int pad;
    const char* left;
    const char* centre;
    const char* right;
  } cases[] = {
      {"role and name", "Lamplighter|Orla Quist\n", 0, "Lamplighter\n", "\n", "Orla Quist\n"},
      {"header", "  [Ferry Crew]\t\n", 0, "\n", "<font color='ff0000ff'>Ferry Crew</font>\n", "\n"},
      {"bracket inside a side", "[Mud]|Pell\r\n", 0, "<font color='ff0000ff'>Mud</font>\n", "\n", "Pell\n"},
      {"second bar stays on the right", "a|b|c", 0, "a\n", "\n", "b|c\n"},
      {"empty and blank lines", "\n \t\n", 0, "\n\n", "\n\n", "\n\n"},
      {"padding after the text", "Thanks", 2, "\n\n\n", "Thanks\n\n\n", "\n\n\n"},
      {"no file", "", 1, "\n", "\n", "\n"},
  };
  // The header case shows that leading and trailing whitespace is dropped before the brackets are
  // read. "[Mud]|Pell\r\n" shows a bracketed side coloured in its own column, with the CR removed
  // along with the LF.
  for (const Case& c : cases) {
    TCreditsColumns columns = BuildCreditsColumns(c.file, "ff0000ff", c.pad);
    EXPECT_STREQ(columns.left.c_str(), c.left) << c.name;
    EXPECT_STREQ(columns.centre.c_str(), c.centre) << c.name;
    EXPECT_STREQ(columns.right.c_str(), c.right) << c.name;
  }
}

// Lines of 1022 and 1023 characters stay one centre row, while 1024 characters come back as two
// rows. The size check, length plus one newline per row, shows no character is lost or added at
// the split: 1024 x's give 1026 characters.
TEST(CreditsColumns, ALineLongerThanTheReaderTakesGoesOnAsTheNextLine) {
  struct Case {
    size_t length;
    int centreLines;
  } cases[] = {{1022, 1}, {1023, 1}, {1024, 2}};
  for (const Case& c : cases) {
    TCreditsColumns columns = BuildCreditsColumns(std::string(c.length, 'x') + "\n", "ffffffff", 0);
    std::string centre = columns.centre.c_str();
    int lines = 0;
    // Counts rows by their newlines.
    for (char ch : centre) lines += ch == '\n';
    EXPECT_EQ(lines, c.centreLines) << c.length;
    EXPECT_EQ(centre.size(), c.length + size_t(c.centreLines)) << c.length;
  }
}

class ScreensCreditsTest : public GameWindowTest {
 protected:
  // Builds a 600 by 160 TCredits that reads credits.txt, with the extra style keys appended inside
  // the table. It returns null when the name is missing or names another kind of window, so tests
  // can ASSERT on the result.
  TCredits* MakeCredits(const std::string& style) {
    Build("TCredits{ name = 'credits', x = 100, y = 50, w = 600, h = 160, file = 'credits.txt', " + style + " }");
    TWindow* window = Named<TWindow>("credits");
    return window && window->IsKindOf(TCredits::ClassToken()) ? static_cast<TCredits*>(window) : nullptr;
  }
};

TEST_F(ScreensCreditsTest, ScrollPositionsThroughIntroPauseAndPass) {
  Publish("credits.txt", "[Quillmarsh]\nLamplighter|Orla Quist\nFerryman|Tobin Reed\n\nThanks for playing\n");
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    TCredits* credits = MakeCredits(
        "fontsize = 20, columnwidth = 200, columngap = 40, time = 1000, intropause = 400, "
        "headercolor = { 1, 0.5, 0, 1 }");
    ASSERT_NE(credits, nullptr);
    // The header colour {1, 0.5, 0, 1} reads "ff7f00ff": 0.5 of 255 comes out as 0x7f, 127.
    EXPECT_STREQ(credits->GetHeaderColour().c_str(), "ff7f00ff");
    EXPECT_EQ(credits->GetLineHeight(), 20);
    // Five lines of text scroll; the 160 / 20 = 8 padding lines follow them out of view.
    EXPECT_EQ(credits->GetScrollDistance(), 5 * 20);
    // With a 400 ms intro pause and a 1000 ms pass over 100 pixels, the cases read 0 through 401
    // ms, then (elapsed - 400) * 100 / 1000 rounded down: 410 gives 1, 900 gives 50, 1399 gives
    // 99. At 1400 a new pass starts at 0, and 1900 reads 50 again, so the intro pause is not
    // repeated on later passes.
    struct Case {
      uint32_t elapsed;
      int32_t position;
    } cases[] = {
        {0, 0}, {399, 0}, {400, 0}, {401, 0}, {410, 1}, {900, 50}, {1399, 99}, {1400, 0}, {1401, 0}, {1900, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(credits->ScrollAt(c.elapsed), c.position) << c.elapsed;
  });
}

// A font size of zero or below falls back to a 16-pixel line, while a size of 1 is kept. A pass
// time of zero or below leaves the text at 0 for any elapsed time, up to the largest uint32_t.
TEST_F(ScreensCreditsTest, NoPassLengthStandsStillAndNoLineHeightReadsSixteen) {
  Publish("credits.txt", "One|Two\n");
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    struct Case {
      const char* style;
      int lineHeight;
    } cases[] = {
        {"fontsize = 0, time = 0", 16},
        {"fontsize = -4, time = -10", 16},
        {"fontsize = 1, time = 0", 1},
    };
    for (const Case& c : cases) {
      TCredits* credits = MakeCredits(c.style);
      ASSERT_NE(credits, nullptr) << c.style;
      EXPECT_EQ(credits->GetLineHeight(), c.lineHeight) << c.style;
      for (uint32_t elapsed : {0u, 1u, 5000u, 0xFFFFFFFFu}) EXPECT_EQ(credits->ScrollAt(elapsed), 0) << c.style;
      delete credits;
    }
  });
}

// The credits are drawn over an 800 by 600 background bitmap, with time 2000 and intropause 1000.
// The frame after the pause ends is checked against a golden file.
TEST_F(ScreensCreditsTest, TheColumnsScrollOnTheClockAndWrapAround) {
  Publish("credits.txt",
          "[Quillmarsh]\nLamplighter|Orla Quist\nFerryman|Tobin Reed\nEel Warden|Mab Cotter\n\n[With thanks]\n"
          "The Reedbank Choir\n");
  Run([&] {
    RegisterGameTypes();
    PushPage(new TModalWindow);
    PublishImage("night.png", 800, 600, 0xFF101830);
    Build("Bitmap{ name = 'back', image = 'night.png', x = 0, y = 0, w = 800, h = 600 }");
    TCredits* credits = MakeCredits(
        "fontsize = 20, columnwidth = 200, columngap = 40, time = 2000, "
        "intropause = 1000, fontcolor = { 1, 1, 1, 1 }, headercolor = { 1, 0.8, 0.2, 1 }");
    ASSERT_NE(credits, nullptr);
    std::vector<uint32_t> first = Frame();
    // Two frames in a row match, so nothing moves while the intro pause runs.
    ASSERT_EQ(Frame(), first);
    SaveFrame("credits_start.png", first);
    // Before the pause ends the text stays put (each frame lets 200 ms pass first).
    clock.Advance(200);
    std::vector<uint32_t> paused = Frame();
    SaveFrame("credits_paused.png", paused);
    EXPECT_EQ(paused, first);
    clock.Advance(1000);
    std::vector<uint32_t> moved = Frame();
    SaveFrame("credits_moved.png", moved);
    EXPECT_EQ(
        testsupport::CountGoldenDifferences(std::string(MG_TEST_DATA_DIR) + "/screens_credits_moved.golden", moved), 0);
    EXPECT_NE(moved, first);
    // One pass later the same picture comes back.
    clock.Advance(2000 - kBackgroundFrameMs);
    std::vector<uint32_t> again = Frame();
    SaveFrame("credits_again.png", again);
    EXPECT_EQ(again, moved);
  });
}

class ScreensChooserTest : public GameWindowTest {
 protected:
  // Profiles in this fixture are made with the encryption key setting in place for the fixture's
  // whole life.
  testsupport::ScopedSetting m_key{kEncryptionKeySetting, "Qm7tZx2LpW9d"};
};

// Twelve profiles are made, with profile 1 current. The Lua stub UpdatePlayerChoices copies its
// arguments into globals, so the test can read what the chooser passed when it was built.
TEST_F(ScreensChooserTest, TheFourFunctionsListTenOfTwelveAndReadTheSelection) {
  Run([&] {
    RegisterGameTypes();
    auto settings = std::make_unique<TSettings>(L(), "");
    for (int i = 0; i < 12; ++i)
      settings->CreateNewUser(i == 1 ? "Ada O'Brien" : ("Player " + std::to_string(i)).c_str());
    settings->SetCurrentUser(1);
    Do("function UpdatePlayerChoices(current, count, names) gCurrent = current gCount = count gNames = names end");
    PushPage(new TModalWindow);
    std::string buttons;
    for (int i = 0; i < kChooserButtons; ++i)
      buttons += "Button{ name = 'button" + std::to_string(i) + "', x = 0, y = " + std::to_string(i * 20) +
                 ", w = 100, h = 18 },";
    Build("TChoosePlayer{ name = 'chooser', x = 0, y = 0, w = 200, h = 220, " + buttons + " }");
    auto* chooser = Named<TChoosePlayer>("chooser");
    ASSERT_TRUE(chooser && chooser->IsKindOf(TChoosePlayer::ClassToken()));
    EXPECT_EQ(Global("gCurrent"), "1");
    EXPECT_EQ(Global("gCount"), "12");
    // The names table holds ten of the twelve names while the count still reports 12. Names are in
    // profile order, so Lua's 1-based gNames[2] is profile 1.
    EXPECT_EQ(Eval("table.getn(gNames)"), "10");
    EXPECT_EQ(Eval("gNames[2]"), "Ada O'Brien");
    EXPECT_EQ(Eval("gNames[10]"), "Player 9");
    // The logged command holds the names as single-quoted strings, in the order they were created.
    EXPECT_TRUE(Logged("TOTAL COMMAND = UpdatePlayerChoices( 1, 12, {'Player 0','Ada O'Brien',"));

    struct Case {
      int on;  // -1: none
      const char* index;
      const char* name;
    } cases[] = {{-1, "0", "Player 0"}, {0, "0", "Player 0"}, {1, "1", "Ada O'Brien"}, {9, "9", "Player 9"}};
    // With no button toggled, the selection reads as profile 0. Otherwise the toggled button's
    // index is the profile index, and the name is that profile's name.
    for (const Case& c : cases) {
      for (int i = 0; i < kChooserButtons; ++i)
        Named<TButton>(("button" + std::to_string(i)).c_str())->SetToggleState(i == c.on);
      EXPECT_EQ(Eval("GetCurrentSelectedUser()"), c.index) << c.on;
      EXPECT_EQ(Eval("GetSelectedPlayerName()"), c.name) << c.on;
    }
    // SetPlayerChoices calls UpdatePlayerChoices again, so clearing gCount first proves the call
    // happened.
    Do("gCount = nil SetPlayerChoices()");
    EXPECT_EQ(Global("gCount"), "12");

    // Once the window is gone the functions answer nothing.
    delete chooser;
    Do("gCount = nil SetPlayerChoices()");
    EXPECT_EQ(Global("gCount"), "nil");
    EXPECT_EQ(Eval("GetCurrentSelectedUser()"), "nil");
    EXPECT_EQ(Eval("GetSelectedPlayerName()"), "nil");
    // The settings are dropped inside Run, before the fixture tears down.
    settings.reset();
  });
}

}  // namespace creditstest
