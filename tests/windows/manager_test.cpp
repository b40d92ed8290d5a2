// The window manager inside a running engine: captures, overlays, the pointer outline, popping
// pages, deferred deletion, message delivery and the frame step's choices of what to draw.
#include "core/host.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "tests/support/corefolders.h"
#include "tests/windows/treeengine.h"
#include "windows/image.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace managertest {

using treetest::Event;
using treetest::Journal;
using treetest::TProbe;
using treetest::TProbePage;

// Counts the journal entries equal to the whole given text, so each duplicate adds one and a
// missing entry gives 0.
int Count(const std::string& entry) { return int(std::count(Journal().begin(), Journal().end(), entry)); }

// Gives the capture up when told the pointer left.
class TCapturer : public TProbe {
 public:
  using TProbe::TProbe;
  // Logs the leave through the probe first, so the journal shows "holder:leave" whether or not the
  // capture is then given up.
  bool OnMouseLeave() override {
    TProbe::OnMouseLeave();
    if (releaseOnLeave) TWindowManager::Get()->ReleaseCapture(this);
    return true;
  }
  // Tests switch this off to see how the manager treats a capture that outlives the leave.
  bool releaseOnLeave = true;
};

// Queues a follow-up message the first time it sees one.
class TEcho : public TProbe {
 public:
  using TProbe::TProbe;
  // Only the message named "first" queues another; the queued one is named "echo", so handling it
  // adds nothing and the flush ends.
  bool OnMessage(TMessage* message) override {
    TProbe::OnMessage(message);
    if (message->GetName() == "first") TWindowManager::Get()->QueueMessage(new TMessage(3, "echo", this));
    return true;
  }
};

class Manager : public treetest::Engine {
 protected:
  // Root, then pages named by the letters, each pushed on the last.
  static std::vector<TProbePage*> PushPages(TWindowManager* manager, const char* names, int32_t w = 800,
                                            int32_t h = 600) {
    // Each letter becomes a one-character page name, pushed in order, so "ABC" leaves C on top
    // with A just above the root.
    std::vector<TProbePage*> pages;
    for (const char* n = names; *n; ++n) {
      // Two bytes hold the letter and its terminator.
      char name[2] = {*n, 0};
      pages.push_back(new TProbePage(name, w, h));
      manager->PushModal(pages.back());
    }
    return pages;
  }
};

