// The game's one actor class: the player character, the people and every clickable object of a
// room. An actor stands at a point of its scene (its feet), walks on the scene's ground mesh,
// runs one script coroutine that sleeps until a game condition holds, turns in 45-degree steps
// and picks the animation that fits its motion and facing. Scripts see it as a "tGirl" table.
// The scene owns its actors. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/binding/binding.h"
#include "game/actors/speech.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class tMesh;
class tScene;
class TAnimatedSprite;
class TSprite;
class TLuaParticleSystem;
class TPartySprite;
class TTextLayout;
struct lua_State;

enum eMode { MODE_NONE = 0, MODE_CUTSCENE = 1, MODE_FOLLOWCLICKS = 2, MODE_STATIC = 3 };
enum eMotion { MOTION_STAND = 0, MOTION_WALK = 1, MOTION_SPECIAL = 2 };
enum eDir { DIR_NONE = 0, DIR_N, DIR_NE, DIR_E, DIR_SE, DIR_S, DIR_SW, DIR_W, DIR_NW };
enum eDepthMode {
  DEPTH_FRONTMOST = -1,
  DEPTH_BACKMOST = -2,
  DEPTH_BY_Y = -3,
  DEPTH_FIXED = -4,
  DEPTH_BY_POLY = -5,
  DEPTH_OVER_HUD = -6,
};
enum eResume {
  RESUME_NONE = 0,
  RESUME_ON_WALKTO = 1,
  RESUME_ON_DELAY = 2,
  RESUME_NOW = 3,
  RESUME_ON_CLICK = 4,
  RESUME_ON_SIGNAL = 5,
  RESUME_ON_NEWPOLY = 6,
  RESUME_ON_ABORT = 7,
  RESUME_ON_ANIM = 8,
  RESUME_ON_PARTY = 9,
  RESUME_ON_FADE = 10,
  RESUME_ON_CHOICE = 11,
  RESUME_ON_VOXDONE = 12,
  RESUME_ON_VOXQUITEDONE = 13,
  RESUME_ON_BGVOXDONE = 14,
  RESUME_ON_BGVOXQUITEDONE = 15,
  RESUME_ON_OTHER_WALKTO = 16,
  RESUME_ON_OTHER_ANIM = 17,
  RESUME_ON_MUSICDONE = 18,
  RESUME_ON_MUSICQUITEDONE = 19,
  RESUME_ON_BGABORT = 20,
};
// Wait codes are bits of a 32-bit mask.
constexpr int kResumeCodeLimit = 32;

// The frame `frames` frames after `now`: frame counts come from scripts, so the sum is held inside
// the counter's range (a count past the end waits for good instead of wrapping to the past).
inline int FrameAfter(int now, int frames) {
  const int64_t frame = int64_t(now) + frames;
  return frame > INT32_MAX ? INT32_MAX : frame < INT32_MIN ? INT32_MIN : int(frame);
}

// Actor flags.
constexpr uint32_t AFLAG_OBJECT_COLLIDE_DETECT = 1;
constexpr uint32_t AFLAG_OBJECT_COLLIDE_CAUSE = 2;
constexpr uint32_t AFLAG_FIXED_HALO = 4;
constexpr uint32_t AFLAG_SPECIAL_ANIM = 8;
constexpr uint32_t AFLAG_TALKING = 16;
constexpr uint32_t AFLAG_SCALE_BY_Y = 32;
constexpr uint32_t AFLAG_USE_LIGHTMAP = 64;
constexpr uint32_t AFLAG_HALO_FOR_USE_ONLY = 128;
constexpr uint32_t AFLAG_IGNORE_GROUND_MESH = 256;
constexpr uint32_t AFLAG_NO_VOX = 512;
constexpr uint32_t AFLAG_X_FLIPPABLE = 1024;
constexpr uint32_t AFLAG_FIXED_SCREEN = 2048;
constexpr uint32_t AFLAG_NEW_PARTY = 4096;
constexpr uint32_t AFLAG_NON_SPEECH = 8192;

