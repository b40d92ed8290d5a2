/*
 * Implements the actor's lifetime, its script-class registration, and the placement, depth and
 * per-frame methods that need no walking or animation logic. A registrar object built during
 * static initialization records the "tGirl" script class with its factory, method registration and
 * base class. The destructor tears down in an order that keeps drawing layers from reaching a
 * deleted actor: zone and speech first, then the party, then both sprites are detached from their
 * parents before being released. Depth-mode changes move both sprites between the scene's room and
 * over-HUD layers, and the position setters reject non-finite points through IsPlace.
 */
#include "game/actors/actor.h"

#include "core/log.h"
#include "game/actors/actorscript.h"
#include "game/scenes/debugviews.h"
#include "game/binding/dispatch.h"
#include "game/binding/gameglobals.h"
#include "game/walk/mesh.h"
#include "game/actors/party.h"
#include "game/scenes/scene.h"
#include "particles/particlesystem.h"
#include "render/animsprite.h"
#include "render/sprite.h"
#include "render/textlayout.h"
#include "script/lua.h"

#include <cmath>

namespace {

// The factory lambda only constructs the actor, with no table bound, unlike Create, which also
// calls CreateLuaObj.
const ScriptClassDesc kGirlDesc = {"tGirl", 0, [] { return static_cast<baseObj*>(new tGirl()); },
                                   RegisterActorScriptMethods, &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerGirl(kGirlDesc);

// Only DEPTH_OVER_HUD picks the over-HUD layer, so every other mode, unknown ones included, shares
// the room layer.
bool IsOverHud(int mode) { return mode == DEPTH_OVER_HUD; }

}  // namespace

const ScriptClassDesc& tGirl::StaticClassDesc() { return kGirlDesc; }

tGirl* tGirl::Create(dfLua& lua) {
  auto* actor = new tGirl();
  actor->CreateLuaObj(lua);
  return actor;
}

tGirl::tGirl() { m_classDesc = &kGirlDesc; }

tGirl::~tGirl() {
  m_zone.reset();
  DeleteTextLayout(m_speechText);
  m_speechText = nullptr;
  // Out of its parent, and told its actor is gone: a layer still holding the party sprite
  // would otherwise draw through a deleted actor.
  DumpParty();
  // Out of the scene's layers: nothing may draw a sprite of an actor that is gone.
  for (const std::shared_ptr<TSprite>& sprite : {m_imageSprite, std::static_pointer_cast<TSprite>(m_animSprite)})
    if (sprite && sprite->GetParent()) sprite->GetParent()->RemoveChild(sprite);
  m_imageSprite.reset();
  // Clearing "thread" drops the table's hold on the coroutine, and the pointer is nulled only when
  // a coroutine existed.
  if (m_coroutine) {
    if (dfLuaObj* table = GetLuaObj()) table->SetNil("thread");
    m_coroutine = nullptr;
  }
  // The animation is told to die while this actor still holds a reference, and only then released.
  if (m_animSprite) m_animSprite->Die();
  m_animSprite.reset();
}

int tGirl::Spawn(lua_State* L) {
  lua_State* sceneState = m_scene ? m_scene->GetLuaState() : nullptr;
  // Argument 2 must be the spec table; without a scene state or a table, the call logs and returns
  // no results.
  if (!sceneState || !lua_istable(L, 2)) {
    DebugPrint("tGirl[%s]::Spawn needs a spec table\n", m_name.c_str());
    return 0;
  }
  if (!SameScriptState(L, sceneState)) {
    DebugPrint("ERROR: tGirl[%s]::Spawn called from another script state: spawn from the room's scripts\n",
               m_name.c_str());
    return 0;
  }
  // The scene spawns from the top of its own state's stack, which a coroutine does not share.
  const int top = lua_gettop(sceneState);
  // The spec is copied from the caller's stack onto the scene state, where SpawnActor reads it,
  // and the settop afterwards restores the scene stack whether or not spawning succeeded.
  lua_pushvalue(L, 2);
  lua_xmove(L, sceneState, 1);
  tGirl* actor = m_scene->SpawnActor(m_position);
  lua_settop(sceneState, top);
  // The new table is looked up in the scene state but pushed on the caller's L, which
  // SameScriptState has confirmed shares it; a failed spawn or a tableless actor gives zero
  // results.
  dfLuaObj* table = actor ? actor->GetLuaObj(sceneState) : nullptr;
  if (!table) return 0;
  dfLua lua(L);
  table->Push(lua);
  return 1;
}

// Keeps the C++ name and the table's "name" field equal, and without a table only the C++ side
// changes; the push, settable and pop sequence leaves the table state's stack as it found it.
void tGirl::SetName(const str& name) {
  m_name = name;
  dfLuaObj* table = GetLuaObj();
  if (!table) return;
  lua_State* L = table->state();
  table->Push();
  lua_pushstring(L, "name");
  lua_pushlstring(L, name.c_str(), size_t(name.length()));
  lua_settable(L, -3);
  lua_pop(L, 1);
}

std::shared_ptr<TSprite> tGirl::GetLayer() const {
  if (!m_scene) return nullptr;
  return m_scene->GetLayer(IsOverHud(m_depthMode) ? kOverHudLayer : kRoomLayer);
}

void tGirl::MoveSpritesToLayer(const std::shared_ptr<TSprite>& from, const std::shared_ptr<TSprite>& to) {
  for (const std::shared_ptr<TSprite>& sprite : {m_imageSprite, std::static_pointer_cast<TSprite>(m_animSprite)}) {
    if (!sprite) continue;
    if (from) from->RemoveChild(sprite);
    if (to) to->AddChild(sprite);
  }
}

// FRONTMOST and BACKMOST also set the depth value to 600 and 0.
void tGirl::SetDepthMode(int mode) {
  if (mode < DEPTH_OVER_HUD || mode > DEPTH_FRONTMOST) DebugPrint("Unknown depthmode %d\n", mode);
  if (mode == DEPTH_FRONTMOST) SetDepthValue(kFrontmostDepth);
  if (mode == DEPTH_BACKMOST) SetDepthValue(kBackmostDepth);
  const bool layerChanges = IsOverHud(mode) != IsOverHud(m_depthMode);
  // The old layer is read before m_depthMode changes, because GetLayer depends on it. For example,
  // FIXED to OVER_HUD moves the sprites from the room layer to the over-HUD layer, while FIXED to
  // BY_Y moves nothing.
  const std::shared_ptr<TSprite> from = GetLayer();
  m_depthMode = mode;
  if (layerChanges) MoveSpritesToLayer(from, GetLayer());
}

void tGirl::SetDepthValue(int value) {
  // Only a real change marks the scene's order dirty, and a sprite is re-layered only where its
  // layer differs.
  if (value != m_depthValue && m_scene) m_scene->MarkOrderDirty();
  m_depthValue = value;
  for (const std::shared_ptr<TSprite>& sprite : {m_imageSprite, std::static_pointer_cast<TSprite>(m_animSprite)})
    if (sprite && sprite->GetLayer() != value) sprite->SetLayer(value);
}

void tGirl::SetZone(std::unique_ptr<tMesh> zone) { m_zone = std::move(zone); }

// With "walkto" at (5, 0) and the actor at (100, 200), the result is (105, 200), or (5, 0) under
// FIXED_HALO.
TVec2 tGirl::GetZoneWalkToPoint() const {
  if (!m_zone) return m_position;
  TVec2 point = m_zone->LookupVertByLabel("walkto");
  return TestFlag(AFLAG_FIXED_HALO) ? point : point + m_position;
}

void tGirl::Update() {
  // The zone's transform is refreshed every frame before the debug draw. For example, a 2x actor
  // scale at a room scale of 0.5 gives a zone scale of 1.
  if (m_zone) {
    // The zone is drawn and hit-tested at minus the hotspot, at the actor's drawing scale.
    const float s = GetBGScale();
    m_zone->SetOffset(-m_hotspot.x, -m_hotspot.y);
    m_zone->SetScale(m_scaleX * s, m_scaleY * s);
  }
  const bool cheatMode = IsCheatMode();
  // The zone is drawn only in cheat mode with the actors debug view on.
  if (m_zone && cheatMode && DebugDisplay().actors) {
    // The zone is tested relative to the actor unless fixed to the room, and drawn the same way.
    const TVec2 origin = TestFlag(AFLAG_FIXED_HALO) ? TVec2() : m_position;
    const TVec2 at = m_scene ? m_scene->SceneToScreen(origin) : origin;
    m_zone->DrawDebug(at.x, at.y);
  }
  if (!m_speechText) return;
  tSpeechDrawContext context;
  // IsPaused is an optional hook, and an unset hook counts as not paused.
  context.paused = SceneHooks().IsPaused && SceneHooks().IsPaused();
  context.cheatMode = cheatMode;
  context.debugMode = DebugDisplay().speechBoxMode;
  // Without a scene, the line draws at full background alpha.
  context.backgroundAlpha = m_scene ? m_scene->GetBGVoxAlpha() : 1.0f;
  DrawSpeech(context);
}

bool tGirl::IsPlace(const TVec2& p, const char* what) const {
  // Rejects infinity or NaN in either coordinate.
  if (std::isfinite(p.x) && std::isfinite(p.y)) return true;
  DebugPrint("ERROR: tGirl[%s]::%s(%f, %f): no place in the room, ignored\n", m_name.c_str(), what, p.x, p.y);
  return false;
}

void tGirl::SetPosition(const TVec2& p) {
  if (IsPlace(p, "SetPosition")) m_position = p;
}

void tGirl::JumpToPoint(const TVec2& p) {
  if (!IsPlace(p, "JumpToPoint")) return;
  // All three points move together, so no walk resumes from the old spot.
  m_position = m_target = m_nextWaypoint = p;
  m_walkLabel = str();
}

void tGirl::SetWalkTarget(const TVec2& target, const str& label) {
  if (!IsPlace(target, "SetWalkTarget")) return;
  m_target = target;
  m_walkLabel = label;
  m_stopNearEdge = false;
}

float tGirl::GetBGScale() const {
  // Without SCALE_BY_Y or a scene, the scale is 1.
  return TestFlag(AFLAG_SCALE_BY_Y) && m_scene ? m_scene->ComputeRoomScale(m_position.y) : 1.0f;
}

float tGirl::GetWalkSpeedFactor() const {
  // The hook value is read per mille: no hook or 0 gives 1, 500 gives 2 and 1000 gives 3, while
  // -500 gives 0 and stops walking.
  const int value = SceneHooks().WalkSpeedValue ? SceneHooks().WalkSpeedValue() : 0;
  return 1.0f + 2.0f * (float(value) / 1000.0f);
}
