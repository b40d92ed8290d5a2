// Asset maps: names found by the standard extensions, each kind loaded and filed under its
// cache key, typed look-ups and auto-loading, and the log lines of missing and failing names.
// Sounds come from a fake sound asset that the test registers as the audio hooks.
#include "render/animtexture.h"
#include "render/assetmap.h"
#include "render/model.h"
#include "render/soundhooks.h"
#include "tests/render/renderfixture.h"
#include "tests/support/imagewriters.h"
#include "tests/support/memoryfile.h"
#include "windows/services.h"

#include <list>
#include <string>

namespace rendertest {
namespace assetmaptest {

// Asset that only remembers the file name it was asked for, so the test can see which file a sound
// request used.
class FakeSound : public TAsset {
 public:
  // The token is the address of a function-local static, which is fixed and distinct from every
  // other class's token, so kinds are compared by pointer.
  static TClassToken ClassId() {
    static const char token = 0;
    return &token;
  }
  explicit FakeSound(std::string file) : file(std::move(file)) {}
  // Answers for its own token and hands every other token to TAsset, so base-kind checks still
  // succeed and typed views can recognise the fake.
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }
  std::string file;
};

// Sound hooks that record each request as text and answer it with a new FakeSound; PlaySound plays
// nothing.
class FakeSoundHooks : public ISoundHooks {
 public:
  TAssetPtr GetSound(const str& name, bool preload, int group) override {
    // For example, "snd.ogg?group=2" with preload set and group -1 gives "snd.ogg?group=2 preload
    // -1", the text the first test expects.
    requests.push_back(std::string(name.c_str()) + (preload ? " preload " : " ") + std::to_string(group));
    return std::make_shared<FakeSound>(name.c_str());
  }
  std::shared_ptr<void> PlaySound(const TAssetPtr&, bool) override { return nullptr; }
  // Gives the fake's token to the map, so the sound view accepts FakeSound objects.
  TClassToken SoundClassId() override { return FakeSound::ClassId(); }
  std::vector<std::string> requests;
};

// Animated-texture description naming pic.png with one 2x2 frame; published as both.xml beside
// both.png so the name "both" has two candidate files.
const char* kSequence = "<sequence><img name=\"pic.png\"/><framelist><frame w=\"2\" h=\"2\"/></framelist></sequence>";

class AssetMaps : public RenderFixture {
 protected:
  // pic.png is published for every test, so "pic" can always be found by extension trial.
  void SetUp() override {
    RenderFixture::SetUp();
    InstallScriptHooks();
    Publish("pic.png", Png());
  }
  // Sound hooks are cleared before the fixture ends, because m_sounds is a member and is destroyed
  // with the fixture.
  void TearDown() override {
    SetSoundHooks(nullptr);
    RenderFixture::TearDown();
  }
  // A std::list keeps each MemoryFile at a fixed address when later files are added.
  void Publish(const std::string& name, const std::string& bytes) { m_files.emplace_back(name, bytes); }
  // A 4x4 PNG in which every pixel is ~0u, which sets every channel to 255.
  static std::string Png() {
    return testsupport::WritePng(testsupport::RgbaPng(4, 4, [](uint32_t, uint32_t) { return ~0u; }));
  }

