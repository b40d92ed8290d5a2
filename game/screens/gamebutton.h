// The game's buttons: a mouse cursor shown while the pointer is over them, a one-bit hit mask
// that lets clicks through transparent parts, and the game's hover tracking. The registered
// button takes its three pictures from an animation and sits by its registration point.
#pragma once

#include "core/str.h"
#include "windows/button.h"

#include <cstdint>
#include <memory>
#include <vector>

class TTexture;

inline constexpr const char* kDefaultButtonCursor = "cursor";
inline constexpr float kRegButtonIdleAlpha = 0.7f;

// One byte a pixel, 1 where the first colour byte of the picture is not 0. Rows follow the
// picture's pitch. Empty when the picture cannot be read.
struct tHitMask {
  std::vector<uint8_t> bits;
  int32_t width = 0;
  int32_t height = 0;

  // Outside the mask reads as clear.
  bool IsSet(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height && bits[size_t(y) * size_t(width) + size_t(x)] != 0;
  }
  bool Empty() const { return bits.empty(); }
  // Loads the picture as plain pixels through the game's image cache; false when it does not load.
  bool Load(const str& name);
  // From locked pixels; `pitch` in pixels. `redOnly` tests the red component instead of the first
  // byte.
  void Build(const uint32_t* pixels, uint32_t pitch, int32_t width, int32_t height, bool redOnly);
};

class tDFButton : public TButton {
 public:
  tDFButton();
  ~tDFButton() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tDFButton"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TButton::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  // Clear mask pixels let the click through to the windows beneath.
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override { return TButton::OnMouseMove(x, y); }
  bool OnMouseUp(int32_t x, int32_t y) override { return TButton::OnMouseUp(x, y); }
  bool OnMouseLeave() override { return TButton::OnMouseLeave(); }
  // Hover tracking, and the cursor when the pointer has just come over the button.
  void SetVisualState(int32_t state, int32_t old) override;

  const str& GetCursorName() const { return m_cursor; }

 private:
  str m_cursor;
  str m_unused1;
  str m_unused2;
  tHitMask m_mask;
};

class tRegButton : public tDFButton {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tRegButton"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || tDFButton::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  // Its pictures are its children.
  void Draw() override {}
};
