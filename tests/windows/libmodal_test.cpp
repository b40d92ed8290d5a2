// Modal runs driven by the main coroutine: layouts built from script tables, scripted clicks,
// message waits and the queues.
#include "tests/windows/libfixture.h"

#include "windows/button.h"
#include "windows/text.h"
#include "windows/modalwindow.h"

namespace {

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
  Run([this] {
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

}  // namespace
