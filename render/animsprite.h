// A sprite whose texture is an animated texture and whose frame is stepped by an animation
// script: a coroutine in a script state of the sprite's own that calls back into the sprite to
// show a frame, change its alpha and wait. The coroutine is a timed task of the host's task
// list, paced by an optional clock. Main thread only.
#pragma once

#include "render/animtexture.h"
#include "render/sprite.h"

#include <cstdint>
#include <memory>
#include <vector>

class TAnimTask;
class TClock;
class TTaskList;
struct lua_State;

// The chunk name the animation vocabulary runs under.
constexpr const char* kAnimationLibraryName = "ganimationscript";
// Where an animation's own script and the files it loads are looked for; both "%s" become the
// animation's folder.
constexpr const char* kAnimationSearchPathFormat = "?;?.lua;scripts/?;scripts/?.lua;%s?;%s?.lua";
// The global an animation reads to pace a walk to the player's chosen walking speed.
constexpr const char* kAnimationWalkSpeedGlobal = "walkspeed";
// A paused animation that is let go again takes its next step this much later.
constexpr uint32_t kAnimationResumeDelayMs = 1;

struct TAnimatedSpriteState {
  int32_t currentFrame = 0;
  TAnimatedTexture::Ptr animatedTexture;
  TClock* clock = nullptr;  // not owned; null: the application timer
  TAnimTask* script = nullptr;
  TAnimTask* thread = nullptr;
  // Taken off the task list and deleted at a later clean-up, never while their coroutine runs.
  std::vector<TAnimTask*> retiredScripts;
  std::vector<TAnimTask*> retiredThreads;
};

class TAnimatedSprite : public TSprite {
 public:
  using Ptr = std::shared_ptr<TAnimatedSprite>;

  static TClassToken ClassId();
  static Ptr Create(int32_t layer);
  // The list animation coroutines run from: the host's, unless a test names its own (null
  // goes back to the host's).
  static void SetTaskList(TTaskList* list);
  static TTaskList* GetTaskList();

  explicit TAnimatedSprite(int32_t layer);
  ~TAnimatedSprite() override;

  const char* GetClassName() const override { return "TAnimatedSprite"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TSprite::IsKindOf(token); }
  void Draw(const TDrawSpec& parentSpec, int32_t depth) override;
  TRect GetBounds(const TDrawSpec& parentSpec, int32_t depth) override;
  bool HitTest(int32_t x, int32_t y, const TDrawSpec& parentSpec, int32_t alphaThreshold, int32_t depth) override;
  void SetTexture(const std::shared_ptr<TTexture>& texture) override;

  // Starts the named global function as a new coroutine (an empty name prepares one only).
  void Play(const str& name);
  // Below -1 is ignored; an index past the texture's frames is kept but not shown.
  void SetCurrentFrame(int32_t frame);
  int32_t GetCurrentFrame() const { return m_state.currentFrame; }
  TAnimatedTexture::Ptr GetAnimatedTexture() const { return m_state.animatedTexture; }
  void SetClock(TClock* clock);
  // The running coroutine's script object, else the sprite's own (prepared when missing).
  TAnimTask* GetScript();
  // Whether the animation's script defines a global function of the name. Asking makes the
  // script state when there is none yet (the first Play then keeps it), so globals set before
  // the first Play are seen by it; a sprite without an animation answers false.
  bool HasFunction(const str& name);
  // The global "walkspeed" of the animation's script state, made as for HasFunction.
  void SetWalkSpeed(float factor);
  // A negative depth searches the whole subtree.
  bool IsPlaying(int32_t depth);
  void Pause(bool stop, int32_t depth);
  // The animation the script uses becomes this one; what the sprite draws is not changed.
  bool Load(const str& name, const str& image, const str& mask);
  void Die();

  const TAnimatedSpriteState& GetState() const { return m_state; }

 private:
  void PrepareScript();
  void FinishThread();
  void RegisterFunctions(lua_State* L);
  void DeleteRetired();
  // Takes a task off the list and keeps it for a later clean-up.
  void Retire(TAnimTask* task, std::vector<TAnimTask*>& retired);

  friend struct TAnimatedSpriteCalls;
  TAnimatedSpriteState m_state;
};
