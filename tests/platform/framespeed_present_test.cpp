// Clearing a part of the target in every pixel format, the depth clear beside it, the kept frame
// of the scripted window, and faults that come and go while other calls run unchecked.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "softdevice_fixture.h"

namespace framespeedpresenttest {

using namespace softdevicetest;

class ClearTest : public DeviceFixture {};

TEST_F(ClearTest, ViewportClearFillsExactlyItsRectangleInEveryFormat) {
  struct Case {
    Format format;
    uint32_t argb;
    uint32_t want;  // as Pixel reads it back
  };
  // The expected values keep each channel's top bits and repeat them into the low ones. In R5G6B5,
  // red F8 keeps 11111 and reads back FF, while green 1C and blue 08 come back as written.
  // A4R4G4B4 turns 12 34 56 78 into 11 33 55 77. Both 32-bit formats are expected to give back the
  // written top byte.
  const Case cases[] = {
      {Format::A8R8G8B8, 0x80336699, 0x80336699}, {Format::X8R8G8B8, 0x80336699, 0x80336699},
      {Format::R5G6B5, 0xFFF81C08, 0xFFFF1C08},   {Format::X1R5G5B5, 0xFF08F810, 0xFF08FF10},
      {Format::A4R4G4B4, 0x12345678, 0x11335577},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    MakeTarget(7, 5, c.format);
    Fill(0);
    // Read back after Fill(0) rather than written as a constant, because each format reads zero
    // back in its own way.
    const uint32_t outside = Pixel(0, 0);
    // Odd offsets and widths: a row fill that starts or stops one pixel off shows at the edges.
    Viewport vp{1, 2, 5, 2, 0.0f, 1.0f};
    // The viewport fields are x, y, width, height and then the depth range, as the inside test
    // below shows. This one covers columns 1 to 5 of rows 2 and 3, ten pixels in all.
    ASSERT_EQ(m_device->SetViewport(vp), Result::Ok);
    ASSERT_EQ(m_device->Clear(kClearTarget, c.argb, 1.0f), Result::Ok);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        bool inside = x >= 1 && x < 6 && y >= 2 && y < 4;
        EXPECT_EQ(Pixel(x, y), inside ? c.want : outside) << x << "," << y;
      }
    ASSERT_EQ(m_device->EndScene(), Result::Ok);
  }
}

TEST_F(ClearTest, DepthClearKeepsToTheViewport) {
  MakeTarget(6, 4, Format::A8R8G8B8, true);
  // The whole depth buffer starts at 1.0 and the target starts black.
  ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f), Result::Ok);
  Viewport part{2, 1, 3, 2, 0.0f, 1.0f};
  ASSERT_EQ(m_device->SetViewport(part), Result::Ok);
  // Only the viewport's rectangle, columns 2 to 4 of rows 1 and 2, has its depth set to 0.0, and
  // its colour is left alone.
  ASSERT_EQ(m_device->Clear(kClearZBuffer, 0, 0.0f), Result::Ok);
  Viewport whole{0, 0, 6, 4, 0.0f, 1.0f};
  ASSERT_EQ(m_device->SetViewport(whole), Result::Ok);
  Rs(RenderState::ZEnable, 1);
  Rs(RenderState::ZFunc, uint32_t(Compare::LessEqual));
  // The quad at depth 0.5 passes LessEqual against 1.0 and fails against 0.0, which leaves the
  // three by two block untouched.
  ASSERT_EQ(Quad(0, 0, 6, 4, 0xFFFFFFFF, 0, 0, 1, 1, 0.5f), Result::Ok);
  // Where the depth was cleared to near the quad is hidden; everywhere else it shows.
  EXPECT_EQ(Coverage(0xFF000000), (std::vector<std::string>{"######", "##...#", "##...#", "######"}));
}

TEST(ScriptedHostFrame, KeepsItsOwnOpaqueCopyOfEachPresentedFrame) {
  struct Case {
    const char* name;
    int32_t width, height, pitch;
  };
  const Case cases[] = {{"packed rows", 3, 2, 3}, {"padded rows", 3, 2, 5}, {"one pixel", 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScriptedHost host;
    ASSERT_TRUE(host.CreateMainWindow("frame", 8, 8));
    // The source holds pitch pixels per row, so with padded rows the two extra pixels of each row
    // must not reach the kept frame.
    std::vector<uint32_t> source(size_t(c.pitch) * size_t(c.height));
    // Each index gives its own value with the top bit cleared, so the kept frame's forced opaque
    // alpha can be told from the source's. Index 5, for example, gives 0x05050505.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint32_t(i) * 0x01010101u & 0x7FFFFFFFu;
    ASSERT_TRUE(host.PresentFrame(source.data(), c.width, c.height, c.pitch));
    // The caller's buffer is reused for the next frame at once: the kept frame must not follow it.
    std::fill(source.begin(), source.end(), 0x00FFFFFFu);
    auto frame = host.LastFrame();
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    // The kept frame is packed at width pixels a row, whatever pitch the source had.
    ASSERT_EQ(frame.pixels.size(), size_t(c.width) * size_t(c.height));
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        // With pitch 5, pixel 0,1 comes from source index 5, so it should read 0xFF050505.
        uint32_t given = uint32_t(y * c.pitch + x) * 0x01010101u & 0x7FFFFFFFu;
        EXPECT_EQ(frame.pixels[size_t(y) * size_t(c.width) + size_t(x)], given | 0xFF000000u) << x << "," << y;
      }
    EXPECT_EQ(host.PresentCount(), 1u);
  }
}

