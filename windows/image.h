// A window showing one texture at its size times a scale, optionally mirrored, turned by a
// quarter turn or faded. A fully opaque image flags itself opaque so pages beneath can be
// skipped.
#pragma once

#include "windows/window.h"

#include <cstdint>
#include <memory>

class TTexture;

// Mirror flags (the draw flags of a textured draw).
inline constexpr int32_t kImageMirrorX = 1;
inline constexpr int32_t kImageMirrorY = 2;

class TImage : public TWindow {
 public:
  // renderTargetMember: drawn in the render-target pre-pass.
  explicit TImage(bool renderTargetMember = false);
  ~TImage() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TImage"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;

  // Sizes the window to the texture times the scale (halves round up), turned when rotated.
  void SetTexture(std::shared_ptr<TTexture> texture, float scale);
  const std::shared_ptr<TTexture>& GetTexture() const { return m_texture; }
  void SetRotated(bool rotated);
  void SetMirror(int32_t flags);
  // Opaque only at exactly 1 with a texture that has no alpha channel.
  void SetAlpha(float alpha);
  float GetAlpha() const { return m_alpha; }

 private:
  void ApplyTextureSize();

  std::shared_ptr<TTexture> m_texture;
  float m_scale = 1.0f;
  float m_alpha = 1.0f;
  int32_t m_mirror = 0;
  bool m_rotated = false;
};
