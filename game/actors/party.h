// An actor's "party": a particle effect that follows it. The party script learns where the actor
// stands and how large it is drawn through two shared particle members, "dLocus" and "dScale",
// which the actor sets just before its party updates or draws. A party at depth 0 is drawn by
// the scene with its actor; any other depth gets its own sprite among the actor's sprites.
#pragma once

#include "core/types.h"
#include "particles/function.h"
#include "render/sprite.h"

class tGirl;
class tScene;

// The particle members through which a party script sees its actor.
constexpr const char* kPartyLocusMember = "dLocus";
constexpr const char* kPartyScaleMember = "dScale";
// A party moves on in fixed steps, whatever the frame took.
constexpr uint32_t kPartyStepMs = 16;

// A moving 2-vector point a party script reads as a member.
class TEmitterLocus : public TParticleFunction {
 public:
  static TParticleClassToken ClassId();
  // The two shared points every party is handed.
  static const std::shared_ptr<TEmitterLocus>& Locus();
  static const std::shared_ptr<TEmitterLocus>& Scale();

  const char* GetClassName() const override { return "TEmitterLocus"; }
  bool IsKindOf(TParticleClassToken token) const override {
    return token == ClassId() || TParticleFunction::IsKindOf(token);
  }
  uint8_t ResultWidth(int, const uint8_t*) const override { return 2; }
  bool Evaluate(TParticleValueStack& context, TParticleStackFrame& frame) override;

  void Set(float x, float y) {
    m_value[0] = x;
    m_value[1] = y;
  }
  float X() const { return m_value[0]; }
  float Y() const { return m_value[1]; }

 private:
  float m_value[2] = {400, 300};
};

// Draws its actor's party where the actor's sprites are drawn.
class TPartySprite : public TSprite {
 public:
  TPartySprite(int32_t depth, tGirl* actor) : TSprite(depth), m_actor(actor) {}
  const char* GetClassName() const override { return "TPartySprite"; }
  bool IsKindOf(TClassToken token) const override { return TSprite::IsKindOf(token); }
  void Draw(const TDrawSpec& parentSpec, int32_t depth) override;

  tGirl* GetActor() const { return m_actor; }
  // An actor that goes clears itself here: a layer may still hold the sprite.
  void ClearActor() { m_actor = nullptr; }

 private:
  tGirl* m_actor;
};

// Where a party stands: the actor's point plus its offset, both at the actor's drawn scale.
struct tPartyPlacement {
  TVec2 point;
  TVec2 scale;
};
tPartyPlacement PlaceParty(const TVec2& position, const TVec2& offset, float scaleX, float scaleY, float depthScale);
// The point a party is drawn at: (0, 0) for a party that places its own particles (NEW_PARTY),
// else its placed point; on the screen through the scene's camera unless the actor is fixed to it
// (or there is no scene).
TVec2 PartyDrawOrigin(const TVec2& point, uint32_t actorFlags, const tScene* scene);
