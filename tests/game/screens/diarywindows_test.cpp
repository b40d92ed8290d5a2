// The diary screens: the list's books and their new-entry flags, newest first, paging to both
// ends, unfolding hints and pictures, link clicks, and the diary window's quest list and keys.
#include "game/state/diary.h"
#include "game/screens/diarywindows.h"
#include "game/state/gamestate.h"
#include "game/state/quests.h"
#include "tests/game/support/windowfixture.h"
#include "tests/support/golden.h"
#include "windows/text.h"

#include <string>
#include <vector>

namespace diarywindowstest {

using gamewintest::GameWindowTest;

// Builds a diary entry; bodycount defaults to 0 and is passed through unchanged.
tDiaryEntry Entry(const char* key, const char* title, std::vector<str> body, int bodycount = 0) {
  tDiaryEntry entry;
  entry.key = key;
  entry.title = title;
  entry.body = std::move(body);
  entry.bodycount = bodycount;
  return entry;
}

class ScreensDiaryTest : public GameWindowTest {
 protected:
  // The game state is a singleton, so it is reset here to keep one test's books and quests out of
  // the next.
  void TearDown() override {
    tGamestate::Get().Reset();
    GameWindowTest::TearDown();
  }
  // Book 0 gets the boat entry, then the eel entry, and book 1 gets the map entry. The boat's
  // first body piece "*boat" is a picture piece, whose image the list test publishes as
  // diary/boat.png. New-entry flags are cleared, so no book looks new unless a test adds an entry
  // afterwards.
  static void Fill() {
    tGamestate& state = tGamestate::Get();
    state.Reset();
    state.GetBook(0).AddOrReplaceEntry(Entry("c_boat", "t_boat", {"p_pic", "p_first", "p_second"}));
    state.GetBook(0).AddOrReplaceEntry(Entry("c_eel", "t_eel", {"p_first"}));
    state.GetBook(1).AddOrReplaceEntry(Entry("s_map", "t_map", {"p_first", "p_second"}));
    for (int i = 0; i < kDiaryBooks; ++i) state.GetBook(i).ClearNewEntry();
    Strings({{"t_boat", "The Boat"},
             {"t_eel", "The Eel"},
             {"t_map", "The Map"},
             {"p_pic", "*boat"},
             {"p_first", "It leaks."},
             {"p_second", "Someone cut it."},
             {"diary_hint_click_for_more", "More..."},
             {"diary_hint_no_more_hints", "That is all."},
             {"cover_item_notes_clues", "Clues"},
             {"cover_item_notes_sketches", "Sketches"}});
  }
  // Lays out the titles in listtext inside a scroll window, plus a header and one tab window per
  // book name; book sets the starting book.
  static std::string ListLayout(int book) {
    return "tWindowItemList{ name = 'list', x = 0, y = 0, w = 300, h = 400, book = " + std::to_string(book) +
           ", outline_color = { 1, 0.5, 0, 1 }, pointat_color = { 0, 0, 1, 1 },"
           " Window{ name = 'listscrollwindow', x = 0, y = 40, w = 300, h = 300,"
           "   Text{ name = 'listtext', x = 0, y = 0, w = 300, h = 300, label = '#' } },"
           " Text{ name = 'notes_list_header', x = 0, y = 0, w = 300, h = 30, label = '#' },"
           " Window{ name = 'C_CLUES', x = 0, y = 350, w = 20, h = 20 },"
           " Window{ name = 'C_SKETCHES', x = 30, y = 350, w = 20, h = 20 },"
           " Window{ name = 'C_PILLS', x = 60, y = 350, w = 20, h = 20 } }";
  }
  static void BuildList(int book) {
    // The entry window and hint button are built in the same Build call as the list, ahead of it.
    Build(
        "tWindowItemEntry{ name = 'entry_window', x = 320, y = 0, w = 400, h = 400,"
        " Text{ name = 'item_title', x = 0, y = 0, w = 400, h = 30, label = '#' },"
        " Text{ name = 'item_body', x = 0, y = 200, w = 400, h = 200, label = '#' } },"
        "Window{ name = 'hintbutton', x = 320, y = 420, w = 40, h = 20 }," +
        ListLayout(book));
  }
  static std::string Label(const char* name) {
    TText* text = Named<TText>(name);
    return text ? text->GetLabel().c_str() : "<none>";
  }
  static bool Shown(const char* name) { return Named<TWindow>(name)->IsVisible(); }
};

TEST_F(ScreensDiaryTest, TheListShowsTheNewestFirstAndPagesToBothEnds) {
  PublishImage("diary/boat.png", 40, 30, 0xFF806040);
  Run([&] {
    RegisterGameTypes();
    Fill();
    PushPage(new TModalWindow);
    BuildList(0);
    TNotesView& view = GetNotesView();
    ASSERT_NE(view.book, nullptr);
    EXPECT_EQ(view.bookNumber, 0);
    // Entries are listed newest first, and the newest, the eel at index 1, starts selected. Only
    // its row gets the outline in outline_color, and both links take pointat_color.
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(Label("notes_list_header"), "Clues");
    EXPECT_EQ(Label("listtext"),
              "<outline color='ff7f00' size=2><a id='c_eel' color='0000ff'>The Eel</a></outline>\n\n"
              "<a id='c_boat' color='0000ff'>The Boat</a>");
    EXPECT_TRUE(Logged("SET STRING TO [["));
    EXPECT_TRUE(Logged("TEXT HEIGHT WAS "));
    EXPECT_FALSE(Shown("C_CLUES"));
    EXPECT_TRUE(Shown("C_SKETCHES"));
    EXPECT_FALSE(Shown("C_PILLS"));
    struct Step {
      const char* word;
      int selected;
      const char* title;
      const char* body;
      bool hintButton;
    } steps[] = {
        {"go_right", 1, "The Eel", "It leaks.\n\nThat is all.", false},
        {"go_left", 0, "The Boat", "It leaks.\n\n<a id='click_for_more' color = 'ffffffff'>More...</a>\n", true},
        {"go_left", 0, "The Boat", "It leaks.\n\n<a id='click_for_more' color = 'ffffffff'>More...</a>\n", true},
        {"hint", 0, "The Boat", "It leaks.\n\nSomeone cut it.\n\nThat is all.", false},
        {"hint", 0, "The Boat", "It leaks.\n\nSomeone cut it.\n\nThat is all.", false},
        {"sketches", 0, "The Map", "It leaks.", false},
        {"hint", 0, "The Map", "It leaks.\n\nSomeone cut it.", false},
        {"clues", 1, "The Eel", "It leaks.\n\nThat is all.", false},
    };
    // Index 1 is already the right end, so go_right keeps the eel, whose single piece is shown
    // with the no-more-hints line. go_left moves to the boat, where the picture piece stays out of
    // the text and one more piece waits behind the click-for-more link. go_left at 0 stays put,
    // hint unfolds the last piece, and a further hint changes nothing. "sketches" opens book 1 at
    // its only entry, and "clues" returns to book 0 at its newest entry.
    for (const Step& step : steps) {
      Do(std::string("SendDiaryMessage('") + step.word + "')");
      EXPECT_EQ(view.selected, step.selected) << step.word;
      EXPECT_EQ(Label("item_title"), step.title) << step.word;
      EXPECT_EQ(Label("item_body"), step.body) << step.word;
      // Book 1 keeps the button hidden even with pieces left.
      EXPECT_EQ(Shown("hintbutton"), step.hintButton) << step.word;
    }
    EXPECT_TRUE(Logged("UNFOLDING BODY"));
    EXPECT_TRUE(Logged("No more bodies to unfold"));
    Do("SendDiaryMessage('go_left')");
    auto* entryWindow = Named<tWindowItemEntry>("entry_window");
    // After going back to the boat, the entry window holds its picture.
    EXPECT_NE(entryWindow->GetPicture(), nullptr);
    Do("SendDiaryMessage('flip')");
    EXPECT_TRUE(Logged("Unknown message flip"));
    std::vector<uint32_t> frame = Frame();
    SaveFrame("diary_list.png", frame);
    // The frame is compared pixel by pixel with a stored golden image, and no differences are
    // expected.
    EXPECT_EQ(testsupport::CountGoldenDifferences(std::string(MG_TEST_DATA_DIR) + "/screens_diary_list.golden", frame),
              0);
  });
}

// A non-zero style book in range wins (2 here), while book 0 gives way to a book holding a new
// entry. Out-of-range books 3 and -1 log "Bad BOOKNUMBER" and read as book 0. Whichever book opens
// has its new-entry flag cleared.
TEST_F(ScreensDiaryTest, BookChoiceFollowsNewEntryFlagsAndBadNumbersReadZero) {
  Run([&] {
    RegisterGameTypes();
    struct Case {
      int styleBook;
      int newIn;  // -1: none
      int expected;
      bool badLine;
    } cases[] = {
        {2, 0, 2, false}, {0, 1, 1, false},  {0, 2, 2, false},  {2, -1, 2, false},
        {3, -1, 0, true}, {-1, -1, 0, true}, {0, -1, 0, false},
    };
    for (const Case& c : cases) {
      Fill();
      if (c.newIn >= 0) tGamestate::Get().GetBook(c.newIn).AddOrReplaceEntry(Entry("fresh", "t_eel", {"p_first"}));
      PushPage(new TModalWindow);
      // Only log text written after this point is searched, so a line from an earlier case cannot
      // match.
      const size_t before = Log().size();
      BuildList(c.styleBook);
      EXPECT_EQ(GetNotesView().bookNumber, c.expected) << c.styleBook << "/" << c.newIn;
      EXPECT_EQ(Log().find("Bad BOOKNUMBER", before) != std::string::npos, c.badLine) << c.styleBook;
      EXPECT_FALSE(tGamestate::Get().GetBook(c.expected).HasNewEntry());
      // The page is popped and a tick is run, so the next case starts from a fresh page.
      Manager()->PopModal();
      Tick();
    }
  });
}

TEST_F(ScreensDiaryTest, MessagesBeforeABookIsChosenDoNothing) {
  Run([&] {
    RegisterGameTypes();
    Fill();
    PushPage(new TModalWindow);
    // The list is added without Build, so no book style is read and no book is chosen.
    auto* list = new tWindowItemList;
    Manager()->GetTopModal()->AddChild(list, false);
    EXPECT_EQ(GetNotesView().book, nullptr);
    // With no argument on the Lua stack, the call returns 0 results.
    EXPECT_EQ(list->LuaSendDiaryMessage(L()), 0);
    for (const char* word : {"go_left", "go_right", "hint", "clues"}) {
      // Each word is pushed as the argument and popped afterwards, leaving the stack as it was.
      lua_pushstring(L(), word);
      list->LuaSendDiaryMessage(L());
      lua_pop(L(), 1);
      EXPECT_EQ(GetNotesView().book, nullptr) << word;
    }
  });
}

// A quest under the pointer shows in the layout's "pointat_color"; without one it stays white.
// The quest links are white: the page's art is made for them, and no style key of the layout
// changes them.
TEST_F(ScreensDiaryTest, TheQuestListsLinksAreWhiteWhateverTheLayoutSays) {
  const struct {
    const char* style;
    const char* link;
  } cases[] = {
      {"", "<a id='q1' color = 'ffffffff'>Mend the boat</a>"},
      {" pointat_color = FColor(0.6, 0.2, 0.1),", "<a id='q1' color = 'ffffffff'>Mend the boat</a>"},
      {" pointat_color = FColor(1, 1, 1),", "<a id='q1' color = 'ffffffff'>Mend the boat</a>"},
  };
  Run([&] {
    RegisterGameTypes();
    Fill();
    tQuestEntry quest;
    quest.key = "q1";
    quest.title = "Mend the boat";
    tGamestate::Get().GetQuests().GetEntries()["q1"] = quest;
    // Each case builds the window on a fresh page and pops it again, so Named finds only this
    // case's quest_list.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.style);
      PushPage(new TModalWindow);
      Build(std::string("tDiaryWindow{ name = 'diary', x = 0, y = 0, w = 600, h = 400,") + c.style +
            " Text{ name = 'quest_list', x = 0, y = 0, w = 300, h = 100, label = '#' } }");
      // The open quest is numbered by its position, "1. " for the first.
      EXPECT_EQ(Label("quest_list"), std::string("1. ") + c.link + "\n");
      Manager()->PopModal();
      Tick();
    }
  });
}

