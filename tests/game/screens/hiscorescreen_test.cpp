// The high-score screen and the score submission dialog against the recording HTTP backend: the
// screen's states and panels, paging, name fitting and eligibility; the dialog's pre-filled
// values, the Return rule, anonymous names, and the answers of the service.
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "game/screens/hiscorescreen.h"
#include "game/screens/serversubmit.h"
#include "game/app/profiles.h"
#include "online/hiscores.h"
#include "platform/http.h"
#include "render/textlayout.h"
#include "tests/game/support/entryscores.h"
#include "tests/game/support/windowfixture.h"
#include "tests/support/hiscorelayout.h"
#include "tests/support/corefolders.h"
#include "windows/message.h"
#include "windows/text.h"
#include "windows/textedit.h"

#include <algorithm>
#include <memory>
#include <string>

namespace hiscorescreentest {

using gamewintest::GameWindowTest;
using testsupport::ScopedSetting;

// Serves both as the encryption key setting and as the key the local score table is seeded with,
// so the two agree.
constexpr const char* kKey = "Qm7tZx2LpW9d";
// A categories answer naming two tables, t1 "Weekly" and t2 "All time"; the screen shows the first
// name, and the category buttons step between the two.
constexpr const char* kTwoCategories =
    "<hiscore><tables><table table=\"t1\" name=\"Weekly\"/><table table=\"t2\" name=\"All time\"/></tables></hiscore>";

// Builds a scores answer with count rows named p1, p2, and so on, scoring 1000 down by one and
// ranked from 1, then appends extra after the list; ScoresReply(2) gives p1 1000 rank 1 and p2 999
// rank 2.
std::string ScoresReply(int count, const std::string& extra = "") {
  std::string reply = "<hiscore><scores>";
  for (int i = 0; i < count; ++i)
    reply += "<score name=\"p" + std::to_string(i + 1) + "\" score=\"" + std::to_string(1000 - i) + "\" rank=\"" +
             std::to_string(i + 1) + "\"/>";
  return reply + "</scores>" + extra + "</hiscore>";
}

// Every test in this fixture talks to the recording HTTP backend: it records requests, queues
// answers given by Reply, and those answers are read when Poll advances time.
class ScreensScoresTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    platform::SetHttpBackend(&m_backend);
  }
  void TearDown() override {
    // The backend is unset before the base teardown, because m_backend is a member and is
    // destroyed with the fixture.
    platform::SetHttpBackend(nullptr);
    GameWindowTest::TearDown();
  }
  // Settings with one profile and an empty local table for the story mode.
  void MakeSettings(const char* player = "Ada O'Brien") {
    m_settings = std::make_unique<TSettings>(L(), "");
    m_settings->CreateNewUser(player);
    m_settings->SetCurrentUser(m_settings->GetNumUsers() - 1);
    entrytest::SeedScoreTable(m_settings->GetHiscores(), kKey, "story_mode");
    // Defines the two script callbacks the screens call: UpdateButtons counts its calls in
    // gButtons and SwitchModes stores its argument in gSwitched, so tests can read both back with
    // Global.
    Do("function UpdateButtons() gButtons = (gButtons or 0) + 1 end function SwitchModes(on) gSwitched = on end");
  }
  TZqHiscores& Client() { return m_settings->GetHiscores(); }
  // Returns false both for a name that is absent and for a hidden window.
  static bool Shown(const char* name) {
    TWindow* window = Manager()->GetTopModal()->FindChildWindow(name, -1);
    return window && window->IsVisible();
  }
  static std::string Label(const char* name) {
    TText* text = TText::Cast(Manager()->GetTopModal()->FindChildWindow(name, -1));
    return text ? std::string(text->GetLabel().c_str()) : "<none>";
  }
  // Sends the window a button-pressed message naming the button, as if that child had been
  // clicked.
  static void Press(TWindow* window, const char* button) {
    TMessage message(kMessageButtonPressed, button, window);
    window->OnMessage(&message);
  }
  // Each of the given number of steps advances time by kHiscorePollMs.
  void Poll(int times = 1) { Ticks(times, kHiscorePollMs); }

  // Both settings hold for the whole test: the encryption key, and the first game mode named
  // story_mode, the mode the local table is seeded for.
  ScopedSetting m_key{kEncryptionKeySetting, kKey};
  ScopedSetting m_mode{"zqgamemodename1", "story_mode"};
  platform::RecordingHttpBackend m_backend;
  std::unique_ptr<TSettings> m_settings;
};

