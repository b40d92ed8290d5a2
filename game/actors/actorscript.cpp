/*
 * Exposes actor methods to scripts as a table of named C functions. Each entry made by ENTRY reads
 * the actor from argument 1 and returns no results when there is none; otherwise it runs the
 * matching Body function. The Body reads the remaining arguments leniently: a non-number reads as
 * 0, a non-string as empty text, and a bad point or colour goes to the dispatch readers. It then
 * calls the actor and pushes any result. RegisterActorScriptMethods copies the list into the table
 * on top of the stack. The walking methods set a target and then plan, so the first step is ready
 * before the next update.
 */
#include "game/actors/actorscript.h"

#include "core/log.h"
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/binding/dispatch.h"
#include "game/scenes/scene.h"
#include "script/lauxlib.h"

#include <memory>
#include <vector>

namespace {

// The actor the method was called on; the dispatch has reported a missing one.
tGirl* Self(lua_State* L) {
  dfLua lua(L);
  return dispatch::Arg<tGirl*>::Read(lua, 1);
}
// Only numbers (or numeric strings, as lua_isnumber allows) read; anything else is 0.
float Number(lua_State* L, int index) { return lua_isnumber(L, index) ? float(lua_tonumber(L, index)) : 0.0f; }
// Read from the script's double, saturated: a float in between would lose digits and overflow.
int Int(lua_State* L, int index) { return lua_isnumber(L, index) ? dfLua(L).toint(index) : 0; }
// Checks the exact type, so a number argument reads as empty text rather than being converted.
str Text(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING ? str(lua_tostring(L, index)) : str(); }
TVec2 Point(lua_State* L, int index) {
  dfLua lua(L);
  return dispatch::ReadVec2(lua, index);
}
int PushPoint(lua_State* L, const TVec2& p) {
  dfLua lua(L);
  return dispatch::WriteVec2(lua, p);
}
int PushBool(lua_State* L, bool b) {
  lua_pushboolean(L, b);
  return 1;
}
int PushNumber(lua_State* L, float n) {
  lua_pushnumber(L, n);
  return 1;
}

// Plans the walk to the actor's target and takes its first step.
void Plan(tGirl& a) {
  a.PlanWalk();
  a.ComputeStep();
}

// A flag value of 0 asks for nothing: the script made a mistake.
bool FlagOk(lua_State* L, tGirl& a, const char* method, int bits) {
  if (bits != 0) return true;
  dfLua lua(L);
  lua.reporterror(a.GetName().c_str(), (str(method) + "(0)").c_str());
  return false;
}

int GetPartyOffsetBody(lua_State* L, tGirl& a) { return PushPoint(L, a.GetPartyOffset()); }
int SetPartyOffsetBody(lua_State* L, tGirl& a) {
  a.SetPartyOffset(Point(L, 2));
  return 0;
}
int LoadPartyBody(lua_State* L, tGirl& a) {
  a.LoadParty(Text(L, 2));
  return 0;
}
int LoadPartyDepthBody(lua_State* L, tGirl& a) {
  a.LoadPartyDepth(Text(L, 2), Int(L, 3));
  return 0;
}
int DumpPartyBody(lua_State*, tGirl& a) {
  a.DumpParty();
  return 0;
}
int IsPartyDoneBody(lua_State* L, tGirl& a) { return PushBool(L, a.IsPartyDone()); }
int SetWalkSpeedBody(lua_State* L, tGirl& a) {
  a.SetWalkSpeed(Number(L, 2));
  return 0;
}
// Returns speed times background scale, not the stored value. Example: SetWalkSpeed(4) at scale
// 0.5 reads back 2.
int GetWalkSpeedBody(lua_State* L, tGirl& a) { return PushNumber(L, a.GetWalkSpeed() * a.GetBGScale()); }
int SetTintBody(lua_State* L, tGirl& a) {
  dfLua lua(L);
  a.SetTint(dispatch::ReadColor(lua, 2));
  return 0;
}
int SetAlphaBody(lua_State* L, tGirl& a) {
  a.SetAlpha(Number(L, 2));
  return 0;
}
int SetScaleBody(lua_State* L, tGirl& a) {
  // One number sets both axes.
  a.SetScale(Number(L, 2), Number(L, 2));
  return 0;
}
int SetScaleXBody(lua_State* L, tGirl& a) {
  a.SetScaleX(Number(L, 2));
  return 0;
}
int SetScaleYBody(lua_State* L, tGirl& a) {
  a.SetScaleY(Number(L, 2));
  return 0;
}
int LoadImageBody(lua_State* L, tGirl& a) {
  a.LoadImage(Text(L, 2));
  return 0;
}
int HasGraphicsBody(lua_State* L, tGirl& a) { return PushBool(L, a.HasGraphics()); }
int GetImageSizeBody(lua_State* L, tGirl& a) { return PushPoint(L, a.GetImageSize()); }
int DumpAnimFileBody(lua_State* L, tGirl& a) {
  a.DumpAnimFile(Text(L, 2));
  return 0;
}
int LoadAnimFileBody(lua_State* L, tGirl& a) {
  // Only registers the file's animation names; PlayAnim picks the file later.
  a.RegisterAnimFile(Text(L, 2));
  return 0;
}
int PlayAnim_LLBody(lua_State* L, tGirl& a) { return PushBool(L, a.PlayAnim_LL(Text(L, 2))); }
int PlayAnimBody(lua_State* L, tGirl& a) { return PushBool(L, a.PlayAnim(Text(L, 2))); }
int SetModeBody(lua_State* L, tGirl& a) {
  a.SetMode(Int(L, 2));
  return 0;
}
int GetModeBody(lua_State* L, tGirl& a) { return PushNumber(L, float(a.GetMode())); }
int SignalBody(lua_State*, tGirl& a) {
  a.Signal();
  return 0;
}
int ExpireBody(lua_State*, tGirl& a) {
  a.Expire();
  return 0;
}
int AddFlagBody(lua_State* L, tGirl& a) {
  // The cast keeps the bits of negative values; for example -1 covers every flag.
  if (FlagOk(L, a, "AddFlag", Int(L, 2))) a.AddFlag(uint32_t(Int(L, 2)));
  return 0;
}
int ClearFlagBody(lua_State* L, tGirl& a) {
  if (FlagOk(L, a, "ClearFlag", Int(L, 2))) a.ClearFlag(uint32_t(Int(L, 2)));
  return 0;
}
int TestFlagBody(lua_State* L, tGirl& a) {
  const int bits = Int(L, 2);
  // A zero mask is reported and answers false.
  return PushBool(L, FlagOk(L, a, "TestFlag", bits) && a.TestFlag(uint32_t(bits)));
}
int LoadZoneBody(lua_State* L, tGirl& a) {
  // The zone is named after the actor and loaded from the resolved path plus ".dverts" and
  // ".dmesh"; it replaces any earlier zone.
  auto zone = std::make_unique<tMesh>();
  zone->SetName(a.GetName());
  const str base = a.GetScene() ? a.GetScene()->ResolveScenePath(Text(L, 2)) : Text(L, 2);
  zone->LoadVerts(base + ".dverts");
  zone->LoadMesh(base + ".dmesh");
  a.SetZone(std::move(zone));
  return 0;
}
int DumpZoneBody(lua_State*, tGirl& a) {
  a.SetZone(nullptr);
  return 0;
}
int GetZoneWalkToPointBody(lua_State* L, tGirl& a) { return PushPoint(L, a.GetZoneWalkToPoint()); }
int SetPointAtCursorBody(lua_State* L, tGirl& a) {
  a.SetPointAtCursor(Text(L, 2), Point(L, 3));
  return 0;
}
int AtTargetBody(lua_State* L, tGirl& a) { return PushBool(L, a.AtTarget()); }
int FaceBody(lua_State* L, tGirl& a) {
  a.Face(Int(L, 2));
  return 0;
}
int FaceNowBody(lua_State* L, tGirl& a) {
  a.FaceNow(Int(L, 2));
  return 0;
}
int FaceActorBody(lua_State* L, tGirl& a) {
  dfLua lua(L);
  // Turns only this actor's desired facing; SetFacingByActor prints a missing other actor and does
  // nothing.
  tGirl::SetFacingByActor(&a, dispatch::Arg<tGirl*>::Read(lua, 2));
  return 0;
}
int SetDesiredAngleBody(lua_State* L, tGirl& a) {
  a.SetDesiredAngle(Number(L, 2));
  return 0;
}
int SetDepthModeBody(lua_State* L, tGirl& a) {
  a.SetDepthMode(Int(L, 2));
  return 0;
}
int SetDepthValueBody(lua_State* L, tGirl& a) {
  a.SetDepthValue(Int(L, 2));
  return 0;
}
int GetPositionBody(lua_State* L, tGirl& a) { return PushPoint(L, a.GetPosition()); }
int SetPositionXYBody(lua_State* L, tGirl& a) {
  a.SetPosition(TVec2(Number(L, 2), Number(L, 3)));
  return 0;
}
int SetPositionBody(lua_State* L, tGirl& a) {
  a.SetPosition(Point(L, 2));
  return 0;
}
int JumpToPointBody(lua_State* L, tGirl& a) {
  a.JumpToPoint(Point(L, 2));
  return 0;
}
// A label no ground vertex has leaves the actor where it is.
bool GroundVertex(tGirl& a, const str& label, TVec2& out) {
  if (a.GetScene() && a.GetScene()->GetGround().LookupVertPosition(label, out)) return true;
  DebugPrint("tGirl[%s]: no vertex [%s]\n", a.GetName().c_str(), label.c_str());
  return false;
}
int JumpToNamedPointBody(lua_State* L, tGirl& a) {
  TVec2 p;
  if (GroundVertex(a, Text(L, 2), p)) a.JumpToPoint(p);
  return 0;
}
int GetPolyNameBody(lua_State* L, tGirl& a) {
  tScene* scene = a.GetScene();
  const int poly = scene ? scene->GetGround().PolyCollide(a.GetPosition()) : -1;
  str label;
  // Answers nil off the ground, without a scene, or for a poly whose label is missing or empty.
  if (poly < 0 || !scene->GetGround().LookupPolyLabelByIndex(poly, label) || label.empty()) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushstring(L, label.c_str());
  return 1;
}
int WalkToBody(lua_State* L, tGirl& a) {
  // A table argument must carry a "this" field naming the actor to walk to; any other argument is
  // read as a ground vertex label.
  if (lua_istable(L, 2)) {
    lua_pushstring(L, "this");
    lua_gettable(L, 2);
    // Checks for the field first, so a table without it only prints the debug line.
    const bool hasThis = !lua_isnil(L, -1);
    lua_pop(L, 1);
    dfLua lua(L);
    tGirl* other = hasThis ? dispatch::Arg<tGirl*>::Read(lua, 2) : nullptr;
    if (!other) {
      DebugPrint("this wasn't present\n");
      return 0;
    }
    a.SetWalkTarget(other->GetPosition(), str());
    Plan(a);
    return 0;
  }
  TVec2 p;
  if (!GroundVertex(a, Text(L, 2), p)) return 0;
  a.SetWalkTarget(p, str());
  Plan(a);
  return 0;
}
int StopWalkingBody(lua_State*, tGirl& a) {
  // Targets the current position, so the plan has nowhere to go.
  a.SetWalkTarget(a.GetPosition(), str());
  Plan(a);
  return 0;
}
int WalkToXYBody(lua_State* L, tGirl& a) {
  a.SetWalkTarget(Point(L, 2), str());
  Plan(a);
  return 0;
}
int SpawnBody(lua_State* L, tGirl& a) { return a.Spawn(L); }
int StartProcBody(lua_State* L, tGirl& a) { return a.StartProc(L); }
int SetSaySpecBody(lua_State* L, tGirl& a) {
  // Logs the box corners before storing the spec.
  const tSpeechSpec spec = ReadSaySpec(L, 2);
  DebugPrint("tGirl[%s]::SetSaySpec(%d, %d, %d, %d)\n", a.GetName().c_str(), spec.box.left, spec.box.top,
             spec.box.right, spec.box.bottom);
  a.SetSpeechSpec(spec);
  return 0;
}
int ModifySaySpecBody(lua_State* L, tGirl& a) {
  // Changes only what the table at 2 names, starting from the current spec.
  tSpeechSpec spec = a.GetSpeechSpec();
  ModifySpeechSpec(spec, L, 2);
  a.SetSpeechSpec(spec);
  return 0;
}
int StopMouthBody(lua_State*, tGirl& a) {
  a.StopMouth();
  return 0;
}
int SayBody(lua_State* L, tGirl& a) {
  a.Say(Text(L, 2), Int(L, 3));
  return 0;
}
int SayRawExBody(lua_State* L, tGirl& a) {
  // Any truthy third argument takes the path SayRawBG takes.
  a.SayRaw(Text(L, 2), Int(L, 3), lua_toboolean(L, 4) != 0);
  return 0;
}
int SayRawBody(lua_State* L, tGirl& a) {
  a.SayRaw(Text(L, 2), Int(L, 3), false);
  return 0;
}
int SayRawBGBody(lua_State* L, tGirl& a) {
  a.SayRaw(Text(L, 2), Int(L, 3), true);
  return 0;
}
int OfferChoicesBody(lua_State* L, tGirl& a) {
  DebugPrint("tGirl[%s]::OfferChoices()\n", a.GetName().c_str());
  // Clears the actor's speech and the front scene's old choices before reading the new ones.
  a.DeleteSpeechText();
  tChoiceHandler* box = a.GetScene() ? tChoiceHandler::Of(&a.GetScene()->FrontScene()) : nullptr;
  if (box) box->DumpChoiceText();
  std::vector<str> choices;
  if (lua_istable(L, 2)) {
    // Reads from index 1 and stops at the first entry that is empty or not a string. Example:
    // {"a", "", "b"} offers only "a".
    for (int i = 1;; ++i) {
      lua_rawgeti(L, 2, i);
      const str choice = Text(L, -1);
      lua_pop(L, 1);
      if (choice.empty()) break;
      DebugPrint("SEEING CHOICE %s\n", choice.c_str());
      choices.push_back(choice);
    }
  }
  if (box) box->CreateChoiceText(choices);
  return 0;
}
int WasClickedBody(lua_State* L, tGirl& a) { return PushBool(L, a.WasClicked()); }
int GetBGScaleBody(lua_State* L, tGirl& a) { return PushNumber(L, a.GetBGScale()); }

// Stringizes the name for the table and pastes "Body" to pick the function. The captureless lambda
// converts to lua_CFunction.
#define ENTRY(name)                \
  {                                \
#name, [](lua_State* L) -> int { \
     tGirl* a = Self(L); \
     return a ? name##Body(L, *a) : 0; \
   } \
  }

