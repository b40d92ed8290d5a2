/*
 * Builds the pieces a textured draw needs. TDrawSpec puts the position into the translation row of
 * its transform. TVertexSet keeps kind, data pointer and count in a heap record that is freed with
 * the handle. T2dScope opens a 2-D block only when none is open, and BuildQuadVertices packs
 * colour and corners into device vertices.
 */
#include "render/drawspec.h"

#include "render/renderer.h"

#include <cstring>

namespace {
constexpr float kQuadDepth = 0.1f;
constexpr float kQuadFourthWord = 0.5f;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// No clamping here: 1.0 gives 255, and 0.5 gives 127 (127.5 truncated).
uint8_t ChannelByte(float value) { return uint8_t(int32_t(value * 255.0f)); }
}  // namespace

TDrawSpec::TDrawSpec(const TVec2& position, float alpha_, float scale, int32_t flags_) : alpha(alpha_), flags(flags_) {
  transform.rows[2] = TVec3(position, 1);
  // The scale turns about the position, like TMat3::Scale, so a scaled sprite stays where it was put.
  if (scale != 1.0f) transform.Scale(scale);
}

TVertexSet::TVertexSet(TVertex* vertices, int32_t count) : m_record(new Record{kVertexSetVertices, vertices, count}) {}

TVertexSet::TVertexSet(float* floats, int32_t count) : m_record(new Record{kVertexSetTransformed, floats, count}) {}

TVertexSet::TVertexSet(int32_t kind, void* data, int32_t count) : m_record(new Record{kind, data, count}) {}

TVertexSet::~TVertexSet() { delete m_record; }

// Drawing nested in an open 2-D block joins it; only the scope that opened the block ends it.
T2dScope::T2dScope() : m_began(!TRenderer::Get()->IsIn2d() && TRenderer::Get()->Begin2d()) {}

void T2dScope::End() {
  if (!m_began) return;
  m_began = false;
  TRenderer::Get()->End2d();
}

void BuildQuadVertices(const TVec2& offset, TVertex out[4], TVec2 corners[4], const TUvRect& uv, const TMat3& transform,
                       float alpha, const TColor& color) {
  std::memset(static_cast<void*>(out), 0, 4 * sizeof(TVertex));
  // Example: alpha 0.5 gives 127; 1.2 gives 306, clamped to 255; -0.1 gives -25, clamped to 0.
  int32_t a = int32_t(alpha * 255.0f);
  a = a < 0 ? 0 : (a > 255 ? 255 : a);
  uint32_t diffuse = uint32_t(a) << 24 | uint32_t(ChannelByte(color.r)) << 16 | uint32_t(ChannelByte(color.g)) << 8 |
                     ChannelByte(color.b);
  // Corner i takes (us[i], vs[i]), so the corners must come as top-left, top-right, bottom-right,
  // bottom-left of the texture for it to land upright.
  const float us[4] = {uv.left, uv.right, uv.right, uv.left};
  const float vs[4] = {uv.top, uv.top, uv.bottom, uv.bottom};
  for (int i = 0; i < 4; ++i) {
    corners[i] = TMat3::Transform(transform, corners[i]);
    out[i].x = corners[i].x + offset.x;
    out[i].y = corners[i].y + offset.y;
    out[i].z = kQuadDepth;
    out[i].w = kQuadFourthWord;
    out[i].diffuse = diffuse;
    out[i].specular = kOpaqueBlack;
    out[i].u = us[i];
    out[i].v = vs[i];
  }
}
