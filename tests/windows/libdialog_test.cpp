// Script dialogs, splash pictures, pauses and movies, driven through the main coroutine.
#include "tests/windows/libfixture.h"

#include "core/host.h"
#include "platform/movie.h"
#include "platform/testmovie.h"
#include "windows/dialog.h"
#include "windows/flashmovie.h"

namespace libdialogtest {

using libtest::LibraryTest;

// The main loop most tests run: it waits for messages and remembers the last one's type.
constexpr const char* kWaitingLoop =
    "return function() while true do local m = WaitForMessage() if m then lastType = m.type end end end\n";

// Adds two helpers to the library fixture. StartLoop publishes script text as main.lua and runs it
// as the main coroutine, and CursorShown reads the mouse cursor state from the platform's host.
class DialogTest : public LibraryTest {
 protected:
  // Needs a running program, so it is called only inside Run; if the script fails, the debug log
  // is printed with the failure.
  void StartLoop(const char* text) {
    Publish("main.lua", text);
    ASSERT_TRUE(Script()->RunScript("main.lua")) << Log();
  }
  static bool CursorShown() { return TPlatform::Get()->GetHost()->IsMouseCursorShown(); }
};

// Each body and title is read back through gDialogTable. Text with long-bracket closers, quotes,
// newlines or nothing at all must arrive unchanged, and the injected global must stay nil, so none
// of the text ran as script.
TEST_F(DialogTest, BodyAndTitleArriveIntactWhateverTheyHold) {
  Publish("dlg.lua", "seenBody = gDialogTable.body seenTitle = gDialogTable.title\n");
  Run([] {
    struct Case {
      const char* body;
      const char* title;
    } const cases[] = {
        {"plain", "Title"},
        {"ends ]] early", "]]"},
        {"]]; injected = 1; x = [[", "quotes \" and ' and\nbreaks"},
        {"", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body);
      // The dialog script runs during ShowDialog, so its globals can be read at once; DoPopModal
      // closes it before the next case.
      Manager()->ShowDialog("dlg.lua", c.body, c.title, "dialog");
      EXPECT_EQ(Global("seenBody"), c.body);
      EXPECT_EQ(Global("seenTitle"), c.title);
      EXPECT_EQ(Global("injected"), "nil");
      Manager()->DoPopModal("dialog");
    }
  });
}

// Only names starting with "http=" are claimed. Of those, only the https address is opened: an
// empty address and a file address are claimed but open nothing, while "http" without '=' and "ok"
// are left unclaimed.
TEST_F(DialogTest, WebButtonsOpenTheirAddressOnly) {
  Run([this] {
    auto* dialog = static_cast<TDialog*>(Manager()->ShowDialog("none.lua", "", "", "d"));
    struct Case {
      const char* name;
      int32_t type;
      bool claimed;
      const char* opened;
    } const cases[] = {
        {"http=", kMessageButtonPressed, true, nullptr},
        {"http=https://example.com/more", kMessageButtonPressed, true, "https://example.com/more"},
        {"http=file:///etc/passwd", kMessageButtonPressed, true, nullptr},
        {"http", kMessageButtonPressed, false, nullptr},
        {"ok", kMessageButtonPressed, false, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The host's list is cleared first so each case counts only its own opened address.
      host.openedUrls.clear();
      TMessage message(c.type, c.name, nullptr);
      // The value OnMessage returns is what the test takes as the dialog claiming the message.
      EXPECT_EQ(dialog->OnMessage(&message), c.claimed);
      EXPECT_EQ(host.openedUrls.size(), c.opened ? 1u : 0u);
      if (c.opened && !host.openedUrls.empty()) {
        EXPECT_EQ(host.openedUrls[0], c.opened);
      }
    }
    // A close message still closes it.
    TMessage close(kMessageClose, "d", nullptr);
    // A close message named after the dialog is claimed and brings the root back to the top.
    EXPECT_TRUE(dialog->OnMessage(&close));
    EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
  });
}

// The loop is suspended in WaitForMessage when the dialog appears; the dialog script runs once,
// and a message delivered during the dialog's wait never reaches the loop's lastType.
TEST_F(DialogTest, AWaitingMainLoopWaitsForTheDialogUntilItCloses) {
  Publish("dlg.lua", "built = (built or 0) + 1\n");
  Run([this] {
    StartLoop(kWaitingLoop);
    TWindow* dialog = Manager()->ShowDialog("dlg.lua", "b", "t", "dialog");
    EXPECT_EQ(Global("built"), "1");
    EXPECT_TRUE(Script()->IsSuspended());
    // Inside the dialog's wait other messages are taken and passed over.
    Script()->DeliverMessage(new TMessage(kMessageButtonPressed, "elsewhere", nullptr), nullptr);
    EXPECT_EQ(Global("lastType"), "nil");
    const std::string id = dialog->GetIdString().c_str();
    Manager()->DoPopModal("dialog");
    // Each Tick flushes deferred deletions and delivers queued messages; the closing message is
    // read from gLastMessage only after two of them, and it must carry type 6 and the dialog's id
    // string.
    Tick();
    Tick();
    EXPECT_EQ(Eval("gLastMessage.type"), "6");
    EXPECT_EQ(Eval("gLastMessage.name"), id);
    // Back in the main loop: the next message is the loop's.
    Script()->DeliverMessage(new TMessage(kMessageButtonPressed, "after", nullptr), nullptr);
    // Once the dialog is gone, a button message reaches the loop again and is recorded as type 3.
    EXPECT_EQ(Global("lastType"), "3");
  });
}

// Before StartLoop the script is not suspended, so the dialog's command waits in gCommandQueue.
// The first message ends the loop's wait and the queued command runs, and the second message is
// taken by the command's own wait.
TEST_F(DialogTest, ADialogShownWhileTheLoopRunsWaitsAtItsNextWait) {
  Publish("dlg.lua", "");
  Run([this] {
    // Not started yet counts as not suspended: the command is queued.
    TWindow* dialog = Manager()->ShowDialog("dlg.lua", "b", "t", "dialog");
    EXPECT_EQ(Eval("table.getn(gCommandQueue)"), "1");
    StartLoop(kWaitingLoop);
    // The loop's first wait ends with a message; then the queued command runs and waits itself.
    Script()->DeliverMessage(new TMessage(kMessageButtonPressed, "first", nullptr), nullptr);
    EXPECT_EQ(Eval("table.getn(gCommandQueue)"), "0");
    Script()->DeliverMessage(new TMessage(kMessageButtonPressed, "second", nullptr), nullptr);
    EXPECT_EQ(Global("lastType"), "nil");
    const std::string id = dialog->GetIdString().c_str();
    Manager()->DoPopModal("dialog");
    Tick();
    Tick();
    EXPECT_EQ(Eval("gLastMessage.name"), id);
  });
}

// After Yield the wait state is kWaitConstructed, so the command cannot wait. The dialog stays on
// top and is closed with DoPopModal like any page.
TEST_F(DialogTest, ADialogShownWhileTheLoopYieldsOtherwiseRunsItsCommandAtOnce) {
  Publish("dlg.lua", "");
  Run([this] {
    StartLoop("return function() Yield() resumed = 1 end\n");
    ASSERT_TRUE(Script()->IsSuspended());
    ASSERT_EQ(Script()->GetWaitState(), TWindowScript::kWaitConstructed);
    // The command cannot wait outside the coroutine; it fails with a log line and the dialog
    // stays up, closable as any page.
    TWindow* dialog = Manager()->ShowDialog("dlg.lua", "b", "t", "dialog");
    EXPECT_EQ(Manager()->GetTopModal(), dialog);
    Manager()->DoPopModal("dialog");
    Tick();
  });
}

// The button image is 100 x 40 at (100, 100), so a click at (150, 120) hits its centre. DoModal
// run from engine text leaves inner nil until the click and a Tick, then sets it to "ok" while the
// main loop stays suspended.
TEST_F(DialogTest, EngineTextRunsInsideTheWaitingLoopAndMayWaitForAModal) {
  PublishImage("btn.png", 100, 40, 0xFF4040C0);
  Publish("assets/page.lua",
          "MakeDialog{ Button{ name = 'ok', x = 100, y = 100, close = true,"
          " graphics = { 'btn.png', 'btn.png', 'btn.png' } } }\n");
  Run([this] {
    StartLoop(kWaitingLoop);
    Script()->DoLuaString("inner = DoModal('page.lua')");
    EXPECT_EQ(Global("inner"), "nil");
    EXPECT_NE(Manager()->GetTopModal(), Manager()->GetRootWindow());
    Click(150, 120);
    Tick();
    EXPECT_EQ(Global("inner"), "ok");
    EXPECT_TRUE(Script()->IsSuspended());
  });
}

// Both calls wait for the pressed button and answer its name, leaving gReturnValue nil. Only
// DisplayDialog hands over its table, which is why seen is "hi" for it and nil for DoMainWindow.
TEST_F(DialogTest, DisplayDialogAndDoMainWindowAnswerThePressedButton) {
  PublishImage("btn.png", 100, 40, 0xFF4040C0);
  const char* page =
      "seen = gDialogTable.text\n"
      "MakeDialog{ Button{ name = 'yes', x = 100, y = 100, close = true, graphics = { 'btn.png', 'btn.png', 'btn.png' "
      "} } }\n";
  Publish("assets/dd.lua", page);
  Publish("assets/mw.lua", page);
  Run([this] {
    struct Case {
      const char* call;
      const char* seen;
    } const cases[] = {{"DisplayDialog{ 'dd.lua', text = 'hi' }", "hi"}, {"DoMainWindow('mw.lua')", "nil"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      // The globals are reset so nothing one case set is seen by the next.
      Do("answer = nil seen = nil gDialogTable = {}");
      Publish("main.lua", std::string("return function() answer = ") + c.call + " done = 1 end\n");
      ASSERT_TRUE(Script()->RunScript("main.lua")) << Log();
      EXPECT_EQ(Global("seen"), c.seen);
      // done still nil before the click shows that the call is waiting for the dialog.
      EXPECT_EQ(Global("done"), "nil");
      Click(150, 120);
      Tick();
      EXPECT_EQ(Global("answer"), "yes");
      EXPECT_EQ(Global("gReturnValue"), "nil");
      EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
      Do("done = nil");
    }
  });
}

// 499 one-millisecond idle passes leave the pause running, and the 500th ends it exactly 500 after
// the start. The message delivered meanwhile stays first in gMessageQueue.
TEST_F(DialogTest, PauseWaitsItsTimeAndKeepsTheMessagesItSaw) {
  Run([this] {
    StartLoop("return function() Pause(500) paused = GetTimer() end\n");
    const uint32_t start = TPlatform::GetTimer();
    Script()->DeliverMessage(new TMessage(kMessageButtonPressed, "kept", nullptr), nullptr);
    for (int i = 0; i < 499; ++i) Idle(1);
    EXPECT_EQ(Global("paused"), "nil");
    Idle(1);
    ASSERT_NE(Global("paused"), "nil");
    EXPECT_EQ(std::stoul(Global("paused")) - start, 500u);
    EXPECT_EQ(Eval("gMessageQueue[1].name"), "kept");
  });
}

// With its second argument true, the pause outlasts 100 ms but ends at the first key and the next
// Tick.
TEST_F(DialogTest, APauseForAnyKeyEndsAtTheFirstKey) {
  Run([this] {
    StartLoop("return function() Pause(500, true) paused = 1 end\n");
    Idle(100);
    EXPECT_EQ(Global("paused"), "nil");
    Key('A');
    Tick();
    EXPECT_EQ(Global("paused"), "1");
    // The key that ended it is not kept for later.
    EXPECT_EQ(Eval("table.getn(gMessageQueue)"), "0");
  });
}

// Each case ends the same 1000 ms splash in a different way: time runs out, a key is pressed, or a
// close message arrives. In every case done becomes 1 and, after a Tick, the root is back on top.
TEST_F(DialogTest, ASplashWithoutAMovieShowsItsPictureUntilTimeKeyOrClose) {
  PublishImage("splash.png", 200, 100, 0xFF20A020);
  Run([this] {
    struct Case {
      const char* ending;
      uint32_t ranFor;  // idle milliseconds before the ending
    } const cases[] = {{"time", 799}, {"key", 100}, {"close", 100}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.ending);
      Do("done = nil");
      Publish("main.lua", "return function() DisplaySplash('', 'splash.png', 1000) done = 1 end\n");
      ASSERT_TRUE(Script()->RunScript("main.lua"));
      // Two idle passes let the splash load its picture before the frame is taken.
      Idle(50);
      Idle(50);
      EXPECT_EQ(Eval("ImageLoaded('splashimage')"), "true");
      const std::vector<uint32_t> frame = Frame();
      // Row 50, column 100 lies inside the picture's one-pixel frame, so with alpha masked off it
      // must match the fill colour.
      EXPECT_EQ(frame[size_t(50) * 800 + 100] & 0xFFFFFF, 0x20A020u);
      for (uint32_t ms = 0; ms < c.ranFor; ms += 1) Idle(1);
      EXPECT_EQ(Global("done"), "nil");
      // The frame took 200 ms of the 1000: the last millisecond ends it.
      if (std::string(c.ending) == "time") {
        Idle(1);
      } else if (std::string(c.ending) == "key") {
        Key('A');
        Idle(1);
        Idle(1);
      } else {
        Script()->DeliverMessage(new TMessage(kMessageClose, "", nullptr), nullptr);
        Idle(1);
      }
      EXPECT_EQ(Global("done"), "1");
      Tick();
      EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
    }
  });
}

// With neither a movie nor a picture, DisplaySplash returns during StartLoop itself.
TEST_F(DialogTest, ASplashWithNothingToShowLeavesAtOnce) {
  Run([this] {
    StartLoop("return function() DisplaySplash('', '', 1000) done = 1 end\n");
    EXPECT_EQ(Global("done"), "1");
    Tick();
    EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
  });
}

// No movie host is installed here, so StartMovie fails both for a published file and for an empty
// name, and the cursor stays shown.
TEST_F(DialogTest, WithoutAMovieHostNoMovieStarts) {
  Publish("assets/intro.swf", "movie");
  Run([] {
    EXPECT_EQ(Eval("StartMovie('intro.swf', false, false)"), "false");
    EXPECT_EQ(Eval("StartMovie('', false, false)"), "false");
    EXPECT_EQ(Eval("IsMoviePlaying()"), "false");
    EXPECT_FALSE(Manager()->IsMoviePlaying());
    EXPECT_TRUE(CursorShown());
  });
}

// The recording host is installed after the base environment and removed before it, so it records
// every control that a test's program creates.
class MovieTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    platform::SetMovieHost(&movies);
  }
  void TearDown() override {
    platform::SetMovieHost(nullptr);
    DialogTest::TearDown();
  }
  platform::RecordingMovieHost movies;
};

