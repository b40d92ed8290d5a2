// The demo game's rooms as they ship in assets/: each loads cleanly from the real scene list, and
// the meadow plays through on the scene itself, the way the player would click through it.
#include "audio/datasource.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/platform.h"
#include "core/task.h"
#include "game/actors/actor.h"
#include "particles/collection.h"
#include "particles/particlesystem.h"
#include "game/binding/binding.h"
#include "game/actors/choicebox.h"
#include "game/screens/cursortable.h"
#include "game/app/gamehooks.h"
#include "game/scenes/imagecache.h"
#include "game/state/gamestate.h"
#include "game/state/quests.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "render/decodedimage.h"
#include "render/renderer.h"
#include "script/lauxlib.h"
#include "tests/game/support/windowfixture.h"
#include "windows/modalwindow.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace roomstest {

using gamewintest::GameWindowTest;

constexpr int kBagInv = 0;

// Log lines that never belong in a clean run of the demo.
constexpr const char* kBadLines[] = {"ERROR", "GLOBAL LUA ERROR", "ASSERT:", "Failed to", "Lua error", "Lua Error"};

// A page that shows the scene as the in-game screen does.
class ScenePage : public TModalWindow {
 public:
  explicit ScenePage(tScene& scene) : m_scene(scene) {}
  void Draw() override {
    TRenderer* renderer = TRenderer::Get();
    if (!renderer->Begin2d()) return;
    m_scene.Draw();
    renderer->End2d();
  }

 private:
  tScene& m_scene;
};

class DemoRoomTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    namespace fs = std::filesystem;
    fs::copy(fs::path(MG_SOURCE_DIR) / "assets", folder.Root() / "app" / "assets",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Self() = this;
    tGamestate::Get().Reset();
    tGamestate::Get().SetScene("", false);
    SetGlobalLuaErrorHook(
        [](const char* title, const char* text) { Self()->reports.push_back(std::string(title) + ": " + text); });
  }
  void TearDown() override {
    SetSceneHooks(tSceneHooks());
    SetGameHooks(tGameHooks());
    SetGlobalLuaErrorHook(nullptr);
    ClearSceneLists();
    ClearImageCache();
    tGamestate::Get().Reset();
    Self() = nullptr;
    GameWindowTest::TearDown();
  }
  static DemoRoomTest*& Self() {
    static DemoRoomTest* self = nullptr;
    return self;
  }

  // Inside the program: the game's window types, a page showing the scene with the layout's
  // answer box, the real scene list, and hooks that time turns on the test's clock and let
  // every voice line finish at once.
  void Start() {
    RegisterGameTypes();
    page = new ScenePage(scene);
    PushPage(page);
    Build(ChoiceBoxLayout());
    Do("function EnterPause() end function ExitPause() end popups = {} "
       "function DisplayDialog(t) table.insert(popups, t) end");
    gameClock = std::make_unique<TClock>();
    gameClock->Start();
    tSceneHooks hooks;
    hooks.GameClock = [] { return Self()->gameClock.get(); };
    hooks.WalkSpeedValue = [] { return 500; };
    hooks.IsComplete = [](tCompletion, bool) { return true; };
    hooks.SaveGame = [] { ++Self()->saves; };
    hooks.SubScene = [](bool create) -> tScene* {
      if (create && !Self()->subScene) Self()->subScene = std::make_unique<tScene>();
      return Self()->subScene.get();
    };
    hooks.FrontScene = [] { return Self()->subScene ? Self()->subScene.get() : &Self()->scene; };
    SetSceneHooks(hooks);
    tGameHooks game;
    game.LoadCachedImage = [](const str& name) { return LoadCachedImage(name); };
    game.FrontSceneFollowsClicks = [] { return Self()->scene.AnyFollowingClicks(); };
    game.EarnAward = [](const str& name) { Self()->awards.push_back(name.c_str()); };
    SetGameHooks(game);
    LoadSceneLists(L());
  }
  // The actors' animations run as the program's tasks: they go while the program stands.
  void Finish() {
    subScene.reset();
    scene.Unload();
    TPlatform::Get()->GetTaskList()->Run(0);
  }
  // The box the in-game layout holds: six answer buttons in a scrolled area with a slider.
  static std::string ChoiceBoxLayout() {
    std::string items = "Window{ name = 'CHOICEBOX', x = 120, y = 270, w = 560, h = 210, ";
    items += "Window{ name = 'SCROLLOUTER', w = 520, h = 200, ";
    for (int i = 0; i < 6; ++i)
      items += "Button{ name = 'button" + std::to_string(i) + "', x = 0, y = " + std::to_string(i * 34) +
               ", w = 500, h = 32, Text{ name = 'label', w = 500, h = 32, label = '#' } }, ";
    return items + "Slider{ name = 'slider', x = 506, w = 8, h = 200 } } }";
  }

  // Scene ticks of 20 ms, the way the in-game screen's timer runs them.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      clock.Advance(20);
      scene.Update();
      // Animations step in the program's idle tasks.
      TPlatform::Get()->GetTaskList()->Run(0);
    }
  }
  // Ticks until the condition holds, at most `limit` ticks; false when it never did.
  bool TickUntil(const std::function<bool()>& done, int limit = 1500) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }
  // A click at a room point, the camera put where it shows the point.
  void ClickRoom(float x, float y) {
    scene.SetCameraPos(x - 400, 0);
    const TVec2 camera = scene.GetCameraPosition();
    scene.OnMouseMove(TVec2(x - camera.x, y - camera.y));
    scene.OnMouseDown(TVec2(x - camera.x, y - camera.y));
  }
  tGirl* Hero() { return scene.FindActor("VESNA"); }
  // What the scene's script answers for an expression.
  std::string SceneEval(const std::string& expression) {
    lua_State* state = scene.GetLuaState();
    const int top = lua_gettop(state);
    const std::string code = "return tostring(" + expression + ")";
    std::string value = "?";
    if (luaL_loadbuffer(state, code.data(), code.size(), "=eval") == 0 && lua_pcall(state, 0, 1, 0) == 0)
      value = lua_tostring(state, -1);
    lua_settop(state, top);
    return value;
  }
  bool GateOpen() {
    tMesh& ground = scene.GetGround();
    for (size_t i = 0; i < ground.GetPolys().size(); ++i) {
      const char* label = ground.LookupPolyLabelByIndex(int(i));
      if (label && std::string(label) == "gate") return ground.GetPolys()[i].enabled != 0;
    }
    ADD_FAILURE() << "no gate polys";
    return false;
  }
  // Every log line that shows something went wrong, one per line.
  std::string BadLines() {
    std::string bad;
    std::string log = Log();
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      for (const char* pattern : kBadLines)
        if (line.find(pattern) != std::string::npos) {
          bad += line + "\n";
          break;
        }
      start = end + 1;
    }
    for (const std::string& report : reports) bad += "reported: " + report + "\n";
    return bad;
  }
  static uint32_t Pixel(const std::vector<uint32_t>& frame, int x, int y) {
    return frame[size_t(y) * 800 + size_t(x)] & 0xFFFFFF;
  }

  tScene scene;
  std::unique_ptr<tScene> subScene;
  ScenePage* page = nullptr;
  std::unique_ptr<TClock> gameClock;
  std::vector<std::string> reports;
  std::vector<std::string> awards;
  int saves = 0;
};

