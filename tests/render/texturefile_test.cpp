// File textures: names, options and keys, extension and mask trials, "automergemask", the side
// limit, surface sizes and borders, the alpha decision, loading before the display is ready,
// restore after device loss, and drawing a loaded picture. Every image is made by the test and
// published as a memory file.
#include "render/texture.h"
#include "render/texturedata.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace rendertest {
namespace texturefiletest {

using testsupport::MemoryFile;

// Texel (x, y) of the test pictures: red from x, green from y, opaque.
uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 8 + 3) << 16 | (y * 8 + 5) << 8 | 0x40; }

// Same texels as Texel, but with the top byte replaced by alpha: Png(4, 4, 0x80) gives every texel
// alpha 0x80, and the default leaves them opaque.
std::string Png(uint32_t width, uint32_t height, uint32_t alpha = 0xFF) {
  return testsupport::WritePng(testsupport::RgbaPng(
      width, height, [alpha](uint32_t x, uint32_t y) { return (Texel(x, y) & 0xFFFFFFu) | alpha << 24; }));
}
// Stored with the RGB colour type, so the file carries no alpha channel; the alpha tests expect it
// to load without alpha unless alpha is asked for.
std::string RgbPng(uint32_t width, uint32_t height) {
  testsupport::PngImage image;
  image.width = width;
  image.height = height;
  image.colorType = testsupport::kPngRgb;
  image.Blank();
  return testsupport::WritePng(image);
}
// A mask whose red is x * 16: that becomes the picture's alpha.
std::string MaskPng(uint32_t width, uint32_t height) {
  // Red at x = 5 is 5 * 16 = 80 and at x = 3 is 48, the values the mask tests read back as alpha;
  // green and blue are zero.
  return testsupport::WritePng(
      testsupport::RgbaPng(width, height, [](uint32_t x, uint32_t) { return 0xFF000000u | (x * 16) << 16; }));
}
// A single-component picture with every sample 0x80, so when it serves as a mask it gives alpha
// 0x80 everywhere.
std::string Jpeg(uint32_t width, uint32_t height) {
  return testsupport::WriteJpeg(width, height, 1, std::vector<uint8_t>(size_t(width) * height, 0x80), 100);
}
// Three planes for colour and a fourth when alpha is wanted; every sample in every plane is 0x80.
std::string Jp2(uint32_t width, uint32_t height, bool alpha) {
  testsupport::Jp2Image image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < (alpha ? 4 : 3); ++i)
    image.components.push_back(testsupport::Jp2Plane(width, height, [](uint32_t, uint32_t) { return 0x80; }));
  // Only the last plane is marked, and only when alpha is true; with three planes the mark is set
  // to false.
  image.components.back().alpha = alpha;
  return testsupport::WriteJp2(image);
}

// Fixture whose m_files list holds the memory files a test publishes; textures find their files by
// name among them, and Registered looks into the fixture's asset registry m_assets.
class TextureFile : public RenderFixture {
 protected:
  void Publish(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }
  // Removes every entry of that name, so a later load or restore no longer finds the file.
  void Withdraw(const std::string& name) {
    m_files.remove_if([&](const MemoryFile& f) { return f.Name() == name; });
  }
  // True only when the registry holds this very texture under the key.
  bool Registered(const char* key, const TTexture::Ptr& texture) { return m_assets.Find(key) == texture; }
  static uint8_t Flags(const TTexture::Ptr& t) { return t->GetData()->flags; }
  // The top byte of the read-back texel, which is its alpha.
  static uint32_t Alpha(TTexture& t, uint32_t x, uint32_t y) { return TexturePixel(t, x, y) >> 24; }

  std::list<MemoryFile> m_files;
};

