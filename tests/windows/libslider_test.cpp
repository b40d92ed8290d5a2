// Sliders: value clamping, the knob, orientation and thickness, dragging and paging, the rail.
#include "tests/windows/libfixture.h"

#include "windows/image.h"
#include "windows/slider.h"

#include <cmath>
#include <limits>

namespace libslidertest {

using libtest::LibraryTest;

class SliderTest : public LibraryTest {
 protected:
  // Ends 12 x 6, middle 12 x 4, knob 20 x 20 (rollover 20 x 20 too).
  void PublishSliderImages() {
    PublishImage("rt.png", 12, 6, 0xFFFF0000);
    PublishImage("rm.png", 12, 4, 0xFF00FF00);
    PublishImage("rb.png", 12, 6, 0xFF0000FF);
    PublishImage("k.png", 20, 20, 0xFFFFFFFF);
    PublishImage("kr.png", 20, 20, 0xFFFFFF00);
  }
  static TSlider* Make(const std::string& keys) {
    Build(
        "Slider{ name = 's', railtop = 'rt.png', railmid = 'rm.png', railbot = 'rb.png', sliderimage = 'k.png', "
        "sliderrollimage = 'kr.png', " +
        keys + " }");
    return Named<TSlider>("s");
  }
  static void Remove(TSlider* slider) {
    Manager()->GetTopModal()->RemoveChild(slider);
    delete slider;
  }
  static int Queued() { return std::stoi(Eval("table.getn(gMessageQueue)")); }
  // The types of the queued messages in arrival order, and the queue emptied.
  static std::string TakeTypes() {
    Do("_t = '' for i = 1, table.getn(gMessageQueue) do _t = _t .. gMessageQueue[i].type .. ' ' end "
       "gMessageQueue = {}");
    return Global("_t");
  }
};

TEST_F(SliderTest, ValuesAreClampedAndReportedUnlessSilent) {
  PublishSliderImages();
  Run([] {
    TSlider* slider = Make("x = 100, y = 100, w = 220, h = 10, value = 0.25");
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.25f);
    TakeTypes();
    struct Case {
      float value;
      bool silent;
      float stored;
      const char* types;
    } const cases[] = {
        {1.7f, false, 1.0f, "9 "},
        {-0.2f, false, 0.0f, "9 "},
        {0.5f, false, 0.5f, "9 "},
        {1.0f, false, 1.0f, "9 "},
        {0.0f, true, 0.0f, ""},
        {0.75f, true, 0.75f, ""},
        {std::numeric_limits<float>::quiet_NaN(), false, 0.0f, "9 "},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      slider->SetValue(c.value, c.silent);
      EXPECT_FLOAT_EQ(slider->GetValue(), c.stored);
      EXPECT_EQ(slider->GetKnob()->GetRect().left, int32_t(c.stored * (220 - 20)));
      EXPECT_EQ(TakeTypes(), c.types);
    }
    EXPECT_EQ(Eval("gMessageQueue[1]"), "nil");
  });
}

