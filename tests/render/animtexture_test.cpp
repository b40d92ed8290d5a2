// Animated textures: both description formats and what each frame inherits, the generated
// script, the missing parts and damaged files, where descriptions and sheets are looked for,
// frame queries, and frames drawn through the renderer onto the pretend card. Sheets and
// descriptions are made here and published as memory files.
#include "render/animtexture.h"
#include "tests/render/renderfixture.h"
#include "tests/support/anmwriter.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "tests/support/zxml.h"

#include <limits>
#include <list>
#include <string>

namespace rendertest {
namespace animtexturetest {

using testsupport::AnmFile;
using testsupport::AnmFrame;

// Texel (x, y) of the test sheets: red from x, green from y, opaque.
uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 8 + 3) << 16 | (y * 8 + 5) << 8 | 0x40; }
// Encodes a width by height PNG whose texels all come from Texel, so a screen pixel's colour tells
// which sheet texel landed there; for example, Texel(10, 3) has red 10*8+3 = 83 and green 3*8+5 =
// 29.
std::string Sheet(uint32_t width, uint32_t height) {
  return testsupport::WritePng(testsupport::RgbaPng(width, height, Texel));
}

// Three 8 x 8 frames side by side on a 24 x 8 sheet.
const char* kThreeFrames =
    "<sequence name=\"walk\" source=\"src\">"
    "<img regx=\"4\" regy=\"5\" w=\"24\" h=\"8\" name=\"sheet.png\"/>"
    "<framelist>"
    "<frame name=\"a\" x=\"0\" y=\"0\" w=\"8\" h=\"8\" regx=\"2\" regy=\"3\" xform=\"2 0 0 2 1 1\" alpha=\"0.5\">"
    "<anchor name=\"hand\" x=\"6\" y=\"7\"/><anchor name=\"foot\" x=\"1\" y=\"8\"/></frame>"
    "<note/>"
    "<frame name=\"b\" x=\"8\" y=\"0\" w=\"8\" h=\"8\"/>"
    "<frame name=\"b\" x=\"16\" y=\"0\" w=\"8\" h=\"6\" regx=\"\" xform=\"1 0 0 1\"/>"
    "</framelist></sequence>";

// Publish builds each memory file in place in a std::list, which never moves earlier entries when
// later ones are added; every published file lives as long as the fixture.
class AnimTextures : public RenderFixture {
 protected:
  void Publish(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }
  std::list<testsupport::MemoryFile> m_files;
};

// Loads the same description twice, once as plain XML and once through Zxml, and expects identical
// results. Registration and transform carry over from the previous frame, alpha falls back to 1 on
// every frame, and the <note/> between frames is skipped, which is why the count is three.
TEST_F(AnimTextures, XmlFramesInheritRegistrationAndTransformButNeverAlpha) {
  Publish("sheet.png", Sheet(24, 8));
  for (bool packed : {false, true}) {
    const std::string name = packed ? "packed" : "plain";
    Publish(name + ".xml", packed ? testsupport::Zxml(kThreeFrames) : std::string(kThreeFrames));
    // Empty image and mask names; the bare name is found by adding ".xml".
    TAnimatedTexture::Ptr t = TAnimatedTexture::Get(name.c_str(), "", "");
    ASSERT_NE(t, nullptr) << name;
    const AnimSequenceInfo& info = t->GetInfo();
    EXPECT_STREQ(info.name.c_str(), "walk");
    EXPECT_STREQ(info.source.c_str(), "src");
    EXPECT_EQ(info.imageRegX, 4);
    EXPECT_EQ(info.imageRegY, 5);
    EXPECT_EQ(info.imageW, 24);
    // The largest frame width and height: the third frame's height of 6 does not lower the maximum
    // of 8.
    EXPECT_EQ(info.maxWidth, 8);
    EXPECT_EQ(info.maxHeight, 8);
    ASSERT_EQ(t->GetFrameCount(), 3);
    struct Expect {
      int32_t regx, regy;
      float xform[6];
      float alpha;
    } expect[] = {
        {2, 3, {2, 0, 0, 2, 1, 1}, 0.5f},
        {2, 3, {2, 0, 0, 2, 1, 1}, 1.0f},
        // An empty regx inherits; a short xform keeps the defaults of the values not given.
        {2, 3, {1, 0, 0, 1, 0, 0}, 1.0f},
    };
    for (int i = 0; i < 3; ++i) {
      const AnimFrame& f = info.frames[size_t(i)];
      EXPECT_EQ(f.regx, expect[i].regx) << name << " frame " << i;
      EXPECT_EQ(f.regy, expect[i].regy) << name << " frame " << i;
      for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(f.xform[k], expect[i].xform[k]) << name << " frame " << i;
      EXPECT_FLOAT_EQ(f.alpha, expect[i].alpha) << name << " frame " << i;
    }
    // Anchors keep document order, so "foot" is second and keeps its y of 8.
    ASSERT_EQ(info.frames[0].anchors.size(), 2u);
    EXPECT_STREQ(info.frames[0].anchors[1].name.c_str(), "foot");
    EXPECT_EQ(info.frames[0].anchors[1].y, 8);
    // With no script element the default is built with frames numbered from 1 up to the frame
    // count.
    EXPECT_STREQ(t->GetScript().c_str(), "function DoAnim()\n    delay(60);\n    frames{1,2,3};\nend\n");
  }
}