TEST_F(TextureFile, NamesFindTheirFilesAndAreCachedUnderTheirKeys) {
  Publish("bg.jpg", Jpeg(8, 8));
  // The file map only knows names as they were entered, so this one is entered with its "\".
  Publish("ui\\b.png", Png(4, 4));
  Publish("both.png", Png(4, 4));
  Publish("both.jpg", Jpeg(4, 4));
  Publish("deep.jp2", Jp2(4, 4, false));

  // A name without an extension is tried with extensions, while the key keeps the name as asked:
  // "bg:tex".
  TTexture::Ptr bg = TTexture::Get("bg", 0);
  ASSERT_NE(bg, nullptr);
  EXPECT_TRUE(Registered("bg:tex", bg));
  EXPECT_STREQ(bg->GetData()->sourceName.c_str(), "bg.jpg");

  // The key turns "\" into "/" and adds ":a" for the alpha request, while sourceName keeps the
  // name exactly as written.
  TTexture::Ptr ui = TTexture::Get("ui\\b.png?mipmap", kTextureRequestAlpha);
  ASSERT_NE(ui, nullptr);
  EXPECT_TRUE(Registered("ui/b.png?mipmap:a:tex", ui));
  EXPECT_EQ(Flags(ui), kTextureAlpha | kTextureMipMapped);
  EXPECT_STREQ(ui->GetData()->sourceName.c_str(), "ui\\b.png?mipmap");

  // .png is tried before .jpg, and .jp2 last; options ride along to the name found.
  TTexture::Ptr both = TTexture::Get("both?alpha", 0);
  ASSERT_NE(both, nullptr);
  EXPECT_STREQ(both->GetData()->sourceName.c_str(), "both.png?alpha");
  TTexture::Ptr deep = TTexture::Get("deep", 0);
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(deep->GetData()->sourceName.c_str(), "deep.jp2");

  // Without alpha and undecided share one key: the first load answers both.
  EXPECT_EQ(TTexture::Get("bg", kTextureRequestNoAlpha), bg);
  // GetSimple uses its own ":s" key, so it loads a second texture instead of returning bg.
  TTexture::Ptr simple = TTexture::GetSimple("bg");
  ASSERT_NE(simple, nullptr);
  EXPECT_NE(simple, bg);
  EXPECT_TRUE(simple->IsSimple());
  EXPECT_TRUE(Registered("bg:s:tex", simple));

  // A name that carries an extension is not tried with others; an unknown extension fails.
  Publish("note.txt", "not a picture");
  // "bg.png" fails although bg.jpg exists, and "note" fails although note.txt exists, because .txt
  // is not one of the extensions tried.
  for (const char* name : {"missing", "missing.png", "bg.png", "note.txt", "note"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TTexture::Get(name, 0), nullptr);
  }
}

TEST_F(TextureFile, OptionsAddFlags) {
  Publish("p.png", Png(4, 4));
  // Each row gives a name, the request bits and the expected flags. "?alpha" overrides a no-alpha
  // request but, unlike an undecided request on a PNG, sets no AlphaFromImage; "?slow" sets Simple
  // as well as Large.
  struct Case {
    const char* name;
    uint32_t request;
    uint8_t flags;
  } cases[] = {
      {"p.png", 0, kTextureAlpha | kTextureAlphaFromImage},
      {"p.png", kTextureRequestNoAlpha, 0},
      {"p.png?alpha", kTextureRequestNoAlpha, kTextureAlpha},
      {"p.png?mipmap", 0, kTextureAlpha | kTextureAlphaFromImage | kTextureMipMapped},
      {"p.png?simple", kTextureRequestAlpha, kTextureAlpha | kTextureSimple},
      {"p.png?slow", kTextureRequestAlpha, kTextureAlpha | kTextureSimple | kTextureLarge},
      {"p.png?alpha,mipmap", kTextureRequestNoAlpha, kTextureAlpha | kTextureMipMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTexture::Ptr t = TTexture::Get(c.name, c.request);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Flags(t), c.flags);
    m_assets.ReleaseAll();  // forget the previous case's key
  }
}

TEST_F(TextureFile, TheAlphaFlagFollowsTheRequestOrTheImage) {
  Publish("rgba.png", Png(4, 4, 0x80));
  Publish("rgb.png", RgbPng(4, 4));
  Publish("grey.jpg", Jpeg(4, 4));
  Publish("rgba.jp2", Jp2(4, 4, true));
  Publish("rgb.jp2", Jp2(4, 4, false));
  // The image decides only when the request is 0. A request for or against alpha wins over what
  // the file holds, so grey.jpg gets alpha only when it is asked for.
  struct Case {
    const char* name;
    uint32_t request;
    bool alpha;
  } cases[] = {
      {"rgba.png", 0, true},
      {"rgb.png", 0, false},
      {"rgb.png", kTextureRequestAlpha, true},
      {"rgba.png", kTextureRequestNoAlpha, false},
      {"grey.jpg", 0, false},
      {"grey.jpg", kTextureRequestAlpha, true},
      {"rgba.jp2", 0, true},
      {"rgb.jp2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " request " + std::to_string(c.request));
    TTexture::Ptr t = TTexture::Get(c.name, c.request);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->HasAlpha(), c.alpha);
    // Some names come back with different requests, so the test's hold is dropped and the registry
    // cleared before the next case loads the file again.
    t.reset();
    m_assets.ReleaseAll();
  }
}

