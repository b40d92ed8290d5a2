// A horizontal or vertical slider: a rail of three pictures (two ends and a stretched middle)
// and a knob with a normal and a rollover picture. The value runs from 0 to 1; the parent hears
// of moves (value changed, released) and of clicks beside the knob (page back, page forward).
#pragma once

#include "windows/window.h"

#include <memory>

class TImage;
class TTexture;

class TSlider : public TWindow {
 public:
  TSlider();
  ~TSlider() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static TSlider* Cast(TWindow* window);
  const char* GetClassName() const override { return "TSlider"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  // Runs once; later calls do nothing.
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseUp(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;

  float GetValue() const { return m_value; }
  // Clamped to [0, 1] (NaN reads 0); unless silent the parent hears of it at once.
  void SetValue(float value, bool silent);

  bool IsHorizontal() const { return m_horizontal; }
  bool IsDragging() const { return m_dragging != 0; }
  int32_t GetThickness() const { return m_thickness; }
  TImage* GetKnob() const { return m_knob; }
  // The three rail quads as drawn, in the slider's coordinates: the start end, the middle and
  // the far end. Empty for a missing picture.
  void GetRailRects(TRect out[3]) const;

 private:
  void PlaceKnob();
  void ShowKnob(bool rollover);
  void ComputeThickness();
  bool OnKnob(int32_t x, int32_t y) const;
  void Notify(int32_t type);

  int32_t m_dragging = 0;
  bool m_initialised = false;
  TImage* m_knob;
  std::shared_ptr<TTexture> m_knobImage, m_knobRollImage;
  std::shared_ptr<TTexture> m_rail[3];
  float m_value = 0.0f;
  float m_scale = 1.0f;
  int32_t m_railAlpha = 255;
  int32_t m_crossOffset = 0;
  int32_t m_thickness = 0;
  bool m_horizontal = false;
  bool m_rollover = false;
};