// The second argument picks control version 6 and the variable pass: Stop, read textvarnames, then
// set title from the string table, "#####" for missing, and hello from the FLASH_ row. With a
// false third argument a blocker goes up first and filtering comes on last.
TEST_F(MovieTest, AStartDrivesTheControlInOrder) {
  Publish("assets/intro.swf", "movie");
  Run([this] {
    Strings({{"title", "Quill"}, {"FLASH_hello", "Hello"}, {"other", "x"}});
    movies.variables["textvarnames"] = "title, missing";
    struct Case {
      const char* call;
      const char* setting;
      std::vector<std::string> calls;
    } const cases[] = {
        {"StartMovie('intro.swf', false, false)",
         "",
         {"blocker", "create ShockwaveFlash.ShockwaveFlash.4", "version", "put Movie assets/intro.swf",
          "put Loop false", "call Play", "filter on"}},
        {"StartMovie('intro.swf', false, true)",
         "",
         {"create ShockwaveFlash.ShockwaveFlash.4", "version", "put Movie assets/intro.swf", "put Loop false",
          "call Play"}},
        {"StartMovie('intro.swf', true, true)",
         "",
         {"create ShockwaveFlash.ShockwaveFlash.6", "version", "put Movie assets/intro.swf", "put Loop false",
          "call Stop", "call GetVariable textvarnames", "call SetVariable title Quill",
          "call SetVariable missing #####", "call SetVariable hello Hello", "call Play"}},
        {"StartMovie('intro.swf', false, true)",
         "9",
         {"create ShockwaveFlash.ShockwaveFlash.9", "version", "put Movie assets/intro.swf", "put Loop false",
          "call Play"}},
        {"StartMovie('intro.swf', true, true)",
         "5",
         {"create ShockwaveFlash.ShockwaveFlash.6", "version", "put Movie assets/intro.swf", "put Loop false",
          "call Stop", "call GetVariable textvarnames", "call SetVariable title Quill",
          "call SetVariable missing #####", "call SetVariable hello Hello", "call Play"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.call) + " " + c.setting);
      // The version setting changes the created control only in the plain case, to 9; with "5" the
      // variable case still creates version 6.
      TPlatform::SetConfig(kFlashMajorVersionSetting, c.setting);
      movies.calls.clear();
      EXPECT_EQ(Eval(c.call), "true");
      EXPECT_EQ(movies.calls, c.calls);
      EXPECT_EQ(Eval("IsMoviePlaying()"), "true");
      // After StopMovie no control is left alive and the blocker is down.
      Do("StopMovie()");
      EXPECT_EQ(movies.liveControls, 0);
      EXPECT_FALSE(movies.blockerUp);
    }
  });
}

