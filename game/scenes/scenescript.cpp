// The scene's methods as scene scripts call them ("scene:Name(...)").
#include "core/log.h"
#include "game/actors/actor.h"
#include "game/binding/dispatch.h"
#include "game/scenes/hudfunctions.h"
#include "game/screens/iconstrip.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/binding/textlookup.h"
#include "script/lauxlib.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// How far text bounds may reach beyond the screen, in pixels each way: the layout and the label
// placement take widths and add positions to them.
constexpr int64_t kTextBoundsLimit = 65536;

// The sides held in range; a side a script put beyond it is logged once with what is kept.
TRect KeptTextBounds(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // Each side is clamped to ±kTextBoundsLimit before narrowing to int32, so the cast cannot wrap.
  // For example, a right side of 100000 is kept as 65536. The sides are not reordered, so a left
  // beyond the right stays that way.
  const int64_t sides[4] = {left, top, right, bottom};
  int32_t kept[4];
  for (int i = 0; i < 4; ++i) kept[i] = int32_t(std::clamp(sides[i], -kTextBoundsLimit, kTextBoundsLimit));
  // A kept side that differs from the asked int64 value means it was clamped, so one log line
  // covers all four sides.
  if (kept[0] != left || kept[1] != top || kept[2] != right || kept[3] != bottom) {
    const std::string asked = std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " +
                              std::to_string(bottom);
    DebugPrint("ERROR: text bounds %s out of range, kept as %d, %d, %d, %d\n", asked.c_str(), kept[0], kept[1], kept[2],
               kept[3]);
  }
  return TRect(kept[0], kept[1], kept[2], kept[3]);
}

// An actor argument: its table (whose "this" is the object) or the object itself.
tGirl* ReadActor(lua_State* L, int index) {
  // The dispatch reader accepts either form of the actor argument and yields the object.
  dfLua lua(L);
  return dispatch::Arg<tGirl*>::Read(lua, index);
}

}  // namespace

// The method table must be on top of the stack, because the raw registration below stores into the
// slot at -3 after pushing a key and a value.
void RegisterSceneMethods(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "AdjustBGVoxAlpha", &tScene::AdjustBGVoxAlpha);
  AddMethod(lua, "GetClickedAtWorld", &tScene::ScriptGetClickedAtWorld);
  AddMethod(lua, "GetClickedAtScreen", &tScene::ScriptGetClickedAtScreen);
  AddMethod(lua, "SetMusicVolumeSpeed", &tScene::SetMusicVolumeSpeed);
  AddMethod(lua, "SetMusicVolumeCurrent", &tScene::SetMusicVolumeCurrent);
  AddMethod(lua, "SetMusicVolumeTarget", &tScene::SetMusicVolumeTarget);
  AddMethod(lua, "IsMusicVolumeFadeDone", &tScene::IsMusicVolumeFadeDone);
  AddMethod(lua, "SetFadeOverHud", &tScene::SetFadeOverHud);
  AddMethod(lua, "SetFadeSpeed", &tScene::SetFadeSpeed);
  AddMethod(lua, "SetFadeColor", &tScene::SetFadeColor);
  AddMethod(lua, "SetFadeTarget", &tScene::SetFadeTarget);
  AddMethod(lua, "IsFadeDone", &tScene::ScriptIsFadeDone);
  AddMethod(lua, "SetTextBounds", &tScene::SetTextBounds);
  AddMethod(lua, "SetTextBoundsXY", &tScene::SetTextBoundsXY);
  AddMethod(lua, "SetSaySpec", &tScene::ScriptSetSaySpec);
  AddMethod(lua, "ModifySaySpec", &tScene::ScriptModifySaySpec);
  AddMethod(lua, "SetRoomScale", &tScene::ScriptSetRoomScale);
  AddMethod(lua, "Spawn", &tScene::ScriptSpawn);
  AddMethod(lua, "SetMode", &tScene::SetMode);
  AddMethod(lua, "GetMode", &tScene::GetMode);
  AddMethod(lua, "ZapZone", &tScene::ZapZone);
  AddMethod(lua, "ChainTo", &tScene::ScriptChainTo);
  AddMethod(lua, "ChainToSubScene", &tScene::ScriptChainToSubScene);
  AddMethod(lua, "GameOver", &tScene::GameOver);
  AddMethod(lua, "ReturnFromScene", &tScene::ReturnFromScene);
  AddMethod(lua, "DoPopup", &tScene::DoPopup);
  AddMethod(lua, "DoInvAdd", &tScene::DoInvAdd);
  AddMethod(lua, "LoadLightmap", &tScene::ScriptLoadLightmap);
  AddMethod(lua, "LoadMesh", &tScene::ScriptLoadMesh);
  AddMethod(lua, "LoadVerts", &tScene::ScriptLoadVerts);
  AddMethod(lua, "LoadGround", &tScene::ScriptLoadGround);
  AddMethod(lua, "DisplayFlash", &tScene::DisplayFlash);
  AddMethod(lua, "ConversationMode", &tScene::ConversationMode);
  AddMethod(lua, "IsBGConversationAborted", &tScene::ScriptIsBGConversationAborted);
  AddMethod(lua, "AbortBGConversation", &tScene::AbortBGConversation);
  // The speaker and the line come back as two results, which no member dispatch returns.
  lua_pushstring(lua.state(), "grabspeechline");
  lua_pushcfunction(lua.state(), &GrabSpeechLine);
  // The key and the function are popped here, and the method table is left on top for the
  // AddMethod calls that follow.
  lua_settable(lua.state(), -3);
  AddMethod(lua, "grabstring", &tScene::GrabString);
  AddMethod(lua, "grabformattedstring", &tScene::GrabFormattedString);
  AddMethod(lua, "SetScreenSize", &tScene::ScriptSetScreenSize);
  AddMethod(lua, "SetScreenPosition", &tScene::SetScreenPosition);
  AddMethod(lua, "SetCameraFollowActor", &tScene::SetCameraFollowActor);
  AddMethod(lua, "SetCameraPosition", &tScene::ScriptSetCameraPosition);
  AddMethod(lua, "GetCameraPosition", &tScene::ScriptGetCameraPosition);
  AddMethod(lua, "SetCameraMargin", &tScene::ScriptSetCameraMargin);
  AddMethod(lua, "GetCameraMargin", &tScene::ScriptGetCameraMargin);
  AddMethod(lua, "ComputeRoomScale", &tScene::ScriptComputeRoomScale);
}