// When the first frame gives no registration or transform there is nothing to inherit. The second
// frame, with its missing regx and empty xform, also ends with no transform and regx 0.
TEST_F(AnimTextures, AFirstFrameWithoutRegistrationOrTransformHasNone) {
  Publish("s.png", Sheet(8, 8));
  Publish("bare.xml",
          "<sequence><img name=\"s.png\"/><framelist><frame w=\"4\" h=\"4\"/><frame w=\"4\" xform=\"\"/>"
          "</framelist></sequence>");
  TAnimatedTexture::Ptr t = TAnimatedTexture::Get("bare", "", "");
  ASSERT_NE(t, nullptr);
  for (const AnimFrame& f : t->GetInfo().frames) {
    EXPECT_FALSE(f.HasTransform());
    EXPECT_EQ(f.regx, 0);
  }
}

// A non-empty luascript attribute wins over the element text, an empty attribute falls back to the
// text, and a missing script element gives the default script.
TEST_F(AnimTextures, TheScriptComesFromTheAttributeTheTextOrTheDefault) {
  Publish("s.png", Sheet(8, 8));
  struct Case {
    const char* name;
    const char* script;
    const char* expect;
  } cases[] = {
      {"attr", "<script luascript=\"function DoAnim() end\">ignored</script>", "function DoAnim() end"},
      {"text", "<script luascript=\"\">function Walk() end</script>", "function Walk() end"},
      {"none", "", "function DoAnim()\n    delay(60);\n    frames{1};\nend\n"},
  };
  for (const Case& c : cases) {
    Publish(std::string(c.name) + ".xml", std::string("<sequence><img name=\"s.png\"/><framelist><frame w=\"8\" "
                                                      "h=\"8\"/></framelist>") +
                                              c.script + "</sequence>");
    TAnimatedTexture::Ptr t = TAnimatedTexture::Get(c.name, "", "");
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_STREQ(t->GetScript().c_str(), c.expect) << c.name;
  }
  // Without frames the default keeps only its first, second and last pieces.
  TAnimatedTexture empty("nothing");
  empty.MakeDefaultScript();
  EXPECT_STREQ(empty.GetScript().c_str(), "function DoAnim()\n    delay(60);\nend\n");
}

// Each missing part is logged with the animation's name, and the load returns null. A framelist
// holding only non-frame children counts as having no frames.
TEST_F(AnimTextures, MissingXmlPartsAreLoggedAndFailTheLoad) {
  Publish("s.png", Sheet(8, 8));
  struct Case {
    const char* name;
    const char* xml;
    std::vector<const char*> lines;
  } cases[] = {
      {"noseq", "<other/>", {"Animation noseq does not contain a sequence node"}},
      {"noimg",
       "<sequence><framelist><frame w=\"8\"/></framelist></sequence>",
       {"Animation noimg does not contain an img node"}},
      {"nolist", "<sequence><img name=\"s.png\"/></sequence>", {"Animation nolist does not contain a framelist node"}},
      {"noframes",
       "<sequence><img name=\"s.png\"/><framelist><anchor/></framelist></sequence>",
       {"Animation noframes does not contain any frames!"}},
      {"neither",
       "<sequence/>",
       {"Animation neither does not contain an img node", "Animation neither does not contain a framelist node"}},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that a message from an earlier case cannot satisfy a later search.
    m_log.Clear();
    Publish(std::string(c.name) + ".xml", c.xml);
    EXPECT_EQ(TAnimatedTexture::Get(c.name, "", ""), nullptr) << c.name;
    for (const char* line : c.lines) EXPECT_NE(Log().find(line), std::string::npos) << c.name << ": " << Log();
  }
}