// ---- the high-score screen

TEST_F(ScreensScoresTest, HiscoreStatesFromLocalThroughTheServiceToGlobalAndBack) {
  // Walks the screen through its states. State 0 shows the local table; "view" moves to 1 while
  // categories are awaited, and a tick with no answer stays at 1. The categories answer moves to
  // 2, the scores answer to 4 with the global table, and a message answer to 5 with its error
  // text. "viewlocal" returns to 0 from either 4 or 5.
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    Strings({{"gamemode1", "Story"}, {"yourrank", "You are number %d"}});
    Client().AddScore(420, true, "");
    PushPage(new TModalWindow);
    Build(HiscoreLayout());
    auto* screen = Named<THiscore>("scores");
    ASSERT_TRUE(screen && screen->IsKindOf(THiscore::ClassToken()));
    // GetState and ScoreAvailable are script functions the screen provides while it exists.
    EXPECT_EQ(Eval("GetState()"), "0");
    EXPECT_EQ(Eval("ScoreAvailable()"), "true");
    EXPECT_TRUE(Shown("eligible") && Shown("info") && Shown("local") && Shown("rightpanel"));
    EXPECT_FALSE(Shown("rightpanelsmall") || Shown("scrollup") || Shown("scrolldown"));
    EXPECT_EQ(Label("gamemode"), "Story");
    EXPECT_EQ(Label("name1"), "Ada O'Brien");
    EXPECT_EQ(Label("score1"), "420");
    // Label "1" is the rank column of the first row, written with a trailing dot.
    EXPECT_EQ(Label("1"), "1.");
    EXPECT_TRUE(Shown("name1"));
    EXPECT_FALSE(Shown("name2"));
    // UpdateButtons has been called once by the time the screen is built.
    EXPECT_EQ(Global("gButtons"), "1");

    struct Step {
      const char* action;  // a button, or "reply:", "fail" for the backend
      int state;
      const char* shown;
    } steps[] = {
        {"view", 1, "server"},         {"tick", 1, "server"},         {"reply:categories", 2, "server"},
        {"reply:scores", 4, "global"}, {"scrolldown", 4, "scrollup"}, {"viewlocal", 0, "local"},
        {"view", 1, "server"},         {"fail", 5, "error"},          {"viewlocal", 0, "info"},
    };
    for (const Step& step : steps) {
      std::string action = step.action;
      if (action == "reply:categories") {
        m_backend.Reply(kTwoCategories);
        Poll();
      } else if (action == "reply:scores") {
        m_backend.Reply(ScoresReply(12));
        Poll();
      } else if (action == "fail") {
        m_backend.Reply("<hiscore><message>The marsh is flooded</message></hiscore>");
        Poll();
      } else if (action == "tick") {
        Poll();
      } else {
        Press(screen, step.action);
      }
      EXPECT_EQ(screen->GetState(), step.state) << action;
      EXPECT_TRUE(Shown(step.shown)) << action << " " << step.shown;
    }
    EXPECT_EQ(Label("error"), "The marsh is flooded");
    struct Outcome {
      bool qualified;
      int result;
      const char* shown;
      const char* hidden;
    } outcomes[] = {{true, 1, "congratulations", "dnq"}, {false, 2, "dnq", "congratulations"}};
    // SubmissionDone sends the screen back to waiting for categories and records 1 for a qualified
    // score, 2 otherwise; the matching banner stays hidden until both answers arrive and the
    // global table is up.
    for (const Outcome& o : outcomes) {
      screen->SubmissionDone(o.qualified);
      EXPECT_EQ(screen->GetState(), kHiscoreWaitCategories);
      EXPECT_EQ(screen->GetSubmissionResult(), o.result);
      EXPECT_FALSE(Shown(o.shown));
      m_backend.Reply(kTwoCategories);
      Poll();
      m_backend.Reply(ScoresReply(3));
      Poll();
      EXPECT_EQ(screen->GetState(), kHiscoreGlobal);
      EXPECT_TRUE(Shown(o.shown)) << o.shown;
      EXPECT_FALSE(Shown(o.hidden)) << o.hidden;
    }
    // Gone, the screen gives "GetState" back to the game-state channel.
    Do("_SetState('hiscoretest', 'kept')");
    delete screen;
    EXPECT_EQ(Eval("GetState('hiscoretest')"), "kept");
    m_settings.reset();
  });
}