void tScene::SetTextBounds(const TRect& bounds) {
  // Each int side is widened to int64 and then clamped, so script rectangles of any size go
  // through the same range check.
  m_textBounds = KeptTextBounds(bounds.left, bounds.top, bounds.right, bounds.bottom);
}

void tScene::AdjustBGVoxAlpha(float alpha) {
  DebugPrint("AdjustBGVoxAlpha(%f)\n", double(alpha));
  m_bgVoxAlpha = alpha;
}

// The choice box's text spec takes the speech style field by field, so answers are drawn with the
// same font, colours and outline as spoken lines.
void tScene::SetSaySpec(const tSpeechSpec& spec) {
  m_saySpec = spec;
  tChoiceTextSpec& choices = m_choiceHandler.GetTextSpec();
  choices.box = spec.box;
  choices.flags = spec.flags;
  choices.font = spec.font;
  choices.lineHeight = spec.lineHeight;
  choices.colour = spec.colour;
  choices.fixed = spec.fixed;
  choices.outlineColour = spec.outlineColour;
  choices.outlineSize = spec.outlineSize;
}

int tScene::ScriptSetSaySpec(lua_State* L) {
  // Argument 1 is the scene itself (scene:SetSaySpec), so the spec table is argument 2.
  SetSaySpec(ReadSaySpec(L, 2));
  return 0;
}

int tScene::ScriptModifySaySpec(lua_State* L) {
  // Only m_saySpec changes here; the choice handler's text spec keeps what the last SetSaySpec
  // copied into it.
  ModifySpeechSpec(m_saySpec, L, 2);
  return 0;
}

int tScene::GrabFormattedString(lua_State* L) {
  // The lookup reads the label and the parameter table from the top of the stack.
  lua_settop(L, 3);
  return ::GrabFormattedString(L);
}

void tScene::SetTextBoundsXY(int x, int y) {
  // x and y act as margins on every side. On an 800 by 600 screen, x=20 and y=10 give 20, 10, 780,
  // 590. The int64 subtraction cannot overflow before the clamp.
  m_textBounds =
      KeptTextBounds(x, y, int64_t(NumberToInt(m_screenSize.x)) - x, int64_t(NumberToInt(m_screenSize.y)) - y);
}

void tScene::ReturnFromScene() {
  // While a close-up is open, returning closes that close-up instead of chaining the room.
  tScene* sub = SceneHooks().SubScene ? SceneHooks().SubScene(false) : nullptr;
  if (sub) {
    sub->RequestClose();
    return;
  }
  const str target = tGamestate::Get().GetString(kReturnSceneKey);
  // An empty target is logged but still passed on to ChainTo.
  if (target.empty()) DebugPrint("ReturnFromScene: no scene to return to\n");
  ChainTo(target);
}

