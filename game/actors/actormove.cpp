// Walking: the step toward the next waypoint, turning in 45-degree steps before moving, keeping
// to the ground mesh, the handlers of what a walk arrives at or bumps into, and the animation
// that fits the motion and facing.
#include "core/log.h"
#include "game/actors/actor.h"
#include "script/budget.h"
#include "game/walk/geometry.h"
#include "game/walk/planner.h"
#include "game/state/gamestate.h"
#include "game/scenes/imagecache.h"
#include "game/actors/party.h"
#include "game/scenes/scene.h"
#include "render/animsprite.h"
#include "render/animtexture.h"
#include "render/drawspec.h"
#include "script/lauxlib.h"
#include "script/lua.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979f;
// Indexed by Sector's result. The extra last entry repeats the first, so a result equal to the
// sector count (possible once x is clamped to exactly 2π) still maps to east.
constexpr int kDir8[] = {DIR_E, DIR_NE, DIR_N, DIR_NW, DIR_W, DIR_SW, DIR_S, DIR_SE, DIR_E};
constexpr int kDir4[] = {DIR_E, DIR_N, DIR_W, DIR_S, DIR_E};
// Indexed by the direction value itself, in the order of kDirNames. It swaps each direction with
// its left-right mirror (NE↔NW, E↔W, SE↔SW) and keeps NONE, N and S.
constexpr int kMirrorX[] = {DIR_NONE, DIR_N, DIR_NW, DIR_W, DIR_SW, DIR_S, DIR_SE, DIR_E, DIR_NE};
constexpr const char* kDirNames[] = {"NONE", "N", "NE", "E", "SE", "S", "SW", "W", "NW"};
// Actors hand their sprites their position and their drawing scale times this; every layer an
// actor draws in scales both back by 5/3, so a picture shows at the size and place its zone is
// hit-tested at.
constexpr float kActorTranslationFactor = 0.6f;
// The image sprite's draw flag that makes its anchor the pivot.
constexpr int32_t kImageSpriteFlags = 8;

// Shifts the angle from [-π, π] into [0, 2π], plus half a sector so each sector is centred on its
// direction. It wraps, sends NaN to 0 and then scales to a sector index. Example: a step of (1, 0)
// gives atan2(0, -1) = π, so x = 2π + π/8, which wraps to π/8; int(8·(π/8)/2π) = 0 gives DIR_E.
int Sector(float angle, float half, int sectors) {
  float x = float(angle + kPi + half);
  if (x >= 2 * kPi) x -= 2 * kPi;
  if (!(x >= 0)) x = 0;
  if (x > 2 * kPi) x = 2 * kPi;
  return int(float(sectors) * x / (2 * kPi));
}

bool IsCompass(int dir) { return dir >= DIR_N && dir <= DIR_NW; }

// The nearest point of the enabled ground. The mesh answers (0, 0) also when nothing is within
// reach; that answer counts only when (0, 0) itself lies on an enabled poly.
bool NearestOnMesh(const tMesh& ground, const TVec2& p, TVec2& out) {
  out = ground.NearestPointOnMesh(p);
  return !(out == TVec2()) || ground.PolyCollideLocal(TVec2()) != -1;
}

// NaN fails the first test and becomes INT_MIN. float(INT_MAX) rounds up to 2^31, so the >= test
// catches values that would overflow the cast.
int ClampToInt(float value) {
  if (!(value > float(INT_MIN))) return INT_MIN;
  if (value >= float(INT_MAX)) return INT_MAX;
  return int(value);
}

}  // namespace

int AngleToDir8(float angle) { return kDir8[Sector(angle, kPi / 8, 8)]; }
// Four quarter-turn sectors centred on E, N, W and S, each half a sector (π/4) either side.
int AngleToDir4(float angle) { return kDir4[Sector(angle, kPi / 4, 4)]; }
int MirrorDirX(int dir) { return dir >= DIR_NONE && dir <= DIR_NW ? kMirrorX[dir] : dir; }
// Out-of-range values give "BADDIR"; that name has more than one letter, so SelectAnim treats it
// like a diagonal.
const char* DirName(int dir) { return dir >= DIR_NONE && dir <= DIR_NW ? kDirNames[dir] : "BADDIR"; }