struct RoomCase {
  const char* name;
  const char* scriptFile;
  const char* actors[4];
  bool atlas;
  bool lightmap;
};

TEST_F(DemoRoomTest, EveryRoomLoadsFromTheSceneListWithoutAComplaint) {
  const RoomCase cases[] = {
      {"meadow", "quest/meadow.lua", {"VESNA", "heron", "gate", "key"}, false, false},
      {"cellar", "quest/cellar/cellar.lua", {"VESNA", "chest", "letter_found", "stairs"}, true, true},
      {"chest", "quest/chest.lua", {"hand", "letter", nullptr, nullptr}, false, false},
  };
  Run([&] {
    Start();
    for (const RoomCase& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(scene.LoadSceneSpec(c.name)) << BadLines();
      Tick(3);
      EXPECT_STREQ(scene.GetScriptFile().c_str(), c.scriptFile);
      // The room's script reaches the game's objects, and "scene" is the room itself.
      EXPECT_EQ(SceneEval("type(game) .. type(quest) .. type(BAG_INV) .. type(sfx) .. type(scene.mesh)"),
                "tabletabletabletabletable");
      for (const char* actor : c.actors)
        if (actor) {
          EXPECT_NE(scene.FindActor(actor), nullptr) << actor;
        }
      // The HUD atlas first, then the room's own.
      EXPECT_EQ(scene.GetAtlases().size(), c.atlas ? 2u : 1u);
      EXPECT_EQ(scene.SampleLightmap(700, 450) != 0xFFFFFFFFu, c.lightmap);
      EXPECT_EQ(BadLines(), "");
    }
    Finish();
  });
}

