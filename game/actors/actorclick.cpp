/*
 * Runs the script side of clicking and pointing at actors, and turns a click into a walk. Handlers
 * are looked up on actor tables and called through BudgetedPcall on the scene's main state, and
 * each entry point restores the stack top it started from. HandleClick resolves a scene point to
 * an actor, a named zone or bare ground. The clicked actor's or the edge actor's on_click may end
 * the click, and an item used on bare ground goes to the global on_misuse_inv instead of walking.
 * Otherwise the walk point is clamped to the nearest ground point the actor can reach.
 */
#include "game/actors/actorclick.h"
#include "script/budget.h"

#include "core/log.h"
#include "game/actors/actor.h"
#include "game/binding/binding.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "online/metrics.h"
#include "script/lauxlib.h"

namespace {

// Handlers run on the scene's main state, whose globals the actor's coroutine shares: the
// coroutine itself may be suspended inside a yield and cannot take a call.
lua_State* StateOf(const tGirl& actor) { return actor.GetScene() ? actor.GetScene()->GetLuaState() : nullptr; }

// Pushes only when the actor has a table in L: on true the caller owns one extra slot to pop, and
// on false nothing was pushed.
bool PushTable(const tGirl& actor, lua_State* L) {
  dfLuaObj* table = actor.GetLuaObj(L);
  if (!table) return false;
  table->Push();
  return true;
}

// The clicked actor's script name, else its own.
str ClickName(const tGirl& actor, lua_State* L) {
  // Reads "name" from the table, which scripts may have changed, falling back to the C++ name for
  // a non-string; both the value and the table are popped.
  if (L && PushTable(actor, L)) {
    lua_pushstring(L, "name");
    lua_gettable(L, -2);
    str name = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1)) : actor.GetName();
    lua_pop(L, 2);
    return name;
  }
  return actor.GetName();
}

// Calls the function with the `args` values pushed after it for one number; `fallback` when the
// call fails (reported under `name`), 0 when it answers no number.
int CallForNumber(lua_State* L, int args, const char* name, int fallback) {
  // On failure the error value is the one result; lua_tostring gives null for a non-string one,
  // hence "?". The value is then popped so the stack stays balanced.
  if (BudgetedPcall(L, args, 1) != 0) {
    const char* message = lua_tostring(L, -1);
    GlobalLuaError(name, message ? message : "?");
    lua_pop(L, 1);
    return fallback;
  }
  const int answer = lua_isnumber(L, -1) ? dfLua(L).toint(-1) : 0;
  lua_pop(L, 1);
  return answer;
}

// The result of PlanWalk is dropped, and `answer` passes straight through.
int WalkTo(tGirl& actor, const TVec2& point, const str& label, int answer) {
  actor.SetWalkTarget(point, label);
  actor.PlanWalk();
  return answer;
}

}  // namespace

// Calls clicked.on_click(clicker, clicked) for a number; it is 0 without a state, a clicked table,
// a handler or a clicker table. Every path resets the stack to `top`.
int RunOnClick(tGirl& clicker, tGirl& clicked) {
  lua_State* L = StateOf(clicker);
  if (!L || !clicked.GetLuaObj(L)) return 0;
  const int top = lua_gettop(L);
  PushTable(clicked, L);
  lua_pushstring(L, "on_click");
  lua_gettable(L, -2);
  // The looked-up value and the clicked table are still on the stack here, so the exit resets to
  // `top` instead of popping a fixed count.
  if (!lua_isfunction(L, -1) || !PushTable(clicker, L)) {
    lua_settop(L, top);
    return 0;
  }
  PushTable(clicked, L);
  const int answer = CallForNumber(L, 2, "on_click", 0);
  lua_settop(L, top);
  return answer;
}

void PointAt(tGirl& actor, bool entering) {
  lua_State* L = StateOf(actor);
  if (!L || !PushTable(actor, L)) return;
  // `top` is taken below the just-pushed actor table, so the final settop removes that table along
  // with the handler or its error.
  const int top = lua_gettop(L) - 1;
  lua_pushstring(L, "point_at_fn");
  lua_gettable(L, -2);
  if (lua_isfunction(L, -1)) {
    PushTable(actor, L);
    lua_pushboolean(L, entering);
    if (BudgetedPcall(L, 2, 0) != 0) {
      const char* message = lua_tostring(L, -1);
      GlobalLuaError("point_at_fn", message ? message : "?");
    }
  }
  lua_settop(L, top);
}

