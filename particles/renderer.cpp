/*
 * Draws a particle collection as one textured, coloured quad per live particle, built from each
 * particle's block, written into one vertex store shared by every 2-D renderer and sent to the
 * renderer in batches. Grow sizes that store before each draw and presets the fields Draw never
 * rewrites, along with the index list and the vertex sets for each batch. Draw then fills the
 * positions, colour and, for animated textures, frame texture coordinates, and issues one indexed
 * draw per batch or one plain triangle-list draw.
 */
#include "particles/renderer.h"

#include "core/platform.h"
#include "core/settingkeys.h"
#include "particles/collection.h"
#include "render/animtexture.h"
#include "render/drawspec.h"
#include "render/drawstate.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// A quad corner as a fraction of the quad's size around its centre, with its texture coordinate.
struct Corner {
  float cx, cy, u, v;
};
constexpr Corner kIndexedCorners[kIndexedVerticesPerParticle] = {
    {-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0}, {-0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 1, 1}};
// Two triangles per quad, (0,1,2) and (1,3,2) in indexed-corner terms, for drivers that draw
// without indices.
constexpr Corner kListCorners[kListVerticesPerParticle] = {{-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0},
                                                           {-0.5f, 0.5f, 0, 1},  {0.5f, -0.5f, 1, 0},
                                                           {0.5f, 0.5f, 1, 1},   {-0.5f, 0.5f, 0, 1}};
constexpr float kFourthCoordinate = 0.5f;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Shared by every 2-D renderer; goes with the last one.
struct SharedStore {
  std::vector<TVertex> vertices;
  std::vector<uint16_t> indices;
  // One vertex set per batch, made when the storage grows, so drawing allocates nothing.
  std::vector<std::unique_ptr<TVertexSet>> batches;
  bool indexedForm = true;
};
// The store lives from the first renderer's construction to the last one's destruction, counted by
// g_renderers.
SharedStore* g_shared = nullptr;
int g_renderers = 0;

// Reallocates only when too small or of the other form, so the store never shrinks.
void Grow(int32_t particles, bool indexed) {
  int perParticle = indexed ? kIndexedVerticesPerParticle : kListVerticesPerParticle;
  size_t need = size_t(particles) * size_t(perParticle);
  if (g_shared->vertices.size() >= need && g_shared->indexedForm == indexed) return;
  // Room for twice the asked-for count, so a slowly growing effect does not reallocate each frame.
  // With 100 live indexed particles: 400 vertices needed, 800 made.
  size_t room = std::max<size_t>(size_t(particles) * 2, 1);
  g_shared->indexedForm = indexed;
  g_shared->vertices.assign(room * size_t(perParticle), TVertex());
  const Corner* corners = indexed ? kIndexedCorners : kListCorners;
  // Sets w, a white diffuse and the corner's u/v once. Draw keeps these u/v values unless the
  // texture is animated.
  for (size_t i = 0; i < g_shared->vertices.size(); ++i) {
    TVertex& v = g_shared->vertices[i];
    const Corner& c = corners[i % size_t(perParticle)];
    v.w = kFourthCoordinate;
    v.diffuse = kWhite;
    v.u = c.u;
    v.v = c.v;
  }
  g_shared->indices.clear();
  if (indexed) {
    // Every batch restarts at vertex 0 of its own set, so one batch's worth of indices serves all.
    size_t batch = std::min<size_t>(room, kMaxParticlesPerIndexedDraw);
    g_shared->indices.resize(batch * kIndicesPerParticle);
    for (size_t p = 0; p < batch; ++p) {
      uint16_t c = uint16_t(p * kIndexedVerticesPerParticle);
      uint16_t* out = &g_shared->indices[p * kIndicesPerParticle];
      out[0] = c;
      out[1] = uint16_t(c + 1);
      out[2] = uint16_t(c + 2);
      out[3] = uint16_t(c + 1);
      out[4] = uint16_t(c + 3);
      out[5] = uint16_t(c + 2);
    }
  }
  g_shared->batches.clear();
  // Non-indexed drawing uses a single set over the whole store.
  size_t perBatch = indexed ? kMaxParticlesPerIndexedDraw : room;
  for (size_t first = 0; first < room; first += perBatch)
    g_shared->batches.push_back(std::make_unique<TVertexSet>(&g_shared->vertices[first * size_t(perParticle)], 0));
}