TEST_F(SliderTest, OrientationComesFromHsliderOrTheShape) {
  PublishSliderImages();
  Run([] {
    struct Case {
      const char* keys;
      bool horizontal;
    } const cases[] = {
        {"w = 200, h = 10", true},
        {"w = 10, h = 200", false},
        {"w = 100, h = 100", false},
        {"w = 10, h = 200, hslider = 1", true},
        {"w = 200, h = 10, hslider = 0", false},
        {"w = 200, h = 10, hslider = -1", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      TSlider* slider = Make(c.keys);
      EXPECT_EQ(slider->IsHorizontal(), c.horizontal);
      Remove(slider);
    }
  });
}

TEST_F(SliderTest, ThicknessIsTheWidestRailOrTheKnobPastItsOffset) {
  PublishSliderImages();
  Run([] {
    struct Case {
      const char* keys;
      int32_t thickness;
      int32_t width, height;
    } const cases[] = {
        {"w = 200, h = 5", 20, 200, 20},                // knob 20 beats rails 12
        {"w = 200, h = 5, yoffset = -7", 27, 200, 27},  // |offset| + knob
        {"w = 200, h = 5, scale = 2", 40, 200, 40},     // the knob scales too
        {"w = 6, h = 150, scale = 0.5", 10, 10, 150},   // vertical: across is the width
        {"w = 6, h = 150, yoffset = 3", 23, 23, 150},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      TSlider* slider = Make(c.keys);
      EXPECT_EQ(slider->GetThickness(), c.thickness);
      EXPECT_EQ(slider->GetWidth(), c.width);
      EXPECT_EQ(slider->GetHeight(), c.height);
      Remove(slider);
    }
  });
}

TEST_F(SliderTest, DraggingPastTheEndHoldsOneAndKeepsReporting) {
  PublishSliderImages();
  Run([] {
    TSlider* slider = Make("x = 100, y = 100, w = 220, h = 10, value = 0");
    TakeTypes();
    // The knob sits at the start: press on it, then drag beyond the far end.
    EXPECT_TRUE(slider->OnMouseDown(5, 5));
    EXPECT_TRUE(slider->IsDragging());
    EXPECT_TRUE(Manager()->HasCapture(slider));
    struct Step {
      int32_t x;
      float value;
    } const steps[] = {{110, 0.5f}, {219, 219.0f / 220}, {220, 1.0f}, {300, 1.0f}, {-40, 0.0f}, {500, 1.0f}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.x);
      EXPECT_TRUE(slider->OnMouseMove(s.x, 50));
      EXPECT_FLOAT_EQ(slider->GetValue(), s.value);
      EXPECT_EQ(TakeTypes(), "9 ");
    }
    EXPECT_TRUE(slider->OnMouseUp(500, 50));
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(TakeTypes(), "10 ");
    EXPECT_FALSE(Manager()->HasCapture(slider));
    // Without a drag, moves and releases are not the slider's.
    EXPECT_FALSE(slider->OnMouseMove(50, 5));
    EXPECT_FALSE(slider->OnMouseUp(50, 5));
    EXPECT_EQ(TakeTypes(), "");
  });
}