TEST_F(TextureFile, SurfaceSizesAndBorders) {
  Publish("wide.png", Png(300, 200));
  Publish("odd.png", Png(5, 3));
  // Borders are half the slack, rounded down. wide.png at 300 x 200 becomes 512 x 256 with borderX
  // (512 - 300) / 2 = 106 and borderY (256 - 200) / 2 = 28; on a square-only card the height
  // becomes 512 and borderY 156. odd.png at 5 x 3 becomes 8 x 4 with borders 1 and 0.
  struct Case {
    const char* name;
    bool squareCard;
    uint32_t surfaceWidth, surfaceHeight;
    int32_t borderX, borderY;
    uint32_t paddedWidth, paddedHeight;  // GetSurfaceSize: rounded up to even
  } cases[] = {
      {"wide.png", false, 512, 256, 106, 28, 512, 256},
      {"odd.png", false, 8, 4, 1, 0, 8, 4},
      {"wide.png", true, 512, 512, 106, 156, 512, 512},
      {"odd.png", true, 8, 8, 1, 2, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.squareCard ? " on a square-only card" : ""));
    // The flag is held both in the display state and on the card, and each case sets both so they
    // agree.
    m_display->State().squareTexturesOnly = c.squareCard;
    dx::Card().squareTexturesOnly = c.squareCard;
    TTexture::Ptr t = TTexture::Get(c.name, 0);
    ASSERT_NE(t, nullptr);
    const TTextureData& d = *t->GetData();
    EXPECT_EQ(d.surfaceWidth, c.surfaceWidth);
    EXPECT_EQ(d.surfaceHeight, c.surfaceHeight);
    EXPECT_EQ(d.borderX, c.borderX);
    EXPECT_EQ(d.borderY, c.borderY);
    uint32_t w = 0, h = 0;
    t->GetSurfaceSize(w, h);
    EXPECT_EQ(w, c.paddedWidth);
    EXPECT_EQ(h, c.paddedHeight);
    // The picture sits in the top-left corner whatever the padding.
    uint32_t right = t->GetWidth() - 1, bottom = t->GetHeight() - 1;
    EXPECT_EQ(TexturePixel(*t, right, bottom), Texel(right, bottom));
    t.reset();
  }

  // Simple textures are never squared.
  TTexture::Ptr simple = TTexture::GetSimple("wide.png");
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->GetData()->surfaceHeight, 256u);
}

TEST_F(TextureFile, SidesAboveTheLimitNeedSlow) {
  Publish("edge.png", Png(1024, 1));
  Publish("over.png", Png(1025, 1));
  Publish("long.png", Png(2048, 16));
  Publish("tall.jpg", Jpeg(1, 1025));
  // A side of 1024 passes and 1025 fails, whether it is the width or the height. "?slow" lets a
  // larger side through, and long.png then keeps a 2048 x 16 surface because both sides are
  // already powers of two.
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"edge.png", true},      {"over.png", false}, {"over.png?slow", true}, {"long.png", false},
               {"long.png?slow", true}, {"tall.jpg", false}, {"tall.jpg?slow", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTexture::Ptr t = TTexture::Get(c.name, 0);
    EXPECT_EQ(t != nullptr, c.ok);
    if (t && c.ok && std::string(c.name) == "long.png?slow") {
      EXPECT_EQ(t->GetData()->surfaceWidth, 2048u);
      EXPECT_EQ(t->GetData()->surfaceHeight, 16u);
    }
  }
}

