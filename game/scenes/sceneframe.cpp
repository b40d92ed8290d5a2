// What a loaded room does while it runs: its tick, its drawing, the camera, the fades, and the
// clicks and pointer moves handed to its actors.
#include "core/gamestate.h"
#include "core/log.h"
#include "core/platform.h"
#include "game/actors/actor.h"
#include "game/actors/actorclick.h"
#include "game/actors/choicebox.h"
#include "game/screens/cursortable.h"
#include "game/screens/gamebutton.h"
#include "game/scenes/debugviews.h"
#include "game/binding/dispatch.h"
#include "game/binding/gameglobals.h"
#include "game/scenes/hudfunctions.h"
#include "game/state/inventory.h"
#include "game/walk/planner.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/scenes/scenecursor.h"
#include "game/app/profiles.h"
#include "game/binding/textlookup.h"
#include "game/screens/windowbase.h"
#include "audio/soundmanager.h"
#include "online/metrics.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/textlayout.h"
#include "script/lauxlib.h"
#include "windows/flashmovie.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Layers draw their whole tree of sprites.
constexpr int32_t kWholeTree = -1;

// The last press a room acted on: when, where the pointer stood on the screen, and which room.
struct tPress {
  bool valid = false;
  uint32_t time = 0;
  int32_t x = 0, y = 0;
  uint32_t room = 0;
};
tPress g_lastPress;

// Whether this press is the second of a double click whose first went to another room: the first
// closed a close-up or changed the room, and the player meant both for what the first was on.
// Records the press otherwise.
bool SecondPressForAnotherRoom(uint32_t room) {
  TWindowManager* manager = TWindowManager::Get();
  tPress press;
  if (!manager || !manager->GetMousePosition(press.x, press.y)) return false;
  press.valid = true;
  press.time = TPlatform::GetTimer();
  press.room = room;
  const tPress last = g_lastPress;
  const bool second = last.valid && last.room != room && press.time - last.time < kDoubleClickMs &&
                      std::abs(press.x - last.x) <= kDoubleClickSlopPx &&
                      std::abs(press.y - last.y) <= kDoubleClickSlopPx;
  // A third press is a press of its own.
  g_lastPress = second ? tPress() : press;
  return second;
}

// What the scene draws for an actor beyond its sprites: a party at depth 0 has no sprite of its
// own and shows where the actor is drawn.
void DrawWithActor(tGirl& actor) {
  if (actor.GetParty() && actor.GetPartyDepth() == 0) actor.DrawParty();
}

// The music group plays at the player's music level times the scene's factor.
void ApplyMusicVolume(float factor) {
  TSettings* settings = TSettings::Get();
  const int level = settings ? settings->GetUserInt(kPrefMusicLevel, kDefaultLevel) : kDefaultLevel;
  if (TSoundManager* sound = TSoundManager::Instance())
    sound->SetGroupVolume(kGroupMusic, float(level) / kLevelScale * factor);
}

// A "point_at_color" style table of the actor's, when it has one.
bool ReadTableColour(lua_State* L, int table, const char* key, TColor& out) {
  lua_pushstring(L, key);
  lua_gettable(L, table);
  const bool present = lua_istable(L, -1);
  if (present) {
    dfLua lua(L);
    out = dispatch::ReadColor(lua, lua_gettop(L));
  }
  lua_pop(L, 1);
  return present;
}
}  // namespace

void ForgetRoomPresses() { g_lastPress = tPress(); }

float Approach(float current, float target, float step) {
  if (std::fabs(target - current) < step) return target;
  return target < current ? current - step : current + step;
}

TRect PlaceLabel(const TVec2& pointer, int width, int height, const TRect& bounds) {
  TRect r;
  r.left = int(pointer.x) - width / 2;
  r.right = r.left + width;
  r.bottom = int(pointer.y) - kLabelGap;
  r.top = r.bottom - height;
  // Inside the bounds; a label wider than them keeps its left edge on theirs.
  if (r.right > bounds.right) {
    r.left -= r.right - bounds.right;
    r.right = bounds.right;
  }
  if (r.left < bounds.left) {
    r.right += bounds.left - r.left;
    r.left = bounds.left;
  }
  if (r.bottom > bounds.bottom) {
    r.top -= r.bottom - bounds.bottom;
    r.bottom = bounds.bottom;
  }
  if (r.top < bounds.top) {
    r.bottom += bounds.top - r.top;
    r.top = bounds.top;
  }
  return r;
}

