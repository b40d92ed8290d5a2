/*
 * Runs a sprite's animation from Lua. PrepareScript gives each sprite one script task: it loads
 * the built-in animation chunk, registers the sprite's natives as globals and runs the texture's
 * script. Play starts a coroutine task from that script and resumes the named global in it.
 * Replaced tasks are retired, not deleted: they leave the task list and are cancelled, and
 * DeleteRetired frees them only once their state is off the stack, coroutines before script
 * states. Each native holds its sprite while it runs. A sprite whose last reference was that hold
 * goes to a graveyard, emptied by a release task or by the next Play.
 */
#include "render/animsprite.h"

#include "core/errortext.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/random.h"
#include "core/task.h"
#include "core/types.h"
#include "render/scripthooks.h"
#include "script/budget.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "script/state.h"

#include <utility>

extern const unsigned char kAnimationScriptChunk[];
extern const unsigned int kAnimationScriptChunk_size;

namespace {

// Set by SetTaskList; while it is null, GetTaskList falls back to the platform's list.
TTaskList* g_taskList = nullptr;

// Sprites whose last owner let go inside one of their own script calls. They are released
// later, from the task list or the next Play, when no coroutine of theirs is on the stack.
std::vector<TSprite::Ptr>& Graveyard() {
  static std::vector<TSprite::Ptr> graveyard;
  return graveyard;
}

class TReleaseTask : public TTask {
 public:
  bool DoTask() override {
    std::vector<TSprite::Ptr> doomed;
    // The swap empties the graveyard before the sprites' destructors run, so a sprite buried
    // during them starts a new graveyard and queues a new task.
    doomed.swap(Graveyard());
    return false;
  }
};

void Bury(TSprite::Ptr sprite) {
  // Only the first burial of a batch queues a task, and that one task releases the whole batch.
  // With no task list no task is queued, and Play clears the graveyard instead.
  const bool first = Graveyard().empty();
  Graveyard().push_back(std::move(sprite));
  if (first) {
    if (TTaskList* list = TAnimatedSprite::GetTaskList()) list->Add(new TReleaseTask());
  }
}

// True while the state's code is on the stack (not finished, not yielded, not yet started).
bool IsRunning(lua_State* L) { return L && L->ci != L->base_ci && !(L->ci->state & CI_YIELD); }

// A native may yield only when called straight from script code of a coroutine.
bool CanYield(lua_State* L) {
  // Yielding needs no nested C calls, a native frame on top, and a script frame just beneath it.
  return L->nCcalls == 0 && L->ci != L->base_ci && (L->ci->state & CI_C) && !((L->ci - 1)->state & CI_C);
}

lua_State* StateOf(TAnimTask* script) {
  IScriptHooks* hooks = GetScriptHooks();
  return hooks && script ? hooks->GetState(script) : nullptr;
}

uint32_t NextRandom() {
  // The platform's generator is used when there is one; the local one only serves when no platform
  // exists.
  if (TPlatform* platform = TPlatform::Get()) return platform->Random();
  static MersenneTwister generator;
  return generator.Next();
}

int32_t IntArg(lua_State* L, int index) { return NumberToInt(lua_tonumber(L, index)); }

}  // namespace

// The natives registered in each sprite's state; the sprite is the first upvalue. None of
// them raises a script error, so nothing here is unwound past.
struct TAnimatedSpriteCalls {
  using Body = int (*)(lua_State*, TAnimatedSprite&);