// With no scene the planner gets a null ground. Its choice of next waypoint lands in
// m_nextWaypoint.
bool tGirl::PlanWalk() {
  const tMesh* ground = m_scene ? &m_scene->GetGround() : nullptr;
  return PlanWalkPath(ground, m_position, m_target, TestFlag(AFLAG_IGNORE_GROUND_MESH), m_nextWaypoint);
}

void tGirl::SetMotion(int motion) {
  // An unchanged motion leaves the playing animation alone, so calling this every step costs
  // nothing.
  if (motion == m_motion) return;
  m_motion = motion;
  SelectAnim();
}

void tGirl::FaceNow(int dir) {
  // Sets both facings at once, so Turn has nothing to do and no gradual turn is shown.
  m_desiredFacing = m_facing = dir;
  SelectAnim();
}

// Sets only a's desired facing and angle; Turn then rotates a toward it step by step. When b's
// zone has a "lookat" vertex, the aim is offset from b's position by that vertex.
void tGirl::SetFacingByActor(tGirl* a, tGirl* b) {
  if (!a || !b) {
    DebugPrint("SetFacingByActor with bad actors(%p, %p)\n", static_cast<void*>(a), static_cast<void*>(b));
    return;
  }
  TVec2 aim = b->GetPosition();
  if (b->GetZone() && b->GetZone()->VertExists("lookat")) aim = aim + b->GetZone()->LookupVertByLabel("lookat");
  const TVec2 d = aim - a->GetPosition();
  a->m_angle = std::atan2(d.y, -d.x);
  a->m_desiredFacing = AngleToDir8(a->m_angle);
}

// Computes this update's step toward m_nextWaypoint, capped at speed × background scale × speed
// factor. Example: length 4 with d = (6, 8), distance 10, gives step (2.4, 3.2), which does not
// land. At the waypoint with the target still ahead, it replans and takes no step this update.
void tGirl::ComputeStep() {
  const TVec2 d = m_nextWaypoint - m_position;
  m_step = TVec2();
  m_stepLands = false;
  if (d.x == 0 && d.y == 0) {
    if (!(m_nextWaypoint == m_target)) {
      PlanWalk();
      return;
    }
    SetMotion(MOTION_STAND);
    return;
  }
  // The heading comes from the whole way, so an actor that cannot step still turns to it.
  m_angle = std::atan2(d.y, -d.x);
  m_desiredFacing = AngleToDir8(m_angle);
  const float length = GetWalkSpeed() * GetBGScale() * GetWalkSpeedFactor();
  const float distance = Distance(m_position, m_nextWaypoint);
  TVec2 step = d;
  bool lands = true;
  if (distance > length) {
    step = d * (length / distance);
    lands = false;
  }
  // The actor only advances once it already faces the heading. Until Turn reaches it, the actor
  // stands turning in place.
  const bool moving = m_facing == m_desiredFacing && !(step == TVec2());
  if (moving) {
    m_step = step;
    m_stepLands = lands;
  }
  SetMotion(moving ? MOTION_WALK : MOTION_STAND);
}

// Turns one compass point per kTurnStepMs, the short way round, taking N→NW as the wrap. c is the
// difference folded into [-4, 4]; a half turn (±4) keeps its sign. Example: facing N with W
// desired gives c = 6 → -2, so two steps counterclockwise: N→NW→W.
void tGirl::Turn() {
  if (m_facing == m_desiredFacing) return;
  // Only the eight compass points are ever reached by turning.
  if (!IsCompass(m_desiredFacing)) return;
  const uint32_t now = GameTimeNow();
  if (now < m_nextTurnTime) return;
  // A facing off the compass, such as NONE, snaps straight to the desired one rather than
  // stepping.
  if (!IsCompass(m_facing)) {
    m_facing = m_desiredFacing;
    SelectAnim();
    return;
  }
  m_nextTurnTime = now + kTurnStepMs;
  int c = m_desiredFacing - m_facing;
  if (c > 4) c -= 8;
  if (c < -4) c += 8;
  if (c <= 0)
    m_facing = m_facing == DIR_N ? DIR_NW : m_facing - 1;
  else
    m_facing = m_facing == DIR_NW ? DIR_N : m_facing + 1;
  SelectAnim();
}

