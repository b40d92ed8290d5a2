// Conversations in a headless engine (scripted host, virtual clock, software display):
// - an actor's SayRaw of a two-line speech: the box laid out and placed (bar: 0.2 ms);
// - CreateChoiceText filling a six-button answer box (bar: 0.5 ms);
// - one frame of the demo's first room from the installation's assets, made up to ten actors
//   with more herons, one of them speaking two lines, the key sparkling (its own party, else one
//   made here); and the same of a room its size made here (a 1600 wide background, ten animated
//   actors, one with a party): the scene's tick and the drawn frame (bar: 4 ms on one core; the
//   display draws on the calling thread only).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fixtureroom.h"
#include "bench/windowengine.h"
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/scenes/scene.h"
#include "particles/particlesystem.h"
#include "script/lauxlib.h"
#include "tests/support/memoryfile.h"
#include "platform/clock.h"
#include "windows/modalwindow.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace {

constexpr int kChoiceButtons = 6;
constexpr const char* kTwoLines = "The reeds have ears, traveller.\nSpeak softly near the water.";

class Engine : public benchsupport::TWindowEngine {
 public:
  explicit Engine(std::function<void(TWindowManager*, platform::VirtualClock&)> body)
      : TWindowEngine("mg_bench_conversation_", std::move(body)) {}
};

// A page of the full screen that layouts build on.
TModalWindow* PushPage(TWindowManager* manager, TModalWindow* page) {
  page->SetSize(800, 600);
  manager->PushModal(page);
  manager->GetWindowScript()->PushWindow(page);
  return page;
}

void BM_ConversationSayRaw(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock&) {
    benchsupport::TSceneHooksScope hooks;
    benchsupport::TFixtureRoom room;
    tScene scene;
    PushPage(manager, new benchsupport::TScenePage(scene));
    if (!scene.LoadSceneSpec(benchsupport::kFixtureRoom) || scene.GetActors().empty()) {
      state.SkipWithError("the room did not load");
      return;
    }
    benchsupport::TFixtureRoom::PlaceActors(scene);
    scene.SetCameraPos(benchsupport::kFixtureCameraX, 0);
    tGirl* speaker = scene.GetActors().front();
    for (auto _ : state) speaker->SayRaw(kTwoLines, 60, false);
    if (!speaker->GetSpeechText()) state.SkipWithError("no line is up");
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_ConversationSayRaw)->Unit(benchmark::kMicrosecond);

// The game's answer box: buttons with a label each in a scrolled area with its slider.
std::string ChoiceBoxLayout() {
  std::string items = "MakeDialog{ Window{ name = 'CHOICEBOX', x = 100, y = 400, w = 600, h = 180, ";
  items += "Window{ name = 'SCROLLOUTER', w = 600, h = 180, ";
  for (int i = 0; i < kChoiceButtons; ++i)
    items += "Button{ name = 'button" + std::to_string(i) + "', x = 0, y = " + std::to_string(i * 30) +
             ", w = 560, h = 28, Text{ name = 'label', w = 560, h = 28, label = '#' } }, ";
  items += "Slider{ name = 'slider', x = 570, w = 8, h = 180 } } } }";
  return items;
}

void BM_ConversationChoiceText(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock&) {
    PushPage(manager, new TModalWindow());
    manager->GetWindowScript()->DoLuaString(ChoiceBoxLayout().c_str());
    if (!FindLayoutWindow(kChoiceBoxWindow)) {
      state.SkipWithError("no answer box");
      return;
    }
    const std::vector<str> choices = {
        "yes|Yes, I will carry the key to the gate.",
        "no|No, the heron can fetch it herself.",
        "ask|What lies beyond the gate?",
        "pond|Why is the pond so still today?",
        "reeds|Who listens in the reeds?",
        "bye|Farewell, I have a long road ahead of me.",
    };
    tChoiceHandler handler;
    for (auto _ : state) handler.CreateChoiceText(choices);
    if (handler.GetChoices().size() != choices.size()) state.SkipWithError("not every choice was shown");
    handler.DumpChoiceText();
    manager->PopModal();
  });
}
BENCHMARK(BM_ConversationChoiceText)->Unit(benchmark::kMicrosecond);

