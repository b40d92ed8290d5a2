// Modal runs driven by the main coroutine: layouts built from script tables, scripted clicks,
// message waits and the queues.
#include "tests/windows/libfixture.h"

#include "windows/button.h"
#include "windows/text.h"
#include "windows/modalwindow.h"

namespace libmodaltest {

using libtest::LibraryTest;

constexpr const char* kMainLoop = "return function() result = DoModal('page.lua') end\n";

constexpr const char* kTwoButtons =
    "MakeDialog{\n"
    "  Button{ name = 'ok', x = 100, y = 100, close = true, graphics = { 'btn.png', 'btn.png', 'btn.png' } },\n"
    "  Button{ name = 'cancel', x = 300, y = 100, close = true, graphics = { 'btn.png', 'btn.png', 'btn.png' } },\n"
    "}\n";

TEST_F(LibraryTest, DoModalAnswersTheNameOfTheButtonThatClosedIt) {
  PublishImage("assets/btn.png", 100, 40, 0xFFC04040);
  PublishImage("btn.png", 100, 40, 0xFFC04040);
  Publish("assets/page.lua", kTwoButtons);
  Publish("main.lua", kMainLoop);
  Run([] {
    ASSERT_TRUE(Script()->RunScript("main.lua")) << Log();
    ASSERT_TRUE(Script()->IsSuspended());
    TWindow* page = Manager()->GetTopModal();
    ASSERT_NE(page, Manager()->GetRootWindow());
    ASSERT_NE(page->FindChildWindow("cancel", -1), nullptr) << Log();
    Click(350, 120);
    Tick();
    EXPECT_EQ(Global("result"), "cancel");
    EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
  });
}

// Return with the focus in a page that has another page stacked inside it: the walk for the
// default button goes through the stacked page too, and the page's own default, met later in
// the walk, wins over it.
TEST_F(LibraryTest, ReturnLooksForTheDefaultButtonInPagesStackedInside) {
  struct Case {
    const char* own;
    const char* pressed;
  } const cases[] = {
      {"", "upper "},
      {", Button{ name = 'own', y = 300, w = 50, h = 20, default = true }", "own "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    Run([this, &c] {
      Build(std::string("TextEdit{ name = 'field', w = 100, h = 20 }") + c.own);
      TWindow* lower = Manager()->GetTopModal();
      TWindow* field = lower->FindChildWindow("field", -1);
      Do("PushModal('stacked')");
      Build("Button{ name = 'upper', x = 200, y = 200, w = 50, h = 20, default = true }");
      ASSERT_NE(Manager()->GetTopModal(), lower);
      PressedButtons();
      Manager()->SetFocus(field);
      Press(platform::keys::Return);
      EXPECT_EQ(PressedButtons(), c.pressed);
    });
  }
}

}  // namespace libmodaltest
