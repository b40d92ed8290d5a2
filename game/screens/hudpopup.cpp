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
  if (!TRenderer::Get()) return;
  // The scene in front, never made here: before the game has one there is nothing to draw.
  tScene* front = GetSubScene();
  if (!front) front = GetMainScene();
  if (!front) return;
  // A block opened by the window pass stays open: this window neither opens nor ends it then.
  T2dScope scope;
  front->DrawOverHud();
}
