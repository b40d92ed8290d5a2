// Two small windows of the in-game screen: the popup shown when an item enters the inventory
// (its picture, text and timing come from its layout), and the window whose drawing is the
// front scene's over-the-HUD pass, so actors drawn there appear above the HUD windows.
#pragma once

#include "game/screens/windowbase.h"

class tInvAddWindow : public dfWindow {
 public:
  tInvAddWindow();
  ~tInvAddWindow() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tInvAddWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
};

class TOverhud : public dfWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TOverhud"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  // The over-the-HUD pass of the scene in front (the sub-scene when one is open); ends the 2-D
  // block only when it began it.
  void Draw() override;
};
