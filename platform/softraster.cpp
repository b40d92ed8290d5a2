// The 3-D device: vertex processing, triangle and line set-up, and the pixel pipeline.
//
// Pixel centres lie on integer coordinates. A triangle covers pixel (x, y) when
// top <= y < bottom and left <= x < right on that row, which is the top-left rule: a shared
// edge belongs to exactly one of its two triangles. Both triangles compute a shared edge from
// the same two end points in the same order, so they agree to the last bit.

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/softdeviceimpl.h"

namespace platform::dx {

namespace {

struct TexLevel {
  const uint8_t* bits = nullptr;
  int32_t width = 0, height = 0, pitch = 0;
  Format format = Format::Unknown;
};

// Everything a span needs, fixed for one draw call (or one triangle where noted).
struct PixelContext {
  Surface::Impl* target = nullptr;
  Format targetFormat = Format::Unknown;
  float* depth = nullptr;
  int32_t depthPitch = 0;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;

  std::vector<TexLevel> levels;
  bool textured = false;
  uint32_t addressU = 3, addressV = 3;
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 1;
  uint32_t colorOp = 4, colorArg1 = kTaTexture, colorArg2 = kTaCurrent;
  uint32_t alphaOp = 2, alphaArg1 = kTaTexture, alphaArg2 = kTaCurrent;
  uint32_t textureFactor = 0xFFFFFFFF;

  bool alphaTest = false;
  uint32_t alphaRef = 0, alphaFunc = 8;
  bool zTest = false, zWrite = false;
  uint32_t zFunc = 4;
  bool blend = false;
  uint32_t srcBlend = 2, destBlend = 1;

  // Per triangle.
  int32_t level = 0;       // mip level in use
  int32_t level2 = -1;     // second level for linear mip blending, -1 none
  uint32_t mipWeight = 0;  // 0..256 weight of level2
  bool linear = false;     // filter of this triangle
};

// Attributes along a span: value at the first pixel and step per pixel.
struct SpanAttribs {
  float z, r, g, b, a, u, v, w;  // w = rhw
};

inline bool Compare(uint32_t func, float a, float b) {
  switch (func) {
    case 1: return false;
    case 2: return a < b;
    case 3: return a == b;
    case 4: return a <= b;
    case 5: return a > b;
    case 6: return a != b;
    case 7: return a >= b;
    default: return true;
  }
}

inline uint32_t ToByte(float v) { return !(v > 0.0f) ? 0u : v >= 255.0f ? 255u : uint32_t(v + 0.5f); }

// Float to int for coordinates that may be anything a caller sent (huge, infinite, NaN): kept
// inside a range where the conversion is defined and wrapping arithmetic cannot overflow.
inline int32_t ToIndex(float v) {
  constexpr float kLimit = 1 << 30;
  if (!(v > -kLimit)) return -(1 << 30);
  if (!(v < kLimit)) return 1 << 30;
  return int32_t(v);
}

inline int32_t AddressCoord(int32_t i, int32_t size, uint32_t mode) {
  if (mode == uint32_t(Address::Wrap)) {
    i %= size;
    return i < 0 ? i + size : i;
  }
  if (mode == uint32_t(Address::Mirror)) {
    int32_t period = size * 2;
    i %= period;
    if (i < 0) i += period;
    return i >= size ? period - 1 - i : i;
  }
  return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

inline uint32_t Texel(const TexLevel& t, int32_t x, int32_t y) {
  return ReadArgb(t.format, t.bits + size_t(y) * size_t(t.pitch) + size_t(x) * size_t(BytesPerPixel(t.format)));
}

// Weights are 0..256.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
  uint32_t rb = ((a & 0x00FF00FF) * (256 - w) + (b & 0x00FF00FF) * w) >> 8;
  uint32_t ag = ((a >> 8) & 0x00FF00FF) * (256 - w) + ((b >> 8) & 0x00FF00FF) * w;
  return (rb & 0x00FF00FF) | (ag & 0xFF00FF00);
}

uint32_t SampleLevel(const PixelContext& c, const TexLevel& t, float u, float v) {
  if (!c.linear) {
    int32_t x = ToIndex(std::floor(u * float(t.width)));
    int32_t y = ToIndex(std::floor(v * float(t.height)));
    return Texel(t, AddressCoord(x, t.width, c.addressU), AddressCoord(y, t.height, c.addressV));
  }
  // Positions in 1/256 texel, rounded to nearest like the specialised spans' start positions.
  int32_t pu = ToIndex(std::floor((u * float(t.width) - 0.5f) * 256.0f + 0.5f));
  int32_t pv = ToIndex(std::floor((v * float(t.height) - 0.5f) * 256.0f + 0.5f));
  int32_t x0 = pu >> 8, y0 = pv >> 8;
  uint32_t wx = uint32_t(pu) & 255, wy = uint32_t(pv) & 255;
  int32_t ax0 = AddressCoord(x0, t.width, c.addressU), ax1 = AddressCoord(x0 + 1, t.width, c.addressU);
  int32_t ay0 = AddressCoord(y0, t.height, c.addressV), ay1 = AddressCoord(y0 + 1, t.height, c.addressV);
  // Columns first, then across: the order the specialised spans use, so both give the same bytes.
  uint32_t left = Lerp(Texel(t, ax0, ay0), Texel(t, ax0, ay1), wy);
  uint32_t right = Lerp(Texel(t, ax1, ay0), Texel(t, ax1, ay1), wy);
  return Lerp(left, right, wx);
}

uint32_t Sample(const PixelContext& c, float u, float v) {
  uint32_t texel = SampleLevel(c, c.levels[size_t(c.level)], u, v);
  if (c.level2 >= 0 && c.mipWeight > 0)
    texel = Lerp(texel, SampleLevel(c, c.levels[size_t(c.level2)], u, v), c.mipWeight);
  return texel;
}

inline uint32_t Mul8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

inline uint32_t ModulateArgb(uint32_t x, uint32_t y) {
  return Mul8(x >> 24, y >> 24) << 24 | Mul8((x >> 16) & 255, (y >> 16) & 255) << 16 |
         Mul8((x >> 8) & 255, (y >> 8) & 255) << 8 | Mul8(x & 255, y & 255);
}

inline uint32_t Argument(uint32_t arg, uint32_t texel, uint32_t diffuse, uint32_t factor) {
  uint32_t v;
  switch (arg & 0xF) {
    case kTaTexture: v = texel; break;
    case kTaTFactor: v = factor; break;
    default: v = diffuse; break;  // diffuse, and current: stage 0's input is the diffuse colour
  }
  if (arg & kTaAlphaReplicate) {
    uint32_t a = v >> 24;
    v = a << 24 | a << 16 | a << 8 | a;
  }
  return v;
}

inline uint32_t Operate(uint32_t op, uint32_t a1, uint32_t a2, uint32_t diffuse) {
  switch (op) {
    case uint32_t(TexOp::SelectArg1): return a1;
    case uint32_t(TexOp::SelectArg2): return a2;
    case uint32_t(TexOp::Modulate): return ModulateArgb(a1, a2);
    default: return diffuse;
  }
}

inline uint32_t BlendFactor(uint32_t factor, uint32_t srcChannel, uint32_t srcAlpha) {
  switch (factor) {
    case uint32_t(Blend::Zero): return 0;
    case uint32_t(Blend::One): return 255;
    case uint32_t(Blend::SrcColor): return srcChannel;
    case uint32_t(Blend::InvSrcColor): return 255 - srcChannel;
    case uint32_t(Blend::SrcAlpha): return srcAlpha;
    case uint32_t(Blend::InvSrcAlpha): return 255 - srcAlpha;
    default: return 0;
  }
}

// Rounded x / 255 for x up to 65535 (larger sums only matter as "at least 255").
inline uint32_t Div255(uint32_t x) {
  uint32_t t = x + 128;
  return (t + (t >> 8)) >> 8;
}

// One rounding for the whole sum, as the packed spans do, so both paths give the same bytes.
uint32_t BlendPixel(const PixelContext& c, uint32_t src, uint32_t dst) {
  uint32_t sa = src >> 24, out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t s = (src >> shift) & 255, d = (dst >> shift) & 255;
    uint32_t v = s * BlendFactor(c.srcBlend, s, sa) + d * BlendFactor(c.destBlend, s, sa);
    out |= std::min(Div255(v), 255u) << shift;
  }
  return out;
}

// The whole pipeline for one pixel: shade, alpha test, depth test, blend, write.
inline void ShadePixel(const PixelContext& c, int32_t x, int32_t y, uint32_t diffuse, float u, float v, float z) {
  uint32_t texel = c.textured ? Sample(c, u, v) : 0xFFFFFFFFu;
  uint32_t color = Operate(c.colorOp, Argument(c.colorArg1, texel, diffuse, c.textureFactor),
                           Argument(c.colorArg2, texel, diffuse, c.textureFactor), diffuse);
  uint32_t alpha = Operate(c.alphaOp, Argument(c.alphaArg1, texel, diffuse, c.textureFactor),
                           Argument(c.alphaArg2, texel, diffuse, c.textureFactor), diffuse);
  uint32_t src = (color & 0x00FFFFFF) | (alpha & 0xFF000000);
  if (c.alphaTest && !Compare(c.alphaFunc, float(src >> 24), float(c.alphaRef))) return;
  if (c.zTest) {
    float& stored = c.depth[size_t(y) * size_t(c.depthPitch) + size_t(x)];
    if (!Compare(c.zFunc, z, stored)) return;
    if (c.zWrite) stored = z;
  }
  uint8_t* p = c.target->Row(y) + size_t(x) * size_t(BytesPerPixel(c.targetFormat));
  if (c.blend) src = BlendPixel(c, src, ReadArgb(c.targetFormat, p));
  WriteRaw(c.targetFormat, p, PackArgb(c.targetFormat, src));
}

// Any state: one pixel at a time through ShadePixel.
void GenericSpan(const PixelContext& c, int32_t y, int32_t x0, int32_t x1, SpanAttribs s, const SpanAttribs& d,
                 bool perspective) {
  for (int32_t x = x0; x < x1; ++x) {
    uint32_t diffuse = ToByte(s.a) << 24 | ToByte(s.r) << 16 | ToByte(s.g) << 8 | ToByte(s.b);
    float u = s.u, v = s.v;
    if (perspective && s.w != 0.0f) u /= s.w, v /= s.w;
    ShadePixel(c, x, y, diffuse, u, v, s.z);
    s.z += d.z, s.r += d.r, s.g += d.g, s.b += d.b, s.a += d.a, s.u += d.u, s.v += d.v, s.w += d.w;
  }
}

// ---- specialised spans for the common 2-D cases ----

// Blend factor pairs with a span of their own: (one, zero) or off, (source alpha, inverse
// source alpha), (source alpha, one), (one, one), (zero, inverse source colour), (zero, source
// colour).
enum class FastBlend { Opaque, Alpha, AddAlpha, Add, Subtract, Multiply };

inline uint32_t BlendAlpha(uint32_t s, uint32_t d) {
  uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return d;
  uint32_t ia = 255 - a;
  uint32_t rb = (s & 0x00FF00FF) * a + (d & 0x00FF00FF) * ia + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((s >> 8) & 0x00FF00FF) * a + ((d >> 8) & 0x00FF00FF) * ia + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return rb | ag;
}

inline uint32_t SaturatingAdd(uint32_t s, uint32_t d) {
  uint32_t rb = (s & 0x00FF00FF) + (d & 0x00FF00FF);
  uint32_t ag = ((s >> 8) & 0x00FF00FF) + ((d >> 8) & 0x00FF00FF);
  // A carry into bit 8 of a field means the channel passed 255: fill it with ones.
  rb |= ((rb & 0x01000100) >> 8) * 255;
  ag |= ((ag & 0x01000100) >> 8) * 255;
  return (rb & 0x00FF00FF) | ((ag & 0x00FF00FF) << 8);
}

inline uint32_t ScaleByAlpha(uint32_t s) {
  uint32_t a = s >> 24;
  uint32_t rb = (s & 0x00FF00FF) * a + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((s >> 8) & 0x00FF00FF) * a + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return rb | ag;
}

struct FastSpanArgs {
  const uint32_t* tex;
  int32_t texPitch;  // pixels
  int32_t texWidth, texHeight;
  uint32_t texOr;                // 0xFF000000 for textures without alpha; the constant alpha below
  uint32_t texAnd = 0xFFFFFFFF;  // 0x00FFFFFF when the alpha comes from the texture factor
  uint32_t diffuse;              // constant over the triangle
  uint32_t alphaRef;
  bool alphaTest;
  uint32_t* scratch;  // texWidth words (and one before and after): one texture row blended with the next
  // 16-bit textures: their raw rows (tex is unused), and 2 x texWidth words to widen into.
  const uint8_t* narrow = nullptr;
  int32_t narrowPitch = 0;  // bytes
  Format narrowFormat = Format::Unknown;
  uint32_t* widened = nullptr;
};

template <FastBlend B, bool Modulate>
inline void Put(const FastSpanArgs& f, uint32_t& out, uint32_t t) {
  if constexpr (Modulate) t = ModulateArgb(t, f.diffuse);
  if (f.alphaTest && (t >> 24) < f.alphaRef) return;
  if constexpr (B == FastBlend::Opaque) {
    out = t;
  } else if constexpr (B == FastBlend::Alpha) {
    out = BlendAlpha(t, out);
  } else if constexpr (B == FastBlend::AddAlpha) {
    out = SaturatingAdd(ScaleByAlpha(t), out);
  } else if constexpr (B == FastBlend::Add) {
    out = SaturatingAdd(t, out);
  } else if constexpr (B == FastBlend::Subtract) {
    out = ModulateArgb(out, ~t);
  } else {
    out = ModulateArgb(out, t);
  }
}

inline int32_t ClampIndex(int32_t i, int32_t max) { return i < 0 ? 0 : (i > max ? max : i); }

#if defined(__SSE2__)
// Two pixels at once in 16-bit lanes. Every step is the same integer arithmetic as the scalar
// helpers above (Lerp, Mul8, BlendAlpha, ScaleByAlpha, SaturatingAdd), so SIMD and scalar
// pixels are byte-identical.
// (t + (t >> 8)) >> 8 is (t * 257) >> 16 for every 16-bit t: one high multiply does it.
inline __m128i Mul8x(__m128i x, __m128i y) {
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(128));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}
inline __m128i Div255x(__m128i v) {
  return _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
// Lerp with a weight of 128 in every byte: (a + b) >> 1, the rounded-up average less the odd bit.
inline __m128i Halfway(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
#endif

// out[i] = Lerp(r0[i] & texAnd | texOr, r1[i] & texAnd | texOr, w) for n texels.
inline void LerpRows(const uint32_t* r0, const uint32_t* r1, uint32_t* out, int32_t n, uint32_t w, uint32_t texAnd,
                     uint32_t texOr) {
  int32_t i = 0;
  if (w == 0) {
    // Lerp with a weight of zero is the first row, bit for bit.
    for (; i < n; ++i) out[i] = (r0[i] & texAnd) | texOr;
    return;
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wv = _mm_set1_epi16(int16_t(w)), iw = _mm_set1_epi16(int16_t(256 - w));
  const __m128i orv = _mm_set1_epi32(int32_t(texOr)), andv = _mm_set1_epi32(int32_t(texAnd));
  if (w == 128) {
    // Halfway (pictures half a pixel off the grid).
    for (; i + 4 <= n; i += 4) {
      __m128i a = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i)), andv), orv);
      __m128i b = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i)), andv), orv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Halfway(a, b));
    }
  }
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i)), andv), orv);
    __m128i b = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i)), andv), orv);
    __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), iw), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wv)),
        8);
    __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), iw), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wv)),
        8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = Lerp((r0[i] & texAnd) | texOr, (r1[i] & texAnd) | texOr, w);
}