TEST_F(MovieTest, FailedStartsLeaveNothingBehind) {
  Publish("assets/intro.swf", "movie");
  Run([this] {
    struct Case {
      const char* name;
      int version;
      bool available;
      const char* broken;
    } const cases[] = {
        {"intro.swf", 3, true, ""},    // too old for a plain movie
        {"missing.swf", 8, true, ""},  // no file
        {"intro.swf", 8, false, ""},   // no control host
        {"intro.swf", 8, true, "1"},   // the display is known to be broken
    };
    // Every failed start returns false and leaves no control, blocker, mouse block, hidden cursor
    // or script movie behind.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.version) + " " + c.broken);
      movies.majorVersion = c.version;
      movies.available = c.available;
      TPlatform::SetConfig("dxbroken", c.broken);
      movies.calls.clear();
      EXPECT_EQ(Eval(std::string("StartMovie('") + c.name + "', false, false)"), "false");
      EXPECT_EQ(movies.liveControls, 0);
      EXPECT_FALSE(movies.blockerUp);
      EXPECT_FALSE(Manager()->IsMoviePlaying());
      EXPECT_FALSE(Manager()->IsMouseBlocked());
      EXPECT_TRUE(CursorShown());
      EXPECT_EQ(Script()->GetMovie(), nullptr);
      // When the host is unavailable or the display is marked broken, nothing at all is called on
      // the host.
      if (!c.available || c.broken[0]) {
        EXPECT_TRUE(movies.calls.empty());
      }
    }
  });
}

