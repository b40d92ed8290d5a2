// A portal's suspend request takes the mouse from every window that holds it.
#include "online/services.h"

#include "tests/windows/libfixture.h"
#include "windows/button.h"

namespace capturereleasetest {

using libtest::LibraryTest;

// Holds the capture through the leave notice.
class StubbornWindow : public TWindow {
 public:
  bool OnMouseLeave() override {
    ++leaves;
    return true;
  }
  int leaves = 0;
};

TEST_F(LibraryTest, PortalSuspendReleasesEveryCapture) {
  PublishImage("btn.png", 40, 20, 0xFF3060C0);
  Run([] {
    Build("Button{ name = 'b', x = 100, y = 100, graphics = { 'btn.png', 'btn.png', 'btn.png' } }");
    TButton* button = Named<TButton>("b");
    ASSERT_NE(button, nullptr);
    auto* stubborn = new StubbornWindow();
    Manager()->GetTopModal()->AddChild(stubborn, false);
    Send(kEventMouseMove, 110, 110);
    Send(kEventLeftDown, 110, 110);
    Manager()->SetCapture(stubborn);
    ASSERT_TRUE(Manager()->HasCapture(button));
    ASSERT_EQ(button->GetPressState(), kButtonPressed);

    ReleaseWindowCaptures();
    EXPECT_TRUE(Manager()->GetCaptures().empty());
    EXPECT_EQ(stubborn->leaves, 1);
    // The press was abandoned: letting go over the button does not click it.
    EXPECT_EQ(button->GetPressState(), kButtonUp);
    Send(kEventLeftUp, 110, 110);
    EXPECT_NE(button->GetPressState(), kButtonClicked);
    // Nothing held: nothing to do.
    ReleaseWindowCaptures();
  });
}

TEST(CaptureRelease, WithoutAManagerNothingHappens) { ReleaseWindowCaptures(); }

}  // namespace capturereleasetest