void tScene::DoInvAdd(const str& item, int bag) {
  // An out-of-range bag index is rejected before GetBag is called.
  if (bag < 0 || bag >= kBagCount) {
    DebugPrint("DoInvAdd(%s): no bag %d\n", item.c_str(), bag);
    return;
  }
  TWindow* game = GetHudGameWindow();
  const str name = StripWindowName(tGamestate::Get().GetBag(bag).GetName());
  // The slide starts only when the game window exists and holds a strip whose name matches the
  // bag's stripped name; otherwise nothing happens.
  if (tIconStrip* strip = game ? tIconStrip::Cast(game->FindChildWindow(name, -1)) : nullptr) strip->StartSlide(item);
}

int tScene::ScriptSpawn(lua_State* L) {
  lua_State* own = m_lua.state();
  // Argument 2 must be the spec table, and the scene must have its own script state to spawn into.
  if (!own || !lua_istable(L, 2)) {
    DebugPrint("tScene::Spawn needs a spec table\n");
    return 0;
  }
  if (!SameScriptState(L, own)) {
    // A page's table cannot join the room's state: its own collector would free it under the room.
    DebugPrint("ERROR: tScene::Spawn called from another script state: spawn from the room's scripts\n");
    return 0;
  }
  // The spawn reads from the top of the scene's own stack, which a coroutine does not share.
  const int top = lua_gettop(own);
  // A copy of the spec goes onto the caller's stack first; for a coroutine it is then moved
  // across, so SpawnActor finds it on top of the room's stack.
  lua_pushvalue(L, 2);
  if (L != own) lua_xmove(L, own, 1);
  tGirl* actor = SpawnActor(TVec2(0, 0));
  // Restoring the saved top removes the spec and anything the spawn left behind, whether or not an
  // actor was made.
  lua_settop(own, top);
  dfLuaObj* table = actor ? actor->GetLuaObj(own) : nullptr;
  if (!table) return 0;
  dfLua lua(L);
  // The new actor's table is returned to the caller; a failed spawn returns no value.
  table->Push(lua);
  return 1;
}

void tScene::ZapZone(const str& name) {
  // Only the first zone with that name is erased, and null entries never match.
  auto it =
      std::find_if(m_zones.begin(), m_zones.end(), [&](const auto& zone) { return zone && zone->GetName() == name; });
  if (it != m_zones.end()) m_zones.erase(it);
}

int tScene::ConversationMode(lua_State* L) {
  // A missing or nil argument only reports false and leaves the mode unchanged.
  if (lua_isnil(L, 2) || lua_isnone(L, 2)) {
    lua_pushboolean(L, false);
    return 1;
  }
  if (lua_isboolean(L, 2) || lua_isnumber(L, 2)) {
    // A number counts as on when it is nonzero, so 0 turns the mode off just as false does.
    const bool on = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : lua_tonumber(L, 2) != 0;
    SetConversationMode(on, nullptr);
  } else if (tGirl* actor = ReadActor(L, 2)) {
    SetConversationMode(true, actor);
  }
  // The result is the mode after any change, including when an actor argument could not be read.
  lua_pushboolean(L, m_conversation);
  return 1;
}

void tScene::AbortBGConversation(int flag) {
  DebugPrint("tScene::AbortBGConversation(%d)\n", flag);
  m_bgConversationAborted = flag != 0;
}

str tScene::GrabString(const str& label) {
  str text;
  // An unknown label comes back unchanged, so a script shows the label itself rather than nothing.
  if (m_strings.Lookup(label, text)) return text;
  return label;
}

int tScene::SetCameraFollowActor(lua_State* L) {
  // Nil stops the camera from following; the camera then stays where it was last placed.
  if (lua_isnil(L, 2) || lua_isnone(L, 2)) {
    m_followActor = nullptr;
    return 0;
  }
  // Only a table or a userdata is read as an actor; other values, and actors that cannot be read,
  // fall through to the log and leave the followed actor unchanged.
  if (tGirl* actor = lua_istable(L, 2) || lua_isuserdata(L, 2) ? ReadActor(L, 2) : nullptr) {
    m_followActor = actor;
    return 0;
  }
  DebugPrint("oops. Unimplemented lf_SetCameraFollowActor!!\n");
  return 0;
}
