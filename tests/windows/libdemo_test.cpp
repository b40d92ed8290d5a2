// The demo page end to end: a main loop runs DoModal of the shipped layout on the headless
// engine; scripted clicks, a slider drag and typing drive it; frames are compared with golden
// pictures.
#include "tests/windows/libfixture.h"

#include "tests/support/golden.h"
#include "windows/image.h"
#include "windows/slider.h"
#include "windows/textedit.h"

namespace libdemotest {

using libtest::LibraryTest;

class DemoTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    namespace fs = std::filesystem;
    fs::copy(fs::path(MG_SOURCE_DIR) / "assets", folder.Root() / "app" / "assets",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The shipped main loop runs the game's front end, which needs the game's window types; this
    // loop shows the toolkit's own page the same way until its Quit button closes it.
    testsupport::WriteFileBytes(folder.Root() / "app" / "assets" / kDemoLoop,
                                "return function()\n"
                                "  local pressed\n"
                                "  repeat pressed = DoModal('scripts/demo.lua') until pressed == 'quit'\n"
                                "  PostMessage(CreateNamedMessage(kQuitNow, 'quit'))\n"
                                "end\n");
  }
  static constexpr const char* kDemoLoop = "scripts/demoloop.lua";
  void ExpectGolden(const char* name, const std::vector<uint32_t>& frame) {
    SaveFrame(std::string(name) + ".png", frame);
    EXPECT_EQ(testsupport::CountGoldenDifferences(std::string(MG_TEST_DATA_DIR) + "/" + name + ".golden", frame), 0)
        << name;
  }
  // The panel is centred on the 800 x 600 screen.
  static constexpr int32_t kPanelX = 140, kPanelY = 100;
};

TEST_F(DemoTest, TheMainLoopRunsTheDemoPageToTheQuitButton) {
  Run([this] {
    Manager()->SetLabelLookup(true);
    ASSERT_TRUE(Script()->RunScript(kDemoLoop)) << Log();
    ASSERT_TRUE(Script()->IsSuspended());
    auto* slider = Named<TSlider>("volume");
    auto* name = Named<TTextEdit>("name");
    ASSERT_TRUE(slider && name) << Log();
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
    EXPECT_STREQ(name->GetLabel().c_str(), "Quill");
    ExpectGolden("demo_start", Frame());

    // Drag the knob from the middle to three quarters of the rail.
    const TRect knob = slider->GetKnob()->GetScreenRect();
    const int32_t y = (knob.top + knob.bottom) / 2;
    Send(kEventMouseMove, knob.left + 5, y);
    Send(kEventLeftDown, knob.left + 5, y);
    const TRect rail = slider->GetScreenRect();
    for (int32_t x = knob.left + 5; x <= rail.left + 225; x += 20) Send(kEventMouseMove, x, y);
    Send(kEventMouseMove, rail.left + 225, y);
    Send(kEventLeftUp, rail.left + 225, y);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.75f);

    // Click into the field, replace the name, greet.
    const TRect field = name->GetScreenRect();
    Click(field.left + 10, field.top + 10);
    EXPECT_EQ(Manager()->GetFocus(), name);
    for (int i = 0; i < 5; ++i) Type('\b');
    for (char c : std::string("Marrow<b>")) Type(uint32_t(uint8_t(c)));
    EXPECT_STREQ(name->GetLabel().c_str(), "Marrow<b>");
    Click(kPanelX + 80 + 80, kPanelY + 320 + 20);
    Tick();
    EXPECT_EQ(Eval("GetLabel('greeting')"), "Hello, Marrow\\<b>!");
    // The caret phase is part of the picture: hide it for the golden.
    Manager()->SetFocus(nullptr);
    name->OnTimer();
    ExpectGolden("demo_greeted", Frame());

    // Quit: DoModal answers "quit" and the loop asks the program to end.
    Click(kPanelX + 280 + 80, kPanelY + 320 + 20);
    Tick();
    Tick();
    EXPECT_EQ(Manager()->GetTopModal(), Manager()->GetRootWindow());
    EXPECT_FALSE(Script()->IsSuspended());
    int32_t exitCode = -1;
    EXPECT_TRUE(host.TakeQuitMessage(exitCode));
  });
}

}  // namespace libdemotest