// The frame's registration point measured from the frame's centre. For a 32x16 frame with its
// point at (20,8), this gives (4,0).
TVec2 FrameAnchor(const TAnimatedTexture& anim, int32_t frame) {
  TRect rect = anim.GetFrameRect(frame);
  TVec2 reg = anim.GetFrameRegPoint(frame);
  return TVec2(reg.x - float(rect.right - rect.left) / 2, reg.y - float(rect.bottom - rect.top) / 2);
}

// Maps 0..1 to 0..255, truncating, so 0.5 gives 127. NaN and non-positive values give 0.
uint32_t ChannelOf(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return uint32_t(v * 255.0f);
}

}  // namespace

bool ParticleSettingOn(const char* key) {
  str value = TPlatform::GetConfig(key, "");
  const char* text = value.c_str();
  return std::atoi(text) != 0 || strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0;
}

T2dParticleRenderer::T2dParticleRenderer() {
  // In block order: position (0,0), up (0,-1), scale 1, colour white at full alpha, frame 0.
  const float defaults[kDefaultParticleFloats] = {0, 0, 0, -1, 1, 1, 1, 1, 1, 0};
  std::memcpy(m_default, defaults, sizeof(m_default));
  m_nonIndexed = std::atoi(TPlatform::GetConfig(kBrokenIndexedVertsSetting, "0").c_str()) != 0;
  m_animatedFrames = ParticleSettingOn(kAnimatedParticlesSetting);
  if (g_renderers++ == 0) g_shared = new SharedStore();
}

T2dParticleRenderer::~T2dParticleRenderer() {
  if (--g_renderers == 0) {
    delete g_shared;
    g_shared = nullptr;
  }
}

int32_t T2dParticleRenderer::SharedVertexCapacity() { return g_shared ? int32_t(g_shared->vertices.size()) : 0; }
const TVertex* T2dParticleRenderer::SharedVertices() { return g_shared ? g_shared->vertices.data() : nullptr; }

const char* T2dParticleRenderer::AttributeScript() const {
  // Sizes 2, 2, 1, 4 and 1 in this order sum to the offsets 0, 2, 4, 5 and 9 of the kAttr
  // constants, which Draw reads.
  return "pPosition = Allocate(2);\npUp = Allocate(2);\npScale = Allocate(1);\npColor = Allocate(4);\npFrame = "
         "Allocate(1);\n";
}

void T2dParticleRenderer::SetTexture(const std::shared_ptr<TTexture>& texture) {
  m_texture = texture;
  // A null texture keeps the previous size.
  if (texture) m_textureSize = TVec2(float(texture->GetWidth()), float(texture->GetHeight()));
}

void T2dParticleRenderer::SetOption(const str& name, const float* numbers, int count) {
  // The only recognised option. The value is used only when CheckedInt accepts it as an integer.
  if (name != str("blendmode") || count < 1) return;
  int32_t mode;
  if (CheckedInt(double(numbers[0]), mode)) m_blendMode = mode;
}