TEST_F(Manager, CapturesTakeEveryMouseEventAndLeaveWhenThePointerIsOutside) {
  Run([](TWindowManager* manager) {
    PushPages(manager, "A");
    TWindow* page = manager->GetTopModal();
    auto* holder = new TCapturer("holder", 100, 100, 50, 50);
    auto* other = new TProbe("other", 300, 300, 50, 50);
    page->AddChild(holder, false);
    page->AddChild(other, false);
    manager->SetCapture(holder);
    // Capturing the same window a second time must not list it twice; the next line checks that
    // there is still one capture.
    manager->SetCapture(holder);
    EXPECT_EQ(manager->GetCaptures().size(), 1u);
    holder->releaseOnLeave = false;
    Journal().clear();
    // The holder spans 100..149, so 310,310 lies outside it: it gets a leave, and while still
    // holding the capture it also gets the move in its own coordinates, 310-100 = 210.
    manager->HandleEvent(Event(kEventMouseMove, 310, 310));
    std::vector<std::string> expected = {"holder:leave", "holder:move 210,210"};
    EXPECT_EQ(Journal(), expected);
    holder->releaseOnLeave = true;
    Journal().clear();
    // This time the leave gives the capture up, and the journal shows the move going to no window
    // at all, not even the one under the pointer.
    manager->HandleEvent(Event(kEventMouseMove, 310, 310));
    expected = {"holder:leave"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_TRUE(manager->GetCaptures().empty());
    Journal().clear();
    // With no capture, the move reaches the window under the pointer: other starts at 300, so
    // 310,310 becomes 10,10.
    manager->HandleEvent(Event(kEventMouseMove, 310, 310));
    expected = {"other:move 10,10"};
    EXPECT_EQ(Journal(), expected);
  });
}

TEST_F(Manager, APushTakesTheCaptureAwayBeforeTheNewPageGetsTheFocus) {
  Run([](TWindowManager* manager) {
    PushPages(manager, "A");
    auto* holder = new TCapturer("holder", 0, 0, 50, 50);
    manager->GetTopModal()->AddChild(holder, false);
    manager->SetCapture(holder);
    struct FocusPage : TProbePage {
      using TProbePage::TProbePage;
      void OnFocus(TWindow*) override { Journal().push_back("B:focus"); }
    };
    Journal().clear();
    manager->PushModal(new FocusPage("B", 800, 600));
    // The capture must end, with its leave, before the new page's focus call.
    std::vector<std::string> expected = {"holder:leave", "B:focus"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_TRUE(manager->GetCaptures().empty());
  });
}

TEST_F(Manager, OverlaysAreOfferedTheMouseFirstOnlyWithOverlayMouse) {
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(setting);
    testsupport::ScopedSetting overlayMouse(kOverlayMouseSetting, setting);
    Run([setting](TWindowManager* manager) {
      PushPages(manager, "A");
      auto* under = new TProbe("under", 0, 0, 100, 100);
      manager->GetTopModal()->AddChild(under, false);
      auto* overlay = new TProbe("overlay", 0, 0, 100, 100);
      overlay->handleMouse = true;
      manager->AddOverlay(overlay);
      Journal().clear();
      manager->HandleEvent(Event(kEventLeftDown, 10, 10));
      // Setting "1" lets overlays take the mouse ahead of the page; "0" sends the click to the
      // page beneath.
      bool on = setting[0] == '1';
      EXPECT_EQ(Count("overlay:down 10,10"), on ? 1 : 0);
      EXPECT_EQ(Count("under:down 10,10"), on ? 0 : 1);
      // The pointer window follows whichever window took the click.
      EXPECT_EQ(manager->GetPointerWindow(), on ? static_cast<TWindow*>(overlay) : under);
    });
  }
}

// An overlay hidden, or not under the pointer, takes no click from the page beneath it.
TEST_F(Manager, OnlyAVisibleOverlayUnderThePointerIsOfferedTheMouse) {
  // Each case gives a pointer position and whether the overlay or the page beneath should log the
  // press.
  struct Case {
    const char* what;
    bool visible;
    int32_t x, y;
    bool overlayTakes;
  } const cases[] = {
      {"under the pointer", true, 210, 210, true}, {"its last pixel", true, 299, 299, true},
      {"beside it", true, 300, 210, false},        {"above it", true, 210, 199, false},
      {"hidden", false, 210, 210, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run ends with the settings cleared.
    testsupport::ScopedSetting overlayMouse(kOverlayMouseSetting, "1");
    Run([&c](TWindowManager* manager) {
      PushPages(manager, "A");
      auto* under = new TProbe("under", 0, 0, 800, 600);
      manager->GetTopModal()->AddChild(under, false);
      auto* overlay = new TProbe("overlay", 200, 200, 100, 100);
      overlay->handleMouse = true;
      if (!c.visible) overlay->SetFlags(overlay->GetFlags() & ~kWindowVisible);
      manager->AddOverlay(overlay);
      Journal().clear();
      manager->HandleEvent(Event(kEventLeftDown, c.x, c.y));
      // Coordinates relative to the overlay's 200,200 origin; for example 299,299 gives "99,99".
      // In the cases where the overlay does not take the press, this text must simply be absent.
      const std::string inOverlay = std::to_string(c.x - 200) + "," + std::to_string(c.y - 200);
      EXPECT_EQ(Count("overlay:down " + inOverlay), c.overlayTakes ? 1 : 0);
      EXPECT_EQ(Count("under:down " + std::to_string(c.x) + "," + std::to_string(c.y)), c.overlayTakes ? 0 : 1);
    });
  }
}

TEST_F(Manager, ThePointerWindowIsOutlinedInFourBars) {
  Run([this](TWindowManager* manager) {
    PushPages(manager, "A");
    manager->GetTopModal()->AddChild(new TProbe("target", 100, 100, 40, 30), false);
    manager->SetOutline(true);
    manager->HandleEvent(Event(kEventMouseMove, 110, 110));
    ASSERT_NE(manager->GetPointerWindow(), nullptr);
    EXPECT_STREQ(manager->GetPointerWindow()->GetName().c_str(), "target");
    DrawFrame(manager);
    auto frame = host.LastFrame();
    // Pixels are stored row after row, width apart; the mask drops the top byte so only the colour
    // is compared with yellow.
    auto at = [&](int x, int y) { return frame.pixels[size_t(y) * frame.width + x] & 0xFFFFFFu; };
    const uint32_t yellow = 0xFFFF00;
    struct Case {
      int x, y;
      bool bar;
    } const cases[] = {{100, 100, true},  {139, 100, true}, {120, 101, true},  {120, 102, false}, {138, 115, true},
                       {137, 115, false}, {120, 128, true}, {120, 127, false}, {101, 115, true},  {102, 115, false}};
    for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y) == yellow, c.bar) << c.x << "," << c.y;
  });
}