// The meadow from the first click to the hatch: round the pond, the key, the gate, the heron,
// and down to the cellar, each step checked on the scene the clicks reach.
TEST_F(DemoRoomTest, TheMeadowPlaysThroughToTheCellar) {
  Run([&] {
    Start();
    // As a new game starts it.
    tGamestate::Get().SetScene("meadow", false);
    ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
    tGirl* hero = Hero();
    ASSERT_NE(hero, nullptr);
    Tick(2);
    EXPECT_EQ(hero->GetMode(), MODE_FOLLOWCLICKS);
    EXPECT_EQ(hero->GetPosition(), TVec2(250, 460));
    EXPECT_FALSE(GateOpen());
    EXPECT_EQ(SceneEval("quest:CheckQuest('q_gate')"), "active");

    // The first frame: sky at the top, Vesna's boots where her feet are (and grass there once
    // she has gone), the heron's name over the heron.
    // A room fades in from black over ten frames.
    std::vector<uint32_t> frame;
    for (int i = 0; i < 11; ++i) frame = Frame();
    SaveFrame("demo_meadow_start.png", frame);
    const uint32_t sky = Pixel(frame, 400, 40), boots = Pixel(frame, 246, 452);
    EXPECT_GT(sky & 0xFF, (sky >> 16) & 0xFF) << std::hex << sky;
    EXPECT_LT((boots >> 8) & 0xFF, 90u) << std::hex << boots;
    hero->JumpToPoint(TVec2(120, 460));
    frame = Frame();
    const uint32_t grass = Pixel(frame, 246, 452);
    EXPECT_GT((grass >> 8) & 0xFF, (grass >> 16) & 0xFF) << std::hex << grass;
    scene.OnMouseMove(TVec2(872, 420));
    EXPECT_EQ(scene.GetHoverActor(), scene.FindActor("heron"));
    EXPECT_EQ(scene.GetLabelText(), str("Heron"));
    EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "hand");
    EXPECT_LT(scene.GetLabelRect().bottom, 420);
    // The meadow is wider than a texture may be: two tiles, and the camera follows Vesna up to
    // the room's right edge, keeping her within the middle fifth of the screen.
    ASSERT_EQ(scene.GetBackgrounds().size(), 1u);
    EXPECT_TRUE(scene.GetBackgrounds()[0].tiled);
    EXPECT_EQ(scene.GetBackgrounds()[0].sprites.size(), 2u);
    EXPECT_EQ(scene.GetRoomRect(), TRect(0, 0, 1600, 600));
    const struct { float heroX, cameraX; } follows[] = {{700, 220}, {1000, 520}, {1540, 800}, {120, 0}};
    for (const auto& f : follows) {
      hero->JumpToPoint(TVec2(f.heroX, 460));
      Frame();
      EXPECT_EQ(scene.GetCameraPosition().x, f.cameraX) << f.heroX;
    }
    scene.OnMouseMove(TVec2(300, 200));
    EXPECT_EQ(scene.GetHoverActor(), nullptr);
    EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "cursor");

    // Across the pond: the hero goes round the water, never over it, and lands on the point.
    const TVec2 across(950, 440);
    hero->JumpToPoint(TVec2(500, 440));
    ClickRoom(across.x, across.y);
    EXPECT_EQ(hero->GetTarget(), across);
    bool aroundTheWater = false;
    ASSERT_TRUE(TickUntil([&] {
      const TVec2 p = hero->GetPosition();
      EXPECT_GE(scene.GetGround().PolyCollide(p), 0) << p.x << ", " << p.y;
      if (p.x > 560 && p.x < 880) {
        EXPECT_TRUE(p.y <= 410 || p.y >= 485) << "in the pond at " << p.x << ", " << p.y;
        aroundTheWater = true;
      }
      return hero->AtTarget() && hero->GetPosition() == across;
    }));
    EXPECT_TRUE(aroundTheWater);
    // The key sparkles while it waits in the grass.
    ASSERT_NE(scene.FindActor("key"), nullptr);
    ASSERT_NE(scene.FindActor("key")->GetParty(), nullptr);
    EXPECT_GT(scene.FindActor("key")->GetParty()->GetCollection().GetLiveCount(), 0);
    SaveFrame("demo_meadow_pond.png", Frame());

    // The key: walked to, picked up into the bag, its actor gone.
    ClickRoom(1162, 468);
    ASSERT_TRUE(TickUntil([&] { return scene.FindActor("key") == nullptr; })) << hero->GetWalkLabel().c_str();
    EXPECT_TRUE(tGamestate::Get().GetBag(kBagInv).FindItem("key") != nullptr);
    EXPECT_EQ(SceneEval("game:Get('key_taken')"), "1");

    // In hand and used on the bare ground: the shared script's answer, no walk, the item put down.
    EXPECT_EQ(SceneEval("game:UseInventory(BAG.BAG_INV, 0) or game:GetInvUsage()"), "key");
    scene.OnMouseMove(TVec2(400, 480));
    EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "key");
    EXPECT_FALSE(Logged("Failed to ActivateCursor"));
    const TVec2 standing = hero->GetPosition();
    ClickRoom(standing.x - 150, 480);
    EXPECT_EQ(hero->GetTarget(), standing);
    EXPECT_EQ(SceneEval("game:GetInvUsage()"), "");
    EXPECT_TRUE(Logged("Got back INV_HANDLED: not walking there."));
    EXPECT_TRUE(Logged("PlayVox(audio/vox/misuse_ground:"));

    // In hand and used on the gate: the gate's polys open, the quest, diary, award and popup follow.
    EXPECT_EQ(SceneEval("game:UseInventory(BAG.BAG_INV, 0) or game:GetInvUsage()"), "key");
    ClickRoom(1450, 420);
    EXPECT_EQ(hero->GetWalkLabel(), str("gate"));
    ASSERT_TRUE(TickUntil([&] { return GateOpen(); }));
    Tick();
    EXPECT_EQ(SceneEval("game:GetInvUsage()"), "");
    EXPECT_TRUE(tGamestate::Get().GetBag(kBagInv).FindItem("key") == nullptr);
    EXPECT_EQ(SceneEval("quest:CheckQuest('q_gate')"), "complete");
    // The finished quest's page tells how it ended.
    const tQuestEntry* gateQuest = tGamestate::Get().GetQuests().Find("q_gate");
    ASSERT_NE(gateQuest, nullptr);
    EXPECT_EQ(std::string(gateQuest->body.c_str()).find("must be a key"), std::string::npos) << gateQuest->body.c_str();
    EXPECT_EQ(awards, std::vector<std::string>{"award_gate"});
    // Her word first; the award's popup once she has said it; the diary's page (which opens the
    // diary, once no page covers the game) with it.
    EXPECT_TRUE(Logged("tGirl[VESNA]::SayRaw([VESNA: Click. Open at last.]"));
    EXPECT_EQ(Eval("popups[1] and popups[1][1]"), "nil");
    Tick(80);
    EXPECT_EQ(Eval("popups[1] and popups[1][1]"), "nil");
    EXPECT_EQ(tGamestate::Get().GetBook(0).FindEntry("d_gate"), -1);
    ASSERT_TRUE(TickUntil([&] { return Eval("popups[1] and popups[1][1]") == "scripts/popup.lua"; }, 30));
    ASSERT_TRUE(TickUntil([&] { return tGamestate::Get().GetBook(0).FindEntry("d_gate") == 0; }, 5));
    EXPECT_EQ(Eval("popups[1] and popups[1][1]"), "scripts/popup.lua");
    EXPECT_EQ(Eval("popups[1] and popups[1].popupgfx"), "quest/hud/award_gate");
    EXPECT_EQ(Eval("popups[1] and popups[1].title"), "Gatekeeper");
    SaveFrame("demo_meadow_gate.png", Frame());

    // The heron: three lines (a Vorbis voice, a Speex voice, none) and the answer "yes".
    ClickRoom(872, 420);
    ASSERT_TRUE(TickUntil([&] { return !scene.ChoicesEmpty(); })) << BadLines();
    EXPECT_EQ(hero->GetMode(), MODE_CUTSCENE);
    EXPECT_TRUE(Logged("PlayVox(audio/vox/heron_hello.ogg"));
    EXPECT_TRUE(Logged("PlayVox(audio/vox/heron_ask.spx"));
    scene.GetChoiceHandler().ChoiceClicked(0);
    ASSERT_TRUE(TickUntil([&] { return hero->GetMode() == MODE_FOLLOWCLICKS; }));
    EXPECT_EQ(SceneEval("game:GetString('conv')"), "yes");
    EXPECT_EQ(SceneEval("game:Get('heron_helped')"), "1");
    EXPECT_TRUE(Logged("PlayVox(audio/vox/heron_thanks:"));

    // Through the open gate to the lane: the hatch chains to the cellar, saving on the way.
    ClickRoom(1540, 440);
    ASSERT_TRUE(TickUntil([&] { return scene.GetName() == str("cellar"); })) << hero->GetWalkLabel().c_str();
    EXPECT_EQ(saves, 1);
    EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), "cellar");
    EXPECT_STREQ(tGamestate::Get().GetLastScene().c_str(), "meadow");
    Tick(2);
    ASSERT_NE(Hero(), nullptr);
    EXPECT_TRUE(Hero()->TestFlag(AFLAG_USE_LIGHTMAP));
    EXPECT_EQ(Hero()->GetDepthMode(), DEPTH_BY_POLY);

    // The barrel hides Vesna when she stands on the floor behind it and not in front of it; the
    // lantern's light map leaves her dimmer at the far end of the room.
    // Behind: her legs where the barrel stands; in front: her neck over the barrel.
    const struct {
      TVec2 at;
      int depth;
      int x, y;
      bool hidden;
    } places[] = {{{415, 400}, 200, 411, 390, true}, {{415, 495}, 400, 415, 430, false}};
    std::vector<uint32_t> empty;
    Hero()->JumpToPoint(TVec2(700, 480));
    Tick();
    for (int i = 0; i < 11; ++i) empty = Frame();
    SaveFrame("demo_cellar.png", empty);
    for (const auto& place : places) {
      Hero()->JumpToPoint(place.at);
      Tick();
      EXPECT_EQ(Hero()->GetDepthValue(), place.depth);
      frame = Frame();
      EXPECT_EQ(Pixel(frame, place.x, place.y) == Pixel(empty, place.x, place.y), place.hidden) << place.at.y;
      SaveFrame(place.hidden ? "demo_cellar_behind.png" : "demo_cellar_front.png", frame);
    }
    EXPECT_NE(Hero()->GetAnimSprite(), nullptr);
    EXPECT_LT(scene.SampleLightmap(700, 480) & 0xFF, scene.SampleLightmap(150, 480) & 0xFF);
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// Every line said stays whole on the screen, wherever in the scrolled meadow its speaker stands:
// near either edge, at the top, and in the middle (where it sits over the speaker's head).
TEST_F(DemoRoomTest, SpokenLinesStayWholeOnTheScreen) {
  Run([&] {
    Start();
    tGamestate::Get().SetScene("meadow", false);
    ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
    Tick(2);
    const char* const kLine = "HERON: Will you carry a letter for me? It is in the chest down in the cellar.";
    const struct {
      const char* speaker;  // its global in the room's script
      const char* actor;
      float cameraX;
      float x, y;     // room point
      bool overHead;  // room above the speaker for the whole line
    } cases[] = {
        {"heron", "heron", 600, 610, 445, true},   // at the left edge
        {"heron", "heron", 600, 1395, 445, true},  // at the right edge
        {"hero", "VESNA", 600, 1000, 60, false},   // at the top
        {"hero", "VESNA", 0, 20, 470, true},       // left edge, the room unscrolled
        {"hero", "VESNA", 600, 1000, 460, true},   // the middle
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.actor) + " at " + std::to_string(int(c.x)) + "," + std::to_string(int(c.y)));
      tGirl* actor = scene.FindActor(c.actor);
      ASSERT_NE(actor, nullptr);
      const std::string said =
          SceneEval(std::string(c.speaker) + ":JumpToPoint({x = " + std::to_string(int(c.x)) +
                    ", y = " + std::to_string(int(c.y)) + "}) or " + c.speaker + ":SayRaw('" + kLine + "', -1)");
      ASSERT_NE(actor->GetSpeechText(), nullptr) << said;
      scene.SetCameraPos(c.cameraX, 0);
      ASSERT_EQ(scene.GetCameraPosition().x, c.cameraX);
      const TRect text = actor->GetSpeechPlacement().text;
      EXPECT_GT(text.Width(), 200);
      EXPECT_GE(text.left, 0);
      EXPECT_GE(text.top, 0);
      EXPECT_LE(text.right, 800);
      EXPECT_LE(text.bottom, 600);
      // Pushed in from the side, the line still sits over its speaker's head.
      if (c.overHead) {
        EXPECT_LT(text.bottom, int(c.y) - 60);
      }
    }
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// The cellar: the chest opens its inside as a sub-scene that alone takes the clicks; taking the
// letter closes it, and Vesna says she goes back up with it: the game goes on.
TEST_F(DemoRoomTest, TheChestOpensOverTheCellarAndTheLetterSendsVesnaBackUp) {
  Run([&] {
    Start();
    tGamestate::Get().SetScene("cellar", false);
    ASSERT_TRUE(scene.LoadSceneSpec("cellar")) << BadLines();
    Tick(2);
    ASSERT_NE(Hero(), nullptr);
    EXPECT_EQ(Hero()->GetPosition(), TVec2(200, 480));

    ClickRoom(620, 380);
    EXPECT_EQ(Hero()->GetWalkLabel(), str("chest"));
    ASSERT_TRUE(TickUntil([&] { return subScene && subScene->GetName() == str("chest"); })) << BadLines();
    EXPECT_EQ(SceneEval("game:Get('chest_open')"), "1");
    EXPECT_STREQ(tGamestate::Get().GetCurrentScene().c_str(), "chest");
    EXPECT_STREQ(tGamestate::Get().GetLastScene().c_str(), "cellar");
    // The close-up darkens the whole room above the bar, its planks in the middle.
    EXPECT_EQ(subScene->GetScreenPosition(), TVec2(0, 0));
    EXPECT_EQ(subScene->GetScreenSize(), TVec2(800, 504));

    // A click on the cellar's floor is the sub-scene's to ignore; one on the letter takes it.
    const TVec2 before = Hero()->GetTarget();
    scene.OnMouseDown(TVec2(300, 480));
    EXPECT_EQ(Hero()->GetTarget(), before);
    subScene->OnMouseMove(TVec2(390, 250));
    EXPECT_EQ(subScene->GetLabelText(), str("Letter"));
    subScene->OnMouseDown(TVec2(390, 250));
    EXPECT_TRUE(subScene->IsCloseRequested());
    EXPECT_TRUE(tGamestate::Get().GetBag(kBagInv).FindItem("letter") != nullptr);

    // What the in-game screen does with a closed sub-scene; Vesna has her say and is the
    // player's again, with no award and no end yet.
    subScene.reset();
    tGamestate::Get().SetScene(tGamestate::Get().GetLastScene(), false);
    ASSERT_TRUE(TickUntil([&] { return Logged("PlayVox(audio/vox/cellar_end:"); })) << BadLines();
    ASSERT_TRUE(TickUntil([&] { return Hero()->GetMode() == MODE_FOLLOWCLICKS; }));
    Tick(100);
    EXPECT_FALSE(Logged("GAME WAS OVER"));
    EXPECT_EQ(awards, std::vector<std::string>());
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// Back in the meadow with the letter, given to the heron by using it on the bird or by talking
// to it: the exchange, the letter out of the bag, the award with its popup, then the end of the
// game. Without the letter the heron only talks; a game saved after the handover and before the
// end ends at the heron too.
TEST_F(DemoRoomTest, TheLetterReachesTheHeronAndEndsTheGame) {
  // The page under the scene holds the answer box, and the end of a game closes it: the case that
  // talks comes first.
  const struct {
    const char* route;
    bool letter;
    bool used;   // the letter in hand when the heron is clicked
    bool given;  // a game saved after the letter changed hands, before the end
  } cases[] = {{"no letter", false, false, false},
               {"used on the heron", true, true, false},
               {"talked over", true, false, false},
               {"given before a save", false, false, true}};
  Run([&] {
    Start();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.route);
      // What this case logs: the lines after the mark.
      const size_t mark = Log().size();
      auto said = [&](const std::string& text) { return Log().find(text, mark) != std::string::npos; };
      tGamestate::Get().Reset();
      awards.clear();
      Do("popups = {}");
      for (const char* key : {"gate_open", "key_taken", "heron_helped"}) tGamestate::Get().Set(key, 1);
      tGamestate::Get().Set("letter_taken", c.letter || c.given ? 1 : 0);
      tGamestate::Get().Set("letter_given", c.given ? 1 : 0);
      tGamestate::Get().SetScene("cellar", false);
      tGamestate::Get().SetScene("meadow", true);
      ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
      if (c.letter)
        SceneEval(
            "BAG_INV:AddInventory({key = 'letter', text = 'item_letter', anim = 'quest/hud/letter', "
            "cursor = 'cursor/letter.hw', cursor_hot = {x = 4, y = 4}})");
      ASSERT_TRUE(TickUntil([&] { return Hero() && Hero()->GetMode() == MODE_FOLLOWCLICKS; }));
      EXPECT_EQ(Hero()->GetPosition(), TVec2(1540, 440));
      EXPECT_EQ(said("PlayVox(audio/vox/vesna_letter_up:"), c.letter);
      if (c.used) {
        EXPECT_EQ(SceneEval("game:UseInventory(BAG.BAG_INV, 0) or game:GetInvUsage()"), "letter");
      }
      ClickRoom(872, 420);
      EXPECT_EQ(Hero()->GetWalkLabel(), str("heron"));
      if (!c.letter && !c.given) {
        // The conversation of before: the question and its answers, no end.
        ASSERT_TRUE(TickUntil([&] { return !scene.ChoicesEmpty(); })) << BadLines();
        scene.GetChoiceHandler().ChoiceClicked(0);
        ASSERT_TRUE(TickUntil([&] { return Hero()->GetMode() == MODE_FOLLOWCLICKS; }));
        Tick(50);
        EXPECT_FALSE(said("GAME WAS OVER"));
        EXPECT_EQ(awards, std::vector<std::string>());
        EXPECT_EQ(SceneEval("game:Get('story_over')"), "0");
        continue;
      }
      ASSERT_TRUE(TickUntil([&] { return said("GAME WAS OVER"); })) << BadLines();
      EXPECT_TRUE(tGamestate::Get().GetBag(kBagInv).FindItem("letter") == nullptr);
      EXPECT_EQ(tGamestate::Get().GetValue("letter_given"), 1);
      EXPECT_EQ(tGamestate::Get().GetValue("story_over"), 1);
      for (const char* line : {"vesna_give_letter", "heron_letter_thanks", "vesna_letter_reply"})
        EXPECT_EQ(said(std::string("PlayVox(audio/vox/") + line + ":"), !c.given) << line;
      EXPECT_TRUE(said("PlayVox(audio/vox/heron_farewell:"));
      EXPECT_EQ(awards, std::vector<std::string>{"award_letter"});
      EXPECT_EQ(Eval("popups[1] and popups[1].popupgfx"), "quest/hud/award_letter");
      EXPECT_EQ(Eval("popups[1] and popups[1].title"), "Letter bearer");
      // The award's popup comes before the end.
      const std::string log = Log();
      EXPECT_LT(log.find("DEFERRED POPUP (quest/hud/award_letter", mark), log.find("GAME WAS OVER", mark));
      EXPECT_EQ(BadLines(), "");
      scene.Unload();
    }
    Finish();
  });
}

// Every sound the rooms name is there under the name they play it by (the click sounds as the
// scene forms them), decodes, and lasts about as long as its use wants.
TEST_F(DemoRoomTest, EverySoundTheRoomsPlayIsThereAndDecodes) {
  const struct {
    std::string name;
    float shortest, longest;  // seconds
  } cases[] = {
      {str::Format("audio/sfx/%s", kClickSounds[1]).c_str(), 0.02f, 0.3f},
      {str::Format("audio/sfx/%s", kClickSounds[2]).c_str(), 0.02f, 0.3f},
      {str::Format("audio/sfx/%s", kClickSounds[3]).c_str(), 0.02f, 0.3f},
      {"audio/sfx/pickup", 0.05f, 0.5f},
      {"audio/sfx/gate", 0.1f, 1.0f},
      {"audio/music/meadow", 2.0f, 10.0f},
      {"audio/music/cellar", 2.0f, 10.0f},
      {"audio/vox/heron_hello.ogg", 1.0f, 8.0f},
      {"audio/vox/heron_ask.spx", 1.0f, 8.0f},
  };
  Run([&] {
    RegisterOggDataSource();
    RegisterSpeexDataSource();
    for (const auto& c : cases) {
      TSoundDataSourcePtr sound = CreateDataSource(c.name.c_str(), false);
      ASSERT_TRUE(sound) << c.name;
      EXPECT_EQ(sound->GetChannels(), 1) << c.name;
      EXPECT_GE(sound->GetLength(), c.shortest) << c.name;
      EXPECT_LE(sound->GetLength(), c.longest) << c.name;
    }
    // Neither heron line has a twin in the other format: each voice kind is played once.
    EXPECT_FALSE(FileExists("audio/vox/heron_hello.spx"));
    EXPECT_FALSE(FileExists("audio/vox/heron_ask.ogg"));
    ClearDataSourceBuilders();
  });
}

// The cellar's stairs lead back up: Vesna comes out of the hatch in the lane, the gate as she left it.
TEST_F(DemoRoomTest, TheCellarStairsLeadBackToTheLane) {
  Run([&] {
    Start();
    tGamestate::Get().Set("gate_open", 1);
    tGamestate::Get().Set("key_taken", 1);
    tGamestate::Get().SetScene("cellar", false);
    ASSERT_TRUE(scene.LoadSceneSpec("cellar")) << BadLines();
    Tick(2);
    ClickRoom(100, 300);
    EXPECT_EQ(Hero()->GetWalkLabel(), str("stairs"));
    ASSERT_TRUE(TickUntil([&] { return scene.GetName() == str("meadow"); })) << BadLines();
    Tick(2);
    ASSERT_NE(Hero(), nullptr);
    EXPECT_EQ(Hero()->GetPosition(), TVec2(1540, 440));
    EXPECT_EQ(scene.FindActor("key"), nullptr);
    EXPECT_TRUE(GateOpen());
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// A voiced line's subtitle stays as long as its voice plays: every voice the demo ships lasts at
// least as long as its line takes to read at 15 characters a second, what the player reads being
// the whole text of its string (speaker's name included, a line break one character).
TEST_F(DemoRoomTest, EveryVoicedLineLastsLongEnoughToRead) {
  constexpr float kCharactersPerSecond = 15;
  namespace fs = std::filesystem;
  const fs::path assets = fs::path(MG_SOURCE_DIR) / "assets";
  // Every string of every table the demo ships: the cell after each key's cell.
  std::map<std::string, std::string> texts;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(assets)) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path());
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<Row><Cell><Data>", between = "</Data></Cell><Cell><Data>", close = "</Data>";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
      const size_t key = at + open.size(), mid = xml.find(between, key);
      if (mid == std::string::npos) break;
      const size_t text = mid + between.size(), end = xml.find(close, text);
      if (end == std::string::npos) break;
      texts[xml.substr(key, mid - key)] = xml.substr(text, end - text);
    }
  }
  Run([&] {
    RegisterOggDataSource();
    RegisterSpeexDataSource();
    int voices = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(assets / "audio" / "vox")) {
      const std::string key = entry.path().stem().string();
      SCOPED_TRACE(key);
      ASSERT_EQ(texts.count(key), 1u) << "a voice without a line";
      std::string line = texts[key];
      for (size_t at = line.find("\\n"); at != std::string::npos; at = line.find("\\n", at)) line.replace(at, 2, "\n");
      TSoundDataSourcePtr sound = CreateDataSource(("audio/vox/" + entry.path().filename().string()).c_str(), false);
      ASSERT_TRUE(sound);
      EXPECT_GE(sound->GetLength(), float(line.size()) / kCharactersPerSecond) << line;
      ++voices;
    }
    EXPECT_EQ(voices, 2);
    ClearDataSourceBuilders();
  });
}