TEST_F(ScreensDiaryTest, TheDiaryWindowListsQuestsAndPagesItsBook) {
  Run([&] {
    RegisterGameTypes();
    Fill();
    tQuestset& quests = tGamestate::Get().GetQuests();
    tQuestEntry first;
    first.key = "q1";
    first.title = "Mend the boat";
    first.body = "Find tar.";
    first.complete = 1;
    tQuestEntry second;
    second.key = "q2";
    second.title = "Catch the eel";
    second.body = "Bring a net.";
    quests.GetEntries()["q1"] = first;
    quests.GetEntries()["q2"] = second;
    // A complete quest is marked "[x]" in place of its number, and the next quest keeps its
    // position number, 2.
    EXPECT_STREQ(tDiaryWindow::BuildQuestList().c_str(),
                 "[x] <a id='q1' color = 'ffffffff'>Mend the boat</a>\n"
                 "2. <a id='q2' color = 'ffffffff'>Catch the eel</a>\n");
    PushPage(new TModalWindow);
    Build(
        "tDiaryWindow{ name = 'diary', x = 0, y = 0, w = 600, h = 400,"
        " Text{ name = 'quest_list', x = 0, y = 0, w = 300, h = 100, label = '#' },"
        " Text{ name = 'diary_entry', x = 0, y = 120, w = 300, h = 100, label = '#' },"
        " Text{ name = 'diary_header', x = 0, y = 240, w = 300, h = 30, label = '#' },"
        " Window{ name = 'left_arrow', x = 0, y = 300, w = 20, h = 20 },"
        " Window{ name = 'right_arrow', x = 40, y = 300, w = 20, h = 20 } }");
    auto* diary = Named<tDiaryWindow>("diary");
    ASSERT_TRUE(diary && diary->IsKindOf(tDiaryWindow::ClassToken()));
    // Like the list, the diary window starts on the newest entry of book 0.
    EXPECT_EQ(diary->GetSelected(), 1);
    // The page reads the looked-up title and the entry's text at once, not only after a click.
    EXPECT_EQ(Label("diary_header"), "Diary: The Eel");
    EXPECT_EQ(Label("diary_entry"), "It leaks.");
    struct Step {
      int key;
      bool handled;
      int selected;
      bool left, right;
    } steps[] = {
        {kDiaryKeyNext, true, 1, true, false},
        {kDiaryKeyPrevious, true, 0, false, true},
        {kDiaryKeyPrevious, true, 0, false, true},
        {kDiaryKeyEscape, true, 0, false, true},
        {'x', false, 0, false, true},
    };
    // Next at the last entry is handled but stays put. Previous moves to 0, and a second Previous
    // at 0 stays there. With two entries, each arrow shows only when there is an entry in its
    // direction. Escape is handled without moving, and a plain 'x' is not handled.
    for (const Step& step : steps) {
      EXPECT_EQ(diary->OnKeyDown(uint8_t(step.key), 0), step.handled) << step.key;
      EXPECT_EQ(diary->GetSelected(), step.selected) << step.key;
      EXPECT_EQ(Shown("left_arrow"), step.left) << step.key;
      EXPECT_EQ(Shown("right_arrow"), step.right) << step.key;
    }
    // The boat's picture piece stays off the page.
    EXPECT_EQ(Label("diary_header"), "Diary: The Boat");
    // Unlike the list, the window shows every text piece of the boat at once.
    EXPECT_EQ(Label("diary_entry"), "It leaks.\n\nSomeone cut it.");
    // The window takes go_right but logs hint as unknown.
    Do("SendDiaryMessage('go_right') SendDiaryMessage('hint')");
    EXPECT_EQ(diary->GetSelected(), 1);
    EXPECT_TRUE(Logged("Unknown message hint"));
    delete diary;
    // Sent after the window is deleted; nothing is checked here.
    Do("SendDiaryMessage('go_left')");
  });
}