TEST_F(Manager, DoPopModalPopsDownToTheNamedPage) {
  struct Case {
    const char* name;
    const char* left;
  } const cases[] = {{"C", "AB"}, {"B", "A"}, {"nobody", "ABC"}, {"_screen_", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run([&c](TWindowManager* manager) {
      auto pages = PushPages(manager, "ABC");
      manager->DoPopModal(c.name);
      std::string left;
      // Walking the stack backwards spells the pages from bottom to top, e.g. "AB" after popping
      // C; the root's own name is skipped.
      for (auto page = manager->GetModalStack().rbegin(); page != manager->GetModalStack().rend(); ++page)
        if ((*page)->GetName() != "_screen_") left += (*page)->GetName().c_str();
      EXPECT_EQ(left, c.left);
      auto* top = static_cast<TModalWindow*>(manager->GetTopModal());
      // After popping down to "_screen_" there may be no top page, hence the check.
      if (top) {
        // The uncovered page's clock must be running again.
        EXPECT_FALSE(top->GetClock()->IsPaused());
      }
    });
  }
  // By id text as well.
  Run([](TWindowManager* manager) {
    auto pages = PushPages(manager, "AB");
    // Naming A by its id text pops A and everything above it, so the root ends on top.
    manager->DoPopModal(pages[0]->GetIdString());
    EXPECT_EQ(manager->GetTopModal(), manager->GetRootWindow());
  });
}

TEST_F(Manager, PoppedPagesLiveUntilTheNextEventAndTheirMessagesGoElsewhere) {
  Run([](TWindowManager* manager) {
    auto pages = PushPages(manager, "AB");
    auto* inside = new TProbe("inside");
    pages[1]->AddChild(inside, false);
    // The serial outlives the pointer, so FindBySerial shows when the page is really gone.
    int32_t serial = pages[1]->GetSerial();
    manager->QueueMessage(new TMessage(kMessageButtonPressed, "late", inside));
    manager->PopModal();
    // Popping only detaches the page; it can still be found until the next event.
    EXPECT_EQ(TWindow::FindBySerial(serial), pages[1]);
    // The child receives the popped call, while the page itself does not log one.
    EXPECT_EQ(Count("inside:popped"), 1);
    EXPECT_EQ(Count("B:popped"), 0);
    Journal().clear();
    manager->FlushMessages();
    EXPECT_EQ(Count("inside:message 3 late"), 0);
    // The message aimed at the popped page's child goes to A, now the top page.
    EXPECT_EQ(Count("A:message 3 late"), 1);
    // Handling the next event finishes the deferred deletion.
    manager->HandleEvent(Event(kEventMouseMove, 1, 1));
    EXPECT_EQ(TWindow::FindBySerial(serial), nullptr);
    // Type 6 tells that the page is gone.
    EXPECT_EQ(Count("A:message 6 " + std::string(TWindow::MakeIdString(serial).c_str())), 1);
  });
}

TEST_F(Manager, AMessageWhoseTargetDiedGoesToTheFocusOrTopPage) {
  Run([](TWindowManager* manager) {
    auto pages = PushPages(manager, "A");
    auto* doomed = new TProbe("doomed");
    pages[0]->AddChild(doomed, false);
    auto* kept = new TMessage(kMessageButtonPressed, "kept", doomed);
    pages[0]->RemoveChild(doomed);
    delete doomed;
    // Deleting the window clears the message's target, so the queue holds no dangling pointer.
    EXPECT_EQ(kept->GetTarget(), nullptr);
    Journal().clear();
    manager->QueueMessage(kept);
    manager->FlushMessages();
    EXPECT_EQ(Count("A:message 3 kept"), 1);
  });
}

TEST_F(Manager, FlushDeliversInOrderWithLateMessagesLast) {
  Run([](TWindowManager* manager) {
    PushPages(manager, "A");
    auto* echo = new TEcho("echo");
    manager->GetTopModal()->AddChild(echo, false);
    manager->QueueMessage(new TMessage(3, "first", echo));
    manager->QueueMessage(new TMessage(3, "second", echo));
    Journal().clear();
    manager->FlushMessages();
    // The echo queued during the flush is still delivered in the same flush, after the two
    // messages already waiting, and the queue ends empty.
    std::vector<std::string> expected = {"echo:message 3 first", "echo:message 3 second", "echo:message 3 echo"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u);
  });
}

TEST_F(Manager, QuitAndEmptyCloseMessagesReachNoWindowAndCloseNothing) {
  Run([](TWindowManager* manager) {
    auto pages = PushPages(manager, "AB");
    auto* probe = new TProbe("probe");
    pages[1]->AddChild(probe, false);
    Journal().clear();
    manager->QueueMessage(new TMessage(kMessageQuit, "bye", probe));
    manager->QueueMessage(new TMessage(kMessageClose, "", probe));
    manager->FlushMessages();
    // Exactly these two entries arrive, the probe's first, and the stack keeps root, A and B, so
    // the close popped nothing.
    std::vector<std::string> expected = {"probe:message 1 ", "B:message 1 "};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(manager->GetModalStack().size(), 3u);
  });
}

TEST_F(Manager, FramesKeepTheirPaceWhenTheTimerWraps) {
  Run([this](TWindowManager* manager) {
    // In the foreground the frame pace is kForegroundFrameMs.
    host.foreground = true;
    DrawFrame(manager);
    uint32_t last = manager->GetLastFrameTime();
    // Land the next frame just before the wrap.
    clock.Advance(0xFFFFFFF8u - last);
    manager->Invalidate();
    manager->UpdateAndDraw();
    ASSERT_EQ(manager->GetLastFrameTime(), 0xFFFFFFF8u);
    struct Case {
      uint32_t wait;
      bool drawn;
    } const cases[] = {{kForegroundFrameMs - 1, false}, {1, true}};
    for (const Case& c : cases) {
      clock.Advance(c.wait);
      manager->Invalidate();
      manager->UpdateAndDraw();
      // A skipped frame leaves the redraw request pending.
      EXPECT_EQ(manager->NeedsRedraw(), !c.drawn) << c.wait;
    }
  });
}

TEST_F(Manager, HostedOrPortalRunsKeepTheFastPaceInTheBackground) {
  struct Case {
    bool hosted;
    const char* commandLine;
    uint32_t wait;
    bool drawn;
  } const cases[] = {
      {false, "--multiple", kBackgroundFrameMs - 1, false},       {false, "--multiple", kBackgroundFrameMs, true},
      {true, "--multiple", kForegroundFrameMs - 1, false},        {true, "--multiple", kForegroundFrameMs, true},
      {false, "--multiple -pq=1", kForegroundFrameMs - 1, false}, {false, "--multiple -pq=1", kForegroundFrameMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + (c.hosted ? " hosted " : " ") + std::to_string(c.wait));
    Run(
        [this, &c](TWindowManager* manager) {
          host.foreground = false;
          TPlatform::Get()->GetHost()->SetHosted(c.hosted);
          DrawFrame(manager);
          manager->Invalidate();
          clock.Advance(c.wait);
          manager->UpdateAndDraw();
          EXPECT_EQ(manager->NeedsRedraw(), !c.drawn);
          // Hosting is turned off again so the next case starts unhosted.
          TPlatform::Get()->GetHost()->SetHosted(false);
        },
        c.commandLine);
  }
}

TEST_F(Manager, AnOpaqueFullSizePageHidesThePagesBelow) {
  treetest::WriteSolidPng(Assets() / "cover.png", 800, 600, 0xFF336699, false);
  Run([this](TWindowManager* manager) {
    auto pages = PushPages(manager, "ABC");
    auto* cover = new TImage();
    cover->SetTexture(TTexture::Get("cover.png", 0), 1.0f);
    ASSERT_EQ(cover->GetWidth(), 800);
    pages[1]->AddChild(cover, true);
    // Setting the flags to their own value still goes through SetFlags, and the page is expected
    // to count as opaque right afterwards.
    cover->SetFlags(cover->GetFlags());
    EXPECT_TRUE(pages[1]->HasFlags(kWindowOpaque));
    Journal().clear();
    DrawFrame(manager);
    // B is opaque and full size, so A beneath it is not drawn.
    std::vector<std::string> expected = {"B:draw", "C:draw"};
    EXPECT_EQ(Journal(), expected);

    // Top-only drawing keeps C alone.
    manager->SetTopModalOnly(true);
    Journal().clear();
    DrawFrame(manager);
    expected = {"C:draw"};
    EXPECT_EQ(Journal(), expected);
    manager->SetTopModalOnly(false);

    // The cover leaving uncovers the pages below.
    manager->DeferDelete(cover);
    // Deferring the cover's deletion clears the page's opaque flag at once, before the cover is
    // actually deleted.
    EXPECT_FALSE(pages[1]->HasFlags(kWindowOpaque));
    Journal().clear();
    DrawFrame(manager);
    expected = {"A:draw", "B:draw", "C:draw"};
    EXPECT_EQ(Journal(), expected);
  });
}

TEST_F(Manager, ARenderTargetAddsAPrePassAndTheFrameDrawsOnlyTheTopPageAfterIt) {
  Run([this](TWindowManager* manager) {
    PushPages(manager, "AB");
    manager->SetRenderTarget(TTexture::CreateRenderTarget(800, 600, false));
    ASSERT_NE(manager->GetRenderTarget(), nullptr);
    Journal().clear();
    DrawFrame(manager);
    // With a render target, only the top page B draws in the frame.
    std::vector<std::string> expected = {"B:draw"};
    EXPECT_EQ(Journal(), expected);
    // A display change lets the target go; every page draws again.
    manager->HandleEvent(Event(kEventDisplayChanged));
    EXPECT_EQ(manager->GetRenderTarget(), nullptr);
    Journal().clear();
    DrawFrame(manager);
    expected = {"A:draw", "B:draw"};
    EXPECT_EQ(Journal(), expected);
  });
}

TEST_F(Manager, PagesPushedBeyondTheDepthLimitNeverJoinTheStack) {
  testsupport::LogCapture log{folder};
  Run([&log](TWindowManager* manager) {
    log.Clear();
    // The root is level 1; each page nests in the one below it.
    for (int i = 1; i < kMaxWindowDepth; ++i) manager->PushModal(new TProbePage("p", 800, 600));
    // The count includes the root, so the stack is exactly at the limit with no error logged.
    ASSERT_EQ(manager->GetModalStack().size(), size_t(kMaxWindowDepth));
    EXPECT_EQ(log.Text().find("ERROR: "), std::string::npos);
    TWindow* top = manager->GetTopModal();
    // One more push is refused: the stack size and the top page stay the same, and an error is
    // logged.
    manager->PushModal(new TProbePage("beyond", 800, 600));
    EXPECT_EQ(manager->GetModalStack().size(), size_t(kMaxWindowDepth));
    EXPECT_EQ(manager->GetTopModal(), top);
    EXPECT_NE(log.Text().find("ERROR: "), std::string::npos);
    // The refused page goes with the next event.
    manager->HandleEvent(Event(kEventMouseMove, 1, 1));
    // Popping everything and handling another event lets the run end with an empty stack.
    manager->DoPopModal("_screen_");
    manager->HandleEvent(Event(kEventMouseMove, 1, 1));
  });
}

// Where the pointer stands is known from its first move on the screen until it leaves the window,
// and again once it comes back; the host's messages go through the event pump as in the game.
TEST_F(Manager, ThePointerIsForgottenWhenItLeavesTheWindow) {
  using platform::MessageType;
  using platform::ScriptedHost;
  const struct {
    const char* what;
    platform::Message input;
    bool known;
    int32_t x, y;
  } steps[] = {
      {"a move", ScriptedHost::MouseAt(MessageType::MouseMove, 310, 320), true, 310, 320},
      {"the pointer left", ScriptedHost::Make(MessageType::MouseLeave), false, 0, 0},
      {"a key while it is away", ScriptedHost::Make(MessageType::KeyDown), false, 0, 0},
      {"back by a move", ScriptedHost::MouseAt(MessageType::MouseMove, 20, 30), true, 20, 30},
  };
  Run([&](TWindowManager* manager) {
    PushPages(manager, "A");
    // Before any move the position is unknown.
    int32_t x = -1, y = -1;
    EXPECT_FALSE(manager->GetMousePosition(x, y));
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      host.Push(step.input);
      // Events are pumped until a tick, so the host message and whatever follows it are handled;
      // the guard stops the loop at 100 if no tick comes.
      for (int guard = 0; guard < 100; ++guard) {
        TInputEvent event;
        TPlatform::Get()->GetEvent(event);
        manager->HandleEvent(event);
        if (event.type == kEventTick) break;
      }
      // Resetting to -1 keeps a value from an earlier step from passing the check.
      x = y = -1;
      EXPECT_EQ(manager->GetMousePosition(x, y), step.known);
      if (step.known) {
        EXPECT_EQ(x, step.x);
        EXPECT_EQ(y, step.y);
      }
    }
  });
}