// n pixels onto out: fetch(a, b, w) gives each pixel's texels in order (b and w, 0..256, only
// matter when Filter); they are modulated, tested and blended. Texels go straight from the
// fetch into registers: staging them in memory stalls on store forwarding.
template <FastBlend B, bool Modulate, bool Filter, class Fetch>
inline void Compose(const FastSpanArgs& f, uint32_t* out, int32_t n, Fetch&& fetch) {
  int32_t i = 0;
  uint32_t a0 = 0, b0 = 0, a1 = 0, b1 = 0, w0 = 0, w1 = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i diffuse = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(f.diffuse)), zero);
  const __m128i ref = _mm_set1_epi16(int16_t(f.alphaTest ? f.alphaRef : 0));
  auto pair = [&](uint32_t x, uint32_t y) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(x)), _mm_cvtsi32_si128(int32_t(y))), zero);
  };
  for (; i + 2 <= n; i += 2) {
    fetch(a0, b0, w0);
    fetch(a1, b1, w1);
    __m128i t = pair(a0, a1);
    if constexpr (Filter) {
      __m128i wv = _mm_cvtsi32_si128(int32_t(w0 | w1 << 16));
      wv = _mm_unpacklo_epi16(wv, wv);
      wv = _mm_unpacklo_epi32(wv, wv);
      __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), wv);
      t = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, iw), _mm_mullo_epi16(pair(b0, b1), wv)), 8);
    }
    if constexpr (Modulate) t = Mul8x(t, diffuse);
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, 0xFF), 0xFF);
    if constexpr (B == FastBlend::Alpha || B == FastBlend::AddAlpha) {
      // Runs of see-through and of solid texels are common (sprite borders, glow corners):
      // both are exact without reading the destination.
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(alpha, zero)) == 0xFFFF) continue;
      if constexpr (B == FastBlend::Alpha) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(alpha, _mm_set1_epi16(255))) == 0xFFFF) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(t, t));
          continue;
        }
      }
    }
    __m128i d8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i));
    __m128i r8;
    if constexpr (B == FastBlend::Opaque) {
      r8 = _mm_packus_epi16(t, t);
    } else if constexpr (B == FastBlend::Alpha) {
      __m128i d = _mm_unpacklo_epi8(d8, zero);
      __m128i v =
          _mm_add_epi16(_mm_mullo_epi16(t, alpha), _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
      __m128i r = Div255x(v);
      r8 = _mm_packus_epi16(r, r);
    } else if constexpr (B == FastBlend::AddAlpha) {
      __m128i r = Mul8x(t, alpha);
      r8 = _mm_adds_epu8(_mm_packus_epi16(r, r), d8);
    } else if constexpr (B == FastBlend::Add) {
      r8 = _mm_adds_epu8(_mm_packus_epi16(t, t), d8);
    } else {
      __m128i d = _mm_unpacklo_epi8(d8, zero);
      __m128i factor = B == FastBlend::Subtract ? _mm_sub_epi16(_mm_set1_epi16(255), t) : t;
      __m128i r = Mul8x(d, factor);
      r8 = _mm_packus_epi16(r, r);
    }
    // Pixels whose alpha fails the test keep the destination.
    __m128i reject = _mm_cmplt_epi16(alpha, ref);
    reject = _mm_packs_epi16(reject, reject);
    r8 = _mm_or_si128(_mm_and_si128(reject, d8), _mm_andnot_si128(reject, r8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), r8);
  }
#endif
  for (; i < n; ++i) {
    fetch(a0, b0, w0);
    Put<B, Modulate>(f, out[i], Filter ? Lerp(a0, b0, w0) : a0);
  }
}

// A picture copied texel for texel, keeping the destination where alpha is below ref.
inline void CopyRow(const uint32_t* src, uint32_t* out, int32_t n, uint32_t texAnd, uint32_t texOr, uint32_t ref) {
  int32_t i = 0;
  if ((texOr >> 24) >= ref) {
    // Every texel passes the test (backgrounds: no alpha, or none asked for): the row is only
    // written, never read.
#if defined(__SSE2__)
    const __m128i orv = _mm_set1_epi32(int32_t(texOr)), andv = _mm_set1_epi32(int32_t(texAnd));
    for (; i + 8 <= n; i += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_and_si128(a, andv), orv));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_or_si128(_mm_and_si128(b, andv), orv));
    }
#endif
    for (; i < n; ++i) out[i] = (src[i] & texAnd) | texOr;
    return;
  }
#if defined(__SSE2__)
  const __m128i orv = _mm_set1_epi32(int32_t(texOr)), ref32 = _mm_set1_epi32(int32_t(ref));
  const __m128i andv = _mm_set1_epi32(int32_t(texAnd));
  for (; i + 4 <= n; i += 4) {
    __m128i t = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), andv), orv);
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    __m128i reject = _mm_cmplt_epi32(_mm_srli_epi32(t, 24), ref32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(reject, d), _mm_andnot_si128(reject, t)));
  }
#endif
  for (; i < n; ++i) {
    uint32_t t = (src[i] & texAnd) | texOr;
    if ((t >> 24) >= ref) out[i] = t;
  }
}