// Twelve global rows: one scrolldown press moves the offset straight to 7, so the rows show p8 to
// p12 with ranks 8 to 12, the third being "10.", and name6 has no row left to show.
TEST_F(ScreensScoresTest, ScrollingTwelveGlobalRowsAndTheGameModeButtons) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    PushPage(new TModalWindow);
    Build(HiscoreLayout());
    auto* screen = Named<THiscore>("scores");
    ASSERT_NE(screen, nullptr);
    Press(screen, "view");
    m_backend.Reply(kTwoCategories);
    Poll();
    m_backend.Reply(ScoresReply(12));
    Poll();
    ASSERT_EQ(screen->GetState(), kHiscoreGlobal);
    EXPECT_EQ(Label("category"), "Weekly");
    EXPECT_TRUE(Shown("scrolldown"));
    EXPECT_FALSE(Shown("scrollup"));
    EXPECT_TRUE(Shown("rightpanelsmall"));
    Press(screen, "scrolldown");
    EXPECT_EQ(screen->GetScrollOffset(), 7);  // at most the count less five
    EXPECT_EQ(Label("name1"), "p8");
    EXPECT_EQ(Label("name5"), "p12");
    EXPECT_EQ(Label("3"), "10.");
    EXPECT_TRUE(Shown("name5"));
    EXPECT_FALSE(Shown("name6"));
    EXPECT_FALSE(Shown("scrolldown"));
    EXPECT_TRUE(Shown("scrollup"));
    Press(screen, "scrollup");
    EXPECT_EQ(screen->GetScrollOffset(), 0);
    // One game mode: both ways stay on it, and the scores are asked for again at offset 0.
    for (const char* button : {"gamemoderight", "gamemodeleft"}) {
      // Each game-mode press issues exactly one new request, even though with a single mode it
      // lands back on mode 0.
      const size_t before = m_backend.Requests().size();
      Press(screen, button);
      EXPECT_EQ(m_settings->GetCurrentGameMode(), 0) << button;
      EXPECT_EQ(m_backend.Requests().size(), before + 1) << button;
      EXPECT_EQ(screen->GetScrollOffset(), 0);
    }
    // With two categories each press wraps: right goes 0 to 1 to 0, and left does the same.
    struct Case {
      const char* button;
      int index;
    } cases[] = {{"categoryright", 1}, {"categoryright", 0}, {"categoryleft", 1}, {"categoryleft", 0}};
    for (const Case& c : cases) {
      Press(screen, c.button);
      EXPECT_EQ(screen->GetCategoryIndex(), c.index) << c.button;
    }
    m_settings.reset();
  });
}

