// Particle renderers: the drawing side of a particle system. The 2-D renderer draws every live
// particle as a textured, coloured quad and names the first attributes of every block.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "particles/limits.h"

#include <cstdint>
#include <memory>

class TParticleCollection;
class TTexture;
struct TVertex;

class TParticleRenderer {
 public:
  virtual ~TParticleRenderer() = default;
  virtual int Draw(const TVec3& offset, float alpha, const TParticleCollection& particles) = 0;
  virtual void SetTexture(const std::shared_ptr<TTexture>& texture) = 0;
  virtual void SetOption(const str& name, const float* numbers, int count) = 0;
  virtual const float* DefaultParticle() const = 0;
  virtual int DefaultParticleSize() const = 0;
  virtual const char* AttributeScript() const = 0;
};

// Floats of the 2-D renderer's attributes within a block.
constexpr int kAttrPosition = 0;
constexpr int kAttrUp = 2;
constexpr int kAttrScale = 4;
constexpr int kAttrColor = 5;
constexpr int kAttrFrame = 9;

class T2dParticleRenderer final : public TParticleRenderer {
 public:
  T2dParticleRenderer();
  ~T2dParticleRenderer() override;
  T2dParticleRenderer(const T2dParticleRenderer&) = delete;
  T2dParticleRenderer& operator=(const T2dParticleRenderer&) = delete;

  int Draw(const TVec3& offset, float alpha, const TParticleCollection& particles) override;
  void SetTexture(const std::shared_ptr<TTexture>& texture) override;
  void SetOption(const str& name, const float* numbers, int count) override;
  const float* DefaultParticle() const override { return m_default; }
  int DefaultParticleSize() const override { return kDefaultParticleFloats; }
  const char* AttributeScript() const override;

  int32_t GetBlendMode() const { return m_blendMode; }
  TVec2 GetTextureSize() const { return m_textureSize; }
  bool IsIndexed() const { return !m_nonIndexed; }

  // The shared vertex storage, for tests: vertices held (0 when none) and the array itself.
  static int32_t SharedVertexCapacity();
  static const TVertex* SharedVertices();

 private:
  int32_t m_blendMode = 0;
  TVec2 m_textureSize{1, 1};
  float m_default[kDefaultParticleFloats];
  bool m_nonIndexed = false;
  bool m_animatedFrames = false;
  std::shared_ptr<TTexture> m_texture;
};

// A setting read as a boolean: "1", "true" or "yes" (any case), or any non-zero integer.
bool ParticleSettingOn(const char* key);
