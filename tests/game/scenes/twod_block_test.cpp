// A spoken line drawn inside the frame's open 2-D block joins it instead of opening another, so
// a frame with speech writes no nested-block complaint to the log.
#include "game/actors/actor.h"
#include "game/scenes/sceneslots.h"
#include "game/scenes/ingamescreen.h"
#include "game/actors/speech.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "tests/game/support/windowfixture.h"

#include <optional>
#include <string>

namespace twodblocktest {

using gamewintest::GameWindowTest;

constexpr const char* kNestedBegin = "Begin2d called when already in Begin2d state";

// Draws one actor's line, or the in-game screen's room, with or without a 2-D block already
// open around it the way the room's frame opens one.
class NestedLayer : public TWindow {
 public:
  void Draw() override {
    TRenderer* renderer = TRenderer::Get();
    renderer->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1));
    std::optional<T2dScope> outer;
    if (outerOpen) outer.emplace();
    if (game)
      game->Draw();
    else if (actor)
      actor->DrawSpeech(context);
    // A nested draw leaves the block it joined open for the rest of the outer drawing.
    stillIn2d = renderer->IsIn2d();
  }
  tGirl* actor = nullptr;
  TGame* game = nullptr;
  tSpeechDrawContext context;
  bool outerOpen = false;
  bool stillIn2d = false;
};

TEST_F(GameWindowTest, DrawingInsideAnOpenTwoDBlockJoinsIt) {
  const struct {
    const char* name;
    bool gameScreen;
    bool outerOpen;
  } cases[] = {{"speech alone", false, false},
               {"speech inside an open block", false, true},
               {"in-game screen alone", true, false},
               {"in-game screen inside an open block", true, true}};
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* layer = new NestedLayer;
    layer->SetSize(800, 600);
    page->AddChild(layer, true);
    TGame game;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      tGirl heron;
      heron.SetName("heron");
      heron.SetPosition(TVec2(400, 400));
      tSpeechSpec spec;
      spec.lineHeight = 32;
      heron.SetSpeechSpec(spec);
      heron.SayRaw("Mind the pond!", -1, false);
      layer->actor = &heron;
      layer->game = c.gameScreen ? &game : nullptr;
      layer->outerOpen = c.outerOpen;
      (void)Frame();
      const std::string log = Log();
      EXPECT_EQ(log.find(kNestedBegin), std::string::npos) << log;
      EXPECT_EQ(layer->stillIn2d, c.outerOpen);
      layer->actor = nullptr;
      layer->game = nullptr;
    }
  });
  ShutdownSceneServices();
}

}  // namespace twodblocktest