// Builds a two-frame ANM for a 24 x 8 sheet. Frame a is 8 x 8 at the origin with alpha 0.25 and
// one anchor. Frame b copies a, then moves to x = 8, becomes 6 x 7, sets xform[0] to 3 and drops
// the anchors. The script text is only written when withScript is set.
AnmFile TwoFrames(int32_t version, bool withScript) {
  AnmFile f;
  f.version = version;
  f.regx = 3;
  f.regy = 4;
  f.w = 24;
  f.h = 8;
  f.image = "sheet.png";
  AnmFrame a;
  a.regx = 1;
  a.regy = 2;
  a.w = 8;
  a.h = 8;
  a.alpha = 0.25f;
  a.name = "first";
  a.anchors = {{"tip", 5, 6}};
  AnmFrame b = a;
  b.x = 8;
  b.w = 6;
  b.h = 7;
  b.name = "second";
  b.xform[0] = 3;
  b.anchors.clear();
  f.frames = {a, b};
  f.withScript = withScript;
  f.script = "function Go() end";
  return f;
}

// The version 1 cases expect alpha 1 on both frames even though 0.25 is written, while version 2
// keeps 0.25. The maximum size of 8 x 8 comes from frame a, because frame b is 6 x 7.
TEST_F(AnimTextures, AnmVersionsOneAndTwoWithAndWithoutAScript) {
  Publish("sheet.png", Sheet(24, 8));
  struct Case {
    int32_t version;
    bool script;
    float alpha;
    const char* text;
  } cases[] = {
      {1, false, 1.0f, "function DoAnim()\n    delay(60);\n    frames{1,2};\nend\n"},
      {1, true, 1.0f, "function Go() end"},
      {2, false, 0.25f, "function DoAnim()\n    delay(60);\n    frames{1,2};\nend\n"},
      {2, true, 0.25f, "function Go() end"},
  };
  for (const Case& c : cases) {
    // For example, version 2 with a script is named "v2s" and published as "v2s.anm".
    const std::string name = "v" + std::to_string(c.version) + (c.script ? "s" : "");
    Publish(name + ".anm", TwoFrames(c.version, c.script).Bytes());
    TAnimatedTexture::Ptr t = TAnimatedTexture::Get(name.c_str(), "", "");
    ASSERT_NE(t, nullptr) << name;
    const AnimSequenceInfo& info = t->GetInfo();
    EXPECT_EQ(info.imageRegX, 3) << name;
    EXPECT_EQ(info.imageH, 8) << name;
    EXPECT_STREQ(info.image.c_str(), "sheet.png") << name;
    ASSERT_EQ(t->GetFrameCount(), 2) << name;
    EXPECT_FLOAT_EQ(info.frames[0].alpha, c.alpha) << name;
    EXPECT_FLOAT_EQ(info.frames[1].alpha, c.alpha) << name;
    EXPECT_FLOAT_EQ(info.frames[1].xform[0], 3) << name;
    EXPECT_EQ(info.frames[0].anchors.size(), 1u) << name;
    EXPECT_EQ(info.frames[0].anchors[0].y, 6) << name;
    EXPECT_EQ(info.maxWidth, 8) << name;
    EXPECT_EQ(info.maxHeight, 8) << name;
    EXPECT_STREQ(t->GetScript().c_str(), c.text) << name;
  }
}

