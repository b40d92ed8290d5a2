// The software device's display object and surfaces: pixel formats as locks show them, blits,
// flipping and presenting, the card's limits, loss and restore, and fault injection.

#include <functional>

#include "tests/platform/softdevice_fixture.h"

namespace softdevicetest {
namespace softdevicetest {

// Shares DeviceFixture's display, device, host and helpers (MakeTarget, MakeTexture, Quad, Pixel,
// Card) across every surface test below, adding no state of its own.
class SurfaceTest : public DeviceFixture {};

// Reads the first pixel of a locked surface as a little-endian word of the format's width: four
// bytes for the 32-bit formats, two for the 16-bit ones, so the bytes 0x1F then 0x14 give 0x141F.
uint32_t Raw(const LockedRect& lr, Format f) {
  const uint8_t* p = static_cast<const uint8_t*>(lr.bits);
  return BytesPerPixel(f) == 4 ? (uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                               : (uint32_t(p[0]) | p[1] << 8);
}

// One pixel (blue 0xFF, green 0x80, red 0x10, alpha 0xC0) uploaded into each texture format:
// what a lock shows, and what the device reads back when it samples it.
TEST_F(SurfaceTest, UploadsStoreEachFormatsBitsAndReadBackWidened) {
  // raw is the stored pixel a lock must show, sampled the 32-bit value a 1x1 quad draws from it.
  // For R5G6B5: red 0x10>>3=2, green 0x80>>2=0x20, blue 0xFF>>3=0x1F pack to 0x141F; widening
  // repeats the top bits, so green 0x20 becomes 0x80|0x02=0x82 and the sample reads 0xFF1082FF,
  // alpha 0xFF since the format has none.
  struct Case {
    Format format;
    uint32_t raw;
    uint32_t sampled;
  } cases[] = {
      {Format::A8R8G8B8, 0xC01080FF, 0xC01080FF}, {Format::X8R8G8B8, 0xC01080FF, 0xFF1080FF},
      {Format::R5G6B5, 0x141F, 0xFF1082FF},       {Format::X1R5G5B5, 0x8A1F, 0xFF1084FF},
      {Format::A4R4G4B4, 0xC18F, 0xCC1188FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    // A fresh 1x1 target for each format, so the draw lands on the one pixel that Pixel(0, 0)
    // reads.
    MakeTarget(1, 1);
    auto t = MakeTexture(1, 1, {0xC01080FF}, c.format);
    SurfaceDesc d;
    t->GetSurfaceDesc(d);
    ASSERT_EQ(FormatOf(d.pixelFormat), c.format);
    LockedRect lr;
    ASSERT_EQ(t->Lock(nullptr, lr), Result::Ok);
    EXPECT_EQ(Raw(lr, c.format), c.raw);
    // A one-pixel-wide texture has rows of exactly one pixel, so the pitch equals the pixel size:
    // 4 or 2 bytes.
    EXPECT_EQ(lr.pitch, BytesPerPixel(c.format));
    // Locks do not nest: a second lock while one is held is refused, and an unlock with none held
    // reports NotLocked.
    EXPECT_EQ(t->Lock(nullptr, lr), Result::SurfaceBusy);
    ASSERT_EQ(t->Unlock(), Result::Ok);
    EXPECT_EQ(t->Unlock(), Result::NotLocked);
    // Drawn opaque through SELECTARG1 onto a 32-bit target: the widened value.
    ASSERT_EQ(m_device->SetTexture(0, t), Result::Ok);
    Ts(StageState::ColorOp, uint32_t(TexOp::SelectArg1));
    Ts(StageState::AlphaOp, uint32_t(TexOp::SelectArg1));
    ASSERT_EQ(Quad(0, 0, 1, 1), Result::Ok);
    // X8R8G8B8 samples with alpha 0xFF although its stored top byte is 0xC0; A4R4G4B4 widens 0xC
    // to 0xCC and 0x1 to 0x11.
    EXPECT_EQ(Pixel(0, 0), c.sampled);
  }
}

TEST_F(SurfaceTest, ColourFillAndBlitsCopyWithinOneBitDepth) {
  auto a = MakeSurface(4, 4, Format::X8R8G8B8);
  auto b = MakeSurface(8, 8, Format::X8R8G8B8);
  auto small = MakeSurface(4, 4, Format::R5G6B5);
  BltFx fx;
  // In a 32-bit surface the fill colour is stored as given, top byte included.
  fx.fillColor = 0x00112233;
  // With no rectangle and no source, the colour fill covers the whole surface.
  ASSERT_EQ(a->Blt(nullptr, nullptr, nullptr, kBltColorFill | kBltWait, &fx), Result::Ok);
  // Right and bottom are exclusive, so this is the 2x2 block at the top left.
  Rect quarter{0, 0, 2, 2};
  fx.fillColor = 0x00445566;
  ASSERT_EQ(a->Blt(&quarter, nullptr, nullptr, kBltColorFill, &fx), Result::Ok);
  // Stretch 4x4 onto 8x8: each source pixel becomes a 2x2 block.
  ASSERT_EQ(b->Blt(nullptr, a.get(), nullptr, kBltWait), Result::Ok);
  LockedRect lr;
  ASSERT_EQ(b->Lock(nullptr, lr), Result::Ok);
  // The pitch is in bytes; dividing by 4 gives the words per row.
  auto at = [&](int x, int y) { return static_cast<const uint32_t*>(lr.bits)[y * lr.pitch / 4 + x]; };
  // With the 2x stretch, destination (3,3) comes from source (1,1), inside the quarter, and (4,3)
  // from (2,1), just outside it.
  EXPECT_EQ(at(3, 3), 0x00445566u);
  EXPECT_EQ(at(4, 3), 0x00112233u);
  EXPECT_EQ(at(7, 7), 0x00112233u);
  b->Unlock();
  // Copies the filled quarter onto the same surface at (2,2), so (3,3) takes the quarter's colour.
  ASSERT_EQ(a->BltFast(2, 2, a.get(), &quarter, kBltFastWait), Result::Ok);
  ASSERT_EQ(a->Lock(nullptr, lr), Result::Ok);
  EXPECT_EQ(static_cast<const uint32_t*>(lr.bits)[3 * 4 + 3], 0x00445566u);
  a->Unlock();
  // Blt does not convert between bit depths: a 32-bit source onto an R5G6B5 surface is refused.
  EXPECT_EQ(small->Blt(nullptr, a.get(), nullptr, kBltWait), Result::InvalidPixelFormat);
  Rect outside{2, 2, 5, 5};
  // The rectangle fits inside b's 8x8, but placed at (2,2) its 3x3 would reach column 5 of the 4x4
  // destination; BltFast refuses it rather than clipping.
  EXPECT_EQ(a->BltFast(2, 2, b.get(), &outside, 0), Result::InvalidParams);
}

// A surface copied onto itself with the two areas overlapping (a scroll) keeps the true source.
TEST_F(SurfaceTest, OverlappingCopiesWithinOneSurfaceMoveTheOriginalPixels) {
  // The cases move a block down-right, up-left, right and down, so a copy that always walks rows
  // and columns in one fixed order overwrites source pixels before reading them in at least one
  // case.
  struct Case {
    int32_t x, y;
    Rect from;
  } cases[] = {{1, 1, {0, 0, 3, 3}}, {0, 0, {1, 1, 4, 4}}, {1, 0, {0, 0, 3, 4}}, {0, 1, {0, 0, 4, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    auto a = MakeSurface(4, 4, Format::X8R8G8B8);
    LockedRect lr;
    ASSERT_EQ(a->Lock(nullptr, lr), Result::Ok);
    auto* p = static_cast<uint32_t*>(lr.bits);
    // Each pixel holds its own index, so a pixel read after being overwritten shows up as a wrong
    // number.
    for (uint32_t i = 0; i < 16; ++i) p[i] = i;
    std::vector<uint32_t> before(p, p + 16);
    a->Unlock();
    // The same overlap goes through BltFast and then through Blt; each must cope with it on its
    // own.
    for (bool fast : {true, false}) {
      ASSERT_EQ(a->Lock(nullptr, lr), Result::Ok);
      // Puts the original picture back first, since the previous run changed it.
      std::copy(before.begin(), before.end(), static_cast<uint32_t*>(lr.bits));
      a->Unlock();
      // Same size as the source, so Blt copies without stretching.
      Rect dest{c.x, c.y, c.x + c.from.Width(), c.y + c.from.Height()};
      ASSERT_EQ(fast ? a->BltFast(c.x, c.y, a.get(), &c.from, kBltFastWait) : a->Blt(&dest, a.get(), &c.from, kBltWait),
                Result::Ok);
      ASSERT_EQ(a->Lock(nullptr, lr), Result::Ok);
      p = static_cast<uint32_t*>(lr.bits);
      // Each destination pixel must hold what its source pixel held before the copy, as kept in
      // the snapshot.
      for (int32_t y = 0; y < c.from.Height(); ++y)
        for (int32_t x = 0; x < c.from.Width(); ++x)
          EXPECT_EQ(p[(c.y + y) * 4 + c.x + x], before[size_t((c.from.top + y) * 4 + c.from.left + x)])
              << x << "," << y;
      a->Unlock();
    }
  }
}

TEST_F(SurfaceTest, FullScreenFlipPresentsTheBackBufferAndKeepsTheOldFront) {
  // Mode changes are refused until the exclusive full-screen level is set.
  ASSERT_EQ(m_display->SetDisplayMode(800, 600, 32), Result::NoExclusiveMode);
  ASSERT_EQ(m_display->SetCooperativeLevel(kCoopExclusive | kCoopFullScreen), Result::Ok);
  // 24 bits per pixel is refused as a mode; 32 bits at 640x480 is accepted.
  EXPECT_EQ(m_display->SetDisplayMode(800, 600, 24), Result::UnsupportedMode);
  ASSERT_EQ(m_display->SetDisplayMode(640, 480, 32), Result::Ok);
  SurfaceDesc desc;
  // A complex flipping primary with one back buffer; the back buffer is reached through
  // GetAttachedSurface, not created on its own.
  desc.caps = kCapsPrimarySurface | kCapsFlip | kCapsComplex | kCaps3dDevice;
  desc.backBufferCount = 1;
  std::shared_ptr<Surface> front, back;
  ASSERT_EQ(m_display->CreateSurface(desc, front), Result::Ok);
  ASSERT_EQ(front->GetAttachedSurface(kCapsBackBuffer, back), Result::Ok);
  SurfaceDesc fd;
  back->GetSurfaceDesc(fd);
  EXPECT_EQ(fd.width, 640u);
  // The back buffer takes the format of the 32-bit mode.
  EXPECT_EQ(FormatOf(fd.pixelFormat), Format::X8R8G8B8);
  BltFx fx;
  fx.fillColor = 0x00336699;
  ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, kBltColorFill, &fx), Result::Ok);
  uint32_t before = m_host.PresentCount();
  // One flip presents exactly one frame to the host.
  ASSERT_EQ(front->Flip(0), Result::Ok);
  EXPECT_EQ(m_host.PresentCount(), before + 1);
  auto frame = m_host.LastFrame();
  ASSERT_EQ(frame.width, 640);
  // Row 300, column 10 of the 640-wide frame; the presented pixel has alpha 0xFF although the fill
  // wrote a 0x00 top byte into X8R8G8B8.
  EXPECT_EQ(frame.pixels[640 * 300 + 10], 0xFF336699u);
  LockedRect lr;
  ASSERT_EQ(back->Lock(nullptr, lr), Result::Ok);
  EXPECT_EQ(*static_cast<const uint32_t*>(lr.bits), 0u);  // the old front: never drawn
  back->Unlock();
}

TEST_F(SurfaceTest, WindowedPrimaryIsTheWindowAndBlitsIntoItPresent) {
  // The desktop's depth sets the windowed display mode, so 16 bits read back as R5G6B5.
  m_host.desktop.bitsPerPixel = 16;
  SurfaceDesc mode;
  ASSERT_EQ(m_display->GetDisplayMode(mode), Result::Ok);
  EXPECT_EQ(FormatOf(mode.pixelFormat), Format::R5G6B5);
  EXPECT_EQ(mode.width, 1920u);
  SurfaceDesc desc;
  desc.caps = kCapsPrimarySurface;
  std::shared_ptr<Surface> primary;
  ASSERT_EQ(m_display->CreateSurface(desc, primary), Result::Ok);
  primary->GetSurfaceDesc(desc);
  EXPECT_EQ(desc.width, 32u);  // the scripted window's client size
  // With Format::Unknown the surface takes the 16-bit display format, which is why the fill value
  // below is a 5:6:5 pixel.
  auto back = MakeSurface(32, 32, Format::Unknown, kCapsOffscreenPlain | kCaps3dDevice);
  BltFx fx;
  fx.fillColor = 0xF800;  // red in 5:6:5
  ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, kBltColorFill, &fx), Result::Ok);
  Rect screen{0, 0, 32, 32};
  // A blit onto the windowed primary presents at once; no flip is involved.
  ASSERT_EQ(primary->Blt(&screen, back.get(), nullptr, kBltWait | kBltDdFx), Result::Ok);
  // 0xF800 is red 31 with green and blue 0; red widens to 0xFF in the presented frame.
  EXPECT_EQ(m_host.LastFrame().pixels[5], 0xFFFF0000u);
}

TEST_F(SurfaceTest, VideoMemoryRunsOutAtItsSizeAndComesBackOnRelease) {
  // Room for exactly two 64x64 four-byte surfaces: 2 x 16384 = 32768 bytes.
  Card().videoMemory = 2 * 64 * 64 * 4;
  auto first = MakeSurface(64, 64, Format::A8R8G8B8);
  auto second = MakeSurface(64, 64, Format::A8R8G8B8);  // exactly fills it
  ASSERT_TRUE(first && second);
  SurfaceDesc desc;
  desc.width = desc.height = 1;
  desc.pixelFormat = DescribeFormat(Format::R5G6B5);
  desc.caps = kCapsOffscreenPlain;
  std::shared_ptr<Surface> extra;
  // With nothing left, even a 1x1 16-bit surface does not fit.
  EXPECT_EQ(m_display->CreateSurface(desc, extra), Result::OutOfVideoMemory);
  desc.caps |= kCapsSystemMemory;
  // System-memory surfaces do not draw on the video-memory budget.
  EXPECT_EQ(m_display->CreateSurface(desc, extra), Result::Ok);
  DisplayCaps caps;
  m_display->GetCaps(caps);
  // The system-memory surface left the free count at 0.
  EXPECT_EQ(caps.freeVideoMemory, 0u);
  // Dropping the only reference to the first surface returns its 16384 bytes, so the same request
  // now succeeds.
  first.reset();
  desc.caps = kCapsOffscreenPlain;
  EXPECT_EQ(m_display->CreateSurface(desc, extra), Result::Ok);
}

TEST_F(SurfaceTest, TextureCreationFollowsTheCardsLimitsAndAnswers) {
  MakeTarget(1, 1);
  // maxSide, square and the two answers script the card; w and h are requested, gotW, gotH and got
  // are what CreateTexture writes back. 300x200 rounds up to 512x256, square-only makes 100x30
  // into 128x128, 2048 is capped at 512, a width answer of 64 replaces 128, and a format answer
  // replaces A8R8G8B8.
  struct Case {
    const char* name;
    uint32_t maxSide;
    bool square;
    uint32_t widthAnswer;
    Format formatAnswer;
    uint32_t w, h;
    uint32_t gotW, gotH;
    Format got;
  } cases[] = {
      {"powers of two", 2048, false, 0, Format::Unknown, 300, 200, 512, 256, Format::A8R8G8B8},
      {"square only", 2048, true, 0, Format::Unknown, 100, 30, 128, 128, Format::A8R8G8B8},
      {"limit", 512, false, 0, Format::Unknown, 2048, 16, 512, 16, Format::A8R8G8B8},
      {"another size", 2048, false, 64, Format::Unknown, 128, 128, 64, 128, Format::A8R8G8B8},
      {"sixteen bits", 2048, false, 0, Format::A4R4G4B4, 32, 32, 32, 32, Format::A4R4G4B4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card().maxTextureWidth = Card().maxTextureHeight = c.maxSide;
    Card().squareTexturesOnly = c.square;
    Card().textureWidthAnswer = c.widthAnswer;
    Card().textureFormatAnswer = c.formatAnswer;
    uint32_t w = c.w, h = c.h;
    Format f = Format::A8R8G8B8;
    std::shared_ptr<Surface> t;
    // Width, height and format are passed by reference and rewritten with what was actually made.
    ASSERT_EQ(CreateTexture(*m_device, kTextureNoMipMap, w, h, f, t), Result::Ok);
    EXPECT_EQ(w, c.gotW);
    EXPECT_EQ(h, c.gotH);
    EXPECT_EQ(f, c.got);
    SurfaceDesc d;
    t->GetSurfaceDesc(d);
    EXPECT_EQ(d.width, c.gotW);
    EXPECT_EQ(FormatOf(d.pixelFormat), c.got);
  }
  // Direct texture surfaces must be powers of two within the limit.
  Card() = CardConfig{};
  SurfaceDesc d;
  d.width = 100;
  d.height = 64;
  d.caps = kCapsTexture;
  std::shared_ptr<Surface> t;
  // 100 is not a power of two, so a texture surface made directly is refused rather than rounded
  // up.
  EXPECT_EQ(m_display->CreateSurface(d, t), Result::InvalidParams);
  std::vector<DeviceDesc> devices;
  m_display->EnumDevices(devices);
  Card().maxTextureWidth = 512;
  // EnumDevices reads the card's limit at each call, so the change shows without a new display.
  m_display->EnumDevices(devices);
  EXPECT_EQ(devices[0].maxTextureWidth, 512u);
}

// A block from inside a wider source, landing off-centre and running past the texture's right edge,
// must leave exactly the bytes that uploading its pixels one at a time leaves, in every format.
TEST_F(SurfaceTest, BlockUploadsMatchPixelByPixelUploadsAndClipAtTheEdge) {
  // The source has rows 8 words apart and 5 rows; both textures are 4x4.
  constexpr uint32_t kPitch = 8, kRows = 5, kSide = 4;
  // The block covers source columns 2..5 and rows 1..3 and lands at the same coordinates in the
  // texture, so columns 4 and 5 fall past its right edge.
  const Rect block{2, 1, 6, 4};
  std::vector<uint32_t> source(kPitch * kRows);
  // Each word differs and the top bytes vary, so a dropped alpha byte or a shifted column shows.
  for (uint32_t i = 0; i < source.size(); ++i) source[i] = 0x01020304u * (i + 1) ^ 0x80C0E0F0u;
  MakeTarget(1, 1);
  for (Format format : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5, Format::A4R4G4B4}) {
    SCOPED_TRACE(int(format));
    std::shared_ptr<Surface> made[2];
    for (auto& t : made) {
      uint32_t w = kSide, h = kSide;
      Format f = format;
      ASSERT_EQ(CreateTexture(*m_device, kTextureNoMipMap, w, h, f, t), Result::Ok);
      // The card must keep the asked format, or the byte comparison below would mix formats.
      ASSERT_EQ(f, format);
    }
    ASSERT_EQ(LoadTextureFromMemory(*m_device, *made[0], 0, source.data(), kPitch, block, TextureFilter::Point),
              Result::Ok);
    // Loads only the pixels that fit (x below kSide), each as its own 1x1 rectangle, into the
    // second texture.
    for (int32_t y = block.top; y < block.bottom; ++y)
      for (int32_t x = block.left; x < int32_t(kSide); ++x)
        ASSERT_EQ(LoadTextureFromMemory(*m_device, *made[1], 0, source.data(), kPitch, Rect{x, y, x + 1, y + 1},
                                        TextureFilter::Point),
                  Result::Ok);
    LockedRect a, b;
    ASSERT_EQ(made[0]->Lock(nullptr, a), Result::Ok);
    ASSERT_EQ(made[1]->Lock(nullptr, b), Result::Ok);
    const int bpp = BytesPerPixel(format);
    for (uint32_t y = 0; y < kSide; ++y) {
      const uint8_t* rowA = static_cast<const uint8_t*>(a.bits) + y * a.pitch;
      const uint8_t* rowB = static_cast<const uint8_t*>(b.bits) + y * b.pitch;
      // Compares only the kSide pixels of each row; bytes past them within the pitch are not
      // compared.
      EXPECT_EQ(memcmp(rowA, rowB, kSide * bpp), 0) << "row " << y;
      // 16-bit rows are only compared with each other, since their expected bits would need
      // converting.
      if (bpp != 4) continue;
      // The 32-bit formats keep the caller's words as they are, the top byte included.
      for (uint32_t x = 0; x < kSide; ++x) {
        // Inside means rows 1..3 and columns 2..3, the part of the block that fits.
        bool inside = int32_t(y) >= block.top && int32_t(y) < block.bottom && int32_t(x) >= block.left;
        // For example texel (2,1) must equal source[1 * 8 + 2]; everything outside the block stays
        // 0.
        uint32_t want = inside ? source[y * kPitch + x] : 0;
        uint32_t got;
        memcpy(&got, rowA + x * 4, 4);
        EXPECT_EQ(got, want) << x << "," << y;
      }
    }
    made[0]->Unlock();
    made[1]->Unlock();
  }
}

TEST_F(SurfaceTest, MipChainsFilterEachLevelFromTheOneAbove) {
  MakeTarget(1, 1);
  // 4x4: left half black, right half white; level 1 is 2x2 grey-free columns, level 2 mid grey.
  std::vector<uint32_t> pixels(16);
  // Columns 0 and 1 opaque black, columns 2 and 3 opaque white.
  for (int i = 0; i < 16; ++i) pixels[i] = (i % 4) < 2 ? 0xFF000000 : 0xFFFFFFFF;
  // The last argument asks for a mip chain, here three levels: 4x4, 2x2 and 1x1.
  auto t = MakeTexture(4, 4, pixels, Format::A8R8G8B8, true);
  std::shared_ptr<Surface> level1, level2, none;
  ASSERT_EQ(t->GetAttachedSurface(kCapsMipMap, level1), Result::Ok);
  ASSERT_EQ(level1->GetAttachedSurface(kCapsMipMap, level2), Result::Ok);
  // The 1x1 level has no further level attached.
  EXPECT_EQ(level2->GetAttachedSurface(kCapsMipMap, none), Result::Fail);
  LockedRect lr;
  ASSERT_EQ(level1->Lock(nullptr, lr), Result::Ok);
  // Each level-1 texel averages one 2x2 block, which is all black or all white, so no grey
  // appears.
  EXPECT_EQ(static_cast<const uint32_t*>(lr.bits)[0], 0xFF000000u);
  EXPECT_EQ(static_cast<const uint32_t*>(lr.bits)[1], 0xFFFFFFFFu);
  level1->Unlock();
  ASSERT_EQ(level2->Lock(nullptr, lr), Result::Ok);
  // Level 2 averages one black and one white texel: 255 / 2 = 127.5, stored as 0x80.
  EXPECT_EQ(static_cast<const uint32_t*>(lr.bits)[0], 0xFF808080u);
  level2->Unlock();
}

TEST_F(SurfaceTest, LostSurfacesRefuseWorkUntilRestoredAndComeBackCleared) {
  MakeTarget(4, 4);
  Fill(0xFFFFFFFF);
  auto other = MakeSurface(4, 4, Format::A8R8G8B8);
  // Ends the scene the fixture's target left open, so that BeginScene below starts from outside a
  // scene.
  ASSERT_EQ(m_device->EndScene(), Result::Ok);
  LoseAllSurfaces();
  LockedRect lr;
  EXPECT_EQ(m_target->IsLost(), Result::SurfaceLost);
  EXPECT_EQ(m_target->Lock(nullptr, lr), Result::SurfaceLost);
  // A lost source alone is enough to refuse a blit.
  EXPECT_EQ(other->Blt(nullptr, m_target.get(), nullptr, kBltWait), Result::SurfaceLost);
  // The device refuses to begin a scene while its target is lost.
  EXPECT_EQ(m_device->BeginScene(), Result::SurfaceLost);
  // Restore on one surface brings back only that surface; the target stays lost.
  ASSERT_EQ(other->Restore(), Result::Ok);
  EXPECT_EQ(other->IsLost(), Result::Ok);
  EXPECT_EQ(m_target->IsLost(), Result::SurfaceLost);
  // RestoreAllSurfaces brings back the rest, the device's target included.
  ASSERT_EQ(m_display->RestoreAllSurfaces(), Result::Ok);
  EXPECT_EQ(m_device->BeginScene(), Result::Ok);
  // The restored target comes back zeroed, not with the white it held before the loss.
  EXPECT_EQ(Pixel(0, 0), 0u);
}

TEST_F(SurfaceTest, InjectedFaultsAnswerForTheirCountAfterTheirSkip) {
  MakeTarget(2, 2);
  ASSERT_EQ(m_device->EndScene(), Result::Ok);
  uint32_t base = CallCount(Call::BeginScene);
  // Skip 1, count 2: the first BeginScene runs normally, the next two answer SurfaceLost, and the
  // fourth works again.
  InjectFault(Call::BeginScene, Result::SurfaceLost, 2, 1);
  std::vector<Result> answers;
  for (int i = 0; i < 4; ++i) {
    Result r = m_device->BeginScene();
    answers.push_back(r);
    // Ends the scene only after a successful begin, so each following BeginScene starts outside a
    // scene.
    if (r == Result::Ok) m_device->EndScene();
  }
  EXPECT_EQ(answers, (std::vector<Result>{Result::Ok, Result::SurfaceLost, Result::SurfaceLost, Result::Ok}));
  // Calls answered by an injected fault still count.
  EXPECT_EQ(CallCount(Call::BeginScene), base + 4);

  // A count of -1 keeps the fault for every call until ClearFaults.
  InjectFault(Call::TestCooperativeLevel, Result::NoExclusiveMode, -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m_display->TestCooperativeLevel(), Result::NoExclusiveMode);
  ClearFaults();
  EXPECT_EQ(m_display->TestCooperativeLevel(), Result::Ok);

  // A failing end of scene still ends it.
  ASSERT_EQ(m_device->BeginScene(), Result::Ok);
  // With no count or skip given, the fault answers the next call only.
  InjectFault(Call::EndScene, Result::SceneEndFailed);
  EXPECT_EQ(m_device->EndScene(), Result::SceneEndFailed);
  // BeginScene succeeding shows the failed EndScene still closed the scene.
  EXPECT_EQ(m_device->BeginScene(), Result::Ok);

  InjectFault(Call::CreateDevice, Result::DeviceBackBufferRejected);
  std::shared_ptr<Device> refused;
  EXPECT_EQ(m_display->CreateDevice(0, m_target, refused), Result::DeviceBackBufferRejected);
  // The refused call leaves the output pointer empty.
  EXPECT_FALSE(refused);
}

// Each call answers an injected code once, without acting, and then works again.
TEST_F(SurfaceTest, EveryCallCanBeMadeToAnswerAnInjectedCode) {
  MakeTarget(4, 4);
  auto other = MakeSurface(4, 4, Format::A8R8G8B8);
  auto tex = MakeTexture(4, 4, std::vector<uint32_t>(16, 0xFFFFFFFF));
  LockedRect lr;
  SurfaceDesc desc;
  DisplayCaps caps;
  std::vector<DisplayMode> modes;
  std::vector<DeviceDesc> devices;
  std::vector<PixelFormat> formats;
  DeviceIdentifier id;
  uint32_t hertz;
  DeviceDesc dd;
  Matrix m = IdentityMatrix();
  std::shared_ptr<Surface> out;
  Tl quad[4] = {V(0, 0), V(4, 0), V(4, 4), V(0, 4)};
  const uint16_t indices[3] = {0, 1, 2};
  uint32_t w = 4, h = 4;
  Format f = Format::A8R8G8B8;
  // One 32-bit word used as a 1x1 source with a pitch of one pixel for the LoadTexture case.
  uint32_t texel = 0;
  struct Case {
    Call call;
    std::function<Result()> run;
  } cases[] = {
      {Call::TestCooperativeLevel, [&] { return m_display->TestCooperativeLevel(); }},
      {Call::SetCooperativeLevel, [&] { return m_display->SetCooperativeLevel(kCoopNormal); }},
      {Call::GetDisplayMode, [&] { return m_display->GetDisplayMode(desc); }},
      {Call::GetCaps, [&] { return m_display->GetCaps(caps); }},
      {Call::EnumDisplayModes, [&] { return m_display->EnumDisplayModes(modes); }},
      {Call::EnumDevices, [&] { return m_display->EnumDevices(devices); }},
      {Call::EnumZBufferFormats, [&] { return m_display->EnumZBufferFormats(0, formats); }},
      {Call::GetDeviceIdentifier, [&] { return m_display->GetDeviceIdentifier(id); }},
      {Call::GetMonitorFrequency, [&] { return m_display->GetMonitorFrequency(hertz); }},
      {Call::RestoreAllSurfaces, [&] { return m_display->RestoreAllSurfaces(); }},
      {Call::WaitForVerticalBlank, [&] { return m_display->WaitForVerticalBlank(); }},
      {Call::EvictManagedTextures, [&] { return m_display->EvictManagedTextures(); }},
      {Call::CreateSurface,
       [&] {
         SurfaceDesc d;
         d.width = d.height = 2;
         d.caps = kCapsOffscreenPlain;
         return m_display->CreateSurface(d, out);
       }},
      {Call::GetSurfaceDesc, [&] { return other->GetSurfaceDesc(desc); }},
      {Call::Lock,
       [&] {
         Result r = other->Lock(nullptr, lr);
         // Unlocks only after a successful lock, so the next run finds the surface free.
         if (r == Result::Ok) other->Unlock();
         return r;
       }},
      {Call::Blt, [&] { return other->Blt(nullptr, m_target.get(), nullptr, kBltWait); }},
      {Call::BltFast, [&] { return other->BltFast(0, 0, m_target.get(), nullptr, kBltFastWait); }},
      {Call::GetFlipStatus, [&] { return other->GetFlipStatus(kStatusIsFlipDone); }},
      {Call::GetBltStatus, [&] { return other->GetBltStatus(kStatusIsBltDone); }},
      {Call::IsLost, [&] { return other->IsLost(); }},
      {Call::Restore, [&] { return other->Restore(); }},
      {Call::GetDeviceCaps, [&] { return m_device->GetCaps(dd); }},
      {Call::EnumTextureFormats, [&] { return m_device->EnumTextureFormats(formats); }},
      {Call::Clear, [&] { return m_device->Clear(kClearTarget, 0, 1); }},
      {Call::SetRenderState, [&] { return m_device->SetRenderState(RenderState::ZEnable, 0); }},
      {Call::SetTextureStageState, [&] { return m_device->SetTextureStageState(0, StageState::ColorOp, 4); }},
      {Call::SetTexture, [&] { return m_device->SetTexture(0, tex); }},
      {Call::SetTransform, [&] { return m_device->SetTransform(TransformType::World, m); }},
      {Call::SetViewport,
       [&] {
         return m_device->SetViewport(Viewport{0, 0, 4, 4, 0, 1});
       }},
      {Call::SetMaterial, [&] { return m_device->SetMaterial(Material{}); }},
      {Call::SetRenderTarget, [&] { return m_device->SetRenderTarget(m_target); }},
      {Call::GetRenderTarget, [&] { return m_device->GetRenderTarget(out); }},
      {Call::DrawPrimitive, [&] { return m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, quad, 4); }},
      {Call::DrawIndexedPrimitive,
       [&] { return m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, kFvfTlVertex, quad, 4, indices, 3); }},
      {Call::CreateTexture, [&] { return CreateTexture(*m_device, kTextureNoMipMap, w, h, f, out); }},
      {Call::LoadTexture,
       [&] {
         return LoadTextureFromMemory(*m_device, *tex, 0, &texel, 1, Rect{0, 0, 1, 1}, TextureFilter::Point);
       }},
  };
  // Cases run in order on shared state; each injected fault answers one call with WasStillDrawing,
  // and the repeated call must then succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.call));
    InjectFault(c.call, Result::WasStillDrawing);
    EXPECT_EQ(c.run(), Result::WasStillDrawing);
    EXPECT_EQ(c.run(), Result::Ok);
  }
}

