/*
 * Places and draws each actor's particle "party" through two process-wide points that every party
 * script reads. LoadPartyDepth builds the particle system with those shared members and, at a
 * nonzero depth, hangs a TPartySprite under the actor's sprites; DumpParty undoes both. Before
 * each update and each draw, PlacePartyMembers writes the actor's scaled point and scale into the
 * shared points, so a party always sees the values of the actor that set them last. The order
 * set-then-update or set-then-draw is what keeps parties of different actors apart.
 */
#include "game/actors/party.h"

#include "core/log.h"
#include "game/actors/actor.h"
#include "game/scenes/scene.h"
#include "particles/particlesystem.h"
#include "render/animsprite.h"

// The address of a function-local static is unique to this class, so it serves as the class token;
// its value is never read.
TParticleClassToken TEmitterLocus::ClassId() {
  static const char token = 0;
  return &token;
}

const std::shared_ptr<TEmitterLocus>& TEmitterLocus::Locus() {
  static const std::shared_ptr<TEmitterLocus> locus = std::make_shared<TEmitterLocus>();
  return locus;
}

const std::shared_ptr<TEmitterLocus>& TEmitterLocus::Scale() {
  static const std::shared_ptr<TEmitterLocus> scale = std::make_shared<TEmitterLocus>();
  return scale;
}

// Pushes both components as one 2-wide value, the width ResultWidth reports.
bool TEmitterLocus::Evaluate(TParticleValueStack&, TParticleStackFrame& frame) {
  frame.Push(m_value, 2);
  return true;
}

void TPartySprite::Draw(const TDrawSpec&, int32_t) {
  if (m_actor) m_actor->DrawParty();
}

// Offset is scaled before it is added: position (100, 200), offset (10, -20), scale 1 by 1 and
// depth scale 0.5 give scale (0.5, 0.5) and point (105, 190).
tPartyPlacement PlaceParty(const TVec2& position, const TVec2& offset, float scaleX, float scaleY, float depthScale) {
  tPartyPlacement p;
  p.scale = TVec2(scaleX * depthScale, scaleY * depthScale);
  p.point = TVec2(position.x + offset.x * p.scale.x, position.y + offset.y * p.scale.y);
  return p;
}

TVec2 PartyDrawOrigin(const TVec2& point, uint32_t actorFlags, const tScene* scene) {
  const TVec2 origin = (actorFlags & AFLAG_NEW_PARTY) ? TVec2() : point;
  return scene && !(actorFlags & AFLAG_FIXED_SCREEN) ? scene->SceneToScreen(origin) : origin;
}

// ---- the actor's party

void tGirl::LoadPartyDepth(const str& file, int depth) {
  DebugPrint("tGirl[%s]::LoadPartyDepth(%s, %d)\n", m_name.c_str(), file.c_str(), depth);
  // A reload drops the old system and detaches its sprite first, so an actor never has two
  // parties.
  DumpParty();
  m_party = std::make_unique<TLuaParticleSystem>();
  m_party->AddMember(kPartyLocusMember, TEmitterLocus::Locus());
  m_party->AddMember(kPartyScaleMember, TEmitterLocus::Scale());
  m_party->Load(m_scene ? m_scene->ResolveScenePath(file) : file);
  m_partyDepth = depth;
  if (depth == 0) return;
  m_partySprite = std::make_shared<TPartySprite>(depth, this);
  // The sprite goes under the image sprite, else the anim sprite, else the layer; with none of
  // them it is held but hangs under no parent.
  if (m_imageSprite)
    m_imageSprite->AddChild(m_partySprite);
  else if (m_animSprite)
    m_animSprite->AddChild(m_partySprite);
  else if (std::shared_ptr<TSprite> layer = GetLayer())
    layer->AddChild(m_partySprite);
}

void tGirl::DumpParty() {
  m_party.reset();
  if (m_partySprite) {
    m_partySprite->ClearActor();
    if (TSprite* parent = m_partySprite->GetParent()) parent->RemoveChild(m_partySprite);
    m_partySprite.reset();
  }
}

// An actor without a party counts as done, so a wait for its party ends on the next check.
bool tGirl::IsPartyDone() const { return !m_party || m_party->IsDone(); }

void tGirl::PlacePartyMembers() const {
  const tPartyPlacement p = PlaceParty(m_position, m_partyOffset, m_scaleX, m_scaleY, GetBGScale());
  TEmitterLocus::Locus()->Set(p.point.x, p.point.y);
  TEmitterLocus::Scale()->Set(p.scale.x, p.scale.y);
}

void tGirl::UpdateParty() {
  if (!m_party) return;
  PlacePartyMembers();
  m_party->Update(kPartyStepMs);
}

void tGirl::DrawParty() {
  if (!m_party) return;
  PlacePartyMembers();
  // Reads back the point PlacePartyMembers has just written.
  const TVec2 point(TEmitterLocus::Locus()->X(), TEmitterLocus::Locus()->Y());
  const TVec2 origin = PartyDrawOrigin(point, m_flags, m_scene);
  m_party->Draw(TVec3(origin.x, origin.y, 0));
}