// Every cut of a good file fails, except where the optional script section would begin (or
// partly does, before its tag is whole); lengths and counts beyond the bytes left fail before
// anything is allocated.
TEST_F(AnimTextures, DamagedAnmFilesFailCleanly) {
  // Version 2 with a script, so the bytes contain the "SCRP" section that the cuts and patches
  // below rely on.
  const std::string good = TwoFrames(2, true).Bytes();
  const size_t scriptAt = good.find("SCRP");
  // Reads only the first cut bytes. A load succeeds only when the file ends exactly where the
  // script tag starts, or up to three bytes into that four-byte tag.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TAnimatedTexture t("cut");
    const bool loaded = t.ReadAnm(reinterpret_cast<const uint8_t*>(good.data()), cut);
    EXPECT_EQ(loaded, cut >= scriptAt && cut < scriptAt + 4) << "cut at " << cut;
  }

  // Overwrites four bytes, low byte first, starting skip bytes past the end of the first
  // occurrence of after. For example, patched("FRMS", 0, 3) writes 03 00 00 00 right after the
  // frame tag, claiming one frame more than the two that are present.
  auto patched = [&](const std::string& after, size_t skip, int32_t value) {
    std::string bytes = good;
    const size_t at = bytes.find(after) + after.size() + skip;
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((uint32_t(value) >> (8 * i)) & 0xFF);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"huge frame count", patched("FRMS", 0, 0x7FFFFFFF)},
      {"negative frame count", patched("FRMS", 0, -1)},
      {"frame count one too many", patched("FRMS", 0, 3)},
      {"huge name", patched("ANIM", 8, 0x7FFFFFF0)},
      {"huge anchor count", patched("first", 0, 0x40000000)},
      {"huge script", patched("SCRP", 0, 1000)},
      {"wrong image tag",
       [&] {
         std::string b = good;
         b[b.find("IMGN")] = 'X';
         return b;
       }()},
      {"wrong frames tag",
       [&] {
         std::string b = good;
         b[b.find("FRMS")] = 'X';
         return b;
       }()},
      {"wrong header tag", "ANIX" + good.substr(4)},
  };
  for (const Case& c : cases) {
    TAnimatedTexture t("bad");
    EXPECT_FALSE(t.ReadAnm(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())) << c.what;
  }
  // A non-script tag where the script would be means the default script.
  std::string other = good.substr(0, scriptAt) + "JUNKJUNK";
  TAnimatedTexture t("other");
  ASSERT_TRUE(t.ReadAnm(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
  // A find result of 0 means the script begins with the default function.
  EXPECT_EQ(t.GetScript().find("function DoAnim()"), 0);
}

// The cases cover the following. "anims/exact.anm" loads the binary file as named, although
// "exact.anm.xml" also exists and would fail. "anims/both" picks the three-frame XML over the
// two-frame ANM. A description under another extension, a missing description, or a missing sheet
// each yield null.
TEST_F(AnimTextures, DescriptionsAndSheetsAreLookedForInOrder) {
  Publish("anims/sheet.png", Sheet(24, 8));
  Publish("other.png", Sheet(16, 16));
  Publish("anims/mask.png", Sheet(24, 8));
  // The name as given wins over an added extension; ".xml" wins over ".anm".
  Publish("anims/exact.anm", TwoFrames(2, false).Bytes());
  Publish("anims/exact.anm.xml", "<sequence/>");
  Publish("anims/both.xml", kThreeFrames);
  Publish("anims/both.anm", TwoFrames(2, false).Bytes());
  Publish("anims/binary.anm", TwoFrames(1, false).Bytes());
  Publish("anims/odd.txt", kThreeFrames);
  struct Case {
    const char* name;
    const char* image;
    int32_t frames;
  } cases[] = {
      {"anims/exact.anm", "", 2},
      {"anims/both", "", 3},
      {"anims/binary", "", 2},
      // The sheet tried in the description's folder, then by its name alone.
      {"anims/both", "other.png", 3},
      {"anims/odd.txt", "", -1},
      {"anims/missing", "", -1},
      {"anims/both", "absent.png", -1},
  };
  for (const Case& c : cases) {
    // The third argument names a mask, left empty in every case.
    TAnimatedTexture::Ptr t = TAnimatedTexture::Get(c.name, c.image, "");
    if (c.frames < 0) {
      EXPECT_EQ(t, nullptr) << c.name << " " << c.image;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.name << " " << c.image;
    EXPECT_EQ(t->GetFrameCount(), c.frames) << c.name;
    // The folder is the description's path up to and including the slash, even when the sheet came
    // from outside it.
    EXPECT_STREQ(t->GetInfo().folder.c_str(), "anims/") << c.name;
  }
  // The same name, image and mask return the cached object. Changing the image or the mask gives a
  // separate entry; the masked one is stored under the key "anims/both::mask.png".
  TAnimatedTexture::Ptr plain = TAnimatedTexture::Get("anims/both", "", "");
  TAnimatedTexture::Ptr other = TAnimatedTexture::Get("anims/both", "other.png", "");
  TAnimatedTexture::Ptr masked = TAnimatedTexture::Get("anims/both", "", "mask.png");
  ASSERT_TRUE(plain && other && masked);
  EXPECT_EQ(plain, TAnimatedTexture::Get("anims/both", "", ""));
  EXPECT_NE(plain, other);
  EXPECT_NE(plain, masked);
  EXPECT_EQ(m_assets.Find("anims/both::mask.png"), masked);
  // "other.png" does not exist under anims/, so it is found by its name alone, whereas the mask
  // resolves inside the description's folder.
  EXPECT_STREQ(other->GetData()->sourceName.c_str(), "other.png");
  EXPECT_STREQ(masked->GetInfo().mask.c_str(), "mask.png");
  EXPECT_STREQ(masked->GetData()->maskName.c_str(), "anims/mask.png");
}

// FindFrame returns the first frame with the name, so the duplicated "b" gives 1. Frame 2 spans
// sheet x 16 to 24 and is 6 high. Its bounds are that size shifted by the inherited registration
// (2, 3): left -2, top -3, right 8-2 = 6, bottom 6-3 = 3. Indices outside 0..2 give an empty
// rectangle.
TEST_F(AnimTextures, FrameQueriesAndOutOfRangeIndices) {
  Publish("sheet.png", Sheet(24, 8));
  Publish("q.xml", kThreeFrames);
  TAnimatedTexture::Ptr t = TAnimatedTexture::Get("q", "", "");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FindFrame("a"), 0);
  EXPECT_EQ(t->FindFrame("b"), 1);
  EXPECT_EQ(t->FindFrame("c"), -1);
  EXPECT_EQ(t->GetFrameRect(2), TRect(16, 0, 24, 6));
  EXPECT_EQ(t->GetFrameBounds(2), TRect(-2, -3, 6, 3));
  EXPECT_EQ(t->GetFrameRegPoint(1), TVec2(2, 3));
  for (int32_t i : {-1, 3, 100}) {
    EXPECT_EQ(t->GetFrameRect(i), TRect()) << i;
    EXPECT_EQ(t->GetFrameBounds(i), TRect()) << i;
  }
  struct Step {
    int32_t set, frame;
    uint32_t w, h;
  } steps[] = {{2, 2, 8, 6}, {3, 2, 8, 6}, {-2, 2, 8, 6}, {-1, -1, 0, 0}, {0, 0, 8, 8}};
  // Setting 3 or -2 after frame 2 ends on frame 2, -1 selects no frame with size 0 x 0, and 0
  // returns to the 8 x 8 first frame. Width and height follow the current frame.
  for (const Step& s : steps) {
    t->SetFrame(s.set);
    EXPECT_EQ(t->GetFrame(), s.frame) << s.set;
    EXPECT_EQ(t->GetWidth(), s.w) << s.set;
    EXPECT_EQ(t->GetHeight(), s.h) << s.set;
  }
}

// Frames drawn onto a blue screen with point filtering; each check names the sheet texel a
// screen pixel must show.
class AnimDraw : public AnimTextures {
 protected:
  // Frame 1 is reshaped to 8 x 8 at sheet x 8 with registration (2, 3). Frame 2 copies it at sheet
  // x 16, with scale 2 on both axes and a move of 10 in xform[4].
  void SetUp() override {
    AnimTextures::SetUp();
    Publish("sheet.png", Sheet(24, 8));
    Publish("d.anm", [] {
      AnmFile f = TwoFrames(2, false);
      f.frames[0].alpha = 1;
      f.frames[1].alpha = 1;
      f.frames[1].regx = 2;
      f.frames[1].regy = 3;
      f.frames[1].w = 8;
      f.frames[1].h = 8;
      f.frames[1].xform[0] = -10000000.0f;
      AnmFrame scaled = f.frames[1];
      scaled.x = 16;
      scaled.xform[0] = 2;
      scaled.xform[3] = 2;
      scaled.xform[4] = 10;
      f.frames.push_back(scaled);
      return f.Bytes();
    }());
    m_texture = TAnimatedTexture::Get("d", "", "");
    ASSERT_NE(m_texture, nullptr);
  }
  void TearDown() override {
    m_texture.reset();
    AnimTextures::TearDown();
  }
  // Filling with pure blue first means any pixel the frame leaves uncovered reads 0x0000FF. The
  // frame is chosen before drawing begins.
  void DrawFrame(int32_t frame, const TDrawSpec& spec) {
    m_renderer->FillRect(Screen(), TColor(0, 0, 1, 1));
    m_texture->SetFrame(frame);
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->SetTextureFilter(0);
    m_texture->Draw(spec);
    m_renderer->End2d();
    m_renderer->EndDraw(false);
  }
  // Texel red is x*8+3, never 0, so every drawn pixel differs from pure blue and counts.
  int32_t Covered(const TRect& area) {
    int32_t count = 0;
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x) count += Rgb(x, y) != 0x0000FF;
    return count;
  }
  static TDrawSpec At(float x, float y, int32_t flags = 0) { return TDrawSpec(TVec2(x, y), 1, 1, flags); }

  TAnimatedTexture::Ptr m_texture;
};

