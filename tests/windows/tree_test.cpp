// The window base: placement codes, flags, ids, attaching, hit tests, drawing order and the
// routing of events and messages, on plain windows and inside a running engine.
#include "render/renderer.h"
#include "render/texture.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/windows/treeengine.h"
#include "windows/luamessage.h"
#include "windows/placement.h"
#include "windows/script.h"
#include "windows/style.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace treetest {

using treetest::Event;
using treetest::Journal;
using treetest::TProbe;
using treetest::TProbePage;

// Counts journal entries equal to the whole text, so "c:attach" does not also match longer entries
// that merely start with it.
int Count(const std::string& entry) { return int(std::count(Journal().begin(), Journal().end(), entry)); }

// With a parent 800 wide, 80000 means centred ((800-100)/2 = 350), 160000-n means n in from the
// far edge (159900 gives 700), and a size of 160000 stretches to the far edge (x 10 gives width
// 790). A negative position counts from the far edge only when no align is given. With an align,
// the position is the anchor: centre 400 with width 101 gives 400-50 = 350.
TEST(TreePlacement, CodesResolveAgainstTheParent) {
  // Inputs and expectations for one axis: x and w are the position and size given, parent is the
  // parent's extent on that axis, placed and applied are the expected flags, and left and width
  // are the expected results.
  struct Case {
    const char* what;
    int64_t x, w;
    int32_t align;
    bool hasParent;
    int64_t parent;
    bool placed, applied;
    int32_t left, width;
  } const cases[] = {
      {"centre code", 80000, 100, kAlignAbsent, true, 800, true, true, 350, 100},
      {"far-edge code", 160000 - 100, 100, kAlignAbsent, true, 800, true, true, 700, 100},
      {"far edge itself", 160000, 100, kAlignAbsent, true, 800, true, true, 800, 100},
      {"stretch", 10, 160000, kAlignAbsent, true, 800, true, true, 10, 790},
      {"negative counts from the far edge", -20, 50, kAlignAbsent, true, 800, true, true, 780, 50},
      {"negative stays with any align", -20, 50, 0, true, 800, true, true, -20, 50},
      {"align centre", 400, 100, kAlignCentreX, true, 800, true, true, 350, 100},
      {"align right", 400, 100, kAlignRight, true, 800, true, true, 300, 100},
      {"align centre on the other axis only", 400, 100, kAlignCentreY, true, 800, true, true, 400, 100},
      {"align centre, odd size truncates", 400, 101, kAlignCentreX, true, 800, true, true, 350, 101},
      {"align centre without size stops the axis", 400, 0, kAlignCentreX, true, 800, true, false, 0, 0},
      {"negative size names the far edge", 700, -100, kAlignAbsent, true, 800, true, true, 600, 100},
      {"stretch about the centre, d >= 0", 80010, 160100, kAlignAbsent, true, 800, true, true, 20, 880},
      {"stretch about the centre, d < 0", 79990, 160100, kAlignAbsent, true, 800, true, true, 0, 880},
      {"relative code without size", 80000, 0, kAlignAbsent, true, 800, false, false, 0, 0},
      {"relative code under a zero-wide parent", 80000, 10, kAlignAbsent, true, 0, false, false, 0, 0},
      {"plain numbers under a zero-wide parent", 10, 10, kAlignAbsent, true, 0, true, true, 10, 10},
      {"no parent keeps the code", 80000, 100, kAlignAbsent, false, 0, true, true, 80000, 100},
      {"huge values saturate", INT_MAX, INT_MAX, kAlignAbsent, true, 800, true, true, INT_MAX, -2147324447},
      {"huge negative values saturate", INT_MIN, INT_MIN, kAlignAbsent, true, 800, true, true, INT_MAX, -2147482848},
  };
  // Each case runs twice, and the vertical run must give exactly the horizontal numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same rules on both axes: x with the low align bits, y with the high ones.
    for (bool vertical : {false, true}) {
      // The axis under test gets the case's values. The other axis gets a parent extent of 600 and
      // a size of 10, and its position stays at the input's default.
      TPlacementInput in;
      in.hasParent = c.hasParent;
      in.align = c.align;
      // The y axis reads the x bits' partners, and the x bits then name the other axis.
      if (vertical && c.align != kAlignAbsent) in.align = ((c.align & 3) << 2) | ((c.align >> 2) & 3);
      (vertical ? in.y : in.x) = c.x;
      (vertical ? in.h : in.w) = c.w;
      (vertical ? in.parentHeight : in.parentWidth) = c.parent;
      (vertical ? in.parentWidth : in.parentHeight) = 600;
      (vertical ? in.w : in.h) = 10;
      // "placed" false means nothing is applied at all. "applied" false means only this axis is
      // left as it was, as with a centre align on a window of size 0.
      TPlacementResult out = ComputePlacement(in);
      EXPECT_EQ(out.placed, c.placed);
      // A refused placement leaves xApplied, yApplied and the coordinates unchecked, because the
      // case does not pin them.
      if (!c.placed) continue;
      EXPECT_EQ(vertical ? out.yApplied : out.xApplied, c.applied);
      if (!c.applied) continue;
      EXPECT_EQ(vertical ? out.y : out.x, c.left);
      EXPECT_EQ(vertical ? out.h : out.w, c.width);
    }
  }
}