str QuotePopupText(const str& text) {
  std::string out = "\"";
  for (const char* p = text.c_str(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 32 || c == 127) {
          char code[8];
          std::snprintf(code, sizeof code, "\\%03u", unsigned(c));
          out += code;
        } else {
          out += char(c);
        }
    }
  }
  out += "\"";
  return str(out.c_str());
}

void tScene::DeferPopup(const str& graphic, const str& body, const str& title) {
  m_deferredPopup = true;
  m_popupGraphic = graphic;
  m_popupBody = body;
  m_popupTitle = title;
}

void tScene::Update() {
  // The ticked scene is the one in front: its lines are the ones spoken.
  if (m_stringsLoaded) SetSceneStringTable(&m_strings);
  if (m_gameOver) {
    if (TGameState* state = TGameState::Get()) {
      state->SetStateInt("breaknow", 1);
      state->SetStateInt("gameover", 1);
    }
    m_gameOver = false;
    DebugPrint("GAME WAS OVER\n");
    if (TWindowManager* manager = TWindowManager::Get())
      if (TWindow* top = manager->GetTopModal()) manager->DoPopModal(top->GetName());
    return;
  }
  if (m_deferredPopup) {
    DebugPrint("DEFERRED POPUP (%s, %s, %s)\n", m_popupGraphic.c_str(), m_popupBody.c_str(), m_popupTitle.c_str());
    m_deferredPopup = false;
    // Quoted literals: a quote in a text cannot end it early, and no text runs as script.
    const str script = "EnterPause(); DisplayDialog { 'scripts/popup.lua', popupgfx=" + QuotePopupText(m_popupGraphic) +
                       ", body=" + QuotePopupText(m_popupBody) + ", title=" + QuotePopupText(m_popupTitle) +
                       " }; ExitPause();";
    if (TWindowManager* manager = TWindowManager::Get()) manager->RunScriptString(manager->GetTopModal(), script);
  }
  m_musicVolume = Approach(m_musicVolume, m_musicTarget, m_musicSpeed);
  if (m_musicVolume != m_musicApplied) {
    m_musicApplied = m_musicVolume;
    ApplyMusicVolume(m_musicVolume);
  }
  if (m_movie && !m_movie->IsPlaying()) m_movie.reset();
  // A shown movie holds the room still: no scene changes, no actor moves.
  if (m_movie) return;

  const tSceneHooks& hooks = SceneHooks();
  if (!m_subSceneTarget.empty()) {
    const str name = m_subSceneTarget;
    m_subSceneTarget = str();
    tGamestate::Get().EnterSubScene(name);
    tScene* existing = hooks.SubScene ? hooks.SubScene(false) : nullptr;
    if (tScene* sub = hooks.SubScene ? hooks.SubScene(true) : nullptr) {
      if (!existing && sub != this) sub->SetSaySpec(m_saySpec);
      sub->LoadSceneSpec(name);
    }
  }
  if (!m_chainTarget.empty()) {
    const str name = m_chainTarget;
    m_chainTarget = str();
    tGamestate::Get().SetScene(name, true);
    if (hooks.SaveGame) hooks.SaveGame();
    LoadSceneSpec(name);
    return;
  }
  UpdateActors();
  // Actors came, went or moved, or a close-up opened: the pointer may be over something else.
  RefreshHover();
}

void tScene::SetCameraPos(float x, float y) {
  const float w = m_screenSize.x, h = m_screenSize.y;
  if (x < float(m_roomRect.left))
    x = float(m_roomRect.left);
  else if (x > float(m_roomRect.right) - w)
    x = float(m_roomRect.right) - w;
  if (y < float(m_roomRect.top))
    y = float(m_roomRect.top);
  else if (y > float(m_roomRect.bottom) - h)
    y = float(m_roomRect.bottom) - h;
  if (float(m_roomRect.right - m_roomRect.left) < w) x = 0;
  if (float(m_roomRect.bottom - m_roomRect.top) < h) y = 0;
  m_camera = TVec2(x, y);
  // Actors hand their sprites 0.6 of their room position; the layer's 5/3 brings both back to
  // room pixels, and the layer stands where the room's origin shows, so a sprite's room point
  // shows where SceneToScreen puts it.
  const TVec2 origin = SceneToScreen(TVec2());
  TMat3& t = m_layers[kRoomLayer]->m_spec.transform;
  t.SetIdentity();
  t.Scale(kOverHudLayerScale, kOverHudLayerScale);
  t.At(2, 0) = origin.x;
  t.At(2, 1) = origin.y;
}