// Frame 1 is 8 x 8, so 64 pixels are covered. Registration (2, 3) in a frame at sheet x 8 puts
// texel (10, 3) on pixel (100, 100): the frame covers x 98..105 and y 97..104.
TEST_F(AnimDraw, TheRegistrationPointLandsOnTheDrawingPositionMirroredToo) {
  DrawFrame(1, At(100, 100));
  SavePng("animtexture_frame");
  EXPECT_EQ(Covered(TRect(80, 80, 120, 120)), 64);
  for (int32_t dy = -3; dy < 5; ++dy)
    for (int32_t dx = -2; dx < 6; ++dx)
      ASSERT_EQ(Rgb(100 + dx, 100 + dy), Texel(10 + uint32_t(dx), 3 + uint32_t(dy)) & 0xFFFFFF) << dx << "," << dy;

  // Mirrored, the anchor becomes w - regx: the texel left of the point is the registration
  // column still, and the frame now reaches six pixels left of the point.
  DrawFrame(1, At(100, 100, kDrawMirrorX));
  SavePng("animtexture_mirrored");
  EXPECT_EQ(Covered(TRect(80, 80, 120, 120)), 64);
  // Pixel 100+dx shows texel 9-dx: at dx = -1 it is texel 10, the registration column, and the
  // span runs from dx -6 to 1.
  for (int32_t dx = -6; dx < 2; ++dx) ASSERT_EQ(Rgb(100 + dx, 100), Texel(uint32_t(9 - dx), 3) & 0xFFFFFF) << dx;
}