// Applies the step from ComputeStep, then updates depth, arrival and collision from the new
// position.
void tGirl::UpdateWalk() {
  // A step that is the whole way lands on the waypoint itself, not on a sum rounded near it.
  const TVec2 p = m_stepLands ? m_nextWaypoint : m_position + m_step;
  const tMesh* ground = m_scene ? &m_scene->GetGround() : nullptr;
  const int q = ground ? ground->PolyCollide(p) : -1;
  if (q == -1) {
    // An actor free of the mesh moves anyway. Leaving the ground marks a poly change once, with -1
    // as the poly.
    if (TestFlag(AFLAG_IGNORE_GROUND_MESH)) {
      m_position = p;
      if (m_currentPoly != -1) {
        m_newPoly = true;
        m_currentPoly = -1;
      }
    } else if (m_motion == MOTION_WALK) {
      TVec2 nearest;
      // With no enabled ground in reach the walker stays where it is.
      if (ground && NearestOnMesh(*ground, p, nearest)) {
        m_position = nearest;
        // Close enough to an edge target, the walk ends here. Target and waypoint become the
        // current position, so the next ComputeStep finds no distance and stands.
        if (m_stopNearEdge && DistanceSq(m_position, m_target) < kEdgeStopDistanceSq) {
          DebugPrint("FINAL WAS OUTER KICKS IN SO WE STOP WALKING\n");
          SetMotion(MOTION_STAND);
          SetWalkTarget(m_position, kEdgeLabel);
          m_nextWaypoint = m_position;
        }
      }
    }
  } else {
    m_position = p;
    if (q != m_currentPoly) {
      m_newPoly = true;
      m_currentPoly = q;
      // Entering a different poly replans, since the route may depend on which poly the actor is
      // in.
      PlanWalk();
    }
  }
  // Poly depth is used only for a valid index into the ground's poly list. Otherwise no depth
  // update happens in poly mode.
  if (m_depthMode == DEPTH_BY_POLY && m_currentPoly != -1 && ground &&
      size_t(m_currentPoly) < ground->GetPolys().size())
    SetDepthValue(ground->GetPolys()[size_t(m_currentPoly)].depth);
  else if (m_depthMode == DEPTH_BY_Y)
    SetDepthValue(ClampToInt(m_position.y));
  // Only a walk carrying a label has an arrival; Arrive then clears the label.
  if (!m_walkLabel.empty() && m_position == m_target) Arrive();
  if (TestFlag(AFLAG_OBJECT_COLLIDE_DETECT)) Collide();
}

// Calls owner's Lua field `handler` as handler(item, walker, owner) when an item is given, else
// handler(walker, owner). It returns false only when there is no state, script object, table or
// function. A failing call is reported but still returns true. answer changes only when a numeric
// result comes back. The stack is always restored to top.
bool tGirl::CallHandler(tGirl& owner, const char* handler, const char* title, int results, int& answer,
                        const char* item) {
  dfLuaObj* walker = GetLuaObj();
  lua_State* L = m_scene ? m_scene->GetLuaState() : nullptr;
  if (!L || !walker) return false;
  const int top = lua_gettop(L);
  dfLuaObj* table = owner.GetLuaObj(L);
  if (!table) return false;
  table->PushField(handler);
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, top);
    return false;
  }
  int args = 2;
  if (item) {
    lua_pushstring(L, item);
    ++args;
  }
  walker->Push();
  table->Push();
  if (BudgetedPcall(L, args, results) != 0) {
    GlobalLuaError(title, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)");
  } else if (results > 0 && lua_type(L, -1) == LUA_TNUMBER) {
    answer = dfLua(L).toint(-1);
  }
  lua_settop(L, top);
  return true;
}

// The label names the actor walked to. It is cleared even when no such actor exists, so an arrival
// fires once.
void tGirl::Arrive() {
  tGirl* object = m_scene ? m_scene->FindActor(m_walkLabel) : nullptr;
  if (object) ArriveAt(*object);
  m_walkLabel = str();
}