// A quest clicked on an empty page shows on it at once: the click asks for a frame, though the
// pointer stays on the quest.
TEST_F(ScreensDiaryTest, AQuestClickedOnAnEmptyPageAsksForAFrame) {
  Run([&] {
    RegisterGameTypes();
    tGamestate::Get().Reset();
    tQuestEntry quest;
    quest.key = "q1";
    quest.title = "Mend the boat";
    quest.body = "Find tar.";
    tGamestate::Get().GetQuests().GetEntries()["q1"] = quest;
    PushPage(new TModalWindow);
    Build(
        "tDiaryWindow{ name = 'diary', x = 0, y = 0, w = 600, h = 400,"
        " dfText{ name = 'quest_list', x = 0, y = 0, w = 300, h = 100, label = '#' },"
        " dfText{ name = 'diary_entry', x = 300, y = 120, w = 300, h = 100, label = '#' },"
        " Text{ name = 'diary_header', x = 300, y = 0, w = 300, h = 30, label = '#' } }");
    // The entry text starts empty because no quest has been picked yet.
    ASSERT_EQ(Label("diary_entry"), "");
    // Over the link, and the frame that shows it lit is drawn.
    Send(kEventMouseMove, 60, 10);
    Frame();
    Send(kEventTick, 60, 10);
    Manager()->UpdateAndDraw();
    // The move and the tick are drawn first, so the only redraw request left afterwards must come
    // from the click.
    ASSERT_FALSE(Manager()->NeedsRedraw());
    Send(kEventLeftDown, 60, 10);
    Send(kEventLeftUp, 60, 10);
    // Here the header takes the bare quest title, without the "Diary: " prefix that a diary entry
    // gets.
    EXPECT_EQ(Label("diary_header"), "Mend the boat");
    EXPECT_EQ(Label("diary_entry"), "Find tar.");
    EXPECT_TRUE(Manager()->NeedsRedraw());
  });
}

}  // namespace diarywindowstest
