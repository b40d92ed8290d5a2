// The root window of the display: an opaque modal page the size of the screen that
// clears the frame and lets an attached drawable paint over it.
#pragma once

#include "core/types.h"
#include "windows/modalwindow.h"

inline constexpr const char* kScreenWindowName = "_screen_";

class TScreen : public TModalWindow {
 public:
  TScreen();
  const char* GetClassName() const override { return "TScreen"; }
  void Draw() override;

 private:
  bool m_fillAlways = false;
  bool m_noFill = false;
  TColor m_fillColor{0, 0, 0, 0};
};