// With an item in use, the object's "on_use_inv" runs, and when needed the scene's global one too.
// The item is then cleared in every case, and on_arrive does not run. Without an item, only
// on_arrive runs.
void tGirl::ArriveAt(tGirl& target) {
  tGirl* object = &target;
  const str item = tGamestate::Get().GetItemInUse();
  if (!item.empty()) {
    // Only an answer of "unhandled" passes the item on: a handler that fails or answers
    // nothing has had it.
    int answer = 0;
    const bool called = CallHandler(*object, "on_use_inv", "obj on_use_inv", 1, answer, item.c_str());
    if (!called || answer == kInvUnhandled) {
      // The scene's handler gets the same arguments: the item, the walker and the object.
      lua_State* L = m_scene->GetLuaState();
      const int top = lua_gettop(L);
      lua_pushstring(L, "on_use_inv");
      lua_gettable(L, LUA_GLOBALSINDEX);
      if (lua_isfunction(L, -1)) {
        lua_pushstring(L, item.c_str());
        GetLuaObj()->Push();
        if (dfLuaObj* table = object->GetLuaObj(L))
          table->Push();
        else
          lua_pushnil(L);
        // One result is asked for but never read; only errors are reported.
        if (BudgetedPcall(L, 3, 1) != 0)
          GlobalLuaError("generic on_use_inv", lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)");
      }
      lua_settop(L, top);
    }
    tGamestate::Get().ClearInvUsage();
    return;
  }
  int unused = 0;
  CallHandler(*object, "on_arrive", "on_arrive", 0, unused, nullptr);
}

// Only an actor at the walker's position that has AFLAG_OBJECT_COLLIDE_CAUSE gets its
// on_collide(walker, other).
void tGirl::Collide() {
  tGirl* other = m_scene ? m_scene->ActorAt(m_position) : nullptr;
  if (!other || !other->TestFlag(AFLAG_OBJECT_COLLIDE_CAUSE)) return;
  int unused = 0;
  CallHandler(*other, "on_collide", "on_collide", 0, unused, nullptr);
}

// ---- animation

bool tGirl::TryAnim(const str& name) { return PlayAnim(name); }

// Tries names from the most to the least specific: prefix+eight-way, then mirrored eight-way, then
// prefix+four-way, then mirrored four-way, then the bare prefix. Example: facing NE with flipping
// allowed tries DoWalkNE, DoWalkNW (flipped), a four-way name from m_angle, its mirror, then
// DoWalk. Talking wins unless the scene is in conversation mode.
void tGirl::SelectAnim() {
  if (!m_animSprite || TestFlag(AFLAG_SPECIAL_ANIM)) return;
  const char* prefix = nullptr;
  if (TestFlag(AFLAG_TALKING) && !(m_scene && m_scene->GetConversationMode()))
    prefix = "DoTalk";
  else if (m_motion == MOTION_STAND)
    prefix = "DoStand";
  else if (m_motion == MOTION_WALK)
    prefix = "DoWalk";
  if (!prefix) return;
  const str base(prefix);
  const char* eight = DirName(m_facing);
  // A one-letter name (N, E, S, W) already is four-way; a diagonal derives one from the heading
  // angle.
  const char* four = std::strlen(eight) == 1 ? eight : DirName(AngleToDir4(m_angle));
  const int mirrored = MirrorDirX(m_facing);
  const char* mirrorEight = DirName(mirrored);
  const char* mirrorFour = std::strlen(mirrorEight) == 1 ? mirrorEight : DirName(MirrorDirX(AngleToDir4(m_angle)));
  // N, S and NONE mirror to themselves, so they never flip.
  const bool mayMirror = TestFlag(AFLAG_X_FLIPPABLE) && mirrored != m_facing;
  if (TryAnim(base + eight)) return;
  if (mayMirror && TryAnim(base + mirrorEight)) {
    // The flip is set after the call because PlayAnim_LL clears m_flip on every call.
    m_flip = true;
    return;
  }
  if (TryAnim(base + four)) return;
  if (mayMirror && TryAnim(base + mirrorFour)) {
    m_flip = true;
    return;
  }
  TryAnim(base);
}

// Prefers the current file when it defines name. Otherwise the first registry entry for name
// selects its file, and the call plays from whatever file is then current; it fails when none
// defines name.
bool tGirl::PlayAnim(const str& name) {
  if (!m_animFile.empty() && m_animSprite && m_animSprite->HasFunction(name)) return PlayAnim_LL(name);
  for (const auto& [animName, file] : m_animRegistry) {
    if (animName == name) {
      if (!(file == m_animFile)) SelectAnimFile(file);
      break;
    }
  }
  return PlayAnim_LL(name);
}