void tScene::FollowCamera() {
  if (!m_followActor) return;
  const TVec2 a = m_followActor->GetPosition();
  float cx = m_camera.x, cy = m_camera.y;
  if (a.x - cx < m_cameraMargin.x)
    cx = a.x - m_cameraMargin.x;
  else if (a.x - cx > m_screenSize.x - m_cameraMargin.x)
    cx = a.x + m_cameraMargin.x - m_screenSize.x;
  if (a.y - cy < m_cameraMargin.y)
    cy = a.y - m_cameraMargin.y;
  else if (a.y - cy > m_screenSize.y - m_cameraMargin.y)
    cy = a.y + m_cameraMargin.y - m_screenSize.y;
  SetCameraPos(cx, cy);
}

void tScene::AdvanceFade() {
  m_fade.a = Approach(m_fade.a, m_fadeTarget.a, m_fadeSpeed);
  m_fade.r = Approach(m_fade.r, m_fadeTarget.r, m_fadeSpeed);
  m_fade.g = Approach(m_fade.g, m_fadeTarget.g, m_fadeSpeed);
  m_fade.b = Approach(m_fade.b, m_fadeTarget.b, m_fadeSpeed);
}

void tScene::DrawFade() {
  if (m_fade.a == 0) return;
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  // The size is a script's: any float.
  const TRect screen = TRect::FromPositionAndSize(0, 0, NumberToInt(m_screenSize.x), NumberToInt(m_screenSize.y));
  renderer->FillRect(screen, m_fade);
}

void tScene::Draw() {
  FollowCamera();
  for (tGirl* actor : m_actors)
    if (actor) actor->PrepareSprites();
  const TDrawSpec root;
  if (m_layers[kRoomLayer]) m_layers[kRoomLayer]->Draw(root, kWholeTree);
  if (m_layers[kSpareLayer]) m_layers[kSpareLayer]->Draw(root, kWholeTree);
  TRenderer* renderer = TRenderer::Get();
  if (renderer) renderer->SetBlendMode(0);
  if (renderer && IsCheatMode()) DrawDeveloperViews();
  for (tGirl* actor : m_actors)
    if (actor && actor->GetDepthMode() != DEPTH_OVER_HUD) DrawWithActor(*actor);
  const tSceneHooks& hooks = SceneHooks();
  if (!(hooks.IsPaused && hooks.IsPaused())) AdvanceFade();
  if (!m_fadeOverHud) DrawFade();
  for (tGirl* actor : m_actors)
    if (actor) actor->Update();
  // The label names what the pointer is over, only while the pointer is over the room itself.
  TWindow* game = GetHudGameWindow();
  if (m_hasLabel && AnyFollowingClicks() && game && GetHoverWindow() == game) DrawLabel();
}

void tScene::DrawDeveloperViews() {
  const tDebugDisplay& debug = DebugDisplay();
  // The mesh is drawn shifted to where the room's origin shows.
  const TVec2 origin = SceneToScreen(TVec2());
  if (debug.walkMesh) m_ground.DrawDebug(origin.x, origin.y);
  if (debug.plannedPath) DrawPlannedPath([this](const TVec2& p) { return SceneToScreen(p); });
}

void tScene::DeleteLabel() {
  DeleteTextLayout(m_labelLayout);
  m_labelLayout = nullptr;
  m_labelBounds = TRect();
}