// The world table's arrows at the edge of a page: as many rows as fit need no scrolling, one more
// does.
TEST_F(ScreensScoresTest, TheScrollDownArrowShowsOnlyWithMoreRowsThanFit) {
  // Each case builds the screen on a new page and pops it at the end, with a tick so the popped
  // page is gone before the next case pushes its own.
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    struct Case {
      int rows;
      bool down;
    } const cases[] = {{9, false}, {10, false}, {11, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rows);
      PushPage(new TModalWindow);
      Build(HiscoreLayout());
      auto* screen = Named<THiscore>("scores");
      ASSERT_NE(screen, nullptr);
      Press(screen, "view");
      m_backend.Reply(kTwoCategories);
      Poll();
      m_backend.Reply(ScoresReply(c.rows));
      Poll();
      ASSERT_EQ(screen->GetState(), kHiscoreGlobal);
      EXPECT_EQ(screen->GetScrollOffset(), 0);
      EXPECT_EQ(Shown("scrolldown"), c.down);
      EXPECT_FALSE(Shown("scrollup"));
      // The last row that should show is the smaller of the row count and kHiscoreRows.
      EXPECT_TRUE(Shown(("name" + std::to_string(std::min(c.rows, kHiscoreRows))).c_str()));
      Manager()->PopModal();
      Tick();
    }
    m_settings.reset();
  });
}

// "view" is never pressed, so no categories ever arrive, and both buttons leave the index at 0
// instead of stepping through an empty list.
TEST_F(ScreensScoresTest, CategoryButtonsWithoutCategoriesKeepIndexZero) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    PushPage(new TModalWindow);
    Build(HiscoreLayout());
    auto* screen = Named<THiscore>("scores");
    ASSERT_NE(screen, nullptr);
    for (const char* button : {"categoryright", "categoryleft"}) {
      Press(screen, button);
      EXPECT_EQ(screen->GetCategoryIndex(), 0) << button;
    }
    m_settings.reset();
  });
}

// A name is drawn at the largest size from the top down whose text fits its window's width and
// height, on as many lines as that takes. Two lines at the largest size are exactly 40 high: a
// 40-high window keeps that size, a 39-high one takes the next that fits.
TEST_F(ScreensScoresTest, ANameTakesTheLargestSizeThatFitsItsWindow) {
  Run([&] {
    RegisterGameTypes();
    struct Case {
      const char* name;
      int height;
      bool largest;
    } const cases[] = {
        {"Ada", 28, true},
        {"Wilhelmina Fenwick-Reedl", 40, true},
        {"Wilhelmina Fenwick-Reedl", 39, false},
        {"Bartholomew Fennimore-Quist of the Lower Reedbank", 40, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in a window " + std::to_string(c.height) + " high");
      // Each case makes settings for a player of that name with one local score, so the first row
      // of the local table shows the name.
      MakeSettings(c.name);
      Client().AddScore(7, true, "");
      PushPage(new TModalWindow);
      std::string layout = HiscoreLayout();
      const std::string row = "name = 'name1', x = 100, y = 70, w = 160, h = 28";
      // The layout must contain this exact row text, or find would return npos and replace would
      // not touch the name row.
      ASSERT_NE(layout.find(row), std::string::npos);
      layout.replace(layout.find(row), row.size(),
                     "name = 'name1', x = 100, y = 70, w = 160, h = " + std::to_string(c.height));
      Build(layout);
      TText* name = Named<TText>("name1");
      ASSERT_NE(name, nullptr);
      TTextLayout* text = name->GetLayout();
      ASSERT_NE(text, nullptr);
      auto fits = [&](const TRect& bounds) {
        return bounds.Width() <= name->GetWidth() && bounds.Height() <= name->GetHeight();
      };
      const TRect drawn = name->GetTextRect();
      EXPECT_TRUE(fits(drawn)) << drawn.Width() << "x" << drawn.Height();
      // The size it was drawn at is the one that lays it out the same; the next larger one does
      // not fit.
      int size = kHiscoreLargestNameSize;
      // Walks down from the largest size to the first one whose layout reproduces the drawn
      // rectangle. If none does, size ends one below the smallest, and the next check then tests
      // the smallest size.
      for (; size >= kHiscoreSmallestNameSize; --size) {
        text->SetSize(size);
        if (name->GetTextRect() == drawn) break;
      }
      EXPECT_EQ(size == kHiscoreLargestNameSize, c.largest) << size;
      if (size < kHiscoreLargestNameSize) {
        // The size just above the one found must overflow the window, so the screen did not settle
        // on a smaller size than it needed.
        text->SetSize(size + 1);
        EXPECT_FALSE(fits(name->GetTextRect())) << size + 1;
      }
      Manager()->PopModal();
      Tick();
      m_settings.reset();
    }
  });
}

TEST_F(ScreensScoresTest, LocalOnlyHidesEligibilityAndMovesTheLeftPanel) {
  // The setting is made before Run, so it is in place when the screen is built.
  ScopedSetting local("hiscorelocal", "1");
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    Client().AddScore(42, true, "");
    PushPage(new TModalWindow);
    Build(HiscoreLayout());
    EXPECT_FALSE(Shown("eligible") || Shown("eligibleasterisk") || Shown("info"));
    EXPECT_FALSE(Shown("rightpanel") || Shown("rightpanelsmall"));
    EXPECT_TRUE(Shown("topplayers"));
    // With local-only on, the left panel is shifted to x kHiscoreLocalPanelShift.
    EXPECT_EQ(Named<TWindow>("leftpanel")->GetRect().left, kHiscoreLocalPanelShift);
    m_settings.reset();
  });
}

