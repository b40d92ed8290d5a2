// The window script's library: native functions and the script-side vocabulary, each against
// the windows and pages they act on.
#include "tests/windows/libfixture.h"

#include "render/renderer.h"
#include "windows/button.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/textedit.h"
#include "windows/windowlibrary.h"

namespace libfunctionstest {

using libtest::LibraryTest;

// A TTextEdit that differs only in the class name it reports, so the test can tell which creator a
// type registration installed.
class TMarkedEdit : public TTextEdit {
 public:
  const char* GetClassName() const override { return "TMarkedEdit"; }
};

// Creator in the shape RegisterWindowType takes: each call returns a new TMarkedEdit.
TWindow* CreateMarkedEdit() { return new TMarkedEdit(); }

// The key's last character is matched against the label without regard to case: "alt-p" tags the
// 'P' of "Play", and "y" tags the lowercase 'y' at index 3 rather than the later 'Y'. A key with
// no match, an empty key or an empty label leaves the label as it was. The third argument is
// passed as 'ignored' and must not change the answer.
TEST_F(LibraryTest, TagHotKeyUnderlinesTheFirstMatchOfTheKeysLastCharacter) {
  Run([] {
    struct Case {
      const char* key;
      const char* label;
      const char* tagged;
    } const cases[] = {
        {"P", "Play", "<u>P</u>lay"},
        {"alt-p", "Play", "<u>P</u>lay"},
        {"y", "Play Yonder", "Pla<u>y</u> Yonder"},
        {"x", "Play", "Play"},
        {"", "Play", "Play"},
        {"A", "", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      // Key and label are spliced into single-quoted script literals, so no case may contain a
      // quote mark.
      EXPECT_EQ(Eval(std::string("TagHotKey('") + c.key + "', '" + c.label + "', 'ignored')"), c.tagged);
    }
  });
}

// The first single ampersand is dropped and the character after it becomes the key, prefixed with
// '@'. A trailing ampersand is dropped but gives no key. In "a&&b" the first ampersand is removed
// and the second one, now literal, is also the key "@&". A label with no ampersand comes back
// unchanged with an empty key.
TEST_F(LibraryTest, StripKeyFromLabelTakesTheFirstAmpersand) {
  Run([] {
    struct Case {
      const char* label;
      const char* stripped;
      const char* key;
    } const cases[] = {
        {"&Play", "Play", "@P"},      {"Pl&ay", "Play", "@a"}, {"Play", "Play", ""},
        {"Play&", "Play", ""},        {"a&&b", "a&b", "@&"},   {"&\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", ""},
        {"&\xA9x", "\xA9x", "@\xA9"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // StripKeyFromLabel returns two values; assigning them to the globals _s and _k lets Global
      // read both back from C++.
      Do(std::string("_s, _k = StripKeyFromLabel('") + c.label + "')");
      EXPECT_EQ(Global("_s"), c.stripped);
      EXPECT_EQ(Global("_k"), c.key);
    }
  });
}

// With label lookup on, a label written as '#Hello' reads back as "Hello". A button answers the
// label of its child Text, and a button with no Text child answers an empty string. A window of
// another kind, or a missing name, answers a string built from its name that says why.
TEST_F(LibraryTest, LabelsOfMissingOrForeignWindowsSayWhy) {
  PublishImage("btn.png", 60, 20, 0xFF808080);
  Run([] {
    Manager()->SetLabelLookup(true);
    Build(
        "Window{ name = 'plain', w = 10, h = 10 },"
        "Text{ name = 'caption', w = 100, h = 20, label = '#Hello' },"
        "Button{ name = 'b', graphics = { 'btn.png', 'btn.png', 'btn.png' },"
        "  Text{ name = 'label', w = 60, h = 20, label = '#Press' } },"
        "Button{ name = 'bare', y = 50, graphics = { 'btn.png', 'btn.png', 'btn.png' } }");
    struct Case {
      const char* name;
      const char* label;
    } const cases[] = {{"caption", "Hello"},
                       {"b", "Press"},
                       {"bare", ""},
                       {"plain", "plain_is_not_a_TText_window_or_TButton"},
                       {"nowhere", "nowhere_is_not_found"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Eval(std::string("GetLabel('") + c.name + "')"), c.label);
    }
    // SetLabel on a missing name is expected to pass quietly; the two reads below show that the
    // other calls took effect.
    Do("SetLabel('caption', 'Bye') SetLabel('b', 'Go') SetLabel('nowhere', 'x')");
    EXPECT_EQ(Eval("GetLabel('caption')"), "Bye");
    EXPECT_EQ(Eval("GetLabel('b')"), "Go");
    // Without any page there is nothing to find in.
    while (Manager()->GetTopModal()) Manager()->PopModal();
    EXPECT_EQ(Eval("GetLabel('caption')"), "");
  });
}

// The depth is 1 at the start and rises by one with each PushModal. The script-side window stack
// holds one entry across the pushes, and two PopWindow calls still leave that one entry.
TEST_F(LibraryTest, DepthCountsThePagesAndPopWindowKeepsOne) {
  Run([] {
    EXPECT_EQ(Eval("GetWindowDepth()"), "1");
    Do("PushModal('a') PushModal('b')");
    EXPECT_EQ(Eval("GetWindowDepth()"), "3");
    EXPECT_EQ(Script()->GetWindowStack().size(), 1u);
    Do("PopWindow() PopWindow()");
    EXPECT_EQ(Script()->GetWindowStack().size(), 1u);
    while (Manager()->GetTopModal()) Manager()->PopModal();
    EXPECT_EQ(Eval("GetWindowDepth()"), "0");
    // With no current window nothing is made (and nothing is left to leak).
    Build("Window{ name = 'orphan', w = 10, h = 10 }");
    EXPECT_EQ(Global("gDialogWidth"), "nil");
    EXPECT_EQ(Eval("CreateCloseMessage()"), "nil");
  });
}

// The parent is the 800 x 600 page and the window is 100 x 50. kCenter gives (800 - 100) / 2 = 350
// and (600 - 50) / 2 = 275, and an offset added to kCenter shifts the result by that much. kMax
// stands for the parent's full size, so kMax - 100 gives 700. A negative value counts back from
// the far edge: -20 puts the left edge at 780, and the window then runs past the screen to 880.
TEST_F(LibraryTest, SetPositionResolvesPlacementCodesAgainstTheParent) {
  Run([] {
    Build("Window{ name = 'w', w = 100, h = 50 }");
    struct Case {
      const char* arguments;
      TRect rect;
    } const cases[] = {
        {"10, 20", TRect(10, 20, 110, 70)},
        {"kCenter, kCenter", TRect(350, 275, 450, 325)},
        {"kCenter + 5, kCenter - 5", TRect(355, 270, 455, 320)},
        {"kMax - 100, kMax - 50", TRect(700, 550, 800, 600)},
        {"-20, -30", TRect(780, 570, 880, 620)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments);
      Do(std::string("SetPosition('w', ") + c.arguments + ")");
      EXPECT_EQ(Named<TWindow>("w")->GetRect(), c.rect);
    }
    // An unknown name is expected to be ignored without a script error.
    Do("SetPosition('nowhere', 1, 1)");
  });
}

// 'under' sits on the root page below the pushed page 'top', while 'mine' sits on 'top'.
// EnableWindow hides or shows whichever level holds the name first, answers "true" when it finds
// one and "false" otherwise.
TEST_F(LibraryTest, EnableWindowHidesAndShowsAtTheFirstLevelThatHasIt) {
  PublishImage("btn.png", 60, 20, 0xFF808080);
  Run([this] {
    Build("Button{ name = 'under', graphics = { 'btn.png', 'btn.png', 'btn.png' } }");
    Do("PushModal('top')");
    Build("Window{ name = 'mine', w = 10, h = 10 }");
    TWindow* under = Manager()->GetRootWindow()->FindChildWindow("under", -1);
    ASSERT_NE(under, nullptr);
    struct Case {
      const char* call;
      const char* answer;
      const char* window;
      bool visible;
    } const cases[] = {
        {"EnableWindow('mine', false)", "true", "mine", false},
        {"EnableWindow('mine', true)", "true", "mine", true},
        {"EnableWindow('under', false)", "true", "under", false},
        {"EnableWindow('under', true)", "true", "under", true},
        {"EnableWindow('nowhere', false)", "false", nullptr, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      // A frame is drawn before each call, and after the call a redraw must be pending again.
      Frame();
      EXPECT_EQ(Eval(c.call), c.answer);
      if (!c.window) continue;
      TWindow* window = Manager()->GetRootWindow()->FindChildWindow(c.window, -1);
      EXPECT_EQ(window->IsVisible(), c.visible);
      EXPECT_TRUE(Manager()->NeedsRedraw());
    }
    // Only a real button keeps a toggle state: a plain window and a missing name both answer
    // false.
    Do("SetButtonToggleState('under', true)");
    EXPECT_EQ(Eval("GetButtonToggleState('under')"), "true");
    EXPECT_EQ(Eval("GetButtonToggleState('mine')"), "false");
    EXPECT_EQ(Eval("GetButtonToggleState('nowhere')"), "false");
  });
}

// Corners below zero are cut to 0 and corners past 800 x 600 are cut to the screen edge. Reversed
// corners are swapped, so (300, 200, 200, 100) fills (200, 100, 300, 200). A table with only two
// numbers fills from the origin to that point.
TEST_F(LibraryTest, FillRectIsNormalisedAndCutToTheScreen) {
  Run([this] {
    struct Case {
      const char* rect;
      TRect red;
    } const cases[] = {
        {"{ -50, -50, 100, 80 }", TRect(0, 0, 100, 80)},
        {"{ 700, 500, 900, 700 }", TRect(700, 500, 800, 600)},
        {"{ 300, 200, 200, 100 }", TRect(200, 100, 300, 200)},
        {"{ 10, 10 }", TRect(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rect);
      clock.Advance(kBackgroundFrameMs);
      TRenderer* renderer = TRenderer::Get();
      ASSERT_TRUE(renderer->BeginDraw(false));
      // Clears the frame to black first, so any red pixel found can only come from the script's
      // FillRect.
      renderer->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1));
      Do(std::string("FillRect(") + c.rect + ", { 1, 0, 0, 1 })");
      renderer->EndDraw(true);
      std::vector<uint32_t> frame = host.LastFrame().pixels;
      ASSERT_EQ(frame.size(), size_t(800 * 600));
      int inside = 0, outside = 0;
      // Samples every fifth pixel in both directions. Every sample inside the expected rect must
      // be red, and no sample outside it may be.
      for (int y = 0; y < 600; y += 5)
        for (int x = 0; x < 800; x += 5) {
          // The mask drops the top byte, so only the colour channels are compared.
          const bool red = (frame[size_t(y) * 800 + x] & 0xFFFFFF) == 0xFF0000;
          (c.red.Contains(x, y) ? inside : outside) += red ? 1 : 0;
          if (c.red.Contains(x, y)) {
            EXPECT_TRUE(red) << x << "," << y;
          }
        }
      EXPECT_EQ(outside, 0);
    }
  });
}

TEST_F(LibraryTest, WindowTypesAreReplacedByASecondRegistrationAndUnknownOnesMakeNothing) {
  Run([] {
    // Registering "TextEdit" a second time replaces its creator, so the layout below yields a
    // TMarkedEdit.
    Manager()->RegisterWindowType("TextEdit", &CreateMarkedEdit);
    Build("TextEdit{ name = 'edit', w = 100, h = 20 }");
    ASSERT_NE(Named<TWindow>("edit"), nullptr);
    EXPECT_STREQ(Named<TWindow>("edit")->GetClassName(), "TMarkedEdit");
    // A type the script defines itself but the engine never registered.
    Do("function Bogus(t) t.typename = 'Bogus' return function() DoWindow(t) end end");
    Build("Window{ name = 'outer', w = 50, h = 50, Bogus{ name = 'renamed', Window{ name = 'inner' } } }");
    TWindow* outer = Named<TWindow>("outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(outer->GetChildren().empty());
    EXPECT_EQ(Named<TWindow>("renamed"), nullptr);
    EXPECT_TRUE(Logged("ERROR: Unknown window type 'Bogus'"));
    // The window after an unknown one still lands on the right parent.
    Build("Window{ name = 'box', w = 50, h = 50, Bogus{}, Window{ name = 'kid', w = 5, h = 5 } }");
    EXPECT_EQ(Named<TWindow>("kid")->GetParent(), Named<TWindow>("box"));
    // The cross-sell type exists from the binding on, making nothing until a creator is set.
    EXPECT_EQ(Eval("type(XSellWindow)"), "function");
  });
}

TEST_F(LibraryTest, PostingTakesOnlyMessageObjects) {
  Run([] {
    // Strings, plain tables, numbers and nil are all rejected as argument 1 by PostMessage and
    // also by PostMessageToParent. pcall catches each error, and the queue length must stay
    // unchanged.
    for (const char* value : {"'text'", "{}", "12", "nil"}) {
      SCOPED_TRACE(value);
      size_t before = Manager()->GetQueuedMessageCount();
      Do(std::string("_ok, _err = pcall(PostMessage, ") + value + ")");
      EXPECT_EQ(Global("_ok"), "false");
      EXPECT_NE(Global("_err").find("bad argument #1"), std::string::npos) << Global("_err");
      Do(std::string("_ok = pcall(PostMessageToParent, ") + value + ")");
      EXPECT_EQ(Global("_ok"), "false");
      EXPECT_EQ(Manager()->GetQueuedMessageCount(), before);
    }
    Do("PostMessage(CreateNamedMessage(kUserMessageBase + 1, 'mine'))");
    // The expected count of 1 assumes the queue is empty when the test starts.
    EXPECT_EQ(Manager()->GetQueuedMessageCount(), 1u);
  });
}

TEST_F(LibraryTest, QueuedMessagesComeBackNewestFirst) {
  Run([] {
    for (const char* name : {"first", "second", "third"})
      EXPECT_TRUE(Script()->DeliverMessage(new TMessage(kMessageButtonPressed, name, nullptr), nullptr));
    // WaitForMessage hands back the newest queued message first, so the names come back in reverse
    // order.
    Do("_a = WaitForMessage().name _b = WaitForMessage().name _c = WaitForMessage().name");
    EXPECT_EQ(Global("_a"), "third");
    EXPECT_EQ(Global("_b"), "second");
    EXPECT_EQ(Global("_c"), "first");
    // A window already closed ends its wait at once and is forgotten.
    Do("gClosedWindows['gone'] = 1 WaitForCloseMessage('gone') _left = gClosedWindows['gone']");
    EXPECT_EQ(Global("_left"), "nil");
  });
}

TEST_F(LibraryTest, ScriptSideHelpersKeepTheirContracts) {
  Run([] {
    struct Case {
      const char* expression;
      const char* value;
    } const cases[] = {
        {"Color(255, 0, 51)[3]", "0.2"},
        {"Color(255, 0, 51)[4]", "1"},
        {"Color(0, 0, 0, 51)[4]", "0.2"},
        {"FColor(0.5, 0, 0)[4]", "1"},
        {"DistributeX(3)[2]", "400"},
        {"DistributeY(1)[1]", "300"},
        {"GetString('#Literal', 'x')", "Literal"},
        {"GetTag({ a = 1 }, 'a')", "1"},
        {"GetTag({}, 'missing')", "nil"},
        {"kModalClosed .. kSliderPageDown .. kUserMessageBase", "6121000"},
        {"kPushButtonAlignment .. kRadioButtonAlignment .. kCenter .. kMax", "5480000160000"},
        {"gCurID .. gBeginGroup", "1000"},
        {"kHiscoreAnonymous .. kGameVersion", "hiscoreanonversion"},
    };
    // Set before the cases because the DistributeX and DistributeY expectations depend on them:
    // three items along 800 put the second at 400, and one item along 600 sits at 300.
    Do("gDialogWidth = 800 gDialogHeight = 600");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(Eval(c.expression), c.value);
    }
    // A default style that is its own parent ends the look-up instead of hanging it.
    Do("local s = { x = 1 } s.parent = s SetDefaultStyle(s) _hit = GetTag({}, 'x') _miss = GetTag({}, 'y')");
    EXPECT_EQ(Global("_hit"), "1");
    EXPECT_EQ(Global("_miss"), "nil");
    Do("SetDefaultStyle(nil)");
    // Push and Pop work at the front.
    Do("Push('a') Push('b') _p = Pop() .. Pop()");
    EXPECT_EQ(Global("_p"), "ba");
    // An empty dialog table displays nothing and answers nil, and the depth stays at 1.
    EXPECT_EQ(Eval("DisplayDialog({})"), "nil");
    EXPECT_EQ(Eval("GetWindowDepth()"), "1");
  });
}

TEST_F(LibraryTest, ClearingAPageLetsItsChildrenGoWithTheNextEvent) {
  Run([] {
    Do("PushModal('page')");
    Build("Window{ name = 'a', w = 10, h = 10 }, Window{ name = 'b', x = 20, w = 10, h = 10 }");
    TWindow* page = Manager()->GetTopModal();
    // The page's children are detached at once and its rect becomes empty. The Tick that follows
    // lets the detached windows go.
    Do("ClearModalChildren()");
    EXPECT_TRUE(page->GetChildren().empty());
    EXPECT_EQ(page->GetRect(), TRect(0, 0, 0, 0));
    Tick();
    Build("Window{ name = 'c', w = 10, h = 10 }");
    // DestroyWindow removes 'c' from name lookup at once, and a missing name is expected to be
    // ignored.
    Do("DestroyWindow('c') DestroyWindow('nowhere')");
    EXPECT_EQ(Named<TWindow>("c"), nullptr);
    Tick();
  });
}

}  // namespace libfunctionstest

namespace libfunctionstest {

TEST_F(LibraryTest, SmallFunctionsActOnTheirWindows) {
  PublishImage("pic.png", 30, 20, 0xFF2080F0);
  PublishImage("btn.png", 60, 20, 0xFF808080);
  Run([this] {
    Build(
        "Bitmap{ name = 'pic' }, Window{ name = 'box', w = 10, h = 10, Window{ name = 'inner', x = 40, y = 30, "
        "w = 5, h = 5 } }, TextEdit{ name = 'edit', y = 100, w = 100, h = 20 }, Button{ name = 'b', y = 200, "
        "graphics = { 'btn.png', 'btn.png', 'btn.png' } }");
    // A Bitmap reports no image until SetBitmap loads one, which also sizes the window to the
    // image's width of 30. The scale argument of _SetBitmap, 2, doubles that to 60. A non-bitmap
    // window and a missing name both answer false.
    EXPECT_EQ(Eval("ImageLoaded('pic')"), "false");
    Do("SetBitmap('pic', 'pic.png')");
    EXPECT_EQ(Eval("ImageLoaded('pic')"), "true");
    EXPECT_EQ(Named<TWindow>("pic")->GetWidth(), 30);
    Do("_SetBitmap('pic', 'pic.png', 2)");
    EXPECT_EQ(Named<TWindow>("pic")->GetWidth(), 60);
    EXPECT_EQ(Eval("ImageLoaded('box')"), "false");
    EXPECT_EQ(Eval("ImageLoaded('nowhere')"), "false");

    // The current window is the page: these act on it or under it.
    Do("RealSetFocus('edit')");
    EXPECT_EQ(Manager()->GetFocus(), Named<TWindow>("edit"));
    Do("RealSetFocus('nowhere')");
    EXPECT_EQ(Manager()->GetFocus(), nullptr);
    TWindow* page = Manager()->GetTopModal();
    // After DoFitToChildren the page is expected to be 800 wide, the full screen, rather than the
    // child's right edge at 320.
    Do("PushModal('sized') MakeDialog{ Window{ name = 'far', x = 300, y = 200, w = 20, h = 10 } } DoFitToChildren()");
    EXPECT_EQ(Manager()->GetTopModal()->GetRect().Width(), 800);
    Do("SetWindowName('renamed')");
    EXPECT_STREQ(Manager()->GetTopModal()->GetName().c_str(), "renamed");
    // The close message carries type 1 and the current page's id string as its name.
    Do("_m = CreateCloseMessage() _t = _m.type _n = _m.name");
    EXPECT_EQ(Global("_t"), "1");
    EXPECT_EQ(Global("_n"), Manager()->GetTopModal()->GetIdString().c_str());
    // The page is popped under its new name; after the Tick the page from before the push is on
    // top again.
    Do("PopModal('renamed')");
    Tick();
    EXPECT_EQ(Manager()->GetTopModal(), page);

    // StringToClipboard writes to the test host's clipboard. GetConfig falls back to its second
    // argument for a missing setting. IsEnabled is true for the setting "3" and false for a
    // missing one.
    EXPECT_EQ(Eval("StringToClipboard('copied')"), "true");
    EXPECT_EQ(host.clipboard, "copied");
    TPlatform::SetConfig("winlibsetting", "3");
    EXPECT_EQ(Eval("GetConfig('winlibsetting', 'none')"), "3");
    EXPECT_EQ(Eval("GetConfig('winlibmissing', 'none')"), "none");
    EXPECT_EQ(Eval("IsEnabled('winlibsetting')"), "true");
    EXPECT_EQ(Eval("IsEnabled('winlibmissing')"), "false");
    // Matches only while the clock does not move between the script's read and the platform's.
    EXPECT_EQ(std::stoul(Eval("GetTimer()")), TPlatform::GetTimer());

    // The two-argument form binds a key to a button on the current page. The forms with one
    // argument or an empty key are expected to pass without a script error. The lookup goes
    // through NormalizeHotKey so that the key spelling matches.
    Do("RegisterHotkey('ctrl-k', 'b') RegisterHotkey('x') _RegisterHotkey('', 'b')");
    EXPECT_STREQ(static_cast<TModalWindow*>(page)->GetHotKeyButton(NormalizeHotKey("ctrl-k")).c_str(), "b");
  });
}

TEST_F(LibraryTest, SetCommandGivesAButtonAScriptAction) {
  PublishImage("btn.png", 60, 20, 0xFF808080);
  // The main script loops on WaitForMessage forever, so after RunScript its coroutine stays
  // suspended and can take a command.
  Publish("main.lua", "return function() while true do WaitForMessage() end end\n");
  Run([] {
    Build("Button{ name = 'b', graphics = { 'btn.png', 'btn.png', 'btn.png' } }, Window{ name = 'w', w = 5, h = 5 }");
    ASSERT_TRUE(Script()->RunScript("main.lua"));
    // SetCommand on the plain window 'w' is expected to pass without error. On the button it
    // installs an action that Press runs: the count becomes 1 and the function's return value
    // lands in gYieldResult.
    Do("SetCommand('b', function() commanded = (commanded or 0) + 1 return 'done' end) SetCommand('w', print)");
    auto* button = Named<TButton>("b");
    ASSERT_NE(button->GetAction(), nullptr);
    button->Press();
    EXPECT_EQ(Global("commanded"), "1");
    EXPECT_EQ(Global("gYieldResult"), "done");
    // A second command replaces the first.
    Do("SetCommand('b', function() commanded = 10 end)");
    button->Press();
    EXPECT_EQ(Global("commanded"), "10");
  });
}

// Native handles on script values, counted by their anchors in the registry.
size_t RegistryAnchors(lua_State* state) {
  size_t count = 0;
  // lua_next needs a nil key to start the walk. Popping only the value after each step leaves the
  // key for the next step. The final lua_next pops the last key, so the stack ends as it began.
  lua_pushnil(state);
  while (lua_next(state, LUA_REGISTRYINDEX)) {
    if (lua_type(state, -2) == LUA_TLIGHTUSERDATA) ++count;
    lua_pop(state, 1);
  }
  return count;
}

// A style whose reading raises a script error: the error unwinds through the window's Init and
// leaves no wrapper and no anchor behind (the leak checker sees any wrapper left).
TEST_F(LibraryTest, AScriptErrorInsideAWindowsInitLeavesNothingBehind) {
  // Each case reads a key through gRaising, whose __index raises an error for every key.
  Run([] {
    struct Case {
      const char* name;
      const char* create;
    } const cases[] = {
        {"the window's style", "GenericCreate(setmetatable({ typename = 'Window' }, gRaising))"},
        {"a button's graphics", "GenericCreate({ typename = 'Button', graphics = setmetatable({}, gRaising) })"},
    };
    Do("gRaising = { __index = function(t, k) error('no ' .. tostring(k)) end }");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The first run may make what the library keeps for good; every later one must not add.
      Do(std::string("gCreated = ") + c.create);
      const size_t before = RegistryAnchors(L());
      for (int i = 0; i < 20; ++i) Do(std::string("gCreated = 'ran'; gCreated = ") + c.create);
      EXPECT_EQ(Global("gCreated"), "ran");  // the error came before the assignment
      EXPECT_EQ(RegistryAnchors(L()), before);
      // Removes whatever the creations left on the page, and the Tick lets it go before the next
      // case.
      Manager()->GetTopModal()->DeleteChildren();
      Tick();
    }
  });
}

}  // namespace libfunctionstest