TEST_F(Manager, AHiddenWindowDrawsNoPages) {
  Run([this](TWindowManager* manager) {
    PushPages(manager, "A");
    struct Case {
      bool shown;
      size_t draws;
    } const cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
      platform::Message show = platform::ScriptedHost::Make(platform::MessageType::Show);
      show.shown = c.shown;
      host.Push(show);
      // Three GetEvent calls let the platform take in the show message; these events are not
      // passed to the manager.
      for (int i = 0; i < 3; ++i) {
        TInputEvent event;
        TPlatform::Get()->GetEvent(event);
      }
      ASSERT_EQ(TPlatform::Get()->GetHost()->IsWindowShown(), c.shown);
      Journal().clear();
      DrawFrame(manager);
      // Page A makes the only journal entry when shown; a hidden window draws nothing.
      EXPECT_EQ(Journal().size(), c.draws) << c.shown;
    }
  });
}

TEST_F(Manager, APopWhileDrawingAbortsTheRestOfThePass) {
  Run([this](TWindowManager* manager) {
    struct Popper : TProbePage {
      using TProbePage::TProbePage;
      void Draw() override {
        TProbePage::Draw();
        // A is at the bottom and draws first, then pops B off the top.
        TWindowManager::Get()->PopModal();
      }
    };
    auto* a = new Popper("A", 800, 600);
    manager->PushModal(a);
    PushPages(manager, "B");
    Journal().clear();
    DrawFrame(manager);
    std::vector<std::string> expected = {"A:draw"};
    EXPECT_EQ(Journal(), expected);
    // B was never drawn, and the aborted pass leaves the redraw request standing.
    EXPECT_TRUE(manager->NeedsRedraw());
  });
}