// The depth value of a new actor, of DEPTH_FRONTMOST and of DEPTH_BACKMOST.
constexpr int32_t kFrontmostDepth = 600;
constexpr int32_t kBackmostDepth = 0;
// Milliseconds of the game clock between two 45-degree turn steps.
constexpr uint32_t kTurnStepMs = 100;
// A walk pushed back onto the mesh stops when it comes this close (squared) to its target.
constexpr float kEdgeStopDistanceSq = 4.0f;
// The walk label of a walk beyond the mesh's edge, and the actor that answers it.
constexpr const char* kEdgeLabel = "EDGE";
// The inventory handler's answer that lets the scene's own handler try.
constexpr int kInvUnhandled = 3;

class tGirl : public baseObj {
 public:
  static const ScriptClassDesc& StaticClassDesc();
  // The script-class factory: a new actor bound to a table in the state.
  static tGirl* Create(dfLua& lua);

  tGirl();
  ~tGirl() override;

  // The per-frame work after the tick: the zone follows the actor.
  virtual void Update();

  // ---- model
  const str& GetName() const { return m_name; }
  void SetName(const str& name);
  tScene* GetScene() const { return m_scene; }
  void SetScene(tScene* scene) { m_scene = scene; }
  bool IsExpired() const { return m_expired; }
  void Expire() { m_expired = true; }
  uint32_t GetFlags() const { return m_flags; }
  void AddFlag(uint32_t bits) { m_flags |= bits; }
  void ClearFlag(uint32_t bits) { m_flags &= ~bits; }
  bool TestFlag(uint32_t bits) const { return (m_flags & bits) != 0; }
  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  int GetMotion() const { return m_motion; }
  // A mode outside DEPTH_OVER_HUD .. DEPTH_FRONTMOST is logged and still stored.
  void SetDepthMode(int mode);
  int GetDepthMode() const { return m_depthMode; }
  void SetDepthValue(int value);
  int GetDepthValue() const { return m_depthValue; }
  // The zone ("halo"): its clickable area and named points; the actor owns it.
  void SetZone(std::unique_ptr<tMesh> zone);
  tMesh* GetZone() const { return m_zone.get(); }
  // The zone's "walkto" point (moved with the actor unless FIXED_HALO); the position without one.
  TVec2 GetZoneWalkToPoint() const;
  const TVec2& GetHotspot() const { return m_hotspot; }
  void SetHotspot(const TVec2& hotspot) { m_hotspot = hotspot; }
  const std::shared_ptr<TSprite>& GetImageSprite() const { return m_imageSprite; }
  const std::shared_ptr<TAnimatedSprite>& GetAnimSprite() const { return m_animSprite; }
  // The scene layer the actor's sprites belong in for its depth mode.
  std::shared_ptr<TSprite> GetLayer() const;

  // Script method: a new actor of the scene from the spec table, at this actor's position; its
  // table is the one result.
  int Spawn(lua_State* L);

  // ---- coroutine and wake-ups
  // A new coroutine in the scene's state (kept in the table as "thread"); the old one is dropped.
  bool MakeCoroutine();
  // Starts fn(actor table) as the coroutine; a non-function is logged and changes nothing.
  void StartProc(int fnIndex, lua_State* from);
  int StartProc(lua_State* L);
  void Signal();
  int WakeReason();
  // Resumes the coroutine with the n values on top of its stack.
  void Resume(int n);
  void Tick();
  lua_State* GetCoroutine() const { return m_coroutine; }
  uint32_t GetWaitMask() const { return m_waitMask; }
  bool IsWaitingFor(int code) const { return code >= 0 && code < kResumeCodeLimit && (m_waitMask >> code & 1) != 0; }
  int GetFrameCounter() const { return m_frameCounter; }
  int GetWakeFrame() const { return m_wakeFrame; }
  void SetClicked(bool clicked) { m_clicked = clicked; }
  bool WasClicked() const { return m_clicked; }
  // The pointer cursor shown while the pointer is over this actor (empty: the scene's own).
  void SetPointAtCursor(const str& cursor, const TVec2& point) {
    m_pointAtCursor = cursor;
    m_pointAtCursorPoint = point;
  }
  const str& GetPointAtCursor() const { return m_pointAtCursor; }
  const TVec2& GetPointAtCursorPoint() const { return m_pointAtCursorPoint; }
  bool HasNewPoly() const { return m_newPoly; }