// A span stepping one whole texel per pixel along one row of texels: pixel i reads texel x + i
// and, when filtered, texel x + i + 1 with the weight w, the same for every pixel. Reads are
// clamped to [0, maxX]; row[first..last] may be read directly (a padded row repeats its end
// texels there). Pixels whose reads stay inside go four at a time straight from the row; the
// others, and any state without SSE2, go through Compose. The bytes are Compose's either way.
template <FastBlend B, bool Modulate, bool Filter, bool Masked>
void UnitSpan(const FastSpanArgs& f, uint32_t* out, int32_t n, const uint32_t* row, int32_t x, uint32_t w, int32_t maxX,
              int32_t first, int32_t last, uint32_t texAnd, uint32_t texOr) {
  auto clamped = [&](int32_t from, int32_t to) {
    if (from >= to) return;
    int64_t tx = int64_t(x) + from;
    Compose<B, Modulate, Filter>(f, out + from, to - from, [&](uint32_t& a, uint32_t& b, uint32_t& wt) {
      a = (row[ClampIndex(int32_t(tx), maxX)] & texAnd) | texOr;
      if constexpr (Filter) {
        b = (row[ClampIndex(int32_t(tx + 1), maxX)] & texAnd) | texOr;
        wt = w;
      }
      ++tx;
    });
  };
  // Pixels [head, end) read only row[first..last].
  int32_t head = int32_t(std::clamp<int64_t>(int64_t(first) - int64_t(x), 0, n));
  int32_t end = int32_t(std::clamp<int64_t>(int64_t(last) - (Filter ? 1 : 0) + 1 - int64_t(x), head, n));
  clamped(0, head);
  int32_t i = head;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  const __m128i diffuse = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(f.diffuse)), zero);
  const __m128i ref = _mm_set1_epi16(int16_t(f.alphaTest ? f.alphaRef : 0));
  const __m128i andv = _mm_set1_epi32(int32_t(texAnd)), orv = _mm_set1_epi32(int32_t(texOr));
  const __m128i wv = _mm_set1_epi16(int16_t(w)), iw = _mm_set1_epi16(int16_t(256 - w));
  auto texels = [&](const uint32_t* p) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Masked) t = _mm_or_si128(_mm_and_si128(t, andv), orv);
    return t;
  };
  // With these blends a texel of alpha 0 leaves the destination as it is, so a reference of 1
  // rejects nothing that would change.
  const uint32_t kept = B == FastBlend::Alpha || B == FastBlend::AddAlpha ? 1u : 0u;
  const bool test = f.alphaTest && f.alphaRef > kept;
  const uint32_t* src = row + x;
  const __m128i alphaBits = _mm_set1_epi32(int32_t(0xFF000000u));
  const bool halfway = w == 128;
  for (; i + 4 <= end; i += 4) {
    __m128i a = texels(src + i);
    __m128i b = Filter ? texels(src + i + 1) : a;
    if constexpr (B == FastBlend::Alpha || B == FastBlend::AddAlpha) {
      // Texels all clear give clear pixels whatever the weights and the diffuse colour: the
      // destination stays. Unfiltered solid texels replace it.
      __m128i alpha = _mm_and_si128(_mm_or_si128(a, b), alphaBits);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) continue;
      if constexpr (B == FastBlend::Alpha && !Filter && !Modulate) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, alphaBits), alphaBits)) == 0xFFFF) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
          continue;
        }
      }
    }
    if (Filter && halfway) a = Halfway(a, b);
    __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
    if (Filter && !halfway) {
      lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, iw), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wv)), 8);
      hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, iw), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wv)), 8);
    }
    if constexpr (Modulate) {
      lo = Mul8x(lo, diffuse);
      hi = Mul8x(hi, diffuse);
    }
    __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
    __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
    if constexpr (B == FastBlend::Alpha) {
      // Solid after filtering and tinting: the pixels replace the destination. (Clear texels
      // were passed over above.)
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packus_epi16(alo, ahi), ones)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
        continue;
      }
    }
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    __m128i r;
    if constexpr (B == FastBlend::Opaque) {
      r = _mm_packus_epi16(lo, hi);
    } else if constexpr (B == FastBlend::Alpha) {
      const __m128i full = _mm_set1_epi16(255);
      __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(lo, alo),
                                  _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alo)));
      __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(hi, ahi),
                                  _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, ahi)));
      r = _mm_packus_epi16(Div255x(vlo), Div255x(vhi));
    } else if constexpr (B == FastBlend::AddAlpha) {
      r = _mm_adds_epu8(_mm_packus_epi16(Mul8x(lo, alo), Mul8x(hi, ahi)), d);
    } else if constexpr (B == FastBlend::Add) {
      r = _mm_adds_epu8(_mm_packus_epi16(lo, hi), d);
    } else {
      const __m128i full = _mm_set1_epi16(255);
      __m128i flo = B == FastBlend::Subtract ? _mm_sub_epi16(full, lo) : lo;
      __m128i fhi = B == FastBlend::Subtract ? _mm_sub_epi16(full, hi) : hi;
      r = _mm_packus_epi16(Mul8x(_mm_unpacklo_epi8(d, zero), flo), Mul8x(_mm_unpackhi_epi8(d, zero), fhi));
    }
    if (test) {
      // Pixels whose alpha fails the test keep the destination.
      __m128i reject = _mm_packs_epi16(_mm_cmplt_epi16(alo, ref), _mm_cmplt_epi16(ahi, ref));
      r = _mm_or_si128(_mm_and_si128(reject, d), _mm_andnot_si128(reject, r));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
#endif
  clamped(i, n);
}

// u and v are 16.16 texel coordinates (already shifted by half a texel for linear filtering).
template <bool Linear, FastBlend B, bool Modulate>
void FastSpan(const FastSpanArgs& f, uint32_t* out, int32_t count, int32_t u, int32_t v, int32_t du, int32_t dv) {
  if (f.narrow) {
    // A 16-bit texture, read along one row (dv is 0): widen the one or two texture rows the span
    // reads, over the columns it reaches, into a two-row 32-bit picture, and draw from that.
    const int32_t maxX = f.texWidth - 1, maxY = f.texHeight - 1;
    int32_t y0 = v >> 16;
    int64_t last = (int64_t(u) + int64_t(du) * (count - 1)) >> 16;
    int32_t lo = ClampIndex(int32_t(std::min<int64_t>(u >> 16, last)), maxX);
    int32_t hi = ClampIndex(int32_t(std::max<int64_t>(u >> 16, last) + 1), maxX);
    int bpp = BytesPerPixel(f.narrowFormat);
    for (int32_t r = 0; r < 2; ++r) {
      const uint8_t* row = f.narrow + size_t(ClampIndex(y0 + r, maxY)) * size_t(f.narrowPitch);
      uint32_t* wide = f.widened + size_t(r) * size_t(f.texWidth);
      for (int32_t x = lo; x <= hi; ++x) wide[x] = ReadArgb(f.narrowFormat, row + x * bpp);
    }
    FastSpanArgs g = f;
    g.narrow = nullptr;
    g.tex = f.widened;
    g.texPitch = f.texWidth;
    g.texHeight = 2;
    FastSpan<Linear, B, Modulate>(g, out, count, u, v & 0xFFFF, du, 0);
    return;
  }
  const int32_t maxX = f.texWidth - 1, maxY = f.texHeight - 1;
  const uint32_t texOr = f.texOr, texAnd = f.texAnd;
  const uint32_t* tex = f.tex;
  const size_t pitch = size_t(f.texPitch);
  // Linear filtering of a picture drawn texel for texel has no weights: the point loop.
  bool point = !Linear || (du == 0x10000 && dv == 0 && (u & 0xFFFF) == 0 && (v & 0xFFFF) == 0);
  if (point) {
    if constexpr (B == FastBlend::Opaque && !Modulate) {
      int32_t x = u >> 16;
      if (du == 0x10000 && dv == 0 && x >= 0 && x + count - 1 <= maxX) {
        CopyRow(tex + size_t(ClampIndex(v >> 16, maxY)) * pitch + x, out, count, texAnd, texOr,
                f.alphaTest ? f.alphaRef : 0);
        return;
      }
    }
    if (dv == 0) {
      const uint32_t* row = tex + size_t(ClampIndex(v >> 16, maxY)) * pitch;
      if (du == 0x10000) {
        if (texAnd == 0xFFFFFFFFu && texOr == 0)
          UnitSpan<B, Modulate, false, false>(f, out, count, row, u >> 16, 0, maxX, 0, maxX, texAnd, texOr);
        else
          UnitSpan<B, Modulate, false, true>(f, out, count, row, u >> 16, 0, maxX, 0, maxX, texAnd, texOr);
        return;
      }
      Compose<B, Modulate, false>(f, out, count, [&](uint32_t& a, uint32_t&, uint32_t&) {
        a = (row[ClampIndex(u >> 16, maxX)] & texAnd) | texOr;
        u += du;
      });
    } else {
      Compose<B, Modulate, false>(f, out, count, [&](uint32_t& a, uint32_t&, uint32_t&) {
        a = (tex[size_t(ClampIndex(v >> 16, maxY)) * pitch + size_t(ClampIndex(u >> 16, maxX))] & texAnd) | texOr;
        u += du;
        v += dv;
      });
    }
    return;
  }
  if (dv == 0) {
    // The vertical weight is the same along the span: blend the two texture rows once over the
    // columns the span reaches, then only the horizontal weight is left per pixel.
    int32_t y0 = v >> 16;
    uint32_t wy = uint32_t(v >> 8) & 255;
    const uint32_t* r0 = tex + size_t(ClampIndex(y0, maxY)) * pitch;
    const uint32_t* r1 = tex + size_t(ClampIndex(y0 + 1, maxY)) * pitch;
    int64_t last = (int64_t(u) + int64_t(du) * (count - 1)) >> 16;
    int32_t lo = ClampIndex(int32_t(std::min<int64_t>(u >> 16, last)), maxX);
    int32_t hi = ClampIndex(int32_t(std::max<int64_t>(u >> 16, last) + 1), maxX);
    if (hi - lo <= 2 * count + 8) {
      LerpRows(r0 + lo, r1 + lo, f.scratch + lo, hi - lo + 1, wy, texAnd, texOr);
      const uint32_t* s = f.scratch;
      // The scratch row has a word to spare at each end: the clamped texel goes there, so
      // columns -1 .. maxX + 1 read as clamped.
      if (lo == 0) f.scratch[-1] = f.scratch[0];
      if (hi == maxX) f.scratch[maxX + 1] = f.scratch[maxX];
      if (du == 0x10000) {
        uint32_t wx = uint32_t(u >> 8) & 255;
        // A weight of zero takes the left texel whole: the unfiltered loop gives the same bytes.
        if (wx == 0)
          UnitSpan<B, Modulate, false, false>(f, out, count, s, u >> 16, 0, maxX, -1, maxX + 1, 0xFFFFFFFFu, 0);
        else
          UnitSpan<B, Modulate, true, false>(f, out, count, s, u >> 16, wx, maxX, -1, maxX + 1, 0xFFFFFFFFu, 0);
        return;
      }
      if (std::min<int64_t>(u >> 16, last) >= -1 && std::max<int64_t>(u >> 16, last) <= maxX) {
        // Stretched layers: every read lands inside the padded row.
        Compose<B, Modulate, true>(f, out, count, [&](uint32_t& a, uint32_t& b, uint32_t& w) {
          const uint32_t* p = s + (u >> 16);
          a = p[0];
          b = p[1];
          w = uint32_t(u >> 8) & 255;
          u += du;
        });
        return;
      }
      Compose<B, Modulate, true>(f, out, count, [&](uint32_t& a, uint32_t& b, uint32_t& w) {
        int32_t x = u >> 16;
        a = s[ClampIndex(x, maxX)];
        b = s[ClampIndex(x + 1, maxX)];
        w = uint32_t(u >> 8) & 255;
        u += du;
      });
      return;
    }
  }
  Compose<B, Modulate, true>(f, out, count, [&](uint32_t& a, uint32_t& b, uint32_t& w) {
    int32_t x = u >> 16, y = v >> 16;
    uint32_t wy = uint32_t(v >> 8) & 255;
    int32_t x0 = ClampIndex(x, maxX), x1 = ClampIndex(x + 1, maxX);
    const uint32_t* r0 = tex + size_t(ClampIndex(y, maxY)) * pitch;
    const uint32_t* r1 = tex + size_t(ClampIndex(y + 1, maxY)) * pitch;
    a = Lerp((r0[x0] & texAnd) | texOr, (r1[x0] & texAnd) | texOr, wy);
    b = Lerp((r0[x1] & texAnd) | texOr, (r1[x1] & texAnd) | texOr, wy);
    w = uint32_t(u >> 8) & 255;
    u += du;
    v += dv;
  });
}