void BM_ConversationRoomFrame(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock& clock) {
    benchsupport::TSceneHooksScope hooks;
    benchsupport::TFixtureRoom room;
    tScene scene;
    PushPage(manager, new benchsupport::TScenePage(scene));
    if (!benchsupport::ShowFixtureRoom(scene)) {
      state.SkipWithError("the room did not load");
      return;
    }
    tGirl* speaker = scene.GetActors()[2];
    speaker->SayRaw(kTwoLines, -1, false);
    scene.GetActors()[5]->LoadPartyDepth("sparkle.lua", 0);
    benchsupport::SettleRoom(manager, clock, scene);
    for (auto _ : state) benchsupport::RoomFrame(manager, clock, scene);
    if (manager->NeedsRedraw()) state.SkipWithError("no frame was drawn");
    if (!speaker->GetSpeechText()) state.SkipWithError("the line came down");
    scene.Unload();
    manager->PopModal();
  });
}
BENCHMARK(BM_ConversationRoomFrame)->Unit(benchmark::kMicrosecond);

// Herons added to the demo room until it holds this many actors, from this x on; where Vesna
// stands, so that the camera shows them with the key.
constexpr int kMeadowActors = 10;
constexpr int kMeadowHeronsX = 820;
constexpr float kMeadowVesnaX = 1310;
constexpr const char* kOwnPartyFile = "quest/benchsparkle.lua";

void BM_ConversationMeadowFrame(benchmark::State& state) {
  if (!benchsupport::DemoRoomPresent()) {
    state.SkipWithError("the tree holds no demo room");
    return;
  }
  benchsupport::TAssetEngine engine(
      "mg_bench_convmeadow_", [&](TWindowManager* manager, platform::VirtualClock& clock) {
        benchsupport::TSceneHooksScope hooks;
        tScene scene;
        PushPage(manager, new benchsupport::TScenePage(scene));
        tGirl* heron = scene.LoadSceneSpec(benchsupport::kDemoRoom) ? scene.FindActor("heron") : nullptr;
        if (!heron) {
          state.SkipWithError("the demo room did not load");
          scene.Unload();
          manager->PopModal();
          return;
        }
        // The room's heron mutters lines of her own: one of the herons added here speaks.
        lua_State* L = scene.GetLuaState();
        const int first = int(scene.GetActors().size());
        for (int i = first; i < kMeadowActors; ++i) {
          const std::string spawn = "scene:Spawn({ name = 'heron" + std::to_string(i) +
                                    "', anim = 'quest/meadow/heron.xml', command = function(me) "
                                    "me:JumpToPoint({ x = " +
                                    std::to_string(kMeadowHeronsX + 60 * (i - first)) +
                                    ", y = " + std::to_string(430 + 8 * (i % 4)) + " }) me:PlayAnim('DoStand') end })";
          luaL_loadbuffer(L, spawn.data(), spawn.size(), "=spawn");
          lua_pcall(L, 0, 0, 0);
          lua_settop(L, 0);
        }
        tGirl* speaker = scene.FindActor(("heron" + std::to_string(first)).c_str());
        if (!speaker) {
          state.SkipWithError("no heron was added");
          scene.Unload();
          manager->PopModal();
          return;
        }
        // The camera follows Vesna: near the key, the pond's heron and the added herons are in view.
        if (tGirl* vesna = scene.FindActor("VESNA")) vesna->JumpToPoint(TVec2(kMeadowVesnaX, 470));
        scene.SetFade(TColor{0, 0, 0, 0}, TColor{0, 0, 0, 0});
        speaker->SayRaw(kTwoLines, -1, false);
        benchsupport::SettleRoom(manager, clock, scene);
        // The frame holds a sparkling party: the key's own, else the one made here on the key.
        tGirl* key = scene.FindActor("key");
        const bool roomParty = key && key->GetParty() && key->GetParty()->GetCollection().GetLiveCount() > 0;
        testsupport::MemoryFile ownParty(kOwnPartyFile, benchsupport::kSparkleParty);
        if (key && !roomParty) {
          key->LoadPartyDepth(kOwnPartyFile, 0);
          benchsupport::SettleRoom(manager, clock, scene);
        }
        for (auto _ : state) benchsupport::RoomFrame(manager, clock, scene);
        if (manager->NeedsRedraw()) state.SkipWithError("no frame was drawn");
        if (!speaker->GetSpeechText()) state.SkipWithError("the line came down");
        if (!key || !key->GetParty() || key->GetParty()->GetCollection().GetLiveCount() == 0)
          state.SkipWithError("the key does not sparkle");
        state.counters["actors"] = double(scene.GetActors().size());
        state.counters["room_party"] = roomParty ? 1 : 0;
        scene.Unload();
        manager->PopModal();
      });
}
BENCHMARK(BM_ConversationMeadowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
