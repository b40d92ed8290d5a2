#include "game/screens/hudpopup.h"

#include "core/log.h"
#include "render/renderer.h"

namespace {

TWindow* CreateInvAddWindow() { return new tInvAddWindow; }
TWindow* CreateOverhud() { return new TOverhud; }

TOverHudPass g_overHudPass = nullptr;

}  // namespace

tInvAddWindow::tInvAddWindow() { DebugPrint("tInvAddWindow()\n"); }

tInvAddWindow::~tInvAddWindow() { DebugPrint("~tInvAddWindow()\n"); }

TWindowCreator tInvAddWindow::ClassCreator() { return &CreateInvAddWindow; }

void SetOverHudPass(TOverHudPass pass) { g_overHudPass = pass; }

TWindowCreator TOverhud::ClassCreator() { return &CreateOverhud; }

void TOverhud::Draw() {
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  bool began = renderer->Begin2d();
  if (g_overHudPass) g_overHudPass();
  if (began) renderer->End2d();
}