void tScene::CreateLabel(const str& text, lua_State* L, const TVec2& pointer) {
  DeleteLabel();
  // The actor's table is on top of the stack.
  const int table = lua_gettop(L);
  TColor colour = m_saySpec.colour;
  TColor outline = m_saySpec.outlineColour;
  ReadTableColour(L, table, "point_at_color", colour);
  ReadTableColour(L, table, "point_at_color_outline", outline);
  str shown = text;
  if (m_saySpec.outlineSize > 0) shown = OutlinePrefix(outline, m_saySpec.outlineSize) + shown;
  DebugPrint("CREATE TEXT[%s]\n", text.c_str());
  m_labelText = text;
  m_hasLabel = true;
  m_labelLayout = TTextLayout::Create(shown, m_textBounds.Width(), m_textBounds.Height(), m_saySpec.flags,
                                      m_saySpec.font.c_str(), m_saySpec.lineHeight, &colour);
  int width = 0, height = 0;
  if (m_labelLayout) {
    m_labelLayout->GetBounds(m_labelBounds, 1);
    width = m_labelBounds.Width();
    height = m_labelBounds.Height();
  } else {
    // Still placed (scripts and clicks go by it), but nothing to draw.
    DebugPrint("ERROR: label [%s] has no font %s\n", text.c_str(), m_saySpec.font.c_str());
    width = int(std::strlen(text.c_str())) * kLabelFallbackCell;
    height = m_saySpec.lineHeight;
  }
  m_labelRect = PlaceLabel(pointer, width, height, m_textBounds);
}

void tScene::DrawLabel() {
  if (!m_labelLayout) return;
  // The layout's own bounds land on the placed rectangle.
  const int x = m_labelRect.left - m_labelBounds.left, y = m_labelRect.top - m_labelBounds.top;
  T2dScope scope;
  DrawTextBlock(m_labelLayout, TRect::FromPositionAndSize(x, y, m_textBounds.Width(), m_textBounds.Height()), 1, 0, 1,
                nullptr);
}

void tScene::DisplayFlash(const str& name) {
  m_movie.reset();
  m_movie = std::make_unique<TFlashMovie>(name);
  // A movie that cannot play still counts as shown until the next tick closes it.
  if (!m_movie->Start(false, false)) DebugPrint("DisplayFlash(%s): the movie does not play\n", name.c_str());
}

void tScene::DrawOverHud() {
  if (IsHUDEnabled() && m_layers[kOverHudLayer]) m_layers[kOverHudLayer]->Draw(TDrawSpec(), kWholeTree);
  if (m_fadeOverHud) DrawFade();
  for (tGirl* actor : m_actors)
    if (actor && actor->GetDepthMode() == DEPTH_OVER_HUD) DrawWithActor(*actor);
}

bool tScene::OnMouseDown(const TVec2& screen) {
  m_screenClick = screen;
  m_roomClick = ScreenToScene(screen);
  if (!m_choiceHandler.IsEmpty()) return true;
  tScene* sub = SceneHooks().SubScene ? SceneHooks().SubScene(false) : nullptr;
  if (sub && sub != this) return true;
  if (SecondPressForAnotherRoom(m_roomSerial)) {
    DebugPrint("tScene[%s]: the second press of a double click made in the room before\n", m_sceneName.c_str());
    return true;
  }
  MET_COUNT("TotalClicks");
  SortActors();
  // By index over the actors of the click's start: a handler may spawn actors.
  const size_t count = m_actors.size();
  for (size_t i = 0; i < count; ++i) {
    if (!m_actors[i] || m_actors[i]->IsExpired()) continue;
    const int result = HandleClick(*m_actors[i], screen);
    if (result != kClickNotActed) PlayClickSound(result);
  }
  return true;
}

bool tScene::OnMouseMove(const TVec2& screen) {
  if (IsCheatMode() && DebugDisplay().plannedPath) {
    const TVec2 room = ScreenToScene(screen);
    SetDeveloperClick(room, m_ground.NearestPointOnMesh(room));
  }
  tScene* sub = SceneHooks().SubScene ? SceneHooks().SubScene(false) : nullptr;
  if (sub && sub != this) {
    // The pointer is over the room beside the close-up: the room is covered and the close-up
    // is not under the pointer, so neither names anything.
    m_pointerInside = false;
    ForgetHover();
    sub->OnPointerLeft();
    return true;
  }
  m_pointer = screen;
  m_pointerInside = true;
  PointAtScreen(screen);
  if (m_conversationActor) m_conversationActor->SpeechMouseMove(screen);
  UpdateSceneCursor(*this);
  SortActors();
  return true;
}