// While the movie plays, frames present nothing and the cursor is hidden; the mouse is blocked and
// input is filtered only when input is not allowed.
TEST_F(MovieTest, AHeldMovieStopsFramesAndInputUntilItStops) {
  Publish("assets/intro.swf", "movie");
  Run([this] {
    struct Case {
      bool allowInput;
      bool blocked;
    } const cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.allowInput);
      // Drawing first settles any pending frame, so the count taken later reflects only the
      // movie's effect.
      Frame();
      ASSERT_EQ(Eval(std::string("StartMovie('intro.swf', false, ") + (c.allowInput ? "true" : "false") + ")"), "true");
      EXPECT_TRUE(Manager()->IsMoviePlaying());
      EXPECT_EQ(Manager()->IsMouseBlocked(), c.blocked);
      EXPECT_EQ(movies.filtering, c.blocked);
      EXPECT_FALSE(CursorShown());
      const uint32_t presents = host.PresentCount();
      Frame();
      EXPECT_EQ(host.PresentCount(), presents);
      Do("StopMovie()");
      EXPECT_FALSE(Manager()->IsMoviePlaying());
      EXPECT_FALSE(Manager()->IsMouseBlocked());
      EXPECT_TRUE(CursorShown());
      Frame();
      // After StopMovie, the next frame presents exactly one more picture.
      EXPECT_EQ(host.PresentCount(), presents + 1);
    }
  });
}