// Styles from script text, for the placement a window applies to itself.
class TreeStyles : public ::testing::Test {
 protected:
  // Runs "S = <text>" as a chunk, so the text must be a single Lua expression. It then pushes the
  // global S for the TLuaTable to wrap. Both script steps must return 0, or the case fails before
  // any window is touched.
  std::unique_ptr<TLuaTable> Style(const char* text) {
    std::string chunk = std::string("S = ") + text;
    EXPECT_EQ(luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "style"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_pushstring(L, "S");
    lua_gettable(L, LUA_GLOBALSINDEX);
    return std::make_unique<TLuaTable>(L);
  }
  // The script is declared before L so that it is already constructed when L is initialised from
  // its state.
  TScript m_script{nullptr};
  lua_State* L = m_script.GetState();
};

// Each style field fills only a rect value that is still zero. A left of 15 survives x = 30, and a
// size of 50 by 60 survives w and h. The last case is a centre code without a width, which is
// refused, so the rect stays empty.
TEST_F(TreeStyles, PlacementFillsInOnlyWhatIsStillZero) {
  struct Case {
    const char* style;
    TRect before;
    TRect after;
  } const cases[] = {
      {"{ x = 80000, w = 100, y = 10, h = 20 }", TRect(), TRect(350, 10, 450, 30)},
      {"{ x = 30, y = 40, w = 100, h = 20 }", TRect(15, 0, 15, 0), TRect(15, 40, 115, 60)},
      {"{ x = 30, y = 40, w = 100, h = 20 }", TRect(0, 0, 50, 60), TRect(30, 40, 80, 100)},
      {"{ x = 80000, y = 40 }", TRect(), TRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    TWindow parent;
    parent.SetSize(800, 600);
    // Only refused windows are deleted by hand in these tests, so the child is left for the
    // parent.
    auto* child = new TWindow();
    parent.AddChild(child, false);
    // The position is set before the size because the size is read from the width and height of
    // the "before" rect.
    child->SetPosition(c.before.left, c.before.top);
    child->SetSize(c.before.Width(), c.before.Height());
    auto table = Style(c.style);
    TWindowStyle style(table.get());
    child->ApplyPlacement(style);
    EXPECT_EQ(child->GetRect(), c.after);
  }
}

// Only bits 0xFF00 follow the value. A low byte of 0xFF and bit 0x10000 are dropped. Flags added
// earlier outside that byte, such as modal, focusable and group start, survive SetFlags(0) and
// SetFlags(0xFFFFFFFF).
TEST(TreeWindow, SetFlagsChangesOnlyTheMiddleByte) {
  struct Case {
    uint32_t fixed;
    uint32_t value;
    uint32_t expected;
  } const cases[] = {
      {0, 0, 0},
      {0, kWindowVisible | kWindowOpaque, kWindowVisible | kWindowOpaque},
      {kWindowModal | kWindowFocusable, 0, kWindowModal | kWindowFocusable},
      {0, 0xFF, 0},
      {0, 0x10000 | kWindowVisible, kWindowVisible},
      {kWindowGroupStart, 0xFFFFFFFF, kWindowGroupStart | 0xFF00},
  };
  for (const Case& c : cases) {
    TWindow window;
    window.AddFlags(c.fixed);
    window.SetFlags(c.value);
    EXPECT_EQ(window.GetFlags(), c.expected) << std::hex << c.fixed << " " << c.value;
  }
}

// Ids are lowercase hex, right-aligned with spaces to eight columns. Serials rise by one for each
// window made. A window can be found by its serial only while it exists.
TEST(TreeWindow, IdTextIsTheSerialInEightHexColumns) {
  EXPECT_STREQ(TWindow::MakeIdString(0).c_str(), "       0");
  EXPECT_STREQ(TWindow::MakeIdString(0x1a2b).c_str(), "    1a2b");
  EXPECT_STREQ(TWindow::MakeIdString(0x7fffffff).c_str(), "7fffffff");
  TWindow first, second;
  EXPECT_EQ(second.GetSerial(), first.GetSerial() + 1);
  EXPECT_EQ(first.GetIdString(), TWindow::MakeIdString(first.GetSerial()));
  EXPECT_TRUE(first.IsNamed(first.GetIdString()));
  EXPECT_EQ(TWindow::FindBySerial(first.GetSerial()), &first);
  // The serial is kept after its window is gone, to show that the lookup no longer finds it.
  int32_t gone;
  {
    TWindow temporary;
    gone = temporary.GetSerial();
  }
  EXPECT_EQ(TWindow::FindBySerial(gone), nullptr);
}

// Adding a child twice keeps one list entry and calls OnAttach once, whatever the second argument
// is.
TEST(TreeWindow, AddChildListsOnceAndARefusedChildIsLeftAlone) {
  Journal().clear();
  TWindow parent;
  auto* child = new TProbe("c");
  EXPECT_TRUE(parent.AddChild(child, false));
  EXPECT_TRUE(parent.AddChild(child, true));
  EXPECT_EQ(parent.GetChildren().size(), 1u);
  EXPECT_EQ(Count("c:attach"), 1);

  // This window is held by a unique_ptr because a refused child stays with the caller and must be
  // freed here.
  auto refusing = std::make_unique<TProbe>("r", 0, 0, 5, 5);
  refusing->attach = false;
  EXPECT_FALSE(parent.AddChild(refusing.get(), true));
  EXPECT_EQ(refusing->GetParent(), nullptr);
  EXPECT_FALSE(parent.HasChild(refusing.get()));
  EXPECT_EQ(parent.GetChildren().front(), child);
  // A child that moves to another parent leaves the first list.
  TWindow other;
  other.AddChild(child, false);
  EXPECT_FALSE(parent.HasChild(child));
  EXPECT_EQ(child->GetParent(), &other);
  // No cycles.
  EXPECT_FALSE(child->AddChild(&other, false));
}

// The chain has the root plus depth-3 windows, and the pair adds two more levels, so the subtree's
// own depth counts. For depth = kMaxWindowDepth that is kMaxWindowDepth windows, which is
// accepted. One more level is refused and logs "ERROR: ".
TEST(TreeWindow, TreesStopAtTheDepthLimit) {
  testsupport::TempFolder folder{"mg_treedepth_"};
  testsupport::LogCapture log{folder};
  struct Case {
    int depth;
    bool added;
  } const cases[] = {{kMaxWindowDepth - 1, true}, {kMaxWindowDepth, true}, {kMaxWindowDepth + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // The log is cleared for each case, so the check below only sees this case's error.
    log.Clear();
    TWindow root;
    TWindow* deepest = &root;
    for (int level = 1; level < c.depth - 2; ++level) {
      auto* next = new TWindow();
      ASSERT_TRUE(deepest->AddChild(next, false));
      deepest = next;
    }
    // The last level arrives as a subtree of two.
    auto* pair = new TWindow();
    pair->AddChild(new TWindow(), false);
    EXPECT_EQ(deepest->AddChild(pair, false), c.added);
    // The refused pair was never adopted, so it is freed here, along with its child.
    if (!c.added) delete pair;
    // An error is logged exactly when the add is refused.
    EXPECT_EQ(log.Text().find("ERROR: ") != std::string::npos, !c.added);
  }
}

// older and newer cover the same square, so the later-added child wins. The right and bottom edges
// are exclusive: (99,99) hits older, while (100,100) lands on the group's origin and so on inner.
// (160,160) is in the group but outside inner's 50 by 50, and (300,10) misses every child and
// returns the page.
TEST(TreeWindow, HitTestTakesTheNewestShownChild) {
  TWindow page;
  page.AddFlags(kWindowModal);
  page.SetSize(200, 200);
  auto* older = new TWindow();
  older->SetSize(100, 100);
  auto* newer = new TWindow();
  newer->SetSize(100, 100);
  auto* group = new TWindow();
  group->SetPosition(100, 100);
  group->SetSize(100, 100);
  auto* inner = new TWindow();
  inner->SetSize(50, 50);
  page.AddChild(older, false);
  page.AddChild(newer, false);
  page.AddChild(group, false);
  group->AddChild(inner, false);

  EXPECT_EQ(page.FindChildAt(10, 10, -1), newer);
  newer->SetFlags(newer->GetFlags() & ~kWindowVisible);
  EXPECT_EQ(page.FindChildAt(10, 10, -1), older);
  EXPECT_EQ(page.FindChildAt(99, 99, -1), older);
  EXPECT_EQ(page.FindChildAt(100, 100, -1), inner);
  EXPECT_EQ(page.FindChildAt(160, 160, -1), group);
  EXPECT_EQ(page.FindChildAt(300, 10, -1), &page);
  // A hidden ancestor below the page hides its children too; the walk stops at the page.
  group->SetFlags(group->GetFlags() & ~kWindowVisible);
  // Inner covers group-local (10,10), yet the hidden group answers for itself instead of its
  // child.
  EXPECT_EQ(group->HitTestChildren(10, 10, 0), group);
  // The page itself is part of the walk.
  page.SetFlags(page.GetFlags() & ~kWindowVisible);
  // With the page itself hidden, even a point over older returns the page.
  EXPECT_EQ(page.FindChildAt(10, 10, -1), &page);
}

// The engine fixture unchanged, under a shorter name for these tests.
class Tree : public treetest::Engine {};

// The children draw in the order they were added, low before high. "outside" starts at x 500,
// beyond the page's width of 400, and is skipped. The nested page is a page and is not drawn as
// part of this tree.
TEST_F(Tree, DrawTreeGoesBackToFrontAndSkipsPagesAndWhatLiesOutside) {
  Run([this](TWindowManager* manager) {
    auto* page = new TProbePage("page", 400, 300);
    manager->PushModal(page);
    page->AddChild(new TProbe("low", 0, 0, 50, 50), false);
    page->AddChild(new TProbe("high", 10, 10, 50, 50), false);
    page->AddChild(new TProbe("outside", 500, 0, 50, 50), false);
    auto* nested = new TProbePage("nested", 20, 20);
    page->AddChild(nested, false);
    // The journal is cleared after building, so the attach records are dropped and only the
    // frame's draws are compared.
    Journal().clear();
    DrawFrame(manager);
    std::vector<std::string> expected = {"page:draw", "low:draw", "high:draw"};
    EXPECT_EQ(Journal(), expected);
  });
}

// The child's viewport is its whole rect in screen terms: 100+150 = 250 to 350, and 100+20 = 120
// to 170. The clip is cut at the parent's right edge, 100+200 = 300.
TEST_F(Tree, DrawTreePushesViewportAndClipAndKindsFollowTheTargetFlags) {
  Run([](TWindowManager*) {
    TRenderer* renderer = TRenderer::Get();
    struct Seen : TWindow {
      void Draw() override {
        TRenderer::Get()->GetViewport(viewport);
        clip = TRenderer::Get()->GetClipRect();
        ++draws;
      }
      TRect viewport, clip;
      int draws = 0;
    };
    TWindow parent;
    parent.SetPosition(100, 100);
    parent.SetSize(200, 200);
    auto* child = new Seen();
    child->SetPosition(150, 20);
    child->SetSize(100, 50);
    parent.AddChild(child, false);
    // Drawing happens between BeginDraw and the matching EndDraw at the end.
    ASSERT_TRUE(renderer->BeginDraw(false));
    EXPECT_TRUE(parent.DrawTree(kDrawFrame));
    EXPECT_EQ(child->viewport, TRect(250, 120, 350, 170));
    EXPECT_EQ(child->clip, TRect(250, 120, 300, 170));

    // The render-target pass draws only members whose parent is drawn to the target, and it marks
    // the drawn child as drawn to the target. The pass after it skips any window already marked.
    struct Case {
      uint32_t childFlags, parentFlags;
      TDrawKind kind;
      bool drawn;
    } const cases[] = {
        {0, 0, kDrawRenderTarget, false},
        {kWindowRenderTargetMember, 0, kDrawRenderTarget, false},
        {kWindowRenderTargetMember, kWindowDrawnToTarget, kDrawRenderTarget, true},
        {0, 0, kDrawAfterRenderTarget, true},
        {kWindowDrawnToTarget, 0, kDrawAfterRenderTarget, false},
    };
    for (const Case& c : cases) {
      // Both windows' flags are reset for each case, because a drawn render-target case sets
      // kWindowDrawnToTarget on the child and would leak into the next case.
      child->ClearFlags(kWindowRenderTargetMember | kWindowDrawnToTarget);
      parent.ClearFlags(kWindowDrawnToTarget);
      child->AddFlags(c.childFlags);
      parent.AddFlags(c.parentFlags);
      child->draws = 0;
      child->DrawTree(c.kind);
      EXPECT_EQ(child->draws, c.drawn ? 1 : 0) << c.kind << " " << c.childFlags << " " << c.parentFlags;
      if (c.kind == kDrawRenderTarget) {
        EXPECT_EQ(child->HasFlags(kWindowDrawnToTarget), c.drawn);
      }
    }
    renderer->EndDraw(false);
  });
}

// Upper is topmost at (20,20) and gets (30,30). Lower, at (10,10), gets (40,40). Holder, at the
// origin, gets (50,50). Each of them declines, and nothing reaches the page. Focus lands on holder
// before the event moves on to lower.
TEST_F(Tree, UnhandledMouseFallsToLowerSiblingsThenStopsAtThePage) {
  Run([](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    auto* focusable = new TProbe("holder", 0, 0, 300, 300);
    focusable->AddFlags(kWindowFocusable);
    page->AddChild(focusable, false);
    auto* lower = new TProbe("lower", 10, 10, 100, 100);
    auto* upper = new TProbe("upper", 20, 20, 100, 100);
    focusable->AddChild(lower, false);
    focusable->AddChild(upper, false);
    Journal().clear();
    manager->HandleEvent(Event(kEventLeftDown, 50, 50));
    // The focus moves as soon as the event passes through a focusable window's subtree.
    std::vector<std::string> expected = {"upper:down 30,30", "holder:focus", "lower:down 40,40", "holder:down 50,50"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(manager->GetFocus(), focusable);

    // Focus moves even when the click is handled.
    manager->SetFocus(page);
    upper->handleMouse = true;
    Journal().clear();
    manager->HandleEvent(Event(kEventLeftDown, 50, 50));
    expected = {"upper:down 30,30", "holder:focus"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(manager->GetFocus(), focusable);
  });
}

// Both settings of the overlay give the same single message for a mouse-up. The key becomes a raw
// message named after its character.
TEST_F(Tree, UnhandledUpAndKeysBecomeOneRawMessage) {
  struct Case {
    const char* overlay;
    TInputEvent event;
    const char* message;
  } const cases[] = {
      {"0", Event(kEventLeftUp, 5, 5), "page:message 4 mouse:up"},
      {"1", Event(kEventLeftUp, 5, 5), "page:message 4 mouse:up"},
      {"0", Event(kEventKeyDown, 0, 0, 'Q'), "page:message 4 raw:Q"},
  };
  // Each case needs its own engine run, because the setting is scoped to the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.overlay) + " " + c.message);
    testsupport::ScopedSetting overlay(kOverlayMouseSetting, c.overlay);
    Run([&c](TWindowManager* manager) {
      auto* page = new TProbePage("page", 800, 600);
      manager->PushModal(page);
      page->AddChild(new TProbe("w", 0, 0, 50, 50), false);
      Journal().clear();
      manager->HandleEvent(c.event);
      EXPECT_EQ(Count(c.message), 1);
    });
  }
}

// The message goes from the sender up through each ancestor to the page, and then to the page's
// focus window. Type 3 is kMessageButtonPressed.
TEST_F(Tree, SendMessageBubblesToThePageAndItsFocusWindow) {
  Run([](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    auto* outer = new TProbe("outer", 0, 0, 100, 100);
    auto* inner = new TProbe("inner", 0, 0, 10, 10);
    auto* focus = new TProbe("focus", 200, 200, 10, 10);
    page->AddChild(outer, false);
    page->AddChild(focus, false);
    outer->AddChild(inner, false);
    page->SetFocus(focus);
    Journal().clear();
    inner->SendMessage(new TMessage(kMessageButtonPressed, "b", nullptr));
    std::vector<std::string> expected = {"inner:message 3 b", "outer:message 3 b", "page:message 3 b",
                                         "focus:message 3 b"};
    EXPECT_EQ(Journal(), expected);
    // A claim stops it.
    outer->claimMessages = true;
    Journal().clear();
    inner->SendMessage(new TMessage(kMessageButtonPressed, "c", nullptr));
    expected = {"inner:message 3 c", "outer:message 3 c"};
    EXPECT_EQ(Journal(), expected);
  });
}

TEST_F(Tree, APageFocusWindowSeesAScriptMessageAsTheScriptPostedIt) {
  Run([](TWindowManager* manager) {
    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    auto* focus = new TProbe("focus");
    page->AddChild(focus, false);
    page->SetFocus(focus);
    lua_State* L = manager->GetWindowScript()->GetState();
    // The message object is pushed before the wrapper is built from the same state. The focus
    // window then logs the wrapped message's type, 9, and its name, not the wrapper's.
    PushMessageObject(L, new TMessage(kMessageSliderMoved, "posted", nullptr));
    auto* wrapper = new TLuaMessageWrapper(L);
    Journal().clear();
    page->SendMessage(wrapper);
    EXPECT_EQ(Count("focus:message 9 posted"), 1);
  });
}

// A window outside any page gets no timer task. On the page, a 10 ms timer fires at 10 ms, not at
// 9 ms, and its task lives in the page's task list.
TEST_F(Tree, TimersRunOnThePageAndEndWithTheirWindow) {
  Run([this](TWindowManager* manager) {
    TProbe loose("loose");
    loose.StartTimer(10, true, true, false);
    EXPECT_EQ(loose.GetTimerTask(), nullptr);

    auto* page = new TProbePage("page", 800, 600);
    manager->PushModal(page);
    auto* ticking = new TProbe("ticking");
    page->AddChild(ticking, false);
    ticking->StartTimer(10, true, true, false);
    ASSERT_NE(ticking->GetTimerTask(), nullptr);
    Journal().clear();
    clock.Advance(9);
    manager->HandleEvent(Event(kEventTick));
    EXPECT_EQ(Count("ticking:timer"), 0);
    clock.Advance(1);
    manager->HandleEvent(Event(kEventTick));
    EXPECT_EQ(Count("ticking:timer"), 1);
    EXPECT_EQ(page->GetTaskList()->Size(), 1u);
    // After the deferred delete, the next tick removes the window. Once the timer comes due, its
    // task ends without calling it, so the count stays at one.
    manager->DeferDelete(ticking);
    manager->HandleEvent(Event(kEventTick));  // deletes it
    clock.Advance(10);
    manager->HandleEvent(Event(kEventTick));  // the task finds no window and ends
    EXPECT_EQ(page->GetTaskList()->Size(), 0u);
    EXPECT_EQ(Count("ticking:timer"), 1);
  });
}

}  // namespace treetest