int T2dParticleRenderer::Draw(const TVec3& offset, float alpha, const TParticleCollection& particles) {
  int32_t live = particles.GetLiveCount();
  if (live <= 0) return 0;
  TRenderer* renderer = TRenderer::Get();
  bool indexed = !m_nonIndexed;
  Grow(live, indexed);
  renderer->SetTexture(m_texture);
  renderer->SetBlendMode(m_blendMode);

  // Frame UVs and anchors are used only when the texture is animated and has at least one frame.
  TAnimatedTexture* anim = dynamic_cast<TAnimatedTexture*>(m_texture.get());
  float sheetW = 1, sheetH = 1;
  // Frame 0's registration point measured from its quad's centre: every frame's quad moves so
  // that its own registration point lands there.
  TVec2 anchor0;
  if (anim != nullptr && anim->GetFrameCount() > 0) {
    // Calls TTexture's own size accessors, not an override, and clamps them to at least 1 so the
    // UV divisions below stay finite.
    sheetW = float(std::max<uint32_t>(anim->TTexture::GetWidth(), 1));
    sheetH = float(std::max<uint32_t>(anim->TTexture::GetHeight(), 1));
    anchor0 = FrameAnchor(*anim, 0);
  } else {
    anim = nullptr;
  }

  int perParticle = indexed ? kIndexedVerticesPerParticle : kListVerticesPerParticle;
  const Corner* corners = indexed ? kIndexedCorners : kListCorners;
  // The 2-D projection already carries the half-pixel texel offset; taking it off here as well
  // would put every quad half a pixel up and left of its position.
  float ox = offset.x, oy = offset.y, oz = offset.z;
  TVertex* out = g_shared->vertices.data();
  int32_t drawn = 0;
  for (int32_t index = particles.FirstLive(); index != TParticleCollection::kNone; index = particles.Next(index)) {
    const float* p = particles.Block(index);
    float scale = p[kAttrScale];
    float sizeX = m_textureSize.x * scale, sizeY = m_textureSize.y * scale;
    float centreX = p[kAttrPosition] + ox, centreY = p[kAttrPosition + 1] + oy;
    float upX = p[kAttrUp], upY = p[kAttrUp + 1];
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (anim != nullptr) {
      int32_t frame = 0;
      CheckedInt(double(p[kAttrFrame]), frame);
      // Out-of-range frame numbers are drawn as the nearest valid frame.
      frame = std::clamp(frame, 0, anim->GetFrameCount() - 1);
      TRect rect = anim->GetFrameRect(frame);
      u0 = float(rect.left) / sheetW;
      v0 = float(rect.top) / sheetH;
      u1 = float(rect.right) / sheetW;
      v1 = float(rect.bottom) / sheetH;
      if (m_animatedFrames) {
        sizeX = float(rect.right - rect.left) * scale;
        sizeY = float(rect.bottom - rect.top) * scale;
        TVec2 anchor = FrameAnchor(*anim, frame);
        // Shifts the quad by the difference between anchors, scaled, so every frame's registration
        // point stays in one place.
        centreX += (anchor0.x - anchor.x) * scale;
        centreY += (anchor0.y - anchor.y) * scale;
      }
    }
    uint32_t a = ChannelOf(p[kAttrColor + 3]);
    // Multiplies the particle's alpha by the draw alpha. Particle alpha 1.0 at draw alpha 0.5
    // gives 255 × 0.5, truncated to 127.
    a = uint32_t(float(a) * std::clamp(alpha, 0.0f, 1.0f));
    uint32_t colour =
        a << 24 | ChannelOf(p[kAttrColor]) << 16 | ChannelOf(p[kAttrColor + 1]) << 8 | ChannelOf(p[kAttrColor + 2]);
    for (int c = 0; c < perParticle; ++c) {
      const Corner& k = corners[c];
      TVertex& v = out[c];
      // Rotates each corner by the up vector. With the default up (0,-1), this reduces to centre
      // plus size times the corner fraction, an upright quad.
      v.x = centreX - upY * sizeX * k.cx - upX * sizeY * k.cy;
      v.y = centreY - sizeY * upY * k.cy + sizeX * upX * k.cx;
      v.z = oz;
      v.diffuse = colour;
      if (anim != nullptr) {
        v.u = k.u == 0 ? u0 : u1;
        v.v = k.v == 0 ? v0 : v1;
      }
    }
    out += perParticle;
    ++drawn;
  }

  if (indexed) {
    // Batch i uses the vertex set that starts at particle i × kMaxParticlesPerIndexedDraw, with
    // the shared index list, which counts from that set's first vertex.
    for (int32_t first = 0, batch = 0; first < drawn; first += kMaxParticlesPerIndexedDraw, ++batch) {
      int32_t count = std::min(drawn - first, kMaxParticlesPerIndexedDraw);
      TVertexSet& set = *g_shared->batches[size_t(batch)];
      set.SetCount(count * kIndexedVerticesPerParticle);
      renderer->DrawIndexedVertices(kPrimitiveTriangleList, set, g_shared->indices.data(), count * kIndicesPerParticle);
    }
  } else {
    TVertexSet& set = *g_shared->batches[0];
    set.SetCount(drawn * kListVerticesPerParticle);
    renderer->DrawVertices(kPrimitiveTriangleList, set);
  }
  // Resets to normal blending so later drawing is not affected by this effect's mode.
  renderer->SetBlendMode(kBlendNormal);
  return drawn;
}
