/*
 * Shows a texture as a window sized to the texture times a scale. Init reads the picture, mask,
 * scale, flips, turn and alpha flag from the style; each setter resizes when the size can change
 * and asks the window manager to redraw. Draw enters the renderer's 2D mode only when it is not in
 * it already, and leaves it only if it entered.
 */
#include "windows/image.h"

#include "render/drawspec.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <cmath>

namespace {

TWindow* CreateImage() { return new TImage(false); }

constexpr float kQuarterTurn = 1.5707964f;

// Halves round upward.
int32_t RoundedSize(uint32_t pixels, float scale) {
  double value = std::floor(static_cast<double>(pixels) * scale + 0.5);
  // Zero, negative and NaN products give 0; 101 pixels at 0.5 give floor(51.0) = 51.
  if (!(value > 0)) return 0;
  return value > 2147483647.0 ? 2147483647 : static_cast<int32_t>(value);
}

void AskRedraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

}  // namespace

TWindowCreator TImage::ClassCreator() { return &CreateImage; }

TImage::TImage(bool renderTargetMember) {
  if (renderTargetMember) AddFlags(kWindowRenderTargetMember);
  // Opaque by default; Init clears the flag for an alpha style and SetAlpha recomputes it.
  SetFlags(GetFlags() | kWindowOpaque);
}

TImage::~TImage() = default;

void TImage::Init(const TWindowStyle& style) {
  str image = style.GetString("image", str());
  str mask = style.GetString("mask", str());
  float scale = static_cast<float>(style.GetNumber("scale", 1.0));
  bool alpha = style.GetBool("alpha", false);
  bool mipmap = style.GetBool("mipmap", false);
  int32_t mirror =
      (style.GetBool("hflip", false) ? kImageMirrorX : 0) | (style.GetBool("vflip", false) ? kImageMirrorY : 0);
  m_mirror = mirror;
  m_rotated = style.GetBool("rotate", false);
  if (alpha) SetFlags(GetFlags() & ~kWindowOpaque);
  uint32_t request = (mipmap ? kTextureRequestMipMap : 0) | (alpha ? kTextureRequestAlpha : 0);
  std::shared_ptr<TTexture> texture;
  // A mask alone loads nothing, and the null texture leaves the window's current size.
  if (!image.empty() && !mask.empty()) {
    texture = TTexture::GetMasked(image, mask, request);
  } else if (!image.empty()) {
    texture = TTexture::Get(image, request);
  }
  SetTexture(texture, scale);
  TWindow::Init(style);
}

void TImage::ApplyTextureSize() {
  if (!m_texture) return;
  int32_t width = RoundedSize(m_texture->GetWidth(), m_scale);
  int32_t height = RoundedSize(m_texture->GetHeight(), m_scale);
  // A turned image swaps the sides: a 100 by 40 texture makes a 40 by 100 window.
  if (m_rotated) std::swap(width, height);
  SetSize(width, height);
}

void TImage::SetTexture(std::shared_ptr<TTexture> texture, float scale) {
  m_texture = std::move(texture);
  m_scale = scale;
  ApplyTextureSize();
  AskRedraw();
}

void TImage::SetRotated(bool rotated) {
  if (rotated != m_rotated) {
    m_rotated = rotated;
    ApplyTextureSize();
  }
  AskRedraw();
}

void TImage::SetMirror(int32_t flags) {
  m_mirror = flags;
  AskRedraw();
}

void TImage::SetAlpha(float alpha) {
  m_alpha = alpha;
  bool opaque = alpha == 1.0f && m_texture && !m_texture->HasAlpha();
  SetFlags(opaque ? GetFlags() | kWindowOpaque : GetFlags() & ~kWindowOpaque);
  AskRedraw();
}

void TImage::Draw() {
  TRenderer* renderer = TRenderer::Peek();
  if (!m_texture || !renderer) return;
  bool entered = false;
  if (!renderer->IsIn2d()) {
    if (!renderer->Begin2d()) return;
    entered = true;
  }
  TDrawSpec spec(TVec2(0, 0), m_alpha, m_scale, m_mirror | kDrawAnchor);
  if (m_rotated) {
    // For the turn the anchor moves to (0, texture height), matching the sides ApplyTextureSize
    // swapped.
    spec.anchor = TVec2(0, static_cast<float>(m_texture->GetHeight()));
    spec.transform.Rotate(kQuarterTurn);
  }
  m_texture->Draw(spec);
  if (entered) renderer->End2d();
}