TEST_F(AnimDraw, TheFrameTransformAppliesBeforeTheSpec) {
  // Frame 2: scale 2 and a move of 10 in its own space, then the spec's move to (100, 100).
  DrawFrame(2, At(100, 100));
  SavePng("animtexture_xform");
  // An 8 x 8 frame doubled gives 16 x 16 = 256 pixels.
  EXPECT_EQ(Covered(TRect(60, 60, 160, 160)), 256);
  // The registration texel (16+2, 3) lands at 100+10 = 110 on x and at 100 on y.
  EXPECT_EQ(Rgb(110, 100), Texel(18, 3) & 0xFFFFFF);
  // Scale 2 makes each texel two pixels wide, so the neighbour shows the same texel.
  EXPECT_EQ(Rgb(111, 101), Texel(18, 3) & 0xFFFFFF);
  // The frame's corner lies 2*2 and 3*2 pixels before the registration point: (110-4, 100-6) =
  // (106, 94), texel (16, 0).
  EXPECT_EQ(Rgb(106, 94), Texel(16, 0) & 0xFFFFFF);
  // The opposite corner: 106+15 = 121 and 94+15 = 109 show texel (23, 7).
  EXPECT_EQ(Rgb(121, 109), Texel(23, 7) & 0xFFFFFF);
}