using FastSpanFn = void (*)(const FastSpanArgs&, uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

template <bool Linear, bool Modulate>
FastSpanFn PickBlend(FastBlend b) {
  switch (b) {
    case FastBlend::Opaque: return FastSpan<Linear, FastBlend::Opaque, Modulate>;
    case FastBlend::Alpha: return FastSpan<Linear, FastBlend::Alpha, Modulate>;
    case FastBlend::AddAlpha: return FastSpan<Linear, FastBlend::AddAlpha, Modulate>;
    case FastBlend::Add: return FastSpan<Linear, FastBlend::Add, Modulate>;
    case FastBlend::Subtract: return FastSpan<Linear, FastBlend::Subtract, Modulate>;
    default: return FastSpan<Linear, FastBlend::Multiply, Modulate>;
  }
}

// An untextured triangle of one colour: the shaded colour comes in f.diffuse.
template <FastBlend B>
void SolidSpan(const FastSpanArgs& f, uint32_t* out, int32_t count, int32_t, int32_t, int32_t, int32_t) {
  const uint32_t color = f.diffuse;
  Compose<B, false, false>(f, out, count, [color](uint32_t& a, uint32_t&, uint32_t&) { a = color; });
}

FastSpanFn PickSolidSpan(FastBlend b) {
  switch (b) {
    case FastBlend::Opaque: return SolidSpan<FastBlend::Opaque>;
    case FastBlend::Alpha: return SolidSpan<FastBlend::Alpha>;
    case FastBlend::AddAlpha: return SolidSpan<FastBlend::AddAlpha>;
    case FastBlend::Add: return SolidSpan<FastBlend::Add>;
    case FastBlend::Subtract: return SolidSpan<FastBlend::Subtract>;
    default: return SolidSpan<FastBlend::Multiply>;
  }
}

FastSpanFn PickFastSpan(bool linear, bool modulate, FastBlend b) {
  if (linear) return modulate ? PickBlend<true, true>(b) : PickBlend<true, false>(b);
  return modulate ? PickBlend<false, true>(b) : PickBlend<false, false>(b);
}

// A rectangle on a 32-bit target, row after row from each row's start v: particles are small,
// and one call for the whole quad spares each row the trip through a pointer and the span's
// set-up.
using RectSpanFn = void (*)(const FastSpanArgs&, uint8_t*, size_t, int32_t, const int32_t*, int32_t, int32_t, int32_t,
                            int32_t);

template <bool Linear, FastBlend B, bool Modulate>
void RectSpan(const FastSpanArgs& f, uint8_t* first, size_t pitch, int32_t rows, const int32_t* startV, int32_t n,
              int32_t u, int32_t du, int32_t dv) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = first + size_t(r) * pitch;
#if defined(__SSE2__)
    // Small sprites land anywhere in the frame, so their rows are rarely cached: ask for the
    // row after next while this one is drawn.
    if (r + 2 < rows) {
      _mm_prefetch(reinterpret_cast<const char*>(row + 2 * pitch), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(row + 2 * pitch + size_t(n - 1) * 4), _MM_HINT_T0);
    }
#endif
    FastSpan<Linear, B, Modulate>(f, reinterpret_cast<uint32_t*>(row), n, u, startV[r], du, dv);
  }
}

template <bool Linear, bool Modulate>
RectSpanFn PickRectBlend(FastBlend b) {
  switch (b) {
    case FastBlend::Opaque: return RectSpan<Linear, FastBlend::Opaque, Modulate>;
    case FastBlend::Alpha: return RectSpan<Linear, FastBlend::Alpha, Modulate>;
    case FastBlend::AddAlpha: return RectSpan<Linear, FastBlend::AddAlpha, Modulate>;
    case FastBlend::Add: return RectSpan<Linear, FastBlend::Add, Modulate>;
    case FastBlend::Subtract: return RectSpan<Linear, FastBlend::Subtract, Modulate>;
    default: return RectSpan<Linear, FastBlend::Multiply, Modulate>;
  }
}

RectSpanFn PickRectSpan(bool linear, bool modulate, FastBlend b) {
  if (linear) return modulate ? PickRectBlend<true, true>(b) : PickRectBlend<true, false>(b);
  return modulate ? PickRectBlend<false, true>(b) : PickRectBlend<false, false>(b);
}

}  // namespace

// ---- the device ----

struct Device::Impl {
  std::shared_ptr<Display> display;
  std::shared_ptr<Surface> target;
  std::shared_ptr<Surface> texture;
  uint32_t renderStates[kRenderStateCount] = {};
  uint32_t stageStates[kStageStateCount] = {};
  Matrix world = IdentityMatrix(), view = IdentityMatrix(), projection = IdentityMatrix();
  // world * view * projection, made again only after a transform changes: the engine sets the
  // three once a frame and draws hundreds of quads under them.
  Matrix combined = IdentityMatrix();
  bool combinedStale = true;
  Viewport viewport;
  Material material;
  bool inScene = false;
  std::vector<ScreenVertex> screen;
  std::vector<uint32_t> scratch;   // a blended texture row for the linear spans
  std::vector<uint32_t> wideRow;   // a 16-bit target row widened for the specialised spans
  std::vector<uint32_t> widened;   // two rows of a 16-bit texture widened for them
  std::vector<int32_t> rowStartV;  // a rectangle's start v on each row

  uint32_t Rs(RenderState s) const { return renderStates[uint32_t(s)]; }
  uint32_t Ts(StageState s) const { return stageStates[uint32_t(s)]; }
  void SetDefaults(bool hasDepth);
  Result Draw(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
              uint32_t indexCount);
  bool TransformVertices(uint32_t fvf, const uint8_t* data, uint32_t count);
  bool MakeContext(PixelContext& c);
  // box (left, top, right, bottom), when given, is the screen rectangle that the triangle and
  // its mirror image fill together: the pair is walked as one rectangle.
  void Triangle(PixelContext& c, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
                const float* box = nullptr);
  bool DrawRectangle(PixelContext& c, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t fvf);
  PixelContext context;  // kept between draws for its buffers
  void ClippedTriangle(PixelContext& c, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t fvf);
  void Line(PixelContext& c, const ScreenVertex& a, const ScreenVertex& b);
  // Homogeneous positions of lit/transformed kinds, kept for near-plane clipping.
  std::vector<std::array<float, 4>> clip;
};

Device::Device(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::shared_ptr<Display> DisplayOf(Device& device) { return device.GetImpl().display; }
Device::~Device() = default;

void Device::Impl::SetDefaults(bool hasDepth) {
  auto rs = [&](RenderState s, uint32_t v) { renderStates[uint32_t(s)] = v; };
  rs(RenderState::ZEnable, hasDepth ? 1 : 0);
  rs(RenderState::ZWriteEnable, 1);
  rs(RenderState::ZFunc, uint32_t(Compare::LessEqual));
  rs(RenderState::CullMode, uint32_t(Cull::Ccw));
  rs(RenderState::ShadeMode, uint32_t(Shade::Gouraud));
  rs(RenderState::SrcBlend, uint32_t(Blend::One));
  rs(RenderState::DestBlend, uint32_t(Blend::Zero));
  rs(RenderState::AlphaFunc, uint32_t(Compare::Always));
  rs(RenderState::TextureFactor, 0xFFFFFFFF);
  rs(RenderState::Lighting, 1);
  rs(RenderState::Clipping, 1);
  rs(RenderState::ColorVertex, 1);
  auto ts = [&](StageState s, uint32_t v) { stageStates[uint32_t(s)] = v; };
  ts(StageState::ColorOp, uint32_t(TexOp::Modulate));
  ts(StageState::ColorArg1, kTaTexture);
  ts(StageState::ColorArg2, kTaCurrent);
  ts(StageState::AlphaOp, uint32_t(TexOp::SelectArg1));
  ts(StageState::AlphaArg1, kTaTexture);
  ts(StageState::AlphaArg2, kTaCurrent);
  ts(StageState::AddressU, uint32_t(Address::Wrap));
  ts(StageState::AddressV, uint32_t(Address::Wrap));
  ts(StageState::MagFilter, uint32_t(MagFilter::Point));
  ts(StageState::MinFilter, uint32_t(MinFilter::Point));
  ts(StageState::MipFilter, uint32_t(MipFilter::None));
}

Result Display::CreateDevice(uint32_t deviceIndex, const std::shared_ptr<Surface>& renderTarget,
                             std::shared_ptr<Device>& out) {
  out.reset();
  if (Result r = CheckFault(Call::CreateDevice); Failed(r)) return r;
  if (deviceIndex != 0 || !renderTarget) return Result::InvalidParams;
  Surface::Impl& t = renderTarget->GetImpl();
  if (t.pixels.empty() || BytesPerPixel(t.format) == 0) return Result::InvalidPixelFormat;
  auto impl = std::make_unique<Device::Impl>();
  impl->display = shared_from_this();
  impl->target = renderTarget;
  impl->viewport = Viewport{0, 0, t.desc.width, t.desc.height, 0.0f, 1.0f};
  impl->SetDefaults(t.zbuffer != nullptr);
  out.reset(new Device(std::move(impl)));
  return Result::Ok;
}

Result Device::GetCaps(DeviceDesc& out) const {
  if (Result r = CheckFault(Call::GetDeviceCaps); Failed(r)) return r;
  out = DescribeDevice();
  return Result::Ok;
}

Result Device::EnumTextureFormats(std::vector<PixelFormat>& out) const {
  if (Result r = CheckFault(Call::EnumTextureFormats); Failed(r)) return r;
  out.clear();
  for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5, Format::A4R4G4B4})
    out.push_back(DescribeFormat(f));
  return Result::Ok;
}