int HandleClick(tGirl& actor, const TVec2& screenPoint) {
  actor.SetClicked(true);
  // Only a FOLLOWCLICKS actor acts, though every actor is marked clicked first.
  if (actor.GetMode() != MODE_FOLLOWCLICKS) {
    if (actor.GetName() == str("VESNA")) MET_COUNT("inactiveclick");
    return kClickNotActed;
  }
  tScene* scene = actor.GetScene();
  if (!scene) return kClickNotActed;
  const TVec2 point = scene->ScreenToScene(screenPoint);
  TVec2 walkPoint = point;
  str label;
  tGamestate& game = tGamestate::Get();
  game.CaptureCurrentInvState();
  bool hit = false;
  int answer = kClickGround;
  lua_State* L = StateOf(actor);

  if (tGirl* clicked = scene->ActorAt(point)) {
    hit = true;
    TVec2 vertex;
    // Without a "walkto" zone point, the walker stays where it stands; otherwise the point moves
    // with the clicked actor unless its zone is fixed to the room.
    if (clicked->GetZone() && clicked->GetZone()->LookupVertPosition("walkto", vertex))
      walkPoint = clicked->TestFlag(AFLAG_FIXED_HALO) ? vertex : vertex + clicked->GetPosition();
    else
      walkPoint = actor.GetPosition();
    label = ClickName(*clicked, L);
    MET_Event("ClickedOnActor", label.c_str(), game.GetItemInUse().c_str());
    // An on_click answer of kResponseIgnore ends the click before zones or walking are considered.
    if (RunOnClick(actor, *clicked) == kResponseIgnore) return kClickActor;
    answer = kClickActor;
  } else {
    const str item = game.GetItemInUse();
    // on_misuse_inv(item, actor table or nil, {x, y}) is called, usage is cleared, and the click
    // never walks, whatever the answer.
    if (!item.empty()) {
      DebugPrint("CLICKED ON GROUND WITH OBJECT[%s]\n", item.c_str());
      int response = kResponseInvUnhandled;
      if (L) {
        const int top = lua_gettop(L);
        lua_pushstring(L, "on_misuse_inv");
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (lua_isfunction(L, -1)) {
          lua_pushstring(L, item.c_str());
          if (!PushTable(actor, L)) lua_pushnil(L);
          lua_newtable(L);
          lua_pushstring(L, "x");
          lua_pushnumber(L, point.x);
          lua_settable(L, -3);
          lua_pushstring(L, "y");
          lua_pushnumber(L, point.y);
          lua_settable(L, -3);
          response = CallForNumber(L, 3, "generic on_use_inv", kResponseInvUnhandled);
        }
        lua_settop(L, top);
      }
      game.ClearInvUsage();
      game.ClearCapturedUsage();
      if (response == kResponseInvHandled)
        DebugPrint("Got back INV_HANDLED: not walking there.\n");
      else
        DebugPrint("Got back %d (bug to fix)... so we're going to not walk there anyway.\n", response);
      return kClickGround;
    }
  }

  // A later zone holding the point overrides an earlier one.
  for (const auto& zone : scene->GetZones()) {
    // PolyCollide answers -1 when no poly of the zone holds the point.
    if (!zone || zone->PolyCollide(point) == -1) continue;
    walkPoint = zone->LookupVertByLabel("walkto");
    label = zone->GetName();
    hit = true;
  }

  const tMesh& ground = scene->GetGround();
  const TVec2 reach = ground.NearestReachablePoint(walkPoint, actor.GetPosition());
  // The query's (0, 0) off the mesh means no poly is reachable: there is nowhere to walk.
  const bool nowhere = reach == TVec2(0, 0) && ground.PolyCollide(reach) == -1;
  // A point that cannot be reached with nothing hit is an edge click: the edge actor's on_click
  // may end it, and otherwise the actor walks toward the nearest reachable point and stops near
  // the edge.
  if (!(reach == walkPoint)) {
    if (!hit) {
      MET_Event("ClickedOnZone", "Edge", "");
      if (tGirl* edge = scene->FindActor(kEdgeActorName)) {
        if (RunOnClick(actor, *edge) == kResponseIgnore) return kClickEdge;
      }
      if (nowhere) return kClickEdge;
      actor.SetWalkTarget(reach, kEdgeActorName);
      actor.SetStopNearEdge(true);
      actor.PlanWalk();
      return kClickEdge;
    }
  } else if (label.empty()) {
    MET_Event("ClickedOnZone", "Ground", "");
    answer = kClickGround;
  }
  // When there is nowhere reachable, the click keeps its answer but does not walk; a hit whose
  // point is unreachable still walks to the clamped point with its label.
  if (nowhere) return answer;
  return WalkTo(actor, reach, label, answer);
}