// ---- the submission dialog

TEST(ScreensScriptQuote, EveryByteComesBackAsItself) {
  // QuoteScriptString wraps text in single quotes and puts a backslash before each quote and
  // backslash. Newline and carriage return become \n and \r, and other control bytes a three-digit
  // decimal escape, so "\x01" becomes \001. Text that tries to close the literal and run a call
  // stays one literal.
  struct Case {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {"O'Brien", "'O\\'Brien'"},
      {"a\\b", "'a\\\\b'"},
      {"x'); os.exit(1) --", "'x\\'); os.exit(1) --'"},
      {"two\nlines\r", "'two\\nlines\\r'"},
      {"\x01", "'\\001'"},
  };
  for (const Case& c : cases) EXPECT_STREQ(QuoteScriptString(c.text).c_str(), c.quoted) << c.text;
}

// A dialog page with the two edits, the submit button, the error text and its OK button, and the
// connect window that the submission tests look for.
std::string SubmitLayout() {
  return "SubmitWindow{ name = 'submit', x = 100, y = 100, w = 400, h = 300,"
         " TextEdit{ name = 'nameedit', x = 10, y = 10, w = 200, h = 20 },"
         " TextEdit{ name = 'accountedit', x = 10, y = 40, w = 200, h = 20 },"
         " Window{ name = 'submittoserver', x = 10, y = 70, w = 50, h = 20 },"
         " Text{ name = 'submiterror', x = 10, y = 100, w = 300, h = 20, label = '#' },"
         " Window{ name = 'submitconnect', x = 10, y = 130, w = 50, h = 20 },"
         " Window{ name = 'submiterrorok', x = 10, y = 160, w = 50, h = 20 } }";
}

