/*
 * Init builds a hit mask from the picture the style names as "mask". The mouse handlers then take
 * hover and presses only on the mask's set pixels, and a press is let through while the game waits
 * for a click.
 */
#include "game/screens/intercept.h"

#include "core/log.h"
#include "game/scenes/imagecache.h"
#include "render/texture.h"
#include "windows/style.h"

#include <memory>

namespace {

TWindow* CreateIntercept() { return new tIntercept; }

}  // namespace

TWindowCreator tIntercept::ClassCreator() { return &CreateIntercept; }

void tIntercept::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  str name = style.GetString("mask", str());
  if (name.empty()) return;
  std::shared_ptr<TTexture> image = LoadCachedImage(name, "?simple");
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  // A missing picture, or one that cannot be locked, is only logged and leaves the mask unbuilt.
  if (!image || !image->Lock(pixels, pitch)) {
    DebugPrint("Failed to load intercept mask %s\n", name.c_str());
    return;
  }
  m_mask.Build(pixels, pitch, int32_t(image->GetWidth()), int32_t(image->GetHeight()), true);
  // Unlocked only after Build has read the locked pixels.
  image->Unlock();
}

bool tIntercept::OnMouseMove(int32_t x, int32_t y) {
  if (m_mask.IsSet(x, y)) {
    SetHoverWindow(this);
    return true;
  }
  // Off the mask the hover is dropped, and false lets the move reach other windows.
  ClearHoverWindow(this);
  return false;
}

bool tIntercept::OnMouseDown(int32_t x, int32_t y) {
  // The scene gets the click it waits for.
  if (IsGameWaitingForClick()) return false;
  if (!m_mask.IsSet(x, y)) return false;
  DebugPrint("tIntercept[%s]::OnMouseDown(%d, %d)\n", GetName().c_str(), int(x), int(y));
  return true;
}

bool tIntercept::OnMouseUp(int32_t x, int32_t y) {
  if (m_mask.IsSet(x, y)) DebugPrint("tIntercept[%s]::OnMouseUp(%d, %d)\n", GetName().c_str(), int(x), int(y));
  // A release is never kept, only logged on set pixels.
  return false;
}

bool tIntercept::OnMouseLeave() {
  ClearHoverWindow(this);
  DebugPrint("tIntercept[%s]::OnMouseLeave()\n", GetName().c_str());
  return dfWindow::OnMouseLeave();
}