Result Device::BeginScene() {
  if (Result r = CheckFault(Call::BeginScene); Failed(r)) return r;
  if (m_impl->inScene) return Result::SceneInScene;
  if (m_impl->target->GetImpl().lost) return Result::SurfaceLost;
  m_impl->inScene = true;
  return Result::Ok;
}

Result Device::EndScene() {
  if (Result r = CheckFault(Call::EndScene); Failed(r)) {
    // A failed end still closes the scene, or the device could never begin another.
    m_impl->inScene = false;
    return r;
  }
  if (!m_impl->inScene) return Result::SceneNotInScene;
  m_impl->inScene = false;
  return Result::Ok;
}

Result Device::Clear(uint32_t flags, uint32_t argb, float z) {
  if (Result r = CheckFault(Call::Clear); Failed(r)) return r;
  Surface::Impl& t = m_impl->target->GetImpl();
  if (t.lost) return Result::SurfaceLost;
  const Viewport& vp = m_impl->viewport;
  int32_t x0 = int32_t(vp.x), y0 = int32_t(vp.y);
  int32_t x1 = std::min(t.Width(), int32_t(vp.x + vp.width)), y1 = std::min(t.Height(), int32_t(vp.y + vp.height));
  if ((flags & kClearTarget) && x0 < x1) {
    // Whole rows of pixel words: the clear runs every frame over the whole screen.
    uint32_t raw = PackArgb(t.format, argb);
    if (BytesPerPixel(t.format) == 4) {
      for (int32_t y = y0; y < y1; ++y) std::fill_n(reinterpret_cast<uint32_t*>(t.Row(y)) + x0, x1 - x0, raw);
    } else {
      uint8_t bytes[2];
      WriteRaw(t.format, bytes, raw);
      uint16_t word;
      memcpy(&word, bytes, sizeof word);
      for (int32_t y = y0; y < y1; ++y) std::fill_n(reinterpret_cast<uint16_t*>(t.Row(y)) + x0, x1 - x0, word);
    }
  }
  if ((flags & kClearZBuffer) && t.zbuffer) {
    Surface::Impl& zb = t.zbuffer->GetImpl();
    int32_t zx1 = std::min(x1, zb.Width());
    for (int32_t y = y0; y < std::min(y1, zb.Height()) && x0 < zx1; ++y)
      std::fill_n(zb.depth.begin() + ptrdiff_t(size_t(y) * zb.desc.width + size_t(x0)), zx1 - x0, z);
  }
  return Result::Ok;
}

Result Device::SetRenderState(RenderState state, uint32_t value) {
  if (Result r = CheckFault(Call::SetRenderState); Failed(r)) return r;
  if (uint32_t(state) >= kRenderStateCount) return Result::InvalidParams;
  m_impl->renderStates[uint32_t(state)] = value;
  return Result::Ok;
}

Result Device::GetRenderState(RenderState state, uint32_t& value) const {
  if (uint32_t(state) >= kRenderStateCount) return Result::InvalidParams;
  value = m_impl->renderStates[uint32_t(state)];
  return Result::Ok;
}

Result Device::SetTextureStageState(uint32_t stage, StageState state, uint32_t value) {
  if (Result r = CheckFault(Call::SetTextureStageState); Failed(r)) return r;
  if (stage != 0 || uint32_t(state) >= kStageStateCount) return Result::InvalidParams;
  m_impl->stageStates[uint32_t(state)] = value;
  return Result::Ok;
}

Result Device::GetTextureStageState(uint32_t stage, StageState state, uint32_t& value) const {
  if (stage != 0 || uint32_t(state) >= kStageStateCount) return Result::InvalidParams;
  value = m_impl->stageStates[uint32_t(state)];
  return Result::Ok;
}

Result Device::SetTexture(uint32_t stage, const std::shared_ptr<Surface>& texture) {
  if (Result r = CheckFault(Call::SetTexture); Failed(r)) return r;
  if (stage != 0) return Result::InvalidParams;
  if (texture && !(texture->GetImpl().desc.caps & kCapsTexture)) return Result::InvalidParams;
  m_impl->texture = texture;
  return Result::Ok;
}

Result Device::SetTransform(TransformType type, const Matrix& matrix) {
  if (Result r = CheckFault(Call::SetTransform); Failed(r)) return r;
  switch (type) {
    case TransformType::World: m_impl->world = matrix; break;
    case TransformType::View: m_impl->view = matrix; break;
    case TransformType::Projection: m_impl->projection = matrix; break;
    default: return Result::InvalidParams;
  }
  m_impl->combinedStale = true;
  return Result::Ok;
}

Result Device::GetTransform(TransformType type, Matrix& out) const {
  switch (type) {
    case TransformType::World: out = m_impl->world; break;
    case TransformType::View: out = m_impl->view; break;
    case TransformType::Projection: out = m_impl->projection; break;
    default: return Result::InvalidParams;
  }
  return Result::Ok;
}

Result Device::SetViewport(const Viewport& viewport) {
  if (Result r = CheckFault(Call::SetViewport); Failed(r)) return r;
  const SurfaceDesc& d = m_impl->target->GetImpl().desc;
  if (uint64_t(viewport.x) + viewport.width > d.width || uint64_t(viewport.y) + viewport.height > d.height)
    return Result::InvalidParams;
  m_impl->viewport = viewport;
  return Result::Ok;
}

Result Device::GetViewport(Viewport& out) const {
  out = m_impl->viewport;
  return Result::Ok;
}

Result Device::SetMaterial(const Material& material) {
  if (Result r = CheckFault(Call::SetMaterial); Failed(r)) return r;
  m_impl->material = material;
  return Result::Ok;
}

Result Device::SetRenderTarget(const std::shared_ptr<Surface>& target) {
  if (Result r = CheckFault(Call::SetRenderTarget); Failed(r)) return r;
  if (!target) return Result::InvalidParams;
  Surface::Impl& t = target->GetImpl();
  if (t.lost) return Result::SurfaceLost;
  if (t.pixels.empty() || BytesPerPixel(t.format) == 0) return Result::InvalidPixelFormat;
  m_impl->target = target;
  m_impl->viewport = Viewport{0, 0, t.desc.width, t.desc.height, 0.0f, 1.0f};
  return Result::Ok;
}

Result Device::GetRenderTarget(std::shared_ptr<Surface>& out) const {
  if (Result r = CheckFault(Call::GetRenderTarget); Failed(r)) return r;
  out = m_impl->target;
  return Result::Ok;
}

Result Device::DrawPrimitive(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount) {
  if (Result r = CheckFault(Call::DrawPrimitive); Failed(r)) return r;
  return m_impl->Draw(type, fvf, vertices, vertexCount, nullptr, 0);
}

Result Device::DrawIndexedPrimitive(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                                    const uint16_t* indices, uint32_t indexCount) {
  if (Result r = CheckFault(Call::DrawIndexedPrimitive); Failed(r)) return r;
  if (!indices) return Result::InvalidParams;
  for (uint32_t i = 0; i < indexCount; ++i)
    if (indices[i] >= vertexCount) return Result::InvalidParams;
  return m_impl->Draw(type, fvf, vertices, vertexCount, indices, indexCount);
}

// ---- vertex processing ----

namespace {

inline uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline float F32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
void SetColor(ScreenVertex& s, uint32_t argb) {
  s.a = float(argb >> 24);
  s.r = float((argb >> 16) & 255);
  s.g = float((argb >> 8) & 255);
  s.b = float(argb & 255);
}
constexpr size_t kVertexSize = 32;
constexpr float kNearW = 1e-6f;

}  // namespace

bool Device::Impl::TransformVertices(uint32_t fvf, const uint8_t* data, uint32_t count) {
  screen.resize(count);
  clip.resize(count);
  if (fvf == kFvfTlVertex) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = data + i * kVertexSize;
      ScreenVertex& s = screen[i];
      s.x = F32(p), s.y = F32(p + 4), s.z = F32(p + 8), s.rhw = F32(p + 12);
      SetColor(s, U32(p + 16));
      s.u = F32(p + 24), s.v = F32(p + 28);
      clip[i] = {0, 0, 0, 1};
    }
    return true;
  }
  if (fvf != kFvfLVertex && fvf != kFvfVertex) return false;
  if (combinedStale) {
    combined = MultiplyMatrix(MultiplyMatrix(world, view), projection);
    combinedStale = false;
  }
  const Matrix& m = combined;
  const Viewport& vp = viewport;
  uint32_t litColor = 0xFFFFFFFF;
  if (fvf == kFvfVertex) {
    // No lights are set by the engine: a lit vertex shows the material's emissive part plus its
    // ambient part under the ambient light.
    uint32_t amb = Rs(RenderState::Ambient);
    auto channel = [&](float e, float a, int shift) {
      float v = e + a * float((amb >> shift) & 255) / 255.0f;
      return ToByte(v * 255.0f);
    };
    const Material& mt = material;
    litColor = ToByte(mt.diffuse.a * 255.0f) << 24 | channel(mt.emissive.r, mt.ambient.r, 16) << 16 |
               channel(mt.emissive.g, mt.ambient.g, 8) << 8 | channel(mt.emissive.b, mt.ambient.b, 0);
    if (!Rs(RenderState::Lighting)) litColor = 0xFFFFFFFF;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * kVertexSize;
    float x = F32(p), y = F32(p + 4), z = F32(p + 8);
    std::array<float, 4> c;
    for (int j = 0; j < 4; ++j) c[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j];
    clip[i] = c;
    ScreenVertex& s = screen[i];
    if (fvf == kFvfLVertex) {
      SetColor(s, U32(p + 16));
      s.u = F32(p + 24), s.v = F32(p + 28);
    } else {
      SetColor(s, litColor);
      s.u = F32(p + 24), s.v = F32(p + 28);
    }
    float w = c[3];
    float iw = std::fabs(w) < kNearW ? 0.0f : 1.0f / w;
    s.x = float(vp.x) + (1.0f + c[0] * iw) * float(vp.width) * 0.5f;
    s.y = float(vp.y) + (1.0f - c[1] * iw) * float(vp.height) * 0.5f;
    s.z = vp.minZ + c[2] * iw * (vp.maxZ - vp.minZ);
    s.rhw = iw;
  }
  return true;
}