TEST_F(TextureFile, MasksGiveAlphaFromTheirRed) {
  Publish("pic.png", Png(8, 8));
  Publish("m.png", MaskPng(8, 8));
  Publish("other.png", MaskPng(16, 16));
  Publish("jm.jpg", Jpeg(8, 8));
  Publish("bad.png", "not a png");

  // The mask's red becomes alpha: x = 0 gives 0 and x = 5 gives 80, while the colour channels stay
  // the picture's. The key and the source name both join the two names.
  TTexture::Ptr masked = TTexture::GetMasked("pic.png", "m.png", 0);
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(Registered("pic.png:m.png:tex", masked));
  EXPECT_TRUE(masked->HasAlpha());
  EXPECT_EQ(Alpha(*masked, 0, 3), 0u);
  EXPECT_EQ(Alpha(*masked, 5, 3), 80u);
  EXPECT_EQ(TexturePixel(*masked, 5, 3) & 0xFFFFFF, Texel(5, 3) & 0xFFFFFF);
  EXPECT_STREQ(masked->GetSourceName().c_str(), "pic.png.m.png");

  // A mask name without an extension tries .jpg, then .png.
  TTexture::Ptr bare = TTexture::GetMasked("pic.png", "m", 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->GetData()->maskName.c_str(), "m.png");
  TTexture::Ptr jpegMask = TTexture::GetMasked("pic.png", "jm", 0);
  ASSERT_NE(jpegMask, nullptr);
  EXPECT_STREQ(jpegMask->GetData()->maskName.c_str(), "jm.jpg");
  EXPECT_EQ(Alpha(*jpegMask, 2, 2), 0x80u);

  // A mask of another side leaves the picture's own alpha.
  TTexture::Ptr mismatched = TTexture::GetMasked("pic.png", "other.png", 0);
  ASSERT_NE(mismatched, nullptr);
  EXPECT_EQ(Alpha(*mismatched, 5, 3), 0xFFu);

  // A missing or broken mask fails the load.
  for (const char* mask : {"gone.png", "gone", "bad.png"}) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(TTexture::GetMasked("pic.png", mask, 0), nullptr);
  }
}

TEST_F(TextureFile, AutoMergeMaskBesideAJpeg) {
  Publish("scene.jpg", Jpeg(8, 8));
  Publish("scene.mask.png", MaskPng(8, 8));
  // With the setting on, the mask beside the JPEG is merged for every request, but only the
  // undecided request sets the alpha flag. With the setting off nothing is merged, and only an
  // alpha request sets the flag, leaving the JPEG's opaque 0xFF.
  struct Case {
    const char* setting;
    uint32_t request;
    bool alpha;   // the flag
    bool merged;  // the mask's red reached the texels
  } cases[] = {
      {"1", 0, true, true},   {"1", kTextureRequestNoAlpha, false, true}, {"1", kTextureRequestAlpha, false, true},
      {"0", 0, false, false}, {"0", kTextureRequestAlpha, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("automergemask=") + c.setting + " request " + std::to_string(c.request));
    // The setting holds for this one case only.
    testsupport::ScopedSetting setting("automergemask", c.setting);
    TTexture::Ptr t = TTexture::Get("scene.jpg", c.request);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->HasAlpha(), c.alpha);
    // Without the alpha flag the surface has no alpha to show the mask in.
    EXPECT_EQ(Alpha(*t, 3, 0), c.merged && c.alpha ? 48u : 0xFFu);
    // maskName records the merge even where the surface cannot show it.
    EXPECT_STREQ(t->GetData()->maskName.c_str(), c.merged ? "scene.mask.png" : "");
    t.reset();
    m_assets.ReleaseAll();
  }
}

TEST_F(TextureFile, ALoadBeforeTheDisplayIsReadyGetsItsSurfaceFromTheNextRestore) {
  Publish("early.png", Png(20, 12));
  // The device is kept aside and removed from the display state, so the load below runs with no
  // device.
  std::shared_ptr<dx::Device> device = m_display->State().device;
  m_display->State().device.reset();
  TTexture::Ptr t = TTexture::Get("early.png", 0);
  ASSERT_NE(t, nullptr);
  // The size is known from the file even though no surface exists, and Lock fails without one.
  EXPECT_FALSE(t->GetData()->HasSurface());
  EXPECT_EQ(t->GetWidth(), 20u);
  EXPECT_EQ(t->GetHeight(), 12u);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  EXPECT_FALSE(t->Lock(pixels, pitch));

  m_display->State().device = device;
  // With the device back, a release followed by a restore is what builds the missing surface.
  m_assets.ReleaseAll();
  m_assets.RestoreAll();
  ASSERT_TRUE(t->GetData()->HasSurface());
  EXPECT_EQ(TexturePixel(*t, 19, 11), Texel(19, 11));
}

