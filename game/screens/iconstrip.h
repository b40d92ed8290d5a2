// The inventory's windows: one frame of an image atlas, clickable icons that run a script command
// and glide to their place, and the strip of icons that shows a bag and slides a newly gained
// item from the middle of the screen into its slot.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/screens/windowbase.h"
#include "render/animsprite.h"
#include "windows/image.h"

#include <cstdint>
#include <memory>

class TLuaFunction;
class tInventory;

inline constexpr uint32_t kIconTimerMs = 20;
// An icon glides this many pixels a tick.
inline constexpr float kIconGlideStep = 1.0f;
inline constexpr uint32_t kStripTimerMs = 20;
// The strip's shown scroll moves toward the wanted one by at most this many slots an update.
inline constexpr float kStripScrollStep = 0.1f;
inline constexpr int32_t kSlideBlinkTicks = 10;
inline constexpr int32_t kSlideBlinkSteps = 6;
inline constexpr int32_t kSlideTicks = 40;
inline constexpr float kSlideEndSize = 32.0f;
inline constexpr float kSlideStartX = 400.0f;
inline constexpr float kSlideStartY = 300.0f;

// The strip window that shows a bag is named after the bag with "_strip" appended (BAG_INV_strip);
// the bag's own name belongs to the window around the strip and its arrows.
str StripWindowName(const str& bagName);

// An item just added to a bag slides into the strip that shows the bag: the bag's strip window on
// the page stack, topmost first. False when no page holds one.
bool SlideNewItem(const str& bagName, const str& key);

class tAtlasImage : public TWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tAtlasImage"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;

  const TAnimatedSprite::Ptr& GetSprite() const { return m_sprite; }

 private:
  TAnimatedSprite::Ptr m_sprite;
};

class tIcon : public TImage {
 public:
  tIcon();
  ~tIcon() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static tIcon* Cast(TWindow* window);
  const char* GetClassName() const override { return "tIcon"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TImage::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  bool OnTimer() override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseUp(int32_t x, int32_t y) override;

  // The icon owns the command; the old one is deleted.
  void SetCommand(TLuaFunction* command);
  // Where the icon stands and glides from; starts its timer.
  void Place(int32_t x, int32_t y);
  void SetTarget(const TVec2& target) { m_target = target; }
  TVec2 GetCurrent() const { return m_current; }
  TVec2 GetTarget() const { return m_target; }

 private:
  TVec2 m_current;
  TVec2 m_target;
  TVec2 m_start;
  uint32_t m_hover = 0;
  TLuaFunction* m_command = nullptr;
};

// The slide of a newly gained item: 0 idle, 1 blinking in the middle, 2 sliding to its slot,
// 3 blinking there.
enum tSlidePhase : int32_t { kSlideIdle = 0, kSlideBlinkStart = 1, kSlideMoving = 2, kSlideBlinkEnd = 3 };

class tIconStrip : public TWindow {
 public:
  ~tIconStrip() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static tIconStrip* Cast(TWindow* window);
  const char* GetClassName() const override { return "tIconStrip"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;

  // Re-reads the bag and updates the icons; `text` gets the description of the item in hand.
  void Refresh(str& text);
  // Shows the item in the middle of the screen, blinks it and slides it into its slot.
  void StartSlide(const str& item);

  int32_t GetBag() const { return m_bag; }
  // The in-game screen binds each bag's strip to that bag.
  void SetBag(int32_t bag) { m_bag = bag; }
  int32_t GetSlotWidth() const { return m_gap; }
  int32_t GetSlotHeight() const { return m_height; }
  int32_t GetSlidePhase() const { return m_phase; }
  const str& GetSlidItem() const { return m_slidItem; }
  const TAnimatedSprite::Ptr& GetItemSprite() const { return m_itemSprite; }

 private:
  // The bag the strip shows, or null (logged once) when its index names none.
  tInventory* FindBag();
  void Blink();
  void EndSlide();

  str m_iconBase;
  int32_t m_maxIcons = 0;
  int32_t m_visibleIcons = 0;
  int32_t m_bag = 0;
  int32_t m_gap = 0;
  int32_t m_height = 0;
  int32_t m_phase = kSlideIdle;
  int32_t m_ticks = 0;
  int32_t m_blinks = 0;
  int32_t m_firstShown = 0;
  str m_slidItem;
  TAnimatedSprite::Ptr m_itemSprite;
  TAnimatedSprite::Ptr m_backSprite;
  bool m_badBagLogged = false;
};
