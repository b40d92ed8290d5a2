// An invisible window that takes the clicks landing on the set pixels of a mask picture and lets
// every other click through.
#pragma once

#include "game/screens/gamebutton.h"
#include "game/screens/windowbase.h"

class tIntercept : public dfWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tIntercept"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseUp(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;

 private:
  tHitMask m_mask;
};
