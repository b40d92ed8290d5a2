/*
 * Tests context creation against a scripted card. The cases cover refusal without hardware, the
 * rule that both maximum texture sides reach 1024, refused creations that change the next attempt,
 * workarounds chosen from the driver description, the device report, and the HexText helper. Each
 * test edits Card() fields or injects a CreateDevice result before calling Create or SetDisplay,
 * then checks HasDevice, flags, settings and the log.
 */
#include "tests/render/displayfixture.h"

namespace dxcontexttest {
using platform::dx::Call;
using platform::dx::Card;
using platform::dx::InjectFault;
using platform::dx::Result;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

TEST_F(DisplayTest, ACardWithoutAHardwareDeviceIsRefused) {
  Card().hardware = false;
  EXPECT_FALSE(Context().Create(false, kWidth, kHeight, 32, 1));
  EXPECT_TRUE(Logged("TDXContext::Create failed! Could not find a hardware renderer.")) << Log();
  EXPECT_FALSE(Context().HasDevice());
}

TEST_F(DisplayTest, ADeviceMustTakeTexturesOf1024) {
  struct Case {
    uint32_t width, height;
    bool created;
  } const cases[] = {{512, 2048, false}, {2048, 1023, false}, {1024, 1024, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // The log is cleared so each row's check sees only its own attempt.
    log.Clear();
    Card().maxTextureWidth = c.width;
    Card().maxTextureHeight = c.height;
    EXPECT_EQ(Context().Create(false, kWidth, kHeight, 32, 1), c.created);
    EXPECT_EQ(Context().HasDevice(), c.created);
    EXPECT_EQ(Logged("TDXContext::Create - context does not support 1024x1024 textures! Failing!"), !c.created)
        << Log();
  }
}

TEST_F(DisplayTest, DeviceRefusalsAreRememberedForTheNextAttempt) {
  InjectFault(Call::CreateDevice, Result::DeviceBackBufferRejected);
  EXPECT_FALSE(Context().Create(false, kWidth, kHeight, 32, 1));
  EXPECT_TRUE(Context().HasBackBufferRejection());
  EXPECT_FALSE(Context().IsDesktopPaletted());
  // The next windowed attempt keeps its back buffer out of video memory and succeeds.
  EXPECT_TRUE(Context().Create(false, kWidth, kHeight, 32, 1));

  InjectFault(Call::CreateDevice, Result::DeviceDesktopRejected);
  EXPECT_FALSE(Context().Create(false, kWidth, kHeight, 32, 1));
  // A desktop rejection sets the paletted flag, which the earlier back-buffer rejection left
  // clear.
  EXPECT_EQ(Context().GetDesktopColors(), 32);
  EXPECT_TRUE(Context().IsDesktopPaletted());
}

TEST_F(DisplayTest, DriverDescriptionsSelectTheirWorkarounds) {
  struct Case {
    const char* description;
    bool brokenIndexedVerts;
    bool brokenIndexedDraws;
  } const cases[] = {
      {"Intel(R) 82845G Graphics", true, false},        {"Intel(R) 82810E Chipset", true, false},
      {"Intel GMA 965 Express", true, false},           {"Intel(R) Graphics Media Accelerator", false, false},
      {"Mobile 82845 without its maker", false, false}, {"SiS Mirage 3 Graphics", false, true},
      {"SiS Mirage 3 Graphics 2", false, false},
  };
  // Only exact descriptions select a workaround; the same text with an added suffix, or a similar
  // chipset name, selects nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Display and settings are rebuilt each row so one row's brokenindexedverts setting cannot
    // carry into the next.
    display.reset();
    Settings::Clear();
    Card().identifier.description = c.description;
    Display().SetDisplay(kWidth, kHeight, false, false, false, false);
    ASSERT_TRUE(Display().IsDisplayUsable());
    EXPECT_EQ(TPlatform::GetConfig("brokenindexedverts", "") == "1", c.brokenIndexedVerts);
    EXPECT_EQ(State().brokenIndexedDraws, c.brokenIndexedDraws);
  }
}

TEST_F(DisplayTest, TheDeviceIsDescribedInTheLogAndItsInformation) {
  Card().identifier.driver = "pretend.drv";
  Card().identifier.vendorId = 0x8086;
  ASSERT_TRUE(Context().Create(false, kWidth, kHeight, 32, 1));
  const str& information = Context().GetDeviceInformation();
  EXPECT_NE(information.find("Device identifier:  \n  Driver: 'pretend.drv'"), -1) << information.c_str();
  // The vendor ID is written in hex and then in decimal: 0x8086 is 32902.
  EXPECT_NE(information.find("Vendor ID: 8086 (32902)"), -1) << information.c_str();
  EXPECT_NE(information.find("DDCAPS: "), -1);
  EXPECT_NE(information.find("D3DDESC: "), -1);
  EXPECT_TRUE(Logged("Driver: 'pretend.drv'")) << Log();
}

TEST(HexText, BytesBecomeUpperCaseDigitPairs) {
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_STREQ(HexText(bytes, sizeof(bytes)).c_str(), "000FA5FF");
  // A zero length gives an empty string.
  EXPECT_STREQ(HexText(bytes, 0).c_str(), "");
}
}  // namespace dxcontexttest
