#include "game/screens/hudpopup.h"

#include "core/log.h"
#include "game/scenes/scene.h"
#include "game/scenes/sceneslots.h"
#include "render/drawspec.h"
#include "render/renderer.h"

namespace {

TWindow* CreateInvAddWindow() { return new tInvAddWindow; }
TWindow* CreateOverhud() { return new TOverhud; }

}  // namespace

tInvAddWindow::tInvAddWindow() { DebugPrint("tInvAddWindow()\n"); }

tInvAddWindow::~tInvAddWindow() { DebugPrint("~tInvAddWindow()\n"); }

TWindowCreator tInvAddWindow::ClassCreator() { return &CreateInvAddWindow; }

TWindowCreator TOverhud::ClassCreator() { return &CreateOverhud; }

void TOverhud::Draw() {
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  // The scene in front, never made here: before the game has one there is nothing to draw.
  tScene* sub = GetSubScene();
  tScene* front = sub ? sub : GetMainScene();
  if (!front) return;
  // A block opened by the window pass stays open: this window neither opens nor ends it then.
  T2dScope scope;
  // A sub-scene is shown at its own place over the room (its window is moved there): its pass is
  // drawn from that corner of this window, which stands where the room does, so its actors and
  // its fade stay on it.
  if (sub) {
    const TRect rect = GetScreenRect();
    const TVec2 at = sub->GetScreenPosition();
    renderer->PushViewport(TRect::FromPositionAndSize(rect.left + NumberToInt(at.x), rect.top + NumberToInt(at.y),
                                                      rect.Width(), rect.Height()));
  }
  front->DrawOverHud();
  if (sub) renderer->PopViewport();
}