  // ---- movement
  const TVec2& GetPosition() const { return m_position; }
  // A point with an infinite or NaN coordinate (a script's) is no place: it is logged and the
  // actor keeps its position, or its target, as it was.
  void SetPosition(const TVec2& p);
  const TVec2& GetTarget() const { return m_target; }
  const TVec2& GetNextWaypoint() const { return m_nextWaypoint; }
  const TVec2& GetStep() const { return m_step; }
  bool AtTarget() const { return m_position == m_target; }
  // Position, target and next waypoint become the point; the walk label is emptied.
  void JumpToPoint(const TVec2& p);
  // A new walk target with the label of what it leads to (empty: nothing); stop-near-edge is
  // cleared. The caller plans.
  void SetWalkTarget(const TVec2& target, const str& label);
  void SetStopNearEdge(bool stop) { m_stopNearEdge = stop; }
  const str& GetWalkLabel() const { return m_walkLabel; }
  bool PlanWalk();
  void ComputeStep();
  void Turn();
  void UpdateWalk();
  int GetCurrentPoly() const { return m_currentPoly; }
  float GetWalkSpeed() const { return m_walkSpeed; }
  // Negative speeds are stored as 0.
  void SetWalkSpeed(float speed) { m_walkSpeed = speed < 0 ? 0 : speed; }
  // The factor the player's chosen walking speed puts on every step.
  float GetWalkSpeedFactor() const;
  // The scene's depth scale at the actor's feet with SCALE_BY_Y, else 1.
  float GetBGScale() const;
  int GetFacing() const { return m_facing; }
  int GetDesiredFacing() const { return m_desiredFacing; }
  float GetAngle() const { return m_angle; }
  void Face(int dir) { m_desiredFacing = dir; }
  void FaceNow(int dir);
  void SetDesiredAngle(float angle) { m_angle = angle; }
  // Turns a toward b (b's "lookat" zone point when it has one); either missing is logged.
  static void SetFacingByActor(tGirl* a, tGirl* b);
  void SetMotion(int motion);

  // ---- animation
  void SelectAnim();
  bool PlayAnim(const str& name);
  bool PlayAnim_LL(const str& name);
  void SelectAnimFile(const str& file);
  // Registers every global function of the file's animation script under the file.
  void RegisterAnimFile(const str& file);
  const str& GetAnimFile() const { return m_animFile; }
  bool IsFlipped() const { return m_flip; }
  // Scale, colour and place of the sprites for the frame about to be drawn.
  void PrepareSprites();
  void SetScale(float x, float y) {
    m_scaleX = x;
    m_scaleY = y;
  }
  void SetScaleX(float x) { m_scaleX = x; }
  void SetScaleY(float y) { m_scaleY = y; }
  float GetScaleX() const { return m_scaleX; }
  float GetScaleY() const { return m_scaleY; }
  float GetAlpha() const { return m_alpha; }
  const TColor& GetTint() const { return m_tint; }
  // The still image: an atlas frame of the scene when one has the name, else the image file in
  // the scene's folder; an empty name removes it.
  void LoadImage(const str& name);
  // Whether the still image or the animation has a picture to show.
  bool HasGraphics() const;
  // The still image's size, else the animation's current frame's, else (0, 0).
  TVec2 GetImageSize() const;
  // Forgets the animations registered from the file.
  void DumpAnimFile(const str& file);
  const std::vector<std::pair<str, str>>& GetAnimRegistry() const { return m_animRegistry; }
  void SetAlpha(float alpha) { m_alpha = alpha; }
  void SetTint(const TColor& tint) { m_tint = tint; }

  // ---- speech
  // The localized line of the key, voiced unless NO_VOX; an empty key takes the line down.
  void Say(const str& key, int frames);
  // frames -1 keeps the line until replaced, below 1 never times out; a background line leaves
  // the choice box alone and draws with the scene's background alpha.
  void SayRaw(const str& text, int frames, bool background);
  void StopMouth();
  // Takes the line down, leaving the mouth and the choice box as they are.
  void DeleteSpeechText();
  const tSpeechSpec& GetSpeechSpec() const { return m_speechSpec; }
  void SetSpeechSpec(const tSpeechSpec& spec) { m_speechSpec = spec; }
  TTextLayout* GetSpeechText() const { return m_speechText; }
  int GetSpeechEndFrame() const { return m_speechEndFrame; }
  bool IsBackgroundSpeech() const { return m_speechBackground; }
  // Where the line shows this frame, in screen coordinates.
  tSpeechPlacement GetSpeechPlacement() const;
  void DrawSpeech(const tSpeechDrawContext& context);
  // The pointer over a conversation line highlights its links.
  void SpeechMouseMove(const TVec2& screenPoint);