TEST_F(ScreensScoresTest, SetupVarsAreLiteralsTheScriptReadsBack) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    // Registers the dialog's functions, so script text run by Do can call
    // GetLuaServerSubmitSetupVars.
    RegisterServerSubmitFunctions(L());
    struct Case {
      const char* anonName;
      bool medals;
      const char* expected;
    } cases[] = {
        {nullptr, true, "gNameEdit=''; gAccountEdit=''; gPassEdit=''; gRemember=false; gMedalsMode=true;"},
        {nullptr, false,
         "gNameEdit=''; gAccountEdit=''; gPassEdit=''; gRemember=false; gMedalsMode=false;"
         "gEligibleScore=0"},
        {"Ada O'Brien", true,
         "gNameEdit='Ada O\\'Brien'; gAccountEdit=''; gPassEdit=''; gRemember=false; "
         "gMedalsMode=true;"},
    };
    // Without a stored anonymous name every field is an empty literal, and medals mode false adds
    // gEligibleScore, 0 while no score is eligible. The name set by the third case stays in the
    // prefs for the rest of the test.
    for (const Case& c : cases) {
      if (c.anonName) m_settings->GetPrefs().SetString(kAnonUserNameKey, c.anonName, 0, false);
      EXPECT_STREQ(GetLuaServerSubmitSetupVars(c.medals).c_str(), c.expected);
    }
    Client().AddScore(420, true, "");
    // Once a score of 420 is added, the non-medals text carries it as gEligibleScore=420.
    EXPECT_NE(std::string(GetLuaServerSubmitSetupVars(false).c_str()).find("gEligibleScore=420"), std::string::npos);
    // The text runs as the dialog script runs it, and the name arrives whole.
    Do("gNameEdit = nil assert(loadstring(GetLuaServerSubmitSetupVars(false)))()");
    EXPECT_EQ(Global("gNameEdit"), "Ada O'Brien");
    EXPECT_EQ(Global("gEligibleScore"), "420");
    m_settings.reset();
  });
}

// A submission made with remember set stores the account and password; after the service answers,
// the setup text hands both back as single values.
TEST_F(ScreensScoresTest, ARememberedAccountWithAQuoteInThePasswordStaysOneValue) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    RegisterServerSubmitFunctions(L());
    Client().AddScore(77, true, "");
    // The password holds a quote, a double quote and an assignment to x, and all of them must end
    // up inside the string.
    Client().Submit("ada_web", "pa'ss\"; x=1 --", true, kZqSubmitScore);
    m_backend.Reply("<hiscore><score rank=\"3\"/></hiscore>");
    char buffer[64];
    bool gotScore = false;
    // PollStatus reads the queued answer and returns 0 here.
    ASSERT_EQ(Client().PollStatus(buffer, sizeof buffer, &gotScore), 0);
    Do("x = nil assert(loadstring(GetLuaServerSubmitSetupVars(true)))()");
    EXPECT_EQ(Global("gAccountEdit"), "ada_web");
    EXPECT_EQ(Global("gPassEdit"), "pa'ss\"; x=1 --");
    EXPECT_EQ(Global("gRemember"), "true");
    // x stays nil, so the assignment inside the password never ran as script.
    EXPECT_EQ(Global("x"), "nil");
    // The password never appears in the log.
    EXPECT_EQ(Log().find("pa'ss"), std::string::npos);
    m_settings.reset();
  });
}

// On Return the submit button is shown when either edit holds text and hidden when both are empty;
// the last case checks that it hides again.
TEST_F(ScreensScoresTest, ReturnShowsTheSubmitButtonOnlyWithSomethingTyped) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    PushPage(new TModalWindow);
    Build(SubmitLayout());
    auto* dialog = Named<TServerSubmit>("submit");
    ASSERT_TRUE(dialog && dialog->IsKindOf(TServerSubmit::ClassToken()));
    struct Case {
      const char* name;
      const char* account;
      bool shown;
    } cases[] = {{"", "", false}, {"Ada", "", true}, {"", "ada_web", true}, {"Ada", "ada_web", true}, {"", "", false}};
    for (const Case& c : cases) {
      Named<TTextEdit>("nameedit")->SetLabel(c.name);
      Named<TTextEdit>("accountedit")->SetLabel(c.account);
      TMessage entered(kMessageTextEntered, "nameedit", dialog);
      EXPECT_TRUE(dialog->OnMessage(&entered));
      EXPECT_EQ(Shown("submittoserver"), c.shown) << c.name << "/" << c.account;
    }
    TMessage other(kMessageButtonPressed, "x", dialog);
    // A message the dialog does not handle returns false.
    EXPECT_FALSE(dialog->OnMessage(&other));
    m_settings.reset();
  });
}