TEST_F(Manager, AFailedBeginDrawKeepsTheRedrawRequest) {
  Run([this](TWindowManager* manager) {
    TRenderer* renderer = TRenderer::Get();
    // Holding a draw open makes the frame's own BeginDraw fail.
    ASSERT_TRUE(renderer->BeginDraw(false));
    DrawFrame(manager);
    // The failed frame keeps its redraw request; once EndDraw has run, the next frame draws and
    // clears it.
    EXPECT_TRUE(manager->NeedsRedraw());
    renderer->EndDraw(false);
    DrawFrame(manager);
    EXPECT_FALSE(manager->NeedsRedraw());
  });
}

TEST_F(Manager, WindowsLeaveThroughOnePathAndAnEmptyStackIgnoresEvents) {
  Run([](TWindowManager* manager) {
    auto pages = PushPages(manager, "AB");
    TWindow* root = manager->GetRootWindow();
    auto* loose = new TProbe("loose");
    root->AddChild(loose, false);
    manager->DeferDelete(loose);
    // The second deferral of the same window is part of the case; the event below then runs the
    // deferred deletions.
    manager->DeferDelete(loose);
    // A holds B; deleting the root's children pops both instead of unlinking them.
    root->DeleteChildren();
    // A holds B, so both are popped and only the root is left.
    EXPECT_EQ(manager->GetModalStack().size(), 1u);
    EXPECT_EQ(manager->GetTopModal(), root);
    TWindowScript* script = manager->GetWindowScript();
    ASSERT_NE(script, nullptr);
    manager->HandleEvent(Event(kEventMouseMove, 1, 1));
    // After the event, any window the script still lists is the root.
    for (TWindow* listed : script->GetWindowStack()) EXPECT_EQ(listed, root);

    // Popping the root empties the stack; the next two pops act on an empty stack.
    manager->PopModal();
    EXPECT_TRUE(manager->GetModalStack().empty());
    manager->PopModal();
    manager->DoPopModal("_screen_");
    // With no pages, every event is reported as not handled.
    EXPECT_FALSE(manager->HandleEvent(Event(kEventLeftDown, 5, 5)));
    EXPECT_FALSE(manager->HandleEvent(Event(kEventTick)));
  });
}

}  // namespace managertest