  template <Body F>
  static int Call(lua_State* L) {
    // The sprite pointer is the light userdata that RegisterFunctions stored as the closure's
    // upvalue.
    auto* sprite = static_cast<TAnimatedSprite*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Held through the call: a script that lets go of its own sprite must not free it (and its
    // running coroutine) under itself.
    TSprite::Ptr keep = sprite->weak_from_this().lock();
    const int results = F(L, *sprite);
    // A use count of 1 means only keep still owns the sprite, so it is buried instead of freed
    // while its coroutine is on the stack. When lock gave nothing, nothing is buried.
    if (keep && keep.use_count() == 1) Bury(std::move(keep));
    return results;
  }

  static int SetCurrentFrame(lua_State* L, TAnimatedSprite& s) {
    s.SetCurrentFrame(IntArg(L, 1));
    return 0;
  }
  static int WaitLuaNextFrame(lua_State* L, TAnimatedSprite& s) {
    if (TAnimTask* thread = s.m_state.thread) {
      // One argument sets the thread's timer from it; any other count cancels the thread. The
      // native yields only where CanYield allows; elsewhere it returns with no results.
      if (lua_gettop(L) == 1)
        thread->SetTimer(uint32_t(IntArg(L, 1)), true, true, false);
      else
        thread->Cancel();
    }
    return CanYield(L) ? lua_yield(L, 0) : 0;
  }
  static int Die(lua_State*, TAnimatedSprite& s) {
    s.Die();
    return 0;
  }
  static int Pause(lua_State* L, TAnimatedSprite& s) {
    s.Pause(lua_toboolean(L, 1) != 0, IntArg(L, 2));
    return 0;
  }
  static int IsPlaying(lua_State* L, TAnimatedSprite& s) {
    lua_pushboolean(L, s.IsPlaying(IntArg(L, 1)));
    return 1;
  }
  static int Load(lua_State* L, TAnimatedSprite& s) {
    // Non-string arguments are passed on as empty text.
    auto text = [L](int i) { return str(lua_isstring(L, i) ? lua_tostring(L, i) : ""); };
    lua_pushboolean(L, s.Load(text(1), text(2), text(3)));
    return 1;
  }
  static int GetScript(lua_State* L, TAnimatedSprite& s) {
    const str script = s.m_state.animatedTexture ? s.m_state.animatedTexture->GetScript() : str();
    lua_pushlstring(L, script.c_str(), size_t(script.length()));
    return 1;
  }
  static int SetAlpha(lua_State* L, TAnimatedSprite& s) {
    s.m_spec.alpha = float(lua_tonumber(L, 1));
    return 0;
  }
  static int SetLayer(lua_State* L, TAnimatedSprite& s) {
    // Called through TSprite, so any override of SetLayer is not used here.
    s.TSprite::SetLayer(IntArg(L, 1));
    return 0;
  }
  static int RemoveSprite(lua_State*, TAnimatedSprite& s) {
    // Removing from the parent may drop every owner but Call's hold, which then buries the sprite.
    if (TSprite* parent = s.GetParent()) parent->RemoveChild(s.shared_from_this());
    return 0;
  }
  // b not above a answers a rather than dividing by zero.
  static int Random(lua_State* L, TAnimatedSprite&) {
    const int32_t a = IntArg(L, 1), b = IntArg(L, 2);
    int32_t value = a;
    // b is exclusive: a 2 and b 5 give 2 + r % 3, so 2, 3 or 4. Unsigned arithmetic keeps b - a in
    // range even for a -2^31 and b 2^31 - 1.
    if (b > a) value = int32_t(uint32_t(a) + NextRandom() % (uint32_t(b) - uint32_t(a)));
    lua_pushnumber(L, value);
    return 1;
  }
};

void TAnimatedSprite::RegisterFunctions(lua_State* L) {
  using C = TAnimatedSpriteCalls;
  const std::pair<const char*, lua_CFunction> functions[] = {
      {"SetCurrentFrame", C::Call<C::SetCurrentFrame>},
      {"WaitLuaNextFrame", C::Call<C::WaitLuaNextFrame>},
      {"Die", C::Call<C::Die>},
      {"Pause", C::Call<C::Pause>},
      {"IsPlaying", C::Call<C::IsPlaying>},
      {"Load", C::Call<C::Load>},
      {"GetScript", C::Call<C::GetScript>},
      {"SetAlpha", C::Call<C::SetAlpha>},
      {"SetLayer", C::Call<C::SetLayer>},
      {"RemoveSprite", C::Call<C::RemoveSprite>},
      {"Random", C::Call<C::Random>},
  };
  for (const auto& [name, function] : functions) {
    lua_pushstring(L, name);
    // Each closure carries this sprite's raw address, which Call reads back as its upvalue.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, function, 1);
    lua_settable(L, LUA_GLOBALSINDEX);
  }
}

TClassToken TAnimatedSprite::ClassId() {
  // The address of a function-local static serves as the class's unique token.
  static const char token = 0;
  return &token;
}

TAnimatedSprite::Ptr TAnimatedSprite::Create(int32_t layer) { return std::make_shared<TAnimatedSprite>(layer); }

void TAnimatedSprite::SetTaskList(TTaskList* list) { g_taskList = list; }

TTaskList* TAnimatedSprite::GetTaskList() {
  if (g_taskList) return g_taskList;
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetTaskList() : nullptr;
}

TAnimatedSprite::TAnimatedSprite(int32_t layer) : TSprite(layer) {}

TAnimatedSprite::~TAnimatedSprite() {
  Die();
  // The second call's DeleteRetired passes again over the thread and script the first call
  // retired, freeing those no longer running; the loops below free what remains.
  Die();
  // Nothing of this sprite runs now (its calls hold it while they do), so what is left goes.
  for (TAnimTask* thread : m_state.retiredThreads) delete thread;
  for (TAnimTask* script : m_state.retiredScripts) delete script;
  m_state.animatedTexture.reset();
}

void TAnimatedSprite::Draw(const TDrawSpec& parentSpec, int32_t depth) {
  // The texture is set to this sprite's frame right before drawing, as it is in GetBounds and
  // HitTest.
  if (m_state.animatedTexture) m_state.animatedTexture->SetFrame(m_state.currentFrame);
  TSprite::Draw(parentSpec, depth);
}

TRect TAnimatedSprite::GetBounds(const TDrawSpec& parentSpec, int32_t depth) {
  const TAnimatedTexture::Ptr& texture = m_state.animatedTexture;
  // Otherwise the anchor becomes the frame's registration point, mirrored where asked: with frame
  // width 40, reg.x 10 and mirror X, anchor.x is 30. kDrawAnchor is set only for the base call,
  // but the new anchor stays in m_spec.
  if ((m_spec.flags & kDrawAnchor) || !texture) return TSprite::GetBounds(parentSpec, depth);
  const TVec2 reg = texture->GetFrameRegPoint(m_state.currentFrame);
  const TRect frame = texture->GetFrameRect(m_state.currentFrame);
  m_spec.anchor = reg;
  if (m_spec.flags & kDrawMirrorX) m_spec.anchor.x = float(frame.Width()) - reg.x;
  if (m_spec.flags & kDrawMirrorY) m_spec.anchor.y = float(frame.Height()) - reg.y;
  m_spec.flags |= kDrawAnchor;
  texture->SetFrame(m_state.currentFrame);
  const TRect bounds = TSprite::GetBounds(parentSpec, depth);
  m_spec.flags &= ~kDrawAnchor;
  return bounds;
}

bool TAnimatedSprite::HitTest(int32_t x, int32_t y, const TDrawSpec& parentSpec, int32_t alphaThreshold,
                              int32_t depth) {
  if (m_state.animatedTexture) m_state.animatedTexture->SetFrame(m_state.currentFrame);
  return TSprite::HitTest(x, y, parentSpec, alphaThreshold, depth);
}

void TAnimatedSprite::SetTexture(const std::shared_ptr<TTexture>& texture) {
  TSprite::SetTexture(texture);
  m_state.animatedTexture = TAnimatedTexture::FromAsset(texture);
}

void TAnimatedSprite::SetCurrentFrame(int32_t frame) {
  // Values below -1 are ignored. A frame at or past the texture's frame count is stored but not
  // sent to the texture here.
  if (frame < -1) return;
  m_state.currentFrame = frame;
  if (m_state.animatedTexture && frame < m_state.animatedTexture->GetFrameCount())
    m_state.animatedTexture->SetFrame(frame);
}

void TAnimatedSprite::SetClock(TClock* clock) {
  m_state.clock = clock;
  // New tasks get the clock in PrepareScript and Play.
  if (m_state.thread) m_state.thread->SetClock(clock);
}

void TAnimatedSprite::Retire(TAnimTask* task, std::vector<TAnimTask*>& retired) {
  // The task is only cancelled and kept, since its coroutine may be the caller; DeleteRetired
  // frees it later.
  if (TTaskList* list = GetTaskList()) list->Remove(task);
  task->Cancel();
  retired.push_back(task);
}

void TAnimatedSprite::DeleteRetired() {
  std::vector<TAnimTask*> kept;
  for (TAnimTask* thread : m_state.retiredThreads) {
    if (IsRunning(StateOf(thread)))
      kept.push_back(thread);
    else
      delete thread;
  }
  m_state.retiredThreads.swap(kept);
  // A state goes only when none of its coroutines may still be on the stack.
  if (!m_state.retiredThreads.empty()) return;
  kept.clear();
  for (TAnimTask* script : m_state.retiredScripts) {
    if (IsRunning(StateOf(script)))
      kept.push_back(script);
    else
      delete script;
  }
  m_state.retiredScripts.swap(kept);
}

void TAnimatedSprite::FinishThread() {
  DeleteRetired();
  TAnimTask* thread = m_state.thread;
  if (!thread) return;
  lua_State* threadState = StateOf(thread);
  lua_State* L = StateOf(m_state.script);
  if (threadState && L) {
    // What the coroutine made global stays global in the sprite's state.
    const int top = lua_gettop(L);
    // The coroutine's globals table moves to L and is stored as the temporary global
    // _tempGlobalEnv. setfenv(0, ...) then makes it L's environment, the temporary name is
    // cleared, and the stack is restored to top.
    lua_pushvalue(threadState, LUA_GLOBALSINDEX);
    lua_xmove(threadState, L, 1);
    lua_pushstring(L, "_tempGlobalEnv");
    lua_insert(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_dostring(L, "setfenv(0, _tempGlobalEnv)");
    lua_pushstring(L, "_tempGlobalEnv");
    lua_pushnil(L);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_settop(L, top);
  }
  Retire(thread, m_state.retiredThreads);
  m_state.thread = nullptr;
}

void TAnimatedSprite::Die() {
  FinishThread();
  DeleteRetired();
  if (m_state.script) {
    Retire(m_state.script, m_state.retiredScripts);
    m_state.script = nullptr;
  }
}

void TAnimatedSprite::PrepareScript() {
  // Starts from Die, so any earlier script and thread are retired first.
  Die();
  IScriptHooks* hooks = GetScriptHooks();
  if (!hooks) return;
  TAnimTask* script = hooks->CreateScript();
  if (!script) return;
  m_state.script = script;
  if (m_state.clock) script->SetClock(m_state.clock);
  if (TTaskList* list = GetTaskList()) list->Add(script);
  lua_State* L = hooks->GetState(script);
  const int top = lua_gettop(L);
  lua_dobuffer(L, reinterpret_cast<const char*>(kAnimationScriptChunk), kAnimationScriptChunk_size,
               kAnimationLibraryName);
  // Whatever the chunk left on the stack is discarded.
  lua_settop(L, top);
  // Registered after the chunk runs, so these natives take the place of any same-named globals it
  // defined.
  RegisterFunctions(L);
  if (m_state.animatedTexture) {
    const char* folder = m_state.animatedTexture->GetInfo().folder.c_str();
    // The texture's folder is put into the search path format twice.
    hooks->SetSearchPath(str::Format(kAnimationSearchPathFormat, folder, folder));
    hooks->DoLuaString(script, m_state.animatedTexture->GetScript());
  }
}

TAnimTask* TAnimatedSprite::GetScript() {
  // A running coroutine is preferred to the script, and the script is prepared on demand.
  if (m_state.thread) return m_state.thread;
  if (!m_state.script) PrepareScript();
  return m_state.script;
}

void TAnimatedSprite::Play(const str& name) {
  // Sprites let go inside their own calls are safe to release here: Play is never reached
  // from an animation script.
  // Held until Play returns, in case this very sprite is among them.
  const TSprite::Ptr self = weak_from_this().lock();
  // Without a task list no release task exists, so the graveyard is emptied here.
  if (!GetTaskList()) Graveyard().clear();
  if (!m_state.script) {
    if (!m_state.animatedTexture) return;
    PrepareScript();
    if (!m_state.script) return;
  }
  FinishThread();
  IScriptHooks* hooks = GetScriptHooks();
  TAnimTask* thread = hooks->CreateThread(m_state.script);
  if (!thread) return;
  m_state.thread = thread;
  if (m_state.clock) thread->SetClock(m_state.clock);
  if (TTaskList* list = GetTaskList()) list->Add(thread);
  // An empty name leaves the new thread created and queued, but nothing started in it.
  if (name.empty()) return;
  lua_State* L = hooks->GetState(thread);
  lua_pushstring(L, name.c_str());
  // The named global becomes the coroutine's body and is resumed with no arguments.
  lua_gettable(L, LUA_GLOBALSINDEX);
  int code = 0;
  {
    // The script budget covers only the resume.
    const tScriptBudget budget(L);
    code = lua_resume(L, 0);
  }
  if (code != 0) {
    const char* message = lua_tostring(L, -1);
    LogPrintf("TAnimatedSprite::Play: lua_resume error: %s",
              message ? ReadableErrorText(message).c_str() : "(no message)");
    ReportScriptBudgetError(L, -1, "script execute");
    // The error value is popped so the coroutine's stack is left as it was.
    lua_pop(L, 1);
  }
}

bool TAnimatedSprite::HasFunction(const str& name) {
  if (!m_state.script && !m_state.animatedTexture) return false;
  // GetScript may prepare a script here, running the texture's script as a side effect. With a
  // thread active, the lookup uses the thread's state.
  lua_State* L = StateOf(GetScript());
  if (!L) return false;
  lua_pushstring(L, name.c_str());
  lua_gettable(L, LUA_GLOBALSINDEX);
  const bool found = lua_isfunction(L, -1);
  lua_pop(L, 1);
  return found;
}

void TAnimatedSprite::SetWalkSpeed(float factor) {
  if (!m_state.script && !m_state.animatedTexture) return;
  lua_State* L = StateOf(GetScript());
  if (!L) return;
  lua_pushstring(L, kAnimationWalkSpeedGlobal);
  lua_pushnumber(L, factor);
  lua_settable(L, LUA_GLOBALSINDEX);
}

bool TAnimatedSprite::IsPlaying(int32_t depth) {
  IScriptHooks* hooks = GetScriptHooks();
  // A suspended thread counts as playing. depth 0 checks only this sprite, depth 1 adds direct
  // animated children, and a negative depth walks the whole tree.
  if (m_state.thread && hooks && hooks->IsSuspended(m_state.thread)) return true;
  if (depth == 0) return false;
  for (const TSprite::Ptr& child : GetChildren())
    if (child->IsKindOf(ClassId()) && static_cast<TAnimatedSprite&>(*child).IsPlaying(depth - 1)) return true;
  return false;
}

void TAnimatedSprite::Pause(bool stop, int32_t depth) {
  if (!m_state.thread) return;
  // Without a script the thread is left alone. Stopping cancels it; resuming sets its timer to
  // kAnimationResumeDelayMs.
  if (m_state.script) {
    if (stop)
      m_state.thread->Cancel();
    else
      m_state.thread->SetTimer(kAnimationResumeDelayMs, true, true, false);
  }
  if (depth == 0) return;
  // A child may be let go by a script while this walk runs.
  const std::vector<TSprite::Ptr> children(GetChildren().begin(), GetChildren().end());
  for (const TSprite::Ptr& child : children)
    if (child->IsKindOf(ClassId())) static_cast<TAnimatedSprite&>(*child).Pause(stop, depth - 1);
}

bool TAnimatedSprite::Load(const str& name, const str& image, const str& mask) {
  // Only the texture is replaced; the current script and thread stay. Returns false when Get found
  // nothing.
  m_state.animatedTexture = TAnimatedTexture::Get(name, image, mask);
  return m_state.animatedTexture != nullptr;
}