bool Device::Impl::MakeContext(PixelContext& c) {
  Surface::Impl& t = target->GetImpl();
  c.target = &t;
  c.targetFormat = t.format;
  const Viewport& vp = viewport;
  c.clipLeft = int32_t(vp.x);
  c.clipTop = int32_t(vp.y);
  c.clipRight = std::min(t.Width(), int32_t(vp.x + vp.width));
  c.clipBottom = std::min(t.Height(), int32_t(vp.y + vp.height));
  if (c.clipLeft >= c.clipRight || c.clipTop >= c.clipBottom) return false;
  c.zTest = Rs(RenderState::ZEnable) && t.zbuffer;
  if (c.zTest) {
    Surface::Impl& zb = t.zbuffer->GetImpl();
    c.depth = zb.depth.data();
    c.depthPitch = zb.Width();
    c.zWrite = Rs(RenderState::ZWriteEnable) != 0;
    c.zFunc = Rs(RenderState::ZFunc);
  }
  c.levels.clear();
  c.textured = false;
  if (texture && !texture->GetImpl().lost) {
    for (Surface::Impl* l = &texture->GetImpl(); l; l = l->nextMip ? &l->nextMip->GetImpl() : nullptr)
      c.levels.push_back({l->pixels.data(), l->Width(), l->Height(), l->desc.pitch, l->format});
    c.textured = !c.levels.empty();
  }
  c.addressU = Ts(StageState::AddressU);
  c.addressV = Ts(StageState::AddressV);
  c.magFilter = Ts(StageState::MagFilter);
  c.minFilter = Ts(StageState::MinFilter);
  c.mipFilter = Ts(StageState::MipFilter);
  c.colorOp = Ts(StageState::ColorOp);
  c.colorArg1 = Ts(StageState::ColorArg1);
  c.colorArg2 = Ts(StageState::ColorArg2);
  c.alphaOp = Ts(StageState::AlphaOp);
  c.alphaArg1 = Ts(StageState::AlphaArg1);
  c.alphaArg2 = Ts(StageState::AlphaArg2);
  c.textureFactor = Rs(RenderState::TextureFactor);
  c.alphaTest = Rs(RenderState::AlphaTestEnable) != 0;
  c.alphaRef = Rs(RenderState::AlphaRef) & 255;
  c.alphaFunc = Rs(RenderState::AlphaFunc);
  c.blend = Rs(RenderState::AlphaBlendEnable) != 0;
  c.srcBlend = Rs(RenderState::SrcBlend);
  c.destBlend = Rs(RenderState::DestBlend);
  return true;
}

Result Device::Impl::Draw(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                          const uint16_t* indices, uint32_t indexCount) {
  if (!inScene) return Result::SceneNotInScene;
  if (target->GetImpl().lost) return Result::SurfaceLost;
  if (!vertices && vertexCount) return Result::InvalidParams;
  if (type != PrimitiveType::LineList && type != PrimitiveType::TriangleList && type != PrimitiveType::TriangleFan)
    return Result::InvalidParams;
  if (!TransformVertices(fvf, static_cast<const uint8_t*>(vertices), vertexCount)) return Result::InvalidParams;
  PixelContext& c = context;
  if (!MakeContext(c)) return Result::Ok;
  uint32_t n = indices ? indexCount : vertexCount;
  auto at = [&](uint32_t i) { return indices ? uint32_t(indices[i]) : i; };
  if (type == PrimitiveType::LineList) {
    for (uint32_t i = 0; i + 1 < n; i += 2) Line(c, screen[at(i)], screen[at(i + 1)]);
  } else if (type == PrimitiveType::TriangleList) {
    for (uint32_t i = 0; i + 2 < n; i += 3) ClippedTriangle(c, at(i), at(i + 1), at(i + 2), fvf);
  } else if (n == 4 && DrawRectangle(c, at(0), at(1), at(2), at(3), fvf)) {
  } else {
    for (uint32_t i = 1; i + 1 < n; ++i) ClippedTriangle(c, at(0), at(i), at(i + 1), fvf);
  }
  return Result::Ok;
}

// Most draws are screen-aligned textured quads. When the fan's four corners form an axis-aligned
// rectangle and every attribute lies on one plane, its two triangles cover exactly the pixels of
// the rectangle (the shared diagonal goes to one of them), with the same values: one walk does.
bool Device::Impl::DrawRectangle(PixelContext& c, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t fvf) {
  if (fvf != kFvfTlVertex) {
    for (uint32_t i : {i0, i1, i2, i3})
      if (clip[i][2] < 0.0f || clip[i][3] <= kNearW) return false;
  }
  const ScreenVertex &a = screen[i0], &b = screen[i1], &d = screen[i2], &e = screen[i3];
  bool sides =
      (a.x == b.x && d.x == e.x && a.y == e.y && b.y == d.y) || (a.y == b.y && d.y == e.y && a.x == e.x && b.x == d.x);
  if (!sides || a.x == d.x || a.y == d.y) return false;
  // The fourth corner must be where the plane through the first three puts it.
  auto onPlane = [&](float va, float vb, float vd, float ve) { return va + vd - vb == ve; };
  if (!onPlane(a.u, b.u, d.u, e.u) || !onPlane(a.v, b.v, d.v, e.v) || !onPlane(a.z, b.z, d.z, e.z) ||
      !onPlane(a.r, b.r, d.r, e.r) || !onPlane(a.g, b.g, d.g, e.g) || !onPlane(a.b, b.b, d.b, e.b) ||
      !onPlane(a.a, b.a, d.a, e.a) || a.rhw != b.rhw || b.rhw != d.rhw || d.rhw != e.rhw)
    return false;
  if (Rs(RenderState::ShadeMode) == uint32_t(Shade::Flat) &&
      !(a.r == e.r && a.g == e.g && a.b == e.b && a.a == e.a && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a))
    return false;
  float box[4] = {std::min(a.x, d.x), std::min(a.y, d.y), std::max(a.x, d.x), std::max(a.y, d.y)};
  Triangle(c, &a, &b, &d, box);
  return true;
}

void Device::Impl::ClippedTriangle(PixelContext& c, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t fvf) {
  if (fvf == kFvfTlVertex) {
    Triangle(c, &screen[i0], &screen[i1], &screen[i2]);
    return;
  }
  const std::array<float, 4>* p[3] = {&clip[i0], &clip[i1], &clip[i2]};
  bool inside = true;
  for (auto* q : p) inside = inside && (*q)[2] >= 0.0f && (*q)[3] > kNearW;
  if (inside) {
    Triangle(c, &screen[i0], &screen[i1], &screen[i2]);
    return;
  }
  // Cut the triangle at the near plane (z >= 0 in clip space) and fan the rest.
  struct Clipped {
    std::array<float, 4> pos;
    ScreenVertex attr;
  };
  Clipped in[3] = {{clip[i0], screen[i0]}, {clip[i1], screen[i1]}, {clip[i2], screen[i2]}};
  Clipped out[4];
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    const Clipped& a = in[i];
    const Clipped& b = in[(i + 1) % 3];
    float da = a.pos[2], db = b.pos[2];
    if (da >= 0.0f) out[count++] = a;
    if ((da >= 0.0f) != (db >= 0.0f)) {
      float t = da / (da - db);
      Clipped m;
      for (int j = 0; j < 4; ++j) m.pos[j] = a.pos[j] + (b.pos[j] - a.pos[j]) * t;
      m.attr = a.attr;
      m.attr.r += (b.attr.r - a.attr.r) * t;
      m.attr.g += (b.attr.g - a.attr.g) * t;
      m.attr.b += (b.attr.b - a.attr.b) * t;
      m.attr.a += (b.attr.a - a.attr.a) * t;
      m.attr.u += (b.attr.u - a.attr.u) * t;
      m.attr.v += (b.attr.v - a.attr.v) * t;
      out[count++] = m;
    }
  }
  if (count < 3) return;
  const Viewport& vp = viewport;
  ScreenVertex s[4];
  for (int i = 0; i < count; ++i) {
    float w = out[i].pos[3];
    if (w <= kNearW) return;
    float iw = 1.0f / w;
    s[i] = out[i].attr;
    s[i].x = float(vp.x) + (1.0f + out[i].pos[0] * iw) * float(vp.width) * 0.5f;
    s[i].y = float(vp.y) + (1.0f - out[i].pos[1] * iw) * float(vp.height) * 0.5f;
    s[i].z = vp.minZ + out[i].pos[2] * iw * (vp.maxZ - vp.minZ);
    s[i].rhw = iw;
  }
  for (int i = 1; i + 1 < count; ++i) Triangle(c, &s[0], &s[i], &s[i + 1]);
}

// ---- triangles ----

namespace {

struct Gradient {
  float dx, dy;
};

}  // namespace