  // ---- party
  void LoadParty(const str& file) { LoadPartyDepth(file, 0); }
  // Depth 0: the scene draws the party with the actor; any other depth gets its own sprite.
  void LoadPartyDepth(const str& file, int depth);
  void DumpParty();
  bool IsPartyDone() const;
  TLuaParticleSystem* GetParty() const { return m_party.get(); }
  int GetPartyDepth() const { return m_partyDepth; }
  const std::shared_ptr<TPartySprite>& GetPartySprite() const { return m_partySprite; }
  const TVec2& GetPartyOffset() const { return m_partyOffset; }
  void SetPartyOffset(const TVec2& offset) { m_partyOffset = offset; }
  void UpdateParty();
  void DrawParty();

 private:
  // Whether the point is a place (finite); if not, says so for `what`.
  bool IsPlace(const TVec2& p, const char* what) const;
  friend class tScene;
  // Calls table[handler](args...) of an actor in protected mode on the walker's coroutine;
  // errors go to the player under `title`.
  bool CallHandler(tGirl& owner, const char* handler, const char* title, int results, int& answer, const char* item);
  void Arrive();
  void ArriveAt(tGirl& object);
  void Collide();
  void MoveSpritesToLayer(const std::shared_ptr<TSprite>& from, const std::shared_ptr<TSprite>& to);
  bool TryAnim(const str& name);
  void PlacePartyMembers() const;

  bool m_expired = false;
  bool m_clicked = false;
  str m_pointAtCursor;
  TVec2 m_pointAtCursorPoint;
  bool m_newPoly = false;
  uint32_t m_waitMask = 0;
  int m_wakeFrame = 0;
  int m_frameCounter = 0;
  int m_speechEndFrame = 0;
  TTextLayout* m_speechText = nullptr;
  TRect m_speechBounds;
  bool m_speechBackground = false;
  tSpeechSpec m_speechSpec;
  std::unique_ptr<TLuaParticleSystem> m_party;
  int m_partyDepth = 0;
  std::shared_ptr<TPartySprite> m_partySprite;
  TVec2 m_partyOffset;
  int m_mode = MODE_NONE;
  TVec2 m_position;
  TVec2 m_step;
  // Whether the step is the whole way to the next waypoint: the actor then lands on it exactly.
  bool m_stepLands = false;
  TVec2 m_nextWaypoint;
  TVec2 m_target;
  bool m_stopNearEdge = false;
  str m_walkLabel;
  str m_otherActor;
  uint32_t m_nextTurnTime = 0;
  int m_desiredFacing = DIR_S;
  int m_facing = DIR_S;
  float m_angle = 1.5707964f;
  tScene* m_scene = nullptr;
  TVec2 m_hotspot;
  float m_scaleX = 1, m_scaleY = 1;
  float m_alpha = 1;
  TColor m_tint{1, 1, 1, 1};
  int m_depthValue = kFrontmostDepth;
  std::shared_ptr<TSprite> m_imageSprite;
  bool m_flip = false;
  std::vector<std::pair<str, str>> m_animRegistry;
  std::shared_ptr<TAnimatedSprite> m_animSprite;
  str m_animFile;
  lua_State* m_coroutine = nullptr;
  str m_name;
  int m_currentPoly = -1;
  int m_depthMode = DEPTH_FIXED;
  std::unique_ptr<tMesh> m_zone;
  uint32_t m_flags = 0;
  bool m_inResume = false;
  int m_motion = MOTION_SPECIAL;
  float m_walkSpeed = 1;
};

// Directions from a heading angle (radians, 0 pointing left, as atan2(dy, -dx) gives them).
int AngleToDir8(float angle);
int AngleToDir4(float angle);
// The direction mirrored in x: NONE, N, NW, W, SW, S, SE, E, NE for DIR 0..8.
int MirrorDirX(int dir);
// "N" .. "NW", "NONE", or "BADDIR" outside 0..8.
const char* DirName(int dir);