struct tMethod {
  const char* name;
  lua_CFunction fn;
};

// In the order scripts have always seen them listed.
const tMethod kMethods[] = {
    ENTRY(GetPartyOffset),
    ENTRY(SetPartyOffset),
    ENTRY(LoadParty),
    ENTRY(LoadPartyDepth),
    ENTRY(DumpParty),
    ENTRY(IsPartyDone),
    ENTRY(SetWalkSpeed),
    ENTRY(GetWalkSpeed),
    ENTRY(SetTint),
    ENTRY(SetAlpha),
    ENTRY(SetScale),
    ENTRY(SetScaleX),
    ENTRY(SetScaleY),
    ENTRY(LoadImage),
    ENTRY(HasGraphics),
    ENTRY(GetImageSize),
    ENTRY(LoadAnimFile),
    ENTRY(DumpAnimFile),
    ENTRY(PlayAnim_LL),
    ENTRY(PlayAnim),
    ENTRY(SetMode),
    ENTRY(GetMode),
    ENTRY(Signal),
    ENTRY(Expire),
    ENTRY(AddFlag),
    ENTRY(ClearFlag),
    ENTRY(TestFlag),
    ENTRY(LoadZone),
    ENTRY(DumpZone),
    ENTRY(GetZoneWalkToPoint),
    ENTRY(SetPointAtCursor),
    ENTRY(AtTarget),
    ENTRY(Face),
    ENTRY(FaceNow),
    ENTRY(FaceActor),
    ENTRY(SetDesiredAngle),
    ENTRY(SetDepthMode),
    ENTRY(SetDepthValue),
    ENTRY(GetPosition),
    ENTRY(SetPositionXY),
    ENTRY(SetPosition),
    ENTRY(JumpToNamedPoint),
    ENTRY(JumpToPoint),
    ENTRY(GetPolyName),
    ENTRY(WalkTo),
    ENTRY(StopWalking),
    ENTRY(WalkToXY),
    ENTRY(Spawn),
    ENTRY(StartProc),
    ENTRY(SetSaySpec),
    ENTRY(ModifySaySpec),
    ENTRY(StopMouth),
    ENTRY(Say),
    ENTRY(SayRawEx),
    ENTRY(SayRaw),
    ENTRY(SayRawBG),
    ENTRY(OfferChoices),
    ENTRY(WasClicked),
    ENTRY(GetBGScale),
};

}  // namespace

// Computed from the array's size.
int ActorScriptMethodCount() { return int(sizeof kMethods / sizeof kMethods[0]); }
const char* ActorScriptMethodName(int index) {
  // Out of range gives nullptr.
  return index >= 0 && index < ActorScriptMethodCount() ? kMethods[index].name : nullptr;
}

// Expects the target table on top of the stack; after the two pushes it sits at -3. The stack is
// left as it was.
void RegisterActorScriptMethods(dfLua& lua) {
  lua_State* L = lua.state();
  for (const tMethod& method : kMethods) {
    lua_pushstring(L, method.name);
    lua_pushcfunction(L, method.fn);
    lua_settable(L, -3);
  }
}
