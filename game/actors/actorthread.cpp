// The actor's coroutine: made in the scene's state, resumed once a frame with the first wait
// condition that holds, and read back for the conditions it waits for next.
#include "core/log.h"
#include "game/actors/actor.h"
#include "script/budget.h"
#include "game/scenes/scene.h"
#include "render/animsprite.h"
#include "script/state.h"

namespace {

// Whether the coroutine ran to its end (nothing of it is left on its call stack).
bool HasEnded(lua_State* co) { return co->ci == co->base_ci; }

// Codes and counts are read as numbers, so a numeric string counts as its number.
bool IsNumber(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER || (lua_type(L, index) == LUA_TSTRING && lua_isnumber(L, index));
}

// The other actor's name after ON_OTHER_*: a string, or a table's "name".
str OtherActorName(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return str(lua_tostring(L, index), int(lua_strlen(L, index)));
  if (!lua_istable(L, index)) return str();
  lua_pushstring(L, "name");
  lua_gettable(L, index);
  str name = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1), int(lua_strlen(L, -1))) : str();
  lua_pop(L, 1);
  return name;
}

bool IsComplete(tCompletion sound, bool quite) {
  return SceneHooks().IsComplete && SceneHooks().IsComplete(sound, quite);
}

bool AnimationDone(const tGirl& actor) { return actor.GetAnimSprite() && !actor.GetAnimSprite()->IsPlaying(-1); }

}  // namespace

bool tGirl::MakeCoroutine() {
  dfLuaObj* table = GetLuaObj();
  if (!table || !m_scene || !m_scene->GetLuaState()) {
    DebugPrint("ASSERT: %s\n", !table ? "GetLuaObj() != NULL" : "GetScene() != NULL");
    return false;
  }
  lua_State* L = table->state();
  lua_State* co = lua_newthread(L);
  // The table's reference keeps the coroutine from the collector.
  table->Push();
  lua_pushstring(L, "thread");
  lua_pushvalue(L, -3);
  lua_settable(L, -3);
  lua_pop(L, 2);
  m_coroutine = co;
  return true;
}

void tGirl::StartProc(int fnIndex, lua_State* from) {
  if (lua_type(from, fnIndex) != LUA_TFUNCTION) {
    DebugPrint("tGirl::StartProc wasn't passed a function [%s]\n", lua_typename(from, lua_type(from, fnIndex)));
    return;
  }
  if (GetLuaObj() && !SameScriptState(from, GetLuaObj()->state())) {
    // The function belongs to another state's collector: it cannot run as this actor's coroutine.
    DebugPrint("ERROR: tGirl[%s]::StartProc called from another script state\n", m_name.c_str());
    return;
  }
  if (!MakeCoroutine()) return;
  lua_pushvalue(from, fnIndex);
  lua_xmove(from, m_coroutine, 1);
  GetLuaObj()->Push();
  lua_xmove(GetLuaObj()->state(), m_coroutine, 1);
  Resume(1);
}

int tGirl::StartProc(lua_State* L) {
  StartProc(2, L);
  return 0;
}

void tGirl::Signal() {
  if (IsWaitingFor(RESUME_ON_SIGNAL)) m_waitMask |= 1u << RESUME_NOW;
}