// The source is given in frame coordinates and clipped to the frame. With these flags its top-left
// texel lands on the drawing position. For example, (1, 1, 3, 3) covers 2 x 2 pixels starting at
// sheet texel (8+1, 0+1). (6, 0, 20, 2) is clipped to columns 6..7, 2 x 2 again. (50, 50, 60, 60)
// lies wholly outside and draws nothing.
TEST_F(AnimDraw, ASourceRectangleIsFrameRelativeAndStaysInsideTheFrame) {
  struct Case {
    TRect source;
    int32_t covered;
    uint32_t firstTexelX, firstTexelY;
  } cases[] = {
      {TRect(1, 1, 3, 3), 4, 9, 1},
      {TRect(-5, -5, 100, 100), 64, 8, 0},
      {TRect(6, 0, 20, 2), 4, 14, 0},
      {TRect(50, 50, 60, 60), 0, 0, 0},
  };
  for (const Case& c : cases) {
    TDrawSpec spec = At(100, 100, kDrawSourceRect | kDrawAnchor);
    spec.sourceRect = c.source;
    DrawFrame(1, spec);
    EXPECT_EQ(Covered(TRect(60, 60, 160, 160)), c.covered) << c.source.left;
    if (c.covered) {
      EXPECT_EQ(Rgb(100, 100), Texel(c.firstTexelX, c.firstTexelY) & 0xFFFFFF) << c.source.left;
    }
  }
}

// Frame -1 draws nothing. The second half checks frame 0, whose registration (1, 2) puts texel (1,
// 2) at the point.
TEST_F(AnimDraw, MinusOneHidesAndTheFrameAlphaMultiplies) {
  m_texture->SetFrame(-1);
  DrawFrame(-1, At(100, 100));
  EXPECT_EQ(Covered(TRect(60, 60, 160, 160)), 0);
  TDrawSpec half = At(100, 100);
  half.alpha = 0.5f;
  DrawFrame(0, half);
  // Frame 0 of this file is opaque; half alpha over blue mixes the texel with the background.
  const uint32_t mixed = Rgb(100, 100);
  EXPECT_NE(mixed, Texel(1, 2) & 0xFFFFFF);
  // Texel blue is 0x40; blending at half alpha with the 0xFF background gives neither value.
  EXPECT_NE(mixed & 0xFF, 0xFFu);
}

// Values a damaged file may hold: rectangles past the integer range and alphas that are not
// numbers draw nothing (or something sane) instead of overflowing on the way to the device.
TEST_F(AnimDraw, FramesWithExtremeValuesDrawSafely) {
  // Frame 0 holds near-limit position, width and registration. Frame 1 has a NaN alpha. Frame 2
  // copies frame 1 but with infinite alpha, back at sheet x 0.
  Publish("wild.anm", [] {
    AnmFile f = TwoFrames(2, false);
    f.frames[0].x = -2147483647;
    f.frames[0].w = 2147483647;
    f.frames[0].regx = -2147483647 - 1;
    f.frames[1].alpha = std::numeric_limits<float>::quiet_NaN();
    f.frames[1].xform[0] = kNoFrameTransform;
    AnmFrame bright = f.frames[1];
    bright.alpha = std::numeric_limits<float>::infinity();
    bright.x = 0;
    f.frames.push_back(bright);
    return f.Bytes();
  }());
  TAnimatedTexture::Ptr wild = TAnimatedTexture::Get("wild", "", "");
  ASSERT_NE(wild, nullptr);
  EXPECT_EQ(wild->GetFrameBounds(0).left, -2147483647 - 1);
  struct Case {
    int32_t frame, flags;
    int32_t covered;  // -1: whatever the sheet's edge gives, as long as nothing overflows
  } cases[] = {{0, 0, 0}, {0, kDrawMirrorX | kDrawSourceRect, -1}, {1, 0, 0}, {2, 0, 42}};
  for (const Case& c : cases) {
    // DrawFrame always draws m_texture; TearDown releases it whichever texture it holds.
    m_texture = wild;
    TDrawSpec spec = At(100, 100, c.flags);
    spec.sourceRect = TRect(2147483000, 0, 2147483647, 8);
    DrawFrame(c.frame, spec);
    if (c.covered >= 0) {
      EXPECT_EQ(Covered(TRect(60, 60, 160, 160)), c.covered) << c.frame;
    }
  }
}

}  // namespace animtexturetest
}  // namespace rendertest
