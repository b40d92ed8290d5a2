// The window that shows a sub-scene over the game: it takes the sub-scene's screen place and size,
// ticks it every 20 ms and hands it the mouse. Without an open sub-scene it shows and takes nothing.
#pragma once

#include "game/screens/windowbase.h"

constexpr const char* kSubGameWindowType = "tSubGame";
constexpr uint32_t kSubGameTickMs = 20;

class tSubGame : public dfWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return kSubGameWindowType; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
};