TEST_F(TextureFile, RestoreReloadsWithOptionsAndMask) {
  Publish("pic.png", Png(8, 8));
  Publish("m.png", MaskPng(8, 8));
  // The mask is named without its extension, and plain uses an option that overrides its request.
  // Restore must reproduce both: mask alpha 80 at x = 5, and plain's flags together with its alpha
  // from "?alpha".
  TTexture::Ptr masked = TTexture::GetMasked("pic.png", "m", 0);
  TTexture::Ptr plain = TTexture::Get("pic.png?alpha", kTextureRequestNoAlpha);
  ASSERT_NE(masked, nullptr);
  ASSERT_NE(plain, nullptr);
  const uint8_t plainFlags = Flags(plain);

  // Surfaces are lost on the device side first and then released, the same order as after a device
  // loss.
  dx::LoseAllSurfaces();
  m_assets.ReleaseAll();
  EXPECT_FALSE(masked->GetData()->HasSurface());
  m_assets.RestoreAll();
  ASSERT_TRUE(masked->GetData()->HasSurface());
  EXPECT_EQ(Alpha(*masked, 5, 3), 80u);
  EXPECT_EQ(Flags(plain), plainFlags);
  EXPECT_TRUE(plain->HasAlpha());
  EXPECT_EQ(TexturePixel(*plain, 7, 7), Texel(7, 7));
  EXPECT_FALSE(m_display->State().directXBroken);
}

TEST_F(TextureFile, RestoreGivesUpQuietlyOnAVanishedFileButNotOnABrokenOne) {
  Publish("gone.png", Png(4, 4));
  Publish("broken.png", Png(4, 4));
  TTexture::Ptr gone = TTexture::Get("gone.png", 0);
  TTexture::Ptr broken = TTexture::Get("broken.png", 0);
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(broken, nullptr);

  Withdraw("gone.png");
  // Cleared so that the search below sees only the messages from this restore.
  m_log.Clear();
  m_assets.ReleaseAll();
  m_assets.RestoreAll();
  // A vanished file is only logged: the texture is left without a surface and directXBroken stays
  // false.
  EXPECT_FALSE(gone->GetData()->HasSurface());
  EXPECT_NE(Log().find("TDxTextureData::Restore: Failed to restore from file gone.png."), std::string::npos);
  EXPECT_FALSE(m_display->State().directXBroken);

  // Withdrawn first so that only the damaged bytes remain under that name; restoring from them
  // marks the display broken.
  Withdraw("broken.png");
  Publish("broken.png", "damaged since");
  m_assets.ReleaseAll();
  m_assets.RestoreAll();
  EXPECT_FALSE(broken->GetData()->HasSurface());
  EXPECT_TRUE(m_display->State().directXBroken);
}

// A loaded picture drawn through the renderer with point filtering: 1:1 at (100, 100), each
// texel on one pixel, and twice as large at (300, 100), each texel on a 2 x 2 block.
TEST_F(TextureFile, ALoadedPictureDrawsTexelExact) {
  Publish("draw.png", Png(20, 12));
  // DrawAt centres the picture on the point. At (100, 100) the 20 x 12 picture spans 90..109 by
  // 94..105; at scale 2 around (300, 100) it is 40 x 24 and spans 280..319 by 88..111.
  TTexture::Ptr t = TTexture::Get("draw.png", 0);
  ASSERT_NE(t, nullptr);
  // Blue background, which reads back as 0x0000FF.
  m_renderer->FillRect(Screen(), TColor(0, 0, 1, 1));
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  m_renderer->SetTextureFilter(0);
  t->DrawAt(100, 100, 1, 1, 0, 0);
  t->DrawAt(300, 100, 1, 2, 0, 0);
  m_renderer->End2d();
  m_renderer->EndDraw(false);
  SavePng("texturefile_draw");

  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // The second read takes the lower-right pixel of each 2 x 2 block, hence the + 1 on each
      // axis.
      ASSERT_EQ(Rgb(90 + int32_t(x), 94 + int32_t(y)), Texel(x, y) & 0xFFFFFF) << x << "," << y;
      ASSERT_EQ(Rgb(280 + 2 * int32_t(x) + 1, 88 + 2 * int32_t(y) + 1), Texel(x, y) & 0xFFFFFF) << x << "," << y;
    }
  // These pixels lie one past an edge (left of 90, right of 109, below 105, right of 319), so all
  // must be background.
  EXPECT_EQ(Rgb(89, 94), 0x0000FFu);
  EXPECT_EQ(Rgb(110, 105), 0x0000FFu);
  EXPECT_EQ(Rgb(90, 106), 0x0000FFu);
  EXPECT_EQ(Rgb(320, 111), 0x0000FFu);
}