TEST(ScriptedHostFrame, RefusedPresentsKeepTheLastFrame) {
  platform::ScriptedHost host;
  ASSERT_TRUE(host.CreateMainWindow("frame", 8, 8));
  // Alpha is zero on purpose; the kept frame reads it back as FF.
  const uint32_t kept[2] = {0x00102030, 0x00405060};
  ASSERT_TRUE(host.PresentFrame(kept, 2, 1, 2));
  const uint32_t other[2] = {1, 2};
  EXPECT_FALSE(host.PresentFrame(other, 2, 1, 1));  // pitch below the width
  EXPECT_FALSE(host.PresentFrame(other, 0, 1, 2));
  EXPECT_FALSE(host.PresentFrame(nullptr, 2, 1, 2));
  EXPECT_EQ(host.LastFrame().pixels, (std::vector<uint32_t>{0xFF102030, 0xFF405060}));
  EXPECT_EQ(host.PresentCount(), 1u);
}

class FaultTableTest : public DeviceFixture {};

// The steps run in order against one device, so a fault armed in an earlier step still applies
// later. The endless fault comes last because only ResetCard ends it.
TEST_F(FaultTableTest, FaultsArmAgainAfterRunningOutAndResetDisarmsThem) {
  MakeTarget(2, 2);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Result> answers;  // of the next Clear calls
  };
  const Step steps[] = {
      {"none armed", [] {}, {Result::Ok, Result::Ok}},
      {"one fault",
       [] { InjectFault(Call::Clear, Result::WasStillDrawing); },
       {Result::WasStillDrawing, Result::Ok, Result::Ok}},
      {"armed again after running out",
       [] { InjectFault(Call::Clear, Result::Fail, 1, 1); },
       {Result::Ok, Result::Fail, Result::Ok}},
      {"zero times is off", [] { InjectFault(Call::Clear, Result::Fail, 0); }, {Result::Ok}},
      {"another call's fault leaves it alone",
       [] { InjectFault(Call::SetViewport, Result::Fail, -1); },
       {Result::Ok, Result::Ok}},
      {"for ever until reset",
       [] {
         // Arming the same endless fault twice still gives a plain Fail on every call.
         InjectFault(Call::Clear, Result::Fail, -1);
         InjectFault(Call::Clear, Result::Fail, -1);
       },
       {Result::Fail, Result::Fail, Result::Fail}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // Failed Clears are counted too, so each step adds exactly its number of answers.
    uint32_t before = CallCount(Call::Clear);
    for (Result want : s.answers) EXPECT_EQ(m_device->Clear(kClearTarget, 0, 1.0f), want);
    EXPECT_EQ(CallCount(Call::Clear), before + s.answers.size());
  }
  // ResetCard zeroes the counters and disarms the endless Clear and SetViewport faults armed
  // above, as the calls after it show.
  ResetCard();
  EXPECT_EQ(CallCount(Call::Clear), 0u);
  EXPECT_EQ(m_device->Clear(kClearTarget, 0, 1.0f), Result::Ok);
  Viewport vp{0, 0, 2, 2, 0.0f, 1.0f};
  EXPECT_EQ(m_device->SetViewport(vp), Result::Ok);
  EXPECT_EQ(CallCount(Call::Clear), 1u);
}

}  // namespace framespeedpresenttest

namespace framespeedpresenttest {

using namespace softdevicetest;

class SelfBlitTest : public DeviceFixture {};

// A surface copied onto itself, whole rows and parts of rows, moving up and down: every pixel
// ends where a copy through a separate buffer would put it.
TEST_F(SelfBlitTest, OverlappingCopiesMatchACopyThroughASeparateBuffer) {
  struct Case {
    const char* name;
    // Rects read left, top, right, bottom. So "whole rows down" copies rows 0 to 2 onto rows 1 to
    // 3, and source and target overlap in two rows.
    Rect from, to;
  };
  const Case cases[] = {
      {"whole rows down", {0, 0, 4, 3}, {0, 1, 4, 4}},
      {"whole rows up", {0, 1, 4, 4}, {0, 0, 4, 3}},
      {"part rows down", {1, 0, 3, 3}, {1, 1, 3, 4}},
      {"part rows right", {0, 0, 3, 4}, {1, 0, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = MakeSurface(4, 4, Format::A8R8G8B8);
    LockedRect lr;
    ASSERT_EQ(s->Lock(nullptr, lr), Result::Ok);
    std::vector<uint32_t> before(16);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // Each pixel names its place, with y in the second byte and x in the low one; x 2, y 3
        // gives 0xFF000302.
        before[size_t(y * 4 + x)] = uint32_t(0xFF000000 | (y << 8) | x);
        // Writing goes through the locked pitch, which may be wider than four bytes times the
        // width; memcpy avoids any alignment assumption about the bits pointer.
        memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &before[size_t(y * 4 + x)], 4);
      }
    ASSERT_EQ(s->Unlock(), Result::Ok);
    ASSERT_EQ(s->Blt(&c.to, s.get(), &c.from, kBltWait), Result::Ok);
    // The expected result reads only from the untouched copy, which is what a copy through a
    // separate buffer would give.
    std::vector<uint32_t> want = before;
    for (int32_t y = 0; y < c.to.Height(); ++y)
      for (int32_t x = 0; x < c.to.Width(); ++x)
        want[size_t((c.to.top + y) * 4 + c.to.left + x)] = before[size_t((c.from.top + y) * 4 + c.from.left + x)];
    ASSERT_EQ(s->Lock(nullptr, lr), Result::Ok);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        uint32_t got;
        memcpy(&got, static_cast<const uint8_t*>(lr.bits) + y * lr.pitch + x * 4, 4);
        EXPECT_EQ(got, want[size_t(y * 4 + x)]) << x << "," << y;
      }
    ASSERT_EQ(s->Unlock(), Result::Ok);
  }
}

}  // namespace framespeedpresenttest
