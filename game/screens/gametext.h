// The game's text windows: an outlined and turned caption that stands in for the plain text type
// in the game's layouts, a text box placed by its parent's edges, and a passive text that never
// reacts to the pointer.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/screens/windowbase.h"
#include "windows/luaobject.h"
#include "windows/text.h"

#include <cstdint>

// "box_flags": bits 0-1 place the box across its parent, bits 2-3 down it.
inline constexpr int32_t kBoxCentreX = 1;
inline constexpr int32_t kBoxRight = 2;
inline constexpr int32_t kBoxCentreY = 4;
inline constexpr int32_t kBoxBottom = 8;

// A colour component as a markup byte: 0-255, whatever the script gave.
uint8_t ColourByte(float component);

class OutlineText : public TText {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "OutlineText"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TText::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  // Prefixes the outline tag when the outline has a size, then turns the layout.
  void SetLabel(const str& text) override;

  // The markup put before every label; empty without an outline.
  str GetOutlinePrefix() const;
  float GetAngle() const { return m_angle; }

 private:
  void Turn();

  TColorF m_outlineColour{0, 0, 0, 0};
  int32_t m_outlineSize = 0;
  float m_angle = 0.0f;
};

class dfText : public TText {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "dfText"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TText::IsKindOf(token); }
  // Places the box inside its parent by "box_flags", whatever "x" and "y" said.
  void Init(const TWindowStyle& style) override;
  // The layout places its windows again after their children; the box keeps its edge.
  void PostInit(const TWindowStyle& style) override;
  void Draw() override;
  bool OnMouseDown(int32_t, int32_t) override { return false; }

 private:
  void PlaceInParent();

  bool m_clipped = false;
  int32_t m_boxFlags = 0;
};

class dfTextX : public TText {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "dfTextX"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TText::IsKindOf(token); }
  void Draw() override { TText::Draw(); }
  void SetScroll(float x, float y) override;
  bool OnMouseDown(int32_t, int32_t) override { return false; }
  bool OnMouseMove(int32_t, int32_t) override { return false; }
};