// The loop starts a movie and yields while it plays. A single EndMovie stops it and resumes the
// loop once, so wakes is 1 and done is 1.
TEST_F(MovieTest, ACloseRequestEndsTheMovieAndResumesTheLoopOnce) {
  Publish("assets/intro.swf", "movie");
  Run([this] {
    StartLoop(
        "return function() StartMovie('intro.swf', false, false) wakes = 0\n"
        "  while IsMoviePlaying() do Yield() wakes = wakes + 1 end done = 1 end\n");
    EXPECT_EQ(Global("wakes"), "0");
    Script()->EndMovie();
    EXPECT_EQ(Global("wakes"), "1");
    EXPECT_EQ(Global("done"), "1");
    EXPECT_EQ(movies.liveControls, 0);
    EXPECT_FALSE(Manager()->IsMoviePlaying());
    // Nothing held: a second request wakes nothing.
    Script()->EndMovie();
    EXPECT_EQ(Global("wakes"), "1");
  });
}

TEST_F(MovieTest, AMovieStillHeldAtShutdownStopsWithoutTheManager) {
  Publish("assets/intro.swf", "movie");
  Run([] { EXPECT_EQ(Eval("StartMovie('intro.swf', false, false)"), "true"); });
  // The program is gone: the manager first, then the window script with its movie.
  EXPECT_EQ(movies.liveControls, 0);
  EXPECT_FALSE(movies.blockerUp);
}

// The timeout is large enough that only the movie can end this splash: it keeps playing until the
// host reports it finished, then two idle passes complete it and free the control.
TEST_F(MovieTest, ASplashPlaysItsMovieUntilItEnds) {
  Publish("assets/intro.swf", "movie");
  Run([this] {
    StartLoop("return function() DisplaySplash('intro.swf', 'none.png', 100000) done = 1 end\n");
    Idle(1);
    EXPECT_EQ(Global("done"), "nil");
    EXPECT_TRUE(Manager()->IsMoviePlaying());
    movies.playing = false;
    Idle(1);
    Idle(1);
    EXPECT_EQ(Global("done"), "1");
    EXPECT_FALSE(Manager()->IsMoviePlaying());
    EXPECT_EQ(movies.liveControls, 0);
  });
}

}  // namespace libdialogtest
