#include "core/types.h"

#include <algorithm>
#include <climits>

namespace {

// Float to int truncating toward zero; values beyond the int range saturate instead of
// being undefined.
uint32_t TruncChannel(float v) {
  double scaled = double(v) * 255.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= double(INT_MAX)) return uint32_t(INT_MAX);
  if (scaled <= double(INT_MIN)) return uint32_t(INT_MIN);
  return uint32_t(int32_t(scaled));
}

}  // namespace

void TColor::SetBytes(int r_, int g_, int b_, int a_) {
  r = float(uint32_t(r_)) / 255.0f;
  g = float(uint32_t(g_)) / 255.0f;
  b = float(uint32_t(b_)) / 255.0f;
  a = float(uint32_t(a_)) / 255.0f;
}

// Channels are not clamped: an out-of-range channel spills into its neighbours, as the
// packed format always did.
TColor32::TColor32(const TColor& c)
    : argb(TruncChannel(c.a) << 24 | TruncChannel(c.r) << 16 | TruncChannel(c.g) << 8 | TruncChannel(c.b)) {}

bool TRect::Intersect(const TRect& o) {
  left = std::max(left, o.left);
  top = std::max(top, o.top);
  right = std::min(right, o.right);
  bottom = std::min(bottom, o.bottom);
  return !IsEmpty();
}

void TRect::Validate() {
  if (right < left) right = left;
  if (bottom < top) bottom = top;
}

void TRect::Union(const TRect& o) {
  if (o.IsEmpty()) return;
  if (IsEmpty()) {
    *this = o;
    return;
  }
  left = std::min(left, o.left);
  top = std::min(top, o.top);
  right = std::max(right, o.right);
  bottom = std::max(bottom, o.bottom);
}