// The ways out of the rooms answer the pointer as their other hot spots do: a name over them and
// the exit pointer.
TEST_F(DemoRoomTest, TheRoomsExitsShowTheExitPointerAndTheirName) {
  const struct {
    const char* room;
    TVec2 at;
    const char* actor;
    const char* label;
    TVec2 standing;  // where Vesna is put, so the camera shows the exit
  } cases[] = {
      {"meadow", {1530, 430}, "lane", "Lane to the cellar", {1380, 470}},
      {"cellar", {100, 300}, "stairs", "Stairs up to the meadow", {300, 480}},
  };
  Run([&] {
    Start();
    tGamestate::Get().Set("gate_open", 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.room);
      tGamestate::Get().SetScene(c.room, false);
      ASSERT_TRUE(scene.LoadSceneSpec(c.room)) << BadLines();
      Tick(2);
      Hero()->JumpToPoint(c.standing);
      // A room fades in from black over ten frames; the camera follows Vesna.
      for (int i = 0; i < 11; ++i) Frame();
      const TVec2 camera = scene.GetCameraPosition();
      scene.OnMouseMove(TVec2(c.at.x - camera.x, c.at.y - camera.y));
      EXPECT_EQ(scene.GetHoverActor(), scene.FindActor(c.actor));
      EXPECT_EQ(scene.GetLabelText(), str(c.label));
      EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "exit");
      // Off it, the plain pointer again.
      scene.OnMouseMove(TVec2(c.at.x - camera.x, 590));
      EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "cursor");
    }
    EXPECT_FALSE(Logged("Failed to ActivateCursor"));
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// The key lies on the meadow's side of the gate: from the lane with the gate shut Vesna walks as
// near as she can and leaves it; with the gate open she goes round and picks it up.
TEST_F(DemoRoomTest, TheKeyIsTakenOnlyWhenVesnaReachesIt) {
  const struct {
    int gateOpen;
    bool taken;
  } cases[] = {{0, false}, {1, true}};
  Run([&] {
    Start();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.gateOpen);
      tGamestate::Get().Reset();
      tGamestate::Get().Set("gate_open", c.gateOpen);
      // Up the cellar's stairs: she comes out of the hatch in the lane.
      tGamestate::Get().SetScene("cellar", false);
      tGamestate::Get().SetScene("meadow", true);
      ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
      Tick(2);
      ASSERT_EQ(Hero()->GetPosition(), TVec2(1540, 440));
      ClickRoom(1162, 468);
      EXPECT_EQ(Hero()->GetWalkLabel(), str("key"));
      ASSERT_TRUE(TickUntil([&] { return Hero()->AtTarget() && Hero()->GetWalkLabel().empty(); }, 3000));
      Tick(5);
      EXPECT_EQ(scene.FindActor("key") == nullptr, c.taken);
      EXPECT_EQ(tGamestate::Get().GetBag(kBagInv).FindItem("key") != nullptr, c.taken);
      EXPECT_EQ(SceneEval("game:Get('key_taken')"), c.taken ? "1" : "0");
      EXPECT_EQ(Hero()->GetPosition().x < 1430, c.taken) << Hero()->GetPosition().x;
    }
    EXPECT_TRUE(Logged("PlayVox(audio/vox/key_out_of_reach:"));
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// What Vesna says at the shut gate and by the heron knows where she stands and what she holds:
// the key in her bag is named at the gate and the lane; from the lane side of the shut gate the
// heron is out of earshot, from the meadow it talks.
TEST_F(DemoRoomTest, TheShutGateAndTheHeronAnswerWhereVesnaIs) {
  const struct {
    const char* what;
    int keyTaken;
    bool fromTheLane;  // come up from the cellar: she stands in the lane
    TVec2 standAt, click;
    const char* said;
    const char* notSaid;
  } cases[] = {
      {"lane without the key", 0, false, {1400, 480}, {1530, 430}, "gate_locked:", "gate_try_key"},
      {"lane with the key", 1, false, {1400, 480}, {1530, 430}, "gate_try_key:", "gate_locked"},
      {"gate with the key", 1, false, {1400, 480}, {1463, 452}, "gate_try_key:", "gate_locked"},
      {"heron from the lane", 0, true, {1540, 440}, {872, 420}, "heron_out_of_reach:", "heron_hello"},
      {"heron from the meadow", 0, false, {700, 470}, {872, 420}, "heron_hello", "heron_out_of_reach"},
  };
  Run([&] {
    Start();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      tGamestate::Get().Reset();
      tGamestate::Get().Set("key_taken", c.keyTaken);
      tGamestate::Get().SetScene(c.fromTheLane ? "cellar" : "meadow", false);
      if (c.fromTheLane) tGamestate::Get().SetScene("meadow", true);
      ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
      Tick(2);
      Hero()->JumpToPoint(c.standAt);
      Tick(2);
      const size_t mark = Log().size();
      ClickRoom(c.click.x, c.click.y);
      ASSERT_TRUE(TickUntil([&] { return Hero()->AtTarget() && Hero()->GetWalkLabel().empty(); }, 3000));
      Tick(5);
      const std::string log = Log().substr(std::min(mark, Log().size()));
      EXPECT_NE(log.find(std::string("PlayVox(audio/vox/") + c.said), std::string::npos) << log;
      EXPECT_EQ(log.find(std::string("PlayVox(audio/vox/") + c.notSaid), std::string::npos) << log;
    }
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// The chest's close-up can be left without taking the letter: its corner button closes it, the
// letter stays, and the chest opens again on the next click.
TEST_F(DemoRoomTest, TheChestCloseUpClosesByItsButtonAndOpensAgain) {
  Run([&] {
    Start();
    tGamestate::Get().SetScene("cellar", false);
    ASSERT_TRUE(scene.LoadSceneSpec("cellar")) << BadLines();
    Tick(2);
    for (int visit = 0; visit < 2; ++visit) {
      SCOPED_TRACE(visit);
      ClickRoom(620, 380);
      ASSERT_TRUE(TickUntil([&] { return subScene && subScene->GetName() == str("chest"); })) << BadLines();
      Tick(2);
      // The button in the planks' top right corner (the close-up's own points).
      subScene->OnMouseMove(TVec2(572, 148));
      EXPECT_EQ(subScene->GetLabelText(), str("Close the chest"));
      // The name lies whole on the planks.
      const TRect label = subScene->GetLabelRect();
      EXPECT_TRUE(label.left >= 200 && label.top >= 120 && label.right <= 600 && label.bottom <= 420)
          << label.left << "," << label.top << ".." << label.right << "," << label.bottom;
      EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "hand");
      subScene->OnMouseDown(TVec2(572, 148));
      EXPECT_TRUE(subScene->IsCloseRequested());
      EXPECT_TRUE(tGamestate::Get().GetBag(kBagInv).FindItem("letter") == nullptr);
      EXPECT_EQ(tGamestate::Get().GetValue("letter_taken"), 0);
      // What the in-game screen does with a closed sub-scene.
      subScene.reset();
      tGamestate::Get().SetScene(tGamestate::Get().GetLastScene(), false);
      Tick(5);
      EXPECT_FALSE(Logged("GAME WAS OVER"));
    }
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// Vesna and the room's fixed things: she stands in front of the chest she opens, never inside or
// behind it, and in front of the gate when she stands by the wall.
// The meadow's grass ends below the feet of the trees along its far edge (the lowest stands at
// y 374): a click on the sky, or just above that edge, takes Vesna to the grass straight below it,
// in front of the trees; a click on the grass takes her where it was.
TEST_F(DemoRoomTest, AClickOnTheSkyTakesVesnaToTheGrassBelowTheTrees) {
  const struct {
    float x, y;   // the click
    float stopY;  // where she stops
  } cases[] = {{115, 150, 385}, {1075, 250, 385}, {350, 360, 385}, {300, 384, 385}, {300, 385, 385}, {300, 386, 386}};
  Run([&] {
    Start();
    tGamestate::Get().SetScene("meadow", false);
    ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
    Tick(2);
    SceneEval("hero:Say('', 0)");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(int(c.x)) + ", " + std::to_string(int(c.y)));
      Hero()->JumpToPoint(TVec2(c.x, 460));
      Tick();
      ClickRoom(c.x, c.y);
      ASSERT_TRUE(TickUntil([&] { return Hero()->AtTarget(); }));
      const TVec2 at = Hero()->GetPosition();
      EXPECT_NEAR(at.x, c.x, 1);
      EXPECT_NEAR(at.y, c.stopY, 0.5f);
    }
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

TEST_F(DemoRoomTest, VesnaStandsInFrontOfTheChestAndTheGate) {
  Run([&] {
    Start();
    tGamestate::Get().SetScene("cellar", false);
    ASSERT_TRUE(scene.LoadSceneSpec("cellar")) << BadLines();
    Tick(2);
    // The floor under and behind the chest is no place to stand; beside and in front of it is.
    const struct {
      TVec2 at;
      bool floor;
    } floor[] = {{{600, 400}, false}, {{660, 430}, false}, {{540, 385}, false},
                 {{500, 400}, true},  {{620, 445}, true},  {{700, 400}, true}};
    for (const auto& f : floor)
      EXPECT_EQ(scene.GetGround().PolyCollide(f.at) >= 0, f.floor) << f.at.x << ", " << f.at.y;
    // Sent to the chest, she stops clear of its picture, so none of it is hidden (her line on
    // coming in is cut short: it is not hers to hide the chest).
    SceneEval("hero:Say('', 0)");
    tGirl* chest = scene.FindActor("chest");
    ASSERT_NE(chest, nullptr);
    Hero()->JumpToPoint(TVec2(300, 480));
    Tick();
    std::vector<uint32_t> alone;
    for (int i = 0; i < 11; ++i) alone = Frame();
    ClickRoom(620, 400);
    ASSERT_TRUE(TickUntil([&] { return subScene != nullptr; })) << BadLines();
    EXPECT_EQ(Hero()->GetPosition(), TVec2(518, 450));
    subScene.reset();
    tGamestate::Get().SetScene(tGamestate::Get().GetLastScene(), false);
    chest->LoadImage("quest/cellar/chest_closed.png");
    // The pointer off the chest, so its name is not drawn over it.
    scene.OnMouseMove(TVec2(300, 560));
    const std::vector<uint32_t> there = Frame();
    SaveFrame("demo_cellar_at_chest.png", there);
    std::string covered;
    for (int y = 305; y < 415; y += 5)
      for (int x = 570; x < 672; x += 5)
        if (Pixel(there, x, y) != Pixel(alone, x, y)) covered += " " + std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(covered, "");
    Finish();

    // By the shut gate, on the grass, she is drawn over it.
    tGamestate::Get().SetScene("meadow", false);
    ASSERT_TRUE(scene.LoadSceneSpec("meadow")) << BadLines();
    Tick(2);
    tGirl* gate = scene.FindActor("gate");
    ASSERT_NE(gate, nullptr);
    for (float y : {365.0f, 420.0f, 470.0f, 495.0f}) {
      Hero()->JumpToPoint(TVec2(1420, y));
      Tick();
      EXPECT_GT(Hero()->GetDepthValue(), gate->GetDepthValue()) << y;
    }
    Hero()->JumpToPoint(TVec2(1425, 460));
    Tick();
    scene.SetCameraPos(800, 0);
    SaveFrame("demo_meadow_by_gate.png", Frame());
    EXPECT_EQ(BadLines(), "");
    Finish();
  });
}

// The panels, the in-game bar and the answer box are solid: nothing under them shows through,
// save outside their rounded corners.
TEST_F(DemoRoomTest, PanelsTheBarAndTheAnswerBoxAreSolid) {
  const struct {
    const char* picture;
    uint32_t corner;  // the rounding's radius
  } cases[] = {
      {"ui/front/panel_tall.png", 18}, {"ui/front/panel_wide.png", 18}, {"ui/front/panel_small.png", 16},
      {"ui/front/pause.png", 18},      {"ui/front/hudbg.png", 12},      {"ui/front/choicebox.png", 14},
  };
  Run([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.picture);
      TDecodedImage image;
      ASSERT_TRUE(DecodePng(c.picture, kSlowTextureSideLimit, image));
      int seeThrough = 0;
      for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
          const bool inCorner =
              (x < c.corner || x >= image.width - c.corner) && (y < c.corner || y >= image.height - c.corner);
          if (!inCorner && image.Pixel(x, y)[3] != 255) ++seeThrough;
        }
      EXPECT_EQ(seeThrough, 0);
    }
  });
}

}  // namespace roomstest