bool tGirl::PlayAnim_LL(const str& name) {
  m_flip = false;
  // m_flip was cleared above even when this returns false.
  if (!m_animSprite || !m_animSprite->HasFunction(name)) return false;
  m_animSprite->SetWalkSpeed(GetWalkSpeedFactor());
  m_animSprite->Play(name);
  return true;
}

// Always tears down the old sprite. An empty name leaves the actor with none. A missing texture
// still leaves a new, textureless sprite attached, with m_animFile empty.
void tGirl::SelectAnimFile(const str& file) {
  if (m_animSprite) {
    if (TSprite* parent = m_animSprite->GetParent()) parent->RemoveChild(m_animSprite);
    m_animSprite->Die();
    m_animSprite.reset();
  }
  m_animFile = str();
  if (file.empty()) return;
  m_animSprite = TAnimatedSprite::Create(m_depthValue);
  if (SceneHooks().GameClock) m_animSprite->SetClock(SceneHooks().GameClock());
  if (const std::shared_ptr<TSprite> layer = GetLayer()) layer->AddChild(m_animSprite);
  const str path = m_scene ? m_scene->ResolveScenePath(file) : file;
  TAnimatedTexture::Ptr texture = TAnimatedTexture::Get(path, str(), str());
  if (!texture) {
    DebugPrint("tGirl::SelectAnimFile(%s) failed to find file\n", file.c_str());
    return;
  }
  m_animFile = file;
  m_animSprite->SetTexture(texture);
  // Position and scale are both multiplied by kActorTranslationFactor, like every actor sprite.
  m_animSprite->m_spec = TDrawSpec(m_position * kActorTranslationFactor, 1, kActorTranslationFactor, 0);
}

// Runs the file's script in a fresh state and records every global function name against this
// file. A name already listed is repointed, so the file registered last wins.
void tGirl::RegisterAnimFile(const str& file) {
  const str path = m_scene ? m_scene->ResolveScenePath(file) : file;
  TAnimatedTexture::Ptr texture = TAnimatedTexture::Get(path, str(), str());
  if (!texture) {
    DebugPrint("tGirl::RegisterAnimFile(%s) failed\n", file.c_str());
    return;
  }
  // The script runs alone in a state of its own: only what it defines is listed.
  lua_State* L = lua_open();
  if (!L) return;
  const str script = texture->GetScript();
  if (luaL_loadbuffer(L, script.c_str(), size_t(script.length()), file.c_str()) == 0 && BudgetedPcall(L, 0, 0) != 0)
    ReportScriptBudgetError(L, -1, "script execute");
  // Clears the stack so lua_next walks the globals table from a known state.
  lua_settop(L, 0);
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
      const str name(lua_tostring(L, -2), int(lua_strlen(L, -2)));
      bool known = false;
      for (auto& entry : m_animRegistry) {
        if (entry.first == name) {
          entry.second = file;
          known = true;
        }
      }
      if (!known) m_animRegistry.emplace_back(name, file);
    }
    // Pops only the value; the key stays for the next lua_next.
    lua_pop(L, 1);
  }
  lua_close(L);
}

// Forgets every name from file. When it is the current file, only the name is cleared, so the next
// PlayAnim looks in the registry.
void tGirl::DumpAnimFile(const str& file) {
  std::erase_if(m_animRegistry, [&](const std::pair<str, str>& entry) { return entry.second == file; });
  if (m_animFile == file) m_animFile = str();
}

namespace {
// Size of the sprite's current frame; zero without a texture.
TVec2 FrameSize(const TAnimatedSprite& sprite) {
  const TAnimatedTexture::Ptr texture = sprite.GetAnimatedTexture();
  if (!texture) return TVec2();
  const TRect r = texture->GetFrameRect(sprite.GetCurrentFrame());
  return TVec2(float(r.Width()), float(r.Height()));
}
// The class check comes before the static cast, so an image sprite that is not animated gives
// null.
const TAnimatedSprite* AsAnimated(const std::shared_ptr<TSprite>& sprite) {
  return sprite && sprite->IsKindOf(TAnimatedSprite::ClassId()) ? static_cast<const TAnimatedSprite*>(sprite.get())
                                                                : nullptr;
}
}  // namespace