void tScene::OnPointerLeft() {
  m_pointerInside = false;
  if (!m_hoverActor && !m_hasLabel) return;
  ForgetHover();
  UpdateSceneCursor(*this);
}

void tScene::ForgetHover() {
  if (m_hoverActor) PointAt(*m_hoverActor, false);
  m_hoverActor = nullptr;
  m_hasLabel = false;
  m_labelText = str();
  DeleteLabel();
}

void tScene::RefreshHover() {
  tScene* sub = SceneHooks().SubScene ? SceneHooks().SubScene(false) : nullptr;
  if (sub && sub != this) {
    // A close-up opened over the room: where the pointer is in the room is known again only
    // once it moves there.
    m_pointerInside = false;
    ForgetHover();
    return;
  }
  if (m_pointerInside) PointAtScreen(m_pointer);
}

void tScene::PointAtScreen(const TVec2& screen) {
  tGirl* actor = ActorAt(ScreenToScene(screen));
  if (!actor) {
    ForgetHover();
  } else if (actor == m_hoverActor) {
    if (m_hasLabel) m_labelRect = PlaceLabel(screen, m_labelRect.Width(), m_labelRect.Height(), m_textBounds);
  } else {
    ForgetHover();
    m_hoverActor = actor;
    lua_State* L = m_lua.state();
    if (L && actor->GetLuaObj(L)) {
      const int top = lua_gettop(L);
      actor->GetLuaObj(L)->Push();
      lua_pushstring(L, "point_at_name");
      lua_gettable(L, -2);
      str name = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1)) : str();
      lua_pop(L, 1);
      if (!name.empty()) {
        str localized;
        if (m_strings.Lookup(name, localized)) name = localized;
        CreateLabel(name, L, screen);
      }
      lua_settop(L, top);
    }
    PointAt(*actor, true);
  }
}

void UpdateSceneCursor(const tScene& scene) {
  // Over one of the game's buttons (an answer, the diary, a bag's arrow) the pointer shows the
  // button's own cursor: the room's (a wait while a conversation runs) does not belong there.
  if (TWindow* hover = GetHoverWindow(); hover && hover->IsKindOf(tDFButton::ClassToken())) return;
  const tGamestate& state = tGamestate::Get();
  str cursor;
  const int bag = state.GetBagInUse();
  // An item in hand shows the cursor taking it registered under the item's key.
  if (!state.GetItemInUse().empty() && bag >= 0 && bag < kBagCount)
    if (const tInvItem* item = tGamestate::Get().GetBag(bag).FindItem(state.GetItemInUse()))
      if (!item->cursor.empty()) cursor = state.GetItemInUse();
  if (cursor.empty() && scene.GetHoverActor()) cursor = scene.GetHoverActor()->GetPointAtCursor();
  if (cursor.empty()) cursor = scene.AnyFollowingClicks() ? kSceneCursor : kSceneCursorInactive;
  tCursorTable::Get().ActivateCursor(cursor);
}

bool tScene::AnyWaitingForClick() const {
  for (const tGirl* actor : m_actors) {
    if (actor && actor->IsWaitingFor(RESUME_ON_CLICK)) {
      DebugPrint("AnyWaitingForClick says [%s] wanted that click\n", actor->GetName().c_str());
      return true;
    }
  }
  DebugPrint("AnyWaitingForClick didn't find anybody who wanted that click\n");
  return false;
}

bool IsWaitingForClick() {
  // Only a running game has a scene to ask.
  if (!GetHudGameWindow()) return false;
  tScene* front = SceneHooks().FrontScene ? SceneHooks().FrontScene() : nullptr;
  return front && front->AnyWaitingForClick();
}

bool tScene::AnyFollowingClicks() const {
  for (const tGirl* actor : m_actors)
    if (actor && actor->GetMode() == MODE_FOLLOWCLICKS) return true;
  return false;
}

void tScene::PlayClickSound(int result) const {
  if (result < 1 || result > 3) return;
  const str file = str::Format("audio/sfx/%s", kClickSounds[result]);
  if (SceneHooks().PlaySound) SceneHooks().PlaySound(file);
}
