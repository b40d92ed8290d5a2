/*
 * Draws, ticks and hands the mouse to whatever sub-scene slot sceneslots holds, reading
 * GetSubScene afresh on every call so the window follows the slot as it opens and closes. Draw
 * copies the scene's screen position and size onto the window and draws only when a renderer
 * exists.
 */
#include "game/scenes/subscenewindow.h"

#include "game/scenes/sceneslots.h"
#include "game/scenes/scene.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "windows/windowtypes.h"

namespace {

TWindow* CreateSubGame() { return new tSubGame; }

TVec2 Point(int32_t x, int32_t y) { return TVec2(float(x), float(y)); }

}  // namespace

TWindowCreator tSubGame::ClassCreator() { return &CreateSubGame; }

void tSubGame::Init(const TWindowStyle& style) {
  dfWindow::Init(style);
  // The repeating timer drives OnTimer, which always returns true and updates the sub-scene when
  // one is open.
  StartTimer(kSubGameTickMs, true, true, false);
}

void tSubGame::Draw() {
  tScene* sub = GetSubScene();
  if (!sub) return;
  const TVec2 position = sub->GetScreenPosition();
  const TVec2 size = sub->GetScreenSize();
  // Both are a script's: any float.
  SetPosition(NumberToInt(position.x), NumberToInt(position.y));
  SetSize(NumberToInt(size.x), NumberToInt(size.y));
  // Place and size are set before this check, so they stay current even on a pass that draws
  // nothing.
  if (!TRenderer::Get()) return;
  // Inside the in-game screen's pass the 2-D block may be open already; the sub-scene joins it.
  T2dScope scope;
  sub->Draw();
}

bool tSubGame::OnTimer() {
  if (tScene* sub = GetSubScene()) sub->Update();
  return true;
}

// With no sub-scene open the click is not taken and false is returned.
bool tSubGame::OnMouseDown(int32_t x, int32_t y) {
  tScene* sub = GetSubScene();
  return sub && sub->OnMouseDown(Point(x, y));
}

bool tSubGame::OnMouseMove(int32_t x, int32_t y) {
  tScene* sub = GetSubScene();
  return sub && sub->OnMouseMove(Point(x, y));
}