// A quarter turn about the point stands the 20 x 12 picture up: 12 wide and 20 tall around
// (200, 200), its four corner texels on the footprint's four corners.
TEST_F(TextureFile, DrawingAtAPointTurnsByTheAngle) {
  Publish("turn.png", Png(20, 12));
  TTexture::Ptr t = TTexture::Get("turn.png", 0);
  ASSERT_NE(t, nullptr);
  m_renderer->FillRect(Screen(), TColor(0, 0, 1, 1));
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  ASSERT_TRUE(m_renderer->Begin2d());
  m_renderer->SetTextureFilter(0);
  // A quarter turn, given in radians; the footprint becomes x 194..205 by y 190..209.
  t->DrawAt(200, 200, 1, 1, 3.14159265f / 2, 0);
  m_renderer->End2d();
  m_renderer->EndDraw(false);

  const uint32_t background = 0x0000FF;
  EXPECT_NE(Rgb(194, 190), background);
  EXPECT_NE(Rgb(205, 209), background);
  // Each point lies one step beyond one side of the footprint.
  for (auto [x, y] : {std::pair{193, 200}, std::pair{206, 200}, std::pair{200, 189}, std::pair{200, 210}})
    EXPECT_EQ(Rgb(x, y), background) << x << "," << y;
  std::vector<uint32_t> seen = {Rgb(194, 190), Rgb(205, 190), Rgb(205, 209), Rgb(194, 209)};
  std::vector<uint32_t> corners = {Texel(0, 0) & 0xFFFFFF, Texel(19, 0) & 0xFFFFFF, Texel(19, 11) & 0xFFFFFF,
                                   Texel(0, 11) & 0xFFFFFF};
  // Both lists are sorted, so the corners are compared as a set and the direction of the turn is
  // left open.
  std::sort(seen.begin(), seen.end());
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(seen, corners);
}

// Blits copy outside drawing blocks; the rectangle is clipped to the picture while the point
// stays where it was asked for.
TEST_F(TextureFile, BlitsClipTheRectangleToThePicture) {
  Publish("blit.png", Png(20, 12));
  TTexture::Ptr t = TTexture::GetSimple("blit.png");
  ASSERT_NE(t, nullptr);
  m_renderer->FillRect(Screen(), TColor(0, 0, 1, 1));
  // Rectangles are left, top, right, bottom, with right and bottom exclusive. (-5, -5, 4, 3) clips
  // to 4 x 3 texels starting at (0, 0); (18, 10, 25, 20) clips to the 2 x 2 block starting at (18,
  // 10).
  TRect overTopLeft(-5, -5, 4, 3), overBottomRight(18, 10, 25, 20);
  // The point does not move with the clipped-off part: texel (0, 0) lands at (10, 10), not at (15,
  // 15).
  t->Blit(10, 10, &overTopLeft, nullptr);
  t->Blit(50, 50, &overBottomRight, nullptr);
  // With no rectangle the whole 20 x 12 picture is copied, ending at (119, 111).
  t->Blit(100, 100, nullptr, nullptr);
  const uint32_t background = 0x0000FF;
  EXPECT_EQ(Rgb(10, 10), Texel(0, 0) & 0xFFFFFF);
  EXPECT_EQ(Rgb(13, 12), Texel(3, 2) & 0xFFFFFF);
  EXPECT_EQ(Rgb(14, 10), background);
  EXPECT_EQ(Rgb(10, 13), background);
  EXPECT_EQ(Rgb(50, 50), Texel(18, 10) & 0xFFFFFF);
  EXPECT_EQ(Rgb(51, 51), Texel(19, 11) & 0xFFFFFF);
  EXPECT_EQ(Rgb(52, 50), background);
  EXPECT_EQ(Rgb(119, 111), Texel(19, 11) & 0xFFFFFF);
  EXPECT_EQ(Rgb(120, 111), background);

  // Inside a drawing block nothing is copied.
  ASSERT_TRUE(m_renderer->BeginDraw(false));
  t->Blit(300, 300, nullptr, nullptr);
  m_renderer->EndDraw(false);
  EXPECT_EQ(Rgb(300, 300), background);
}

}  // namespace texturefiletest
}  // namespace rendertest