  std::list<testsupport::MemoryFile> m_files;
  FakeSoundHooks m_sounds;
};

// Each case gives the name passed in, the name the map stores, the cache key it is filed under and
// the class that key holds.
TEST_F(AssetMaps, ANameFindsItsFileAndIsRegisteredUnderItsKindsKey) {
  SetSoundHooks(&m_sounds);
  Publish("ui/logo.png", Png());
  Publish("both.xml", kSequence);
  Publish("both.png", Png());
  Publish("binary.anm", "not really");
  Publish("snd.ogg", "ogg");
  Publish("voice.spx", "spx");
  Publish("main.lua", "x = 1");
  // The length 8 is passed so the four zero bytes after "TRIS" are kept rather than ending the
  // string.
  Publish("shape.mesh", std::string("TRIS\0\0\0\0", 8));
  Publish("photo.jpg.png", Png());
  struct Case {
    const char* name;
    const char* stored;
    const char* key;
    const char* kind;
  } cases[] = {
      {"ui\\logo", "ui/logo", "ui/logo:tex", "TTexture"},
      {"both", "both", "both::", "TAnimatedTexture"},
      {"pic.png", "pic.png", "pic.png:tex", "TTexture"},
      {"snd?group=2", "snd?group=2", "snd?group=2;0;2", "TAsset"},
      {"voice", "voice", "voice;0;0", "TAsset"},
      {"main", "main", "main", "TScriptCode"},
      {"shape", "shape", "shape", "TModel"},
  };
  TAssetMap map;
  for (const Case& c : cases) {
    map.AddAsset(c.name);
    ASSERT_TRUE(map.HasAsset(c.stored)) << c.name << ": " << Log();
    // The map's own answer is not used here: the shared cache is queried directly by kind key,
    // such as "ui/logo:tex" for a texture or "snd?group=2;0;2" for a sound.
    TAssetPtr registered = m_assets.Find(c.key);
    ASSERT_NE(registered, nullptr) << c.name;
    EXPECT_STREQ(registered->GetClassName(), c.kind) << c.name;
  }
  // The short name now reaches the same texture through the texture cache, with no file trial.
  EXPECT_EQ(TTexture::Get("ui/logo", 0), map.GetTexture("ui/logo"));
  // Backslashes are stored as slashes, so both spellings reach one entry.
  EXPECT_EQ(map.GetTexture("ui\\logo"), map.GetTexture("ui/logo"));
  // Each sound is requested with its extension placed before the options, with preload on and
  // group -1; the group written in the name is not passed as the argument.
  EXPECT_EQ(m_sounds.requests, (std::vector<std::string>{"snd.ogg?group=2 preload -1", "voice.spx preload -1"}));
  EXPECT_NE(map.GetSound("snd?group=2"), nullptr);
  // An empty log shows that no failed extension trial was reported.
  EXPECT_EQ(Log(), "");
}

TEST_F(AssetMaps, TypedViewsAnswerOnlyForTheirOwnKind) {
  SetSoundHooks(&m_sounds);
  Publish("snd.ogg", "ogg");
  TAssetMap map;
  map.AddAsset("snd");
  map.AddAsset("pic");
  // Loading messages are cleared so only the look-ups below are checked.
  m_log.Clear();
  // A name of the wrong kind returns null without logging "not found".
  EXPECT_EQ(map.GetTexture("snd"), nullptr);
  EXPECT_EQ(map.GetSound("pic"), nullptr);
  EXPECT_EQ(Log(), "");
  TAssetPtr texture = map.GetTexture("pic");
  EXPECT_NE(AssetAsTexture(texture), nullptr);
  EXPECT_EQ(AssetAsAnimatedTexture(texture), nullptr);
  EXPECT_EQ(AssetAsModel(texture), nullptr);
  EXPECT_EQ(AssetAsSound(texture), nullptr);
  EXPECT_EQ(AssetAsScriptCode(texture), nullptr);
  EXPECT_NE(AssetAsSound(map.GetSound("snd")), nullptr);
}

// Each case uses a fresh map and a cleared log, so one case cannot hide another's line.
TEST_F(AssetMaps, MissingAndFailingNamesAreLoggedUnlessQuiet) {
  Publish("notes.txt", "text");
  Publish("broken.png", "not a picture");
  Publish("nosound.ogg", "ogg");
  struct Case {
    const char* name;
    bool quiet;
    const char* line;
  } cases[] = {
      {"absent", false,
       "TAssetMap::AddAsset: Failed to find asset absent with any standard extension (jpg/jp2/png/anm/xml/ogg/mesh)"},
      {"absent", true, nullptr},
      {"notes.txt?x", false, "TAssetMap::AddAsset: Error loading notes.txt?x"},
      {"broken", false, "TAssetMap::AddAsset: Error loading broken.png"},
      {"broken", true, nullptr},
      // No audio subsystem has registered: sounds cannot load.
      {"nosound", false, "TAssetMap::AddAsset: Error loading nosound.ogg"},
  };
  for (const Case& c : cases) {
    TAssetMap map;
    m_log.Clear();
    // With no asset given, the map loads the file itself; quiet only suppresses the map's own
    // lines.
    map.AddAsset(c.name, nullptr, c.quiet);
    EXPECT_FALSE(map.HasAsset(c.name)) << c.name;
    if (c.line)
      EXPECT_NE(Log().find(c.line), std::string::npos) << c.name << ": " << Log();
    else  // the decoder may still say why, but the map keeps quiet
      EXPECT_EQ(Log().find("TAssetMap"), std::string::npos) << c.name << ": " << Log();
  }
}

TEST_F(AssetMaps, LookUpsOfMissingNamesLoadOnlyWithAutoLoad) {
  TAssetMap map;
  EXPECT_EQ(map.GetTexture("pic"), nullptr);
  EXPECT_NE(Log().find("Texture asset not found: pic (auto load set to false)"), std::string::npos) << Log();
  EXPECT_FALSE(map.HasAsset("pic"));
  // The failed look-up still leaves one entry, although HasAsset reports the name as absent.
  EXPECT_EQ(map.GetEntryCount(), 1u);
  EXPECT_EQ(map.GetSound("boom"), nullptr);
  EXPECT_NE(Log().find("Sound asset not found: boom"), std::string::npos);

  // With auto-load on, a missing name is loaded by the same extension trial that AddAsset uses.
  map.SetAutoLoad(true);
  m_log.Clear();
  EXPECT_NE(map.GetTexture("pic"), nullptr);
  EXPECT_TRUE(map.HasAsset("pic"));
  EXPECT_EQ(map.GetTexture("nothing"), nullptr);
  EXPECT_NE(Log().find("Texture asset not found: nothing (auto load set to true)"), std::string::npos) << Log();
}

TEST_F(AssetMaps, AMapKeepsItsAssetsAliveAndTakesLiveOnesFromTheCache) {
  TTexture::Ptr preloaded = TTexture::CreateRenderTarget(8, 8, false);
  ASSERT_NE(preloaded, nullptr);
  // The live texture filed as "pic:tex" is taken by AddAsset("pic") in place of loading pic.png.
  m_assets.Register("pic:tex", preloaded);
  std::weak_ptr<TAsset> watch;
  {
    TAssetMap map;
    map.AddAsset("pic");
    EXPECT_EQ(map.GetTexture("pic"), preloaded);
    // The list ends at nullptr; "pic.png" also runs through AddAsset.
    const char* const names[] = {"a\\b", "pic.png", nullptr};
    // Published after the array is built but before AddAssets, because names are resolved only
    // when they are added.
    Publish("a/b.png", Png());
    map.AddAssets(names);
    EXPECT_TRUE(map.HasAsset("a/b"));
    // A weak pointer does not keep the texture alive, so expiry shows when its last owner goes
    // away.
    watch = map.GetTexture("a/b");
    // Filing an asset given by the caller takes it as it is.
    map.AddAsset("given", preloaded);
    EXPECT_EQ(map.GetTexture("given"), preloaded);
    EXPECT_FALSE(watch.expired());
  }
  // The texture dies with the map, so the shared cache held no strong reference to it.
  EXPECT_TRUE(watch.expired());
}

// The key is the full name, then ";0;", then the number after "group="; a missing or non-numeric
// group gives 0, for example "s?loop&group=17" becomes "s?loop&group=17;0;17".
TEST(AssetKeys, GroupOptionsBecomeTheSoundKey) {
  struct Case {
    const char* name;
    const char* options;
    const char* key;
  } cases[] = {
      {"s", "", "s;0;0"},
      {"s?group=2", "?group=2", "s?group=2;0;2"},
      {"s?loop&group=17", "?loop&group=17", "s?loop&group=17;0;17"},
      {"s?loop", "?loop", "s?loop;0;0"},
      {"s?group=x", "?group=x", "s?group=x;0;0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(MakeAssetKey(c.name, c.options).c_str(), c.key) << c.name;
}

}  // namespace assetmaptest
}  // namespace rendertest