// Always detaches the old image; an empty name leaves none. Atlas names win over files of the same
// name.
void tGirl::LoadImage(const str& name) {
  const std::shared_ptr<TSprite> layer = GetLayer();
  const std::shared_ptr<TSprite> old = m_imageSprite;
  if (old && old->GetParent()) old->GetParent()->RemoveChild(old);
  m_imageSprite.reset();
  if (!name.empty()) {
    if (m_scene && m_scene->HasAtlasImage(name)) {
      // An atlas frame shows through a sprite that knows frames.
      std::shared_ptr<TAnimatedSprite> sprite = TAnimatedSprite::Create(m_depthValue);
      m_scene->AssignAtlasTexture(sprite, name);
      m_imageSprite = sprite;
    } else {
      const str path = m_scene ? m_scene->ResolveScenePath(name) : name;
      if (std::shared_ptr<TTexture> image = LoadCachedImage(path, str()))
        m_imageSprite = TSprite::Create(m_depthValue, image);
      else
        DebugPrint("ERROR: tGirl[%s]::LoadImage(%s) found no image\n", m_name.c_str(), path.c_str());
    }
    if (m_imageSprite && layer) layer->AddChild(m_imageSprite);
  }
  // A party drawn through the old image moves to what the actor shows now.
  if (m_partySprite && old && m_partySprite->GetParent() == old.get()) {
    old->RemoveChild(m_partySprite);
    if (m_imageSprite)
      m_imageSprite->AddChild(m_partySprite);
    else if (m_animSprite)
      m_animSprite->AddChild(m_partySprite);
    else if (layer)
      layer->AddChild(m_partySprite);
  }
}

bool tGirl::HasGraphics() const {
  return (m_imageSprite && m_imageSprite->GetTexture()) || (m_animSprite && m_animSprite->GetTexture());
}

// The image wins over the animation: an atlas image gives its current frame, a plain one its
// texture size. Without either, the size is zero.
TVec2 tGirl::GetImageSize() const {
  if (m_imageSprite && m_imageSprite->GetTexture()) {
    if (const TAnimatedSprite* atlas = AsAnimated(m_imageSprite)) return FrameSize(*atlas);
    const std::shared_ptr<TTexture>& image = m_imageSprite->GetTexture();
    return TVec2(float(image->GetWidth()), float(image->GetHeight()));
  }
  if (m_animSprite && m_animSprite->GetTexture()) return FrameSize(*m_animSprite);
  return TVec2();
}

void tGirl::PrepareSprites() {
  const float s = GetBGScale();
  TColor color = m_tint;
  float alpha = m_alpha;
  if (TestFlag(AFLAG_USE_LIGHTMAP) && m_scene) {
    // The sample packs channels as A, R, G, B from the high byte down, each scaling the tint.
    // Example: 0x80FF0000 keeps red, zeroes green and blue, and multiplies alpha by 128/255.
    const uint32_t sample = m_scene->SampleLightmap(m_position.x, m_position.y);
    color.r *= float(sample >> 16 & 0xFF) / 255.0f;
    color.g *= float(sample >> 8 & 0xFF) / 255.0f;
    color.b *= float(sample & 0xFF) / 255.0f;
    color.a *= float(sample >> 24 & 0xFF) / 255.0f;
  }
  const TVec2 scale(m_scaleX * s, m_scaleY * s);
  auto place = [&](TSprite& sprite, const TVec2& at, int32_t flags) {
    // The alpha in spec uses the unscaled m_alpha; only color.a carries the lightmap.
    TDrawSpec spec(at * kActorTranslationFactor, alpha, 1, flags);
    spec.color = color;
    spec.transform.Scale(scale.x * kActorTranslationFactor, scale.y * kActorTranslationFactor);
    sprite.m_spec = spec;
  };
  const int32_t mirror = m_flip ? 1 : 0;
  if (m_animSprite) place(*m_animSprite, m_position, mirror);
  // The zone takes the hot spot at the actor's scale (the mesh's placement), so the picture does
  // too: its pixel (u, v) lands where the zone's point (u, v) is hit.
  if (m_imageSprite)
    place(*m_imageSprite, m_position - TVec2(m_hotspot.x * scale.x, m_hotspot.y * scale.y), mirror + kImageSpriteFlags);
}