// A slider built by a layout shows its knob at its starting value from the first frame: it is
// placed (and so sized) before the knob is, so the knob never sits against a zero length.
TEST_F(SliderTest, TheKnobStartsAtTheStartingValue) {
  PublishSliderImages();
  Run([this] {
    struct Case {
      const char* keys;
      TRect knob;
    } const cases[] = {
        {"x = 100, y = 100, w = 220, h = 10, value = 0.5", TRect(100, 0, 120, 20)},
        {"x = 100, y = 100, w = 220, h = 10, value = 1", TRect(200, 0, 220, 20)},
        {"x = 100, y = 100, w = 10, h = 220, value = 0.25", TRect(0, 50, 20, 70)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      TSlider* slider = Make(c.keys);
      EXPECT_EQ(slider->GetKnob()->GetRect(), c.knob);
      const std::vector<uint32_t> frame = Frame();
      SaveFrame("slider_start_" + std::to_string(&c - cases) + ".png", frame);
      const TRect shown = slider->GetKnob()->GetScreenRect();
      EXPECT_EQ(frame[size_t(shown.top + 10) * 800 + size_t(shown.left + 10)] & 0xFFFFFFu, 0xFFFFFFu);
      Remove(slider);
    }
  });
}

TEST_F(SliderTest, ClicksBesideTheKnobPageWithoutMovingIt) {
  PublishSliderImages();
  Run([] {
    for (bool horizontal : {true, false}) {
      SCOPED_TRACE(horizontal);
      TSlider* slider = Make(horizontal ? "w = 220, h = 10, value = 0.5" : "w = 10, h = 220, value = 0.5");
      TakeTypes();
      const TRect knob = slider->GetKnob()->GetRect();
      const int32_t start = horizontal ? knob.left : knob.top;
      const int32_t end = horizontal ? knob.right : knob.bottom;
      struct Case {
        int32_t along;
        const char* types;
      } const cases[] = {{start - 1, "11 "}, {0, "11 "}, {end, "12 "}, {219, "12 "}};
      for (const Case& c : cases) {
        SCOPED_TRACE(c.along);
        EXPECT_TRUE(horizontal ? slider->OnMouseDown(c.along, 5) : slider->OnMouseDown(5, c.along));
        EXPECT_FALSE(slider->IsDragging());
        EXPECT_EQ(TakeTypes(), c.types);
        EXPECT_EQ(slider->GetKnob()->GetRect(), knob);
        EXPECT_FLOAT_EQ(slider->GetValue(), 0.5f);
      }
      Remove(slider);
    }
  });
}

TEST_F(SliderTest, TheRailIsDrawnEndMiddleEndCentredAcross) {
  PublishSliderImages();
  Run([this] {
    TSlider* slider = Make("x = 100, y = 100, w = 10, h = 200, value = 1");
    ASSERT_FALSE(slider->IsHorizontal());
    ASSERT_EQ(slider->GetThickness(), 20);
    TRect rails[3];
    slider->GetRailRects(rails);
    EXPECT_EQ(rails[0], TRect(4, 0, 16, 6));
    EXPECT_EQ(rails[1], TRect(4, 6, 16, 194));
    EXPECT_EQ(rails[2], TRect(4, 194, 16, 200));
    std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), size_t(800 * 600));
    SaveFrame("slider_rail.png", frame);
    auto at = [&](int x, int y) { return frame[size_t(y) * 800 + x] & 0xFFFFFF; };
    // Inside each quad (clear of the darker frame pixels) its own colour; beside the rail nothing.
    EXPECT_EQ(at(110, 103), 0xFF0000u);
    // The stretched middle blends its frame rows in: green only, whatever the shade.
    auto green = [](uint32_t p) { return p != 0 && (p & 0xFF00FFu) == 0; };
    EXPECT_TRUE(green(at(110, 150))) << std::hex << at(110, 150);
    EXPECT_TRUE(green(at(110, 177))) << std::hex << at(110, 177);
    EXPECT_EQ(at(102, 150), 0u);
    EXPECT_EQ(at(117, 150), 0u);
    // The knob at the far end covers the bottom end.
    EXPECT_EQ(at(110, 290), 0xFFFFFFu);
  });
}

TEST_F(SliderTest, TheKnobShowsItsRolloverUnderThePointer) {
  PublishSliderImages();
  Run([this] {
    struct Case {
      const char* keys;
      uint32_t hovered;
    } const cases[] = {{"", 0xFFFF00u}, {", sliderrollimage = ''", 0xFFFFFFu}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      Build(std::string("Slider{ name = 'k', x = 100, y = 100, w = 220, h = 10, value = 0, railtop = 'rt.png', ") +
            "railmid = 'rm.png', railbot = 'rb.png', sliderimage = 'k.png', sliderrollimage = 'kr.png'" + c.keys +
            " }");
      auto* slider = Named<TSlider>("k");
      auto at = [this](int x, int y) { return Frame()[size_t(y) * 800 + x] & 0xFFFFFF; };
      EXPECT_EQ(at(110, 110), 0xFFFFFFu);
      EXPECT_FALSE(slider->OnMouseMove(10, 10));
      EXPECT_EQ(slider->GetKnob()->GetWidth(), 20);
      EXPECT_EQ(at(110, 110), c.hovered);
      // Off the slider the normal picture returns and the capture goes.
      slider->OnMouseMove(10, 300);
      EXPECT_EQ(at(110, 110), 0xFFFFFFu);
      EXPECT_FALSE(Manager()->HasCapture(slider));
      Remove(slider);
    }
  });
}

TEST_F(SliderTest, AKnobThatNeverJoinedGoesWithTheSlider) {
  Run([] {
    // Never initialised: the knob is the slider's alone (the leak checker watches this).
    auto* slider = new TSlider();
    EXPECT_EQ(slider->GetKnob()->GetParent(), nullptr);
    delete slider;
  });
}

}  // namespace libslidertest
