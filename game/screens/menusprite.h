// A window that covers the screen and draws one animated sprite for a menu.
#pragma once

#include "render/animsprite.h"
#include "windows/window.h"

inline constexpr uint32_t kMenuSpriteTimerMs = 20;
inline constexpr int32_t kMenuSpriteLayer = 1;

class tMenuSprite : public TWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tMenuSprite"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  // The layout places its windows again after their children; a sprite window keeps the screen.
  void PostInit(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;

  const TAnimatedSprite::Ptr& GetSprite() const { return m_sprite; }

 private:
  TAnimatedSprite::Ptr m_sprite;
  bool m_covers = false;
};