TEST_F(SurfaceTest, ResultNamesAreTheDirectXNames) {
  struct Case {
    Result code;
    const char* name;
    uint32_t value;
  } cases[] = {
      {Result::Ok, "DD_OK", 0},
      {Result::SurfaceLost, "DDERR_SURFACELOST", 0x887601C2},
      {Result::WrongMode, "DDERR_WRONGMODE", 0x8876024B},
      {Result::ExclusiveModeAlreadySet, "DDERR_EXCLUSIVEMODEALREADYSET", 0x88760245},
      {Result::NoExclusiveMode, "DDERR_NOEXCLUSIVEMODE", 0x887600E1},
      {Result::OutOfVideoMemory, "DDERR_OUTOFVIDEOMEMORY", 0x8876017C},
      {Result::WasStillDrawing, "DDERR_WASSTILLDRAWING", 0x8876021C},
      {Result::UnsupportedMode, "DDERR_UNSUPPORTEDMODE", 0x8876024E},
      {Result::CurrentlyNotAvail, "DDERR_CURRENTLYNOTAVAIL", 0x88760028},
      {Result::SceneEndFailed, "D3DERR_SCENE_END_FAILED", 0x887602DD},
      {Result::DeviceBackBufferRejected, "0x887602EB", 0x887602EB},
      {Result::DeviceDesktopRejected, "0x8876023C", 0x8876023C},
  };
  for (const Case& c : cases) {
    // Codes with no listed name print as their hexadecimal value.
    EXPECT_STREQ(ResultName(c.code), c.name);
    // The enum's value must be the numeric result code itself.
    EXPECT_EQ(uint32_t(c.code), c.value);
  }
}

TEST_F(SurfaceTest, IdentifierAndDesktopComeFromTheCardAndTheHost) {
  Card().identifier.description = "Intel 82845G";
  DeviceIdentifier id;
  ASSERT_EQ(m_display->GetDeviceIdentifier(id), Result::Ok);
  EXPECT_EQ(id.description, "Intel 82845G");
  m_host.desktop.refreshRate = 75;
  uint32_t hertz = 0;
  // The refresh rate comes from the host's desktop, not from the card.
  m_display->GetMonitorFrequency(hertz);
  EXPECT_EQ(hertz, 75u);
  Card().adapters.push_back({"Second display", true});
  // Adapters come from the card; adding one here gives two in all.
  EXPECT_EQ(Display::EnumAdapters().size(), 2u);
  std::shared_ptr<Display> missing;
  // Adapter indices start at 0, so index 2 is past both adapters.
  EXPECT_EQ(Display::Create(2, missing), Result::InvalidParams);
}

}  // namespace softdevicetest
}  // namespace softdevicetest