void Device::Impl::Triangle(PixelContext& c, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
                            const float* box) {
  float area = (v1->x - v0->x) * (v2->y - v0->y) - (v2->x - v0->x) * (v1->y - v0->y);
  if (area == 0.0f || !std::isfinite(area)) return;
  // Positive area is clockwise on screen (y grows downward).
  uint32_t cull = Rs(RenderState::CullMode);
  if ((cull == uint32_t(Cull::Cw) && area > 0) || (cull == uint32_t(Cull::Ccw) && area < 0)) return;

  ScreenVertex flat[3];
  if (Rs(RenderState::ShadeMode) == uint32_t(Shade::Flat)) {
    flat[0] = *v0, flat[1] = *v1, flat[2] = *v2;
    for (int i = 1; i < 3; ++i) flat[i].r = v0->r, flat[i].g = v0->g, flat[i].b = v0->b, flat[i].a = v0->a;
    v0 = &flat[0], v1 = &flat[1], v2 = &flat[2];
  }
  bool perspective = !(v0->rhw == v1->rhw && v1->rhw == v2->rhw);

  // Gradients of every attribute over the screen (plane equations through the three points).
  float e1x = v1->x - v0->x, e1y = v1->y - v0->y, e2x = v2->x - v0->x, e2y = v2->y - v0->y;
  float inv = 1.0f / area;
  auto grad = [&](float a0, float a1, float a2) {
    return Gradient{((a1 - a0) * e2y - (a2 - a0) * e1y) * inv, ((a2 - a0) * e1x - (a1 - a0) * e2x) * inv};
  };
  auto pu = [&](const ScreenVertex* v) { return perspective ? v->u * v->rhw : v->u; };
  auto pv = [&](const ScreenVertex* v) { return perspective ? v->v * v->rhw : v->v; };
  Gradient gz = grad(v0->z, v1->z, v2->z), gr = grad(v0->r, v1->r, v2->r), gg = grad(v0->g, v1->g, v2->g),
           gb = grad(v0->b, v1->b, v2->b), ga = grad(v0->a, v1->a, v2->a), gu = grad(pu(v0), pu(v1), pu(v2)),
           gv = grad(pv(v0), pv(v1), pv(v2)), gw = grad(v0->rhw, v1->rhw, v2->rhw);

  // Filter and mip level for this triangle from its texel-to-pixel ratio.
  c.level = 0;
  c.level2 = -1;
  c.mipWeight = 0;
  c.linear = false;
  if (c.textured) {
    const TexLevel& l0 = c.levels[0];
    float scale = perspective ? (1.0f / std::max(1e-6f, std::fabs(v0->rhw))) : 1.0f;
    float rx = std::hypot(gu.dx * float(l0.width), gv.dx * float(l0.height)) * scale;
    float ry = std::hypot(gu.dy * float(l0.width), gv.dy * float(l0.height)) * scale;
    float rho = std::max(rx, ry);
    if (rho <= 1.0f) {
      c.linear = c.magFilter == uint32_t(MagFilter::Linear);
    } else {
      c.linear = c.minFilter == uint32_t(MinFilter::Linear);
      int32_t last = int32_t(c.levels.size()) - 1;
      float lod = std::isfinite(rho) ? std::log2(rho) : 64.0f;
      if (c.mipFilter == uint32_t(MipFilter::Point) && last > 0) {
        c.level = std::min(last, int32_t(lod + 0.5f));
      } else if (c.mipFilter == uint32_t(MipFilter::Linear) && last > 0) {
        c.level = std::min(last, int32_t(lod));
        if (c.level < last) {
          c.level2 = c.level + 1;
          c.mipWeight = uint32_t((lod - float(c.level)) * 256.0f);
        }
      }
    }
  }

  // Sort by y for the edge walk.
  const ScreenVertex* s[3] = {v0, v1, v2};
  if (s[1]->y < s[0]->y) std::swap(s[0], s[1]);
  if (s[2]->y < s[1]->y) std::swap(s[1], s[2]);
  if (s[1]->y < s[0]->y) std::swap(s[0], s[1]);
  const ScreenVertex &top = *s[0], &mid = *s[1], &bot = *s[2];

  int32_t yStart = std::max(ToIndex(std::ceil(box ? box[1] : top.y)), c.clipTop);
  int32_t yEnd = std::min(ToIndex(std::ceil(box ? box[3] : bot.y)), c.clipBottom);
  if (yStart >= yEnd) return;

  // An edge's x on row y, always computed from its upper end point.
  auto edgeX = [](const ScreenVertex& a, const ScreenVertex& b, float y) {
    return a.x + (y - a.y) * ((b.x - a.x) / (b.y - a.y));
  };

  // Fast paths: no depth, one vertex colour, one of the common blends, and either no texture
  // or an affine 32-bit texture with clamped addressing. 16-bit targets take them through a
  // widened copy of the row.
  FastSpanFn fast = nullptr;
  RectSpanFn rect = nullptr;  // the same span for a whole rectangle
  bool solid = false;
  FastSpanArgs fa{};
  int32_t du = 0, dv = 0;
  float uBias = 0.0f;
  bool target32 = c.targetFormat == Format::A8R8G8B8 || c.targetFormat == Format::X8R8G8B8;
  bool target16 =
      c.targetFormat == Format::R5G6B5 || c.targetFormat == Format::X1R5G5B5 || c.targetFormat == Format::A4R4G4B4;
  const TexLevel* lv = c.textured ? &c.levels[size_t(c.level)] : nullptr;
  bool oneColor = v0->r == v1->r && v1->r == v2->r && v0->g == v1->g && v1->g == v2->g && v0->b == v1->b &&
                  v1->b == v2->b && v0->a == v1->a && v1->a == v2->a;
  FastBlend fb = FastBlend::Opaque;
  bool blendOk = true;
  if (c.blend) {
    if (c.srcBlend == uint32_t(Blend::SrcAlpha) && c.destBlend == uint32_t(Blend::InvSrcAlpha))
      fb = FastBlend::Alpha;
    else if (c.srcBlend == uint32_t(Blend::SrcAlpha) && c.destBlend == uint32_t(Blend::One))
      fb = FastBlend::AddAlpha;
    else if (c.srcBlend == uint32_t(Blend::One) && c.destBlend == uint32_t(Blend::One))
      fb = FastBlend::Add;
    else if (c.srcBlend == uint32_t(Blend::Zero) && c.destBlend == uint32_t(Blend::InvSrcColor))
      fb = FastBlend::Subtract;
    else if (c.srcBlend == uint32_t(Blend::Zero) && c.destBlend == uint32_t(Blend::SrcColor))
      fb = FastBlend::Multiply;
    else if (!(c.srcBlend == uint32_t(Blend::One) && c.destBlend == uint32_t(Blend::Zero)))
      blendOk = false;
  }
  bool common = (target32 || target16) && !c.zTest && oneColor && blendOk &&
                (!c.alphaTest || c.alphaFunc == uint32_t(Compare::GreaterEqual));
  uint32_t diffuse = ToByte(v0->a) << 24 | ToByte(v0->r) << 16 | ToByte(v0->g) << 8 | ToByte(v0->b);
  fa.alphaRef = c.alphaRef;
  fa.alphaTest = c.alphaTest;
  if (common && !c.textured) {
    // Every pixel gets the same shaded colour: work it out once.
    const uint32_t white = 0xFFFFFFFF;
    uint32_t color = Operate(c.colorOp, Argument(c.colorArg1, white, diffuse, c.textureFactor),
                             Argument(c.colorArg2, white, diffuse, c.textureFactor), diffuse);
    uint32_t alpha = Operate(c.alphaOp, Argument(c.alphaArg1, white, diffuse, c.textureFactor),
                             Argument(c.alphaArg2, white, diffuse, c.textureFactor), diffuse);
    fa.diffuse = (color & 0x00FFFFFF) | (alpha & 0xFF000000);
    fast = PickSolidSpan(fb);
    solid = true;
  } else if (common && !perspective && lv && c.level2 < 0 && lv->format != Format::Unknown &&
             c.addressU == uint32_t(Address::Clamp) && c.addressV == uint32_t(Address::Clamp)) {
    auto isTexArg = [](uint32_t a) { return a == kTaTexture; };
    auto isDiffArg = [](uint32_t a) { return a == kTaDiffuse || a == kTaCurrent; };
    bool colorMod = c.colorOp == uint32_t(TexOp::Modulate) && ((isTexArg(c.colorArg1) && isDiffArg(c.colorArg2)) ||
                                                               (isDiffArg(c.colorArg1) && isTexArg(c.colorArg2)));
    bool colorSel = c.colorOp == uint32_t(TexOp::SelectArg1) && isTexArg(c.colorArg1);
    bool alphaMod = c.alphaOp == uint32_t(TexOp::Modulate) && ((isTexArg(c.alphaArg1) && isDiffArg(c.alphaArg2)) ||
                                                               (isDiffArg(c.alphaArg1) && isTexArg(c.alphaArg2)));
    bool alphaSel = c.alphaOp == uint32_t(TexOp::SelectArg1) && isTexArg(c.alphaArg1);
    // The opaque blend mode takes its alpha from the texture factor: a constant put into every
    // texel before filtering, and the diffuse alpha left out of the modulation.
    bool alphaFactor = c.alphaOp == uint32_t(TexOp::SelectArg1) && c.alphaArg1 == kTaTFactor;
    bool modulate = false, ok = true;
    if (alphaFactor && (colorMod || colorSel)) {
      fa.texAnd = 0x00FFFFFF;
      diffuse = colorMod ? (diffuse | 0xFF000000) : 0xFFFFFFFF;
      modulate = diffuse != 0xFFFFFFFF;
    } else if (colorMod && alphaMod) {
      modulate = diffuse != 0xFFFFFFFF;
    } else if (colorSel && alphaSel) {
      modulate = false;
    } else if ((colorMod && alphaSel) || (colorSel && alphaMod)) {
      // One of the two ignores the diffuse colour: fast only when the other's part is white.
      uint32_t part = colorMod ? (diffuse | 0xFF000000) : (diffuse | 0x00FFFFFF);
      ok = part == 0xFFFFFFFF;
      diffuse = 0xFFFFFFFF;
    } else {
      ok = false;
    }
    float fdu = gu.dx * float(lv->width) * 65536.0f, fdv = gv.dx * float(lv->height) * 65536.0f;
    if (ok && std::fabs(fdu) < 2e9f && std::fabs(fdv) < 2e9f) {
      bool wide = lv->format == Format::A8R8G8B8 || lv->format == Format::X8R8G8B8;
      fa.tex = reinterpret_cast<const uint32_t*>(lv->bits);
      fa.texPitch = lv->pitch / 4;
      if (!wide) {
        fa.narrow = lv->bits;
        fa.narrowPitch = lv->pitch;
        fa.narrowFormat = lv->format;
        if (widened.size() < size_t(lv->width) * 2) widened.resize(size_t(lv->width) * 2);
        fa.widened = widened.data();
      }
      fa.texWidth = lv->width;
      fa.texHeight = lv->height;
      fa.texOr = fa.texAnd != 0xFFFFFFFF          ? (c.textureFactor & 0xFF000000)
                 : lv->format == Format::X8R8G8B8 ? 0xFF000000u
                                                  : 0u;
      fa.diffuse = diffuse;
      if (scratch.size() < size_t(lv->width) + 2) scratch.resize(size_t(lv->width) + 2);
      fa.scratch = scratch.data() + 1;
      // Steps within float noise of a whole 1/256 texel are taken as exact, so a picture drawn
      // at its size (or a whole multiple) keeps weights of exactly zero along the row.
      auto snapStep = [](float step) {
        int32_t i = int32_t(std::lround(step));
        int32_t snapped = (i + 128) & ~255;
        return std::abs(i - snapped) <= 2 ? snapped : i;
      };
      du = snapStep(fdu);
      dv = snapStep(fdv);
      uBias = c.linear ? -0.5f : 0.0f;
      // 16-bit textures are widened a row at a time, so only draws that walk along rows.
      if (wide || dv == 0) {
        fast = PickFastSpan(c.linear, modulate, fb);
        rect = PickRectSpan(c.linear, modulate, fb);
      }
    }
  }

  SpanAttribs d{gz.dx, gr.dx, gg.dx, gb.dx, ga.dx, gu.dx, gv.dx, gw.dx};
  // A rectangle's rows all start at the same column, and where u does not change down the
  // screen (no turn) at the same u: worked out once, with the very same sums as for each row.
  int32_t boxX0 = 0, boxX1 = 0;
  if (box) {
    boxX0 = std::max(ToIndex(std::ceil(box[0])), c.clipLeft);
    boxX1 = std::min(ToIndex(std::ceil(box[2])), c.clipRight);
    if (boxX0 >= boxX1) return;
  }
  const bool sameU = box && fast && !solid && gu.dy == 0.0f;
  const float texW = lv ? float(lv->width) : 0.0f, texH = lv ? float(lv->height) : 0.0f;
  // Start positions round to the filter weights' 1/256 texel. p is below 2e9 in size, so the
  // quotient converts exactly and the floor is the truncation stepped down below zero.
  auto snap = [](float p) {
    float q = p / 256.0f + 0.5f;
    int32_t i = int32_t(q);
    return (float(i) > q ? i - 1 : i) * 256;
  };
  // A span's 16.16 start of one texture coordinate at the screen offset (ox, oy), snapped;
  // false when the start or the span's end lies too far out for the steps to stay in range.
  auto spanStart = [&](float at0, const Gradient& g, float size, float ox, float oy, int32_t step, int32_t n,
                       int32_t& fixed) {
    float p = ((at0 + ox * g.dx + oy * g.dy) * size + uBias) * 65536.0f;
    if (!(std::fabs(p) < 2e9f && std::fabs(p + float(step) * float(n)) < 2e9f)) return false;
    fixed = snap(p);
    return true;
  };
  int32_t rowFu = 0;
  const bool rowUOk =
      sameU && spanStart(pu(v0), gu, texW, float(boxX0) - v0->x, float(yStart) - v0->y, du, boxX1 - boxX0, rowFu);
  if (rowUOk && rect && target32) {
    // Each row's start v first, with the very sums the row walk below would do; any row out
    // of range leaves the whole rectangle to that walk.
    rowStartV.resize(size_t(yEnd - yStart));
    bool all = true;
    for (int32_t y = yStart; y < yEnd && all; ++y)
      all = spanStart(pv(v0), gv, texH, float(boxX0) - v0->x, float(y) - v0->y, dv, boxX1 - boxX0,
                      rowStartV[size_t(y - yStart)]);
    if (all) {
      rect(fa, c.target->Row(yStart) + size_t(boxX0) * 4, size_t(c.target->desc.pitch), yEnd - yStart, rowStartV.data(),
           boxX1 - boxX0, rowFu, du, dv);
      return;
    }
  }
  for (int32_t y = yStart; y < yEnd; ++y) {
    float fy = float(y);
    int32_t x0, x1;
    if (box) {
      x0 = boxX0, x1 = boxX1;
    } else {
      float xa = edgeX(top, bot, fy);
      float xb = fy < mid.y ? edgeX(top, mid, fy) : edgeX(mid, bot, fy);
      x0 = std::max(ToIndex(std::ceil(std::min(xa, xb))), c.clipLeft);
      x1 = std::min(ToIndex(std::ceil(std::max(xa, xb))), c.clipRight);
      if (x0 >= x1) continue;
    }
    float ox = float(x0) - v0->x, oy = fy - v0->y;
    if (fast) {
      int32_t fu = 0, fv = 0;
      bool inRange = true;
      if (!solid) {
        bool vOk = spanStart(pv(v0), gv, texH, ox, oy, dv, x1 - x0, fv);
        if (sameU) {
          inRange = rowUOk && vOk;
          fu = rowFu;
        } else {
          inRange = vOk && spanStart(pu(v0), gu, texW, ox, oy, du, x1 - x0, fu);
        }
      }
      if (inRange) {
        if (target32) {
          uint32_t* out = reinterpret_cast<uint32_t*>(c.target->Row(y)) + x0;
#if defined(__SSE2__)
          // Small sprites land anywhere in the frame, so their rows are rarely cached: ask for
          // the row after next while this one is drawn.
          if (y + 2 < yEnd) {
            const char* ahead = reinterpret_cast<const char*>(c.target->Row(y + 2)) + size_t(x0) * 4;
            _mm_prefetch(ahead, _MM_HINT_T0);
            _mm_prefetch(ahead + size_t(x1 - x0 - 1) * 4, _MM_HINT_T0);
          }
#endif
          fast(fa, out, x1 - x0, fu, fv, du, dv);
        } else {
          // Widened and narrowed exactly as the per-pixel path reads and writes these formats.
          uint8_t* row = c.target->Row(y) + size_t(x0) * 2;
          int32_t n = x1 - x0;
          if (wideRow.size() < size_t(n)) wideRow.resize(size_t(n));
          for (int32_t i = 0; i < n; ++i) wideRow[size_t(i)] = ReadArgb(c.targetFormat, row + i * 2);
          fast(fa, wideRow.data(), n, fu, fv, du, dv);
          for (int32_t i = 0; i < n; ++i)
            WriteRaw(c.targetFormat, row + i * 2, PackArgb(c.targetFormat, wideRow[size_t(i)]));
        }
        continue;
      }
    }
    SpanAttribs a{v0->z + ox * gz.dx + oy * gz.dy,  v0->r + ox * gr.dx + oy * gr.dy,  v0->g + ox * gg.dx + oy * gg.dy,
                  v0->b + ox * gb.dx + oy * gb.dy,  v0->a + ox * ga.dx + oy * ga.dy,  pu(v0) + ox * gu.dx + oy * gu.dy,
                  pv(v0) + ox * gv.dx + oy * gv.dy, v0->rhw + ox * gw.dx + oy * gw.dy};
    GenericSpan(c, y, x0, x1, a, d, perspective);
  }
}