// Each case submits a new, higher score (600, 700, then 800), so there is always something unsent
// and a request starts.
TEST_F(ScreensScoresTest, SubmissionAnswersCloseTheDialogOrShowTheError) {
  struct Case {
    const char* name;
    const char* reply;  // null: the request fails
    const char* returnValue;
    bool closed;
  } cases[] = {
      {"qualified", "<hiscore><score rank=\"2\"/></hiscore>", "qualified", true},
      {"success", "<hiscore/>", "success", true},
      {"refused", "<hiscore><message>Name taken</message></hiscore>", "nil", false},
  };
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    int score = 500;
    for (const Case& c : cases) {
      Client().AddScore(score += 100, true, "");
      Do("gReturnValue = nil gSwitched = nil");
      PushPage(new TModalWindow);
      TWindow* page = Manager()->GetTopModal();
      Build(SubmitLayout());
      // Starting a submission calls SwitchModes(true) and stores the typed name as the anonymous
      // user name at once.
      Do("SubmitToServer('Ada', '', '', false, false)");
      EXPECT_EQ(Global("gSwitched"), "true") << c.name;
      EXPECT_EQ(m_settings->GetPrefs().GetString(kAnonUserNameKey, "", 0), "Ada") << c.name;
      // A poll with no answer queued leaves the dialog open.
      Poll();
      EXPECT_EQ(Manager()->GetTopModal(), page) << c.name;
      m_backend.Reply(c.reply);
      Poll();
      EXPECT_EQ(Global("gReturnValue"), c.returnValue) << c.name;
      // A qualified or success answer closes the dialog page and sets gReturnValue. A message
      // answer keeps the dialog open with the error and its OK button shown and the connect window
      // hidden, and the test then pops the page itself.
      EXPECT_EQ(Manager()->GetTopModal() != page, c.closed) << c.name;
      if (!c.closed) {
        EXPECT_TRUE(Shown("submiterror") && Shown("submiterrorok")) << c.name;
        EXPECT_FALSE(Shown("submitconnect")) << c.name;
        EXPECT_EQ(Label("submiterror"), "Name taken");
        Manager()->PopModal();
      }
      Tick();
    }
    m_settings.reset();
  });
}

// After an answered submission nothing new is left to send. SubmitToServer then starts no request,
// shows the error and OK button at once and sets no timer, and later polls leave gReturnValue nil.
TEST_F(ScreensScoresTest, ASubmissionThatStartsNoRequestShowsTheErrorAtOnce) {
  Run([&] {
    RegisterGameTypes();
    MakeSettings();
    PushPage(new TModalWindow);
    Build(SubmitLayout());
    // An earlier request succeeded; nothing to submit now must not read as that success.
    Client().AddScore(10, true, "");
    // Submits with no password and remember off, then reads the queued answer with PollStatus.
    Client().Submit("ada_web", nullptr, false, kZqSubmitScore);
    m_backend.Reply("<hiscore><score rank=\"1\"/></hiscore>");
    char buffer[64];
    bool gotScore = false;
    ASSERT_EQ(Client().PollStatus(buffer, sizeof buffer, &gotScore), 0);
    const size_t before = m_backend.Requests().size();
    Do("gReturnValue = nil SubmitToServer('Ada', '', '', false, false)");
    EXPECT_EQ(m_backend.Requests().size(), before);
    EXPECT_TRUE(Shown("submiterror"));
    EXPECT_TRUE(Shown("submiterrorok"));
    EXPECT_EQ(Named<TWindow>("submit")->GetTimerTask(), nullptr);
    Poll(3);
    EXPECT_EQ(Global("gReturnValue"), "nil");
    m_settings.reset();
  });
}

}  // namespace hiscorescreentest
