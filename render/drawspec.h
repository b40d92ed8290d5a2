// What one textured draw needs, the 32-byte vertex the device reads, and the small handles the
// vertex draws take.
#pragma once

#include "core/types.h"
#include "render/matrix.h"

#include <cstdint>

// Flags of TDrawSpec::flags.
constexpr int32_t kDrawMirrorX = 1;
constexpr int32_t kDrawMirrorY = 2;
constexpr int32_t kDrawSourceRect = 4;
constexpr int32_t kDrawAnchor = 8;
// A blend mode of -1 leaves the current one in force.
constexpr int32_t kKeepBlendMode = -1;

struct TDrawSpec {
  TMat3 transform;
  TVec2 anchor;
  TColor color{1, 1, 1, 1};
  float alpha = 1;
  TRect sourceRect;
  int32_t flags = 0;
  int32_t blendMode = kKeepBlendMode;

  TDrawSpec() = default;
  TDrawSpec(const TVec2& position, float alpha, float scale, int32_t flags);
};

// One vertex as the device reads it. For the pre-transformed kind the fourth word is the
// reciprocal of w; for the untransformed kind it is unused.
struct TVertex {
  float x = 0, y = 0, z = 0, w = 0;
  uint32_t diffuse = 0;
  uint32_t specular = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(TVertex) == 32, "the device reads vertices as 32-byte records");

// Vertex-set kinds: what the device makes of the data.
constexpr int32_t kVertexSetLit = 1;          // untransformed, lighting off
constexpr int32_t kVertexSetVertices = 2;     // untransformed, lighting off
constexpr int32_t kVertexSetTransformed = 3;  // screen positions, no projection
// Device primitive kinds used by the engine.
constexpr int32_t kPrimitiveLineList = 2;
constexpr int32_t kPrimitiveTriangleList = 4;
constexpr int32_t kPrimitiveTriangleFan = 6;

// A view of vertex data owned by the caller; the handle never frees the data.
class TVertexSet {
 public:
  TVertexSet(TVertex* vertices, int32_t count);
  TVertexSet(float* floats, int32_t count);
  TVertexSet(int32_t kind, void* data, int32_t count);
  ~TVertexSet();
  TVertexSet(const TVertexSet&) = delete;
  TVertexSet& operator=(const TVertexSet&) = delete;

  void SetCount(int32_t count) { m_record->count = count; }
  int32_t GetKind() const { return m_record->kind; }
  int32_t GetCount() const { return m_record->count; }
  void* GetData() const { return m_record->data; }

 private:
  struct Record {
    int32_t kind;
    void* data;
    int32_t count;
  };
  Record* m_record;
};

// Ends the 2-D block on the way out of a scope when Begin2d succeeded.
class T2dScope {
 public:
  T2dScope();
  ~T2dScope() { End(); }
  T2dScope(const T2dScope&) = delete;
  T2dScope& operator=(const T2dScope&) = delete;

  bool IsActive() const { return m_began; }
  void End();

 private:
  bool m_began = false;
};

// uv rectangle as left, top, right, bottom texture coordinates.
struct TUvRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Fills four vertices of a textured quad: each corner goes through the transform (and is
// written back transformed), then moves by the offset. Alpha and colour channels are x255,
// truncated; alpha is clamped to 0..255.
void BuildQuadVertices(const TVec2& offset, TVertex out[4], TVec2 corners[4], const TUvRect& uv, const TMat3& transform,
                       float alpha, const TColor& color);