// ---- lines ----

namespace {
// Text arrives as thousands of short horizontal lines of one colour. Such a line shades every
// pixel alike, so it is shaded once and its row walked directly; the bytes are those of the
// per-pixel path. False when the line needs that path (texture, depth, a colour that varies).
bool HorizontalSolidLine(const PixelContext& c, const ScreenVertex& cs, const ScreenVertex& ce, float minorY,
                         int32_t x0, int32_t x1) {
  if (c.textured || c.zTest || !(cs.a == ce.a && cs.r == ce.r && cs.g == ce.g && cs.b == ce.b)) return false;
  // Equal ends give the same mix at every step, including the NaN of infinite ends.
  auto mix = [](float s, float e) { return s + (e - s) * 0.0f; };
  uint32_t diffuse = ToByte(mix(cs.a, ce.a)) << 24 | ToByte(mix(cs.r, ce.r)) << 16 | ToByte(mix(cs.g, ce.g)) << 8 |
                     ToByte(mix(cs.b, ce.b));
  int32_t y = ToIndex(std::floor(minorY + 0.5f));
  if (x0 >= x1 || y < c.clipTop || y >= c.clipBottom) return true;
  const uint32_t white = 0xFFFFFFFF;
  uint32_t color = Operate(c.colorOp, Argument(c.colorArg1, white, diffuse, c.textureFactor),
                           Argument(c.colorArg2, white, diffuse, c.textureFactor), diffuse);
  uint32_t alpha = Operate(c.alphaOp, Argument(c.alphaArg1, white, diffuse, c.textureFactor),
                           Argument(c.alphaArg2, white, diffuse, c.textureFactor), diffuse);
  uint32_t src = (color & 0x00FFFFFF) | (alpha & 0xFF000000);
  if (c.alphaTest && !Compare(c.alphaFunc, float(src >> 24), float(c.alphaRef))) return true;
  if (c.targetFormat == Format::A8R8G8B8 && c.blend && c.srcBlend == uint32_t(Blend::SrcAlpha) &&
      c.destBlend == uint32_t(Blend::InvSrcAlpha)) {
    uint32_t* out = reinterpret_cast<uint32_t*>(c.target->Row(y));
    for (int32_t x = x0; x < x1; ++x) out[x] = BlendAlpha(src, out[x]);
    return true;
  }
  const size_t bpp = size_t(BytesPerPixel(c.targetFormat));
  uint8_t* p = c.target->Row(y) + size_t(x0) * bpp;
  for (int32_t x = x0; x < x1; ++x, p += bpp) {
    uint32_t out = c.blend ? BlendPixel(c, src, ReadArgb(c.targetFormat, p)) : src;
    WriteRaw(c.targetFormat, p, PackArgb(c.targetFormat, out));
  }
  return true;
}
}  // namespace

// A line lights one pixel per step along its longer axis, for the steps whose centre lies in
// [start, end) of that axis after ordering the ends by it; the other coordinate is rounded
// half up. The upper end is therefore never drawn, so line strips built from lists do not
// draw their joints twice.
void Device::Impl::Line(PixelContext& c, const ScreenVertex& a, const ScreenVertex& b) {
  const ScreenVertex* p = &a;
  const ScreenVertex* q = &b;
  float dx = q->x - p->x, dy = q->y - p->y;
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  float p0 = xMajor ? p->x : p->y, q0 = xMajor ? q->x : q->y;
  if (q0 < p0) std::swap(p, q), std::swap(p0, q0);
  float length = q0 - p0;
  if (length <= 0.0f || !std::isfinite(length) || !std::isfinite(p->x) || !std::isfinite(p->y) ||
      !std::isfinite(q->x) || !std::isfinite(q->y))
    return;
  c.level = 0;
  c.level2 = -1;
  c.linear = c.textured && c.magFilter == uint32_t(MagFilter::Linear);
  bool flat = Rs(RenderState::ShadeMode) == uint32_t(Shade::Flat);
  const ScreenVertex& first = a;  // flat lines take the first vertex's colour
  // Only the steps inside the clip rectangle along the major axis can light anything.
  int32_t i0 = std::max(ToIndex(std::ceil(p0)), xMajor ? c.clipLeft : c.clipTop);
  int32_t i1 = std::min(ToIndex(std::ceil(q0)), xMajor ? c.clipRight : c.clipBottom);
  if (xMajor && p->y == q->y && HorizontalSolidLine(c, flat ? first : *p, flat ? first : *q, p->y, i0, i1)) return;
  for (int32_t i = i0; i < i1; ++i) {
    float t = (float(i) - p0) / length;
    float minor = xMajor ? p->y + (q->y - p->y) * t : p->x + (q->x - p->x) * t;
    int32_t m = ToIndex(std::floor(minor + 0.5f));
    int32_t x = xMajor ? i : m, y = xMajor ? m : i;
    if (x < c.clipLeft || x >= c.clipRight || y < c.clipTop || y >= c.clipBottom) continue;
    auto mix = [&](float s, float e) { return s + (e - s) * t; };
    const ScreenVertex& cs = flat ? first : *p;
    const ScreenVertex& ce = flat ? first : *q;
    uint32_t diffuse = ToByte(mix(cs.a, ce.a)) << 24 | ToByte(mix(cs.r, ce.r)) << 16 | ToByte(mix(cs.g, ce.g)) << 8 |
                       ToByte(mix(cs.b, ce.b));
    ShadePixel(c, x, y, diffuse, mix(p->u, q->u), mix(p->v, q->v), mix(p->z, q->z));
  }
}

}  // namespace platform::dx