int tGirl::WakeReason() {
  auto waits = [this](int code) { return IsWaitingFor(code); };
  if (waits(RESUME_ON_WALKTO) && AtTarget()) return RESUME_ON_WALKTO;
  if (waits(RESUME_ON_ANIM) && AnimationDone(*this)) return RESUME_ON_ANIM;
  if (waits(RESUME_ON_MUSICDONE) && IsComplete(tCompletion::kMusic, false)) return RESUME_ON_MUSICDONE;
  if (waits(RESUME_ON_MUSICQUITEDONE) && IsComplete(tCompletion::kMusic, true)) return RESUME_ON_MUSICQUITEDONE;
  if (waits(RESUME_ON_VOXDONE) && IsComplete(tCompletion::kVoice, false)) return RESUME_ON_VOXDONE;
  if (waits(RESUME_ON_VOXQUITEDONE) && IsComplete(tCompletion::kVoice, true)) return RESUME_ON_VOXQUITEDONE;
  if (waits(RESUME_ON_BGABORT) && m_scene && m_scene->IsBGConversationAborted()) return RESUME_ON_ABORT;
  if (waits(RESUME_ON_BGVOXDONE) && IsComplete(tCompletion::kBackgroundVoice, false)) return RESUME_ON_BGVOXDONE;
  if (waits(RESUME_ON_BGVOXQUITEDONE) && IsComplete(tCompletion::kBackgroundVoice, true))
    return RESUME_ON_BGVOXQUITEDONE;
  if (waits(RESUME_ON_PARTY) && IsPartyDone()) return RESUME_ON_PARTY;
  if (waits(RESUME_ON_DELAY) && m_frameCounter >= m_wakeFrame) return RESUME_ON_DELAY;
  if (waits(RESUME_NOW)) return RESUME_NOW;
  if (waits(RESUME_ON_CLICK) && m_clicked) return RESUME_ON_CLICK;
  if (waits(RESUME_ON_NEWPOLY) && m_newPoly) return RESUME_ON_NEWPOLY;
  if (waits(RESUME_ON_FADE) && m_scene && m_scene->IsFadeDone()) return RESUME_ON_FADE;
  if (waits(RESUME_ON_CHOICE) && m_scene && m_scene->FrontScene().ChoicesEmpty()) return RESUME_ON_CHOICE;
  // Without a name there is no other actor to watch: an unnamed actor is not the one meant.
  if (waits(RESUME_ON_OTHER_WALKTO) && m_scene && !m_otherActor.empty()) {
    const tGirl* other = m_scene->FindActor(m_otherActor);
    if (other && other->AtTarget()) return RESUME_ON_OTHER_WALKTO;
  }
  if (waits(RESUME_ON_OTHER_ANIM) && m_scene && !m_otherActor.empty()) {
    const tGirl* other = m_scene->FindActor(m_otherActor);
    if (other && AnimationDone(*other)) return RESUME_ON_OTHER_ANIM;
  }
  return RESUME_NONE;
}

void tGirl::Resume(int n) {
  lua_State* co = m_coroutine;
  dfLuaObj* table = GetLuaObj();
  if (!co || !table) return;
  // A coroutine that replaces itself (StartProc from its own code) loses the table's reference
  // while it still runs: the scene state's stack holds it until the resume is over.
  lua_State* L = table->state();
  const int anchor = lua_gettop(L);
  table->PushField("thread");
  const bool wasInResume = m_inResume;
  m_inResume = true;
  const int status = BudgetedResume(co, n);
  m_inResume = wasInResume;
  if (status != 0) {
    DebugPrint("tGirl[%s]::lua_resume returned(%d)[stack #%d]\n", m_name.c_str(), status, lua_gettop(co));
    const char* message = lua_type(co, -1) == LUA_TSTRING ? lua_tostring(co, -1) : "(no message)";
    dfLua(co).reporterror("ResumeHelper", message);
    Expire();
    lua_settop(L, anchor);
    return;
  }
  // What a replaced coroutine yields is not this actor's wait any more.
  if (co == m_coroutine) {
    m_waitMask = 0;
    // An ended coroutine's return values are no wait codes: it is never resumed again.
    const int top = HasEnded(co) ? 0 : lua_gettop(co);
    for (int i = 1; i <= top; ++i) {
      if (!IsNumber(co, i)) continue;
      const int code = dfLua(co).toint(i);
      switch (code) {
        case RESUME_ON_DELAY:
          // The frame count is the delay's, never a code of its own.
          m_wakeFrame = FrameAfter(m_frameCounter, i < top && IsNumber(co, i + 1) ? dfLua(co).toint(i + 1) : 0);
          ++i;
          break;
        case RESUME_ON_CLICK: m_clicked = false; break;
        case RESUME_ON_NEWPOLY: m_newPoly = false; break;
        case RESUME_ON_OTHER_WALKTO:
        case RESUME_ON_OTHER_ANIM:
          m_otherActor = i < top ? OtherActorName(co, i + 1) : str();
          ++i;
          break;
        default: break;
      }
      if (code >= 0 && code < kResumeCodeLimit) m_waitMask |= 1u << code;
    }
    lua_settop(co, 0);
  }
  lua_settop(L, anchor);
}

void tGirl::Tick() {
  ++m_frameCounter;
  const int reason = WakeReason();
  if (reason != RESUME_NONE && m_coroutine) {
    lua_pushnumber(m_coroutine, reason);
    Resume(1);
  }
  if (m_speechEndFrame > 0 && m_frameCounter >= m_speechEndFrame) {
    m_speechEndFrame = 0;
    SayRaw(str(), 0, false);
  }
  if (m_mode == MODE_STATIC) {
    m_step = TVec2();
    m_stepLands = false;
  } else {
    ComputeStep();
  }
  Turn();
  UpdateWalk();
  UpdateParty();
}
