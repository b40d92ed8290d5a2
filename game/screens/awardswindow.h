// The awards screen: pages through the game's awards and shows the chosen one's title with its
// body once earned or its teaser before, in the texts "item_title" and "item_body" beside it.
#pragma once

#include "core/str.h"
#include "game/screens/windowbase.h"

struct lua_State;

inline constexpr int kAwardCount = 12;
inline constexpr uint32_t kAwardsTimerMs = 20;
// Up and down as the key events carry them.
inline constexpr int8_t kAwardKeyPrevious = -128;
inline constexpr int8_t kAwardKeyNext = -127;

class tAwardsWindow : public dfWindow {
 public:
  tAwardsWindow();
  ~tAwardsWindow() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tAwardsWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;

  void SetActiveItem(const str& name);
  void SetActiveItem(int index);
  int GetActiveIndex() const { return m_activeIndex; }
  const str& GetActiveName() const { return m_activeName; }

  int LuaSendAwardMessage(lua_State* L);

 private:
  str m_activeName;
  int m_activeIndex = 0;
  int m_count = 0;
};
