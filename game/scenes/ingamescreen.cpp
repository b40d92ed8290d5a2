#include "game/scenes/ingamescreen.h"

#include "core/eventpump.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "game/scenes/debugviews.h"
#include "game/scenes/sceneslots.h"
#include "game/screens/cursortable.h"
#include "game/screens/gamebutton.h"
#include "game/screens/hudpopup.h"
#include "game/app/gamehooks.h"
#include "game/app/gamemain.h"
#include "game/scenes/hudfunctions.h"
#include "game/screens/iconstrip.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/scenes/scene.h"
#include "game/scenes/scenecursor.h"
#include "game/scenes/subscenewindow.h"
#include "game/actors/sounddirector.h"
#include "online/metrics.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "windows/binding.h"
#include "windows/image.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kAnyDepth = -1;

TGame* g_game = nullptr;
int g_ticks = 0;

TWindow* CreateGame() { return new TGame; }

const bool g_registered = [] {
  GetWindowClassRegistry().push_back({kGameWindowType, TGame::ClassCreator()});
  return true;
}();

TWindow* GameWindowHook() { return g_game; }

// The bag's strip on the in-game screen: the centre of the item's slot as the strip shows it.
// The strip already stands at its scrolled place, so the slot is not moved by the scroll again.
bool LocateInStrip(const str& bagName, int position, float /*scrollX*/, int& x, int& y) {
  if (!g_game) return false;
  tIconStrip* strip = tIconStrip::Cast(g_game->FindChildWindow(StripWindowName(bagName), kAnyDepth));
  if (!strip) return false;
  x = position * strip->GetSlotWidth() + strip->GetSlotWidth() / 2;
  y = strip->GetSlotHeight() / 2;
  strip->LocalToScreen(x, y);
  return true;
}

lua_State* MainState() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  return script ? script->GetState() : nullptr;
}

TWindow* Child(TWindow* parent, const str& name) { return parent->FindChildWindow(name, kAnyDepth); }

// The window over the HUD covers the page but only draws, and lets every mouse event go on to the
// windows under it: what the pointer is over is what lies beneath it (screen point x, y).
TWindow* BeneathOverHud(TWindow* under, int32_t x, int32_t y) {
  while (under && under->IsKindOf(TOverhud::ClassToken()) && under->GetParent()) {
    TWindow* parent = under->GetParent();
    const std::vector<TWindow*>& siblings = parent->GetChildren();
    const size_t next = size_t(std::find(siblings.begin(), siblings.end(), under) - siblings.begin()) + 1;
    int32_t px = x, py = y;
    parent->ScreenToLocal(px, py);
    TWindow* hit = parent->HitTestChildren(px, py, next);
    if (hit == parent) return parent;
    int32_t hx = x, hy = y;
    hit->ScreenToLocal(hx, hy);
    TWindow* deepest = hit->FindChildAt(hx, hy, kAnyDepth);
    under = deepest ? deepest : hit;
  }
  return under;
}

}  // namespace

int GameTickCount() { return g_ticks; }

void SendGameMessage(str message) { HandleQuitMessage(message); }

bool tTRLTask::DoTask() {
  DebugPrint("-------------> tTRLTask::DoTask()\n");
  if (tScene* scene = GetMainScene()) scene->ReloadTextures();
  return true;
}

TGame::TGame() {
  if (!g_game) g_game = this;
  tHudHooks hud;
  hud.GetGameWindow = &GameWindowHook;
  SetHudHooks(hud);
  tGameHooks hooks = GameHooks();
  hooks.GetInventoryLocation = &LocateInStrip;
  SetGameHooks(hooks);
  MET_BeginPlay();
}

TGame::~TGame() {
  if (m_restoreTaskAdded)
    if (TPlatform* platform = TPlatform::Get()) platform->RemoveRestoreTask(&m_restoreTask);
  if (g_game == this) g_game = nullptr;
  // At program end the scenes may be gone before the windows are.
  if (tScene* scene = GetMainScene()) scene->Unload();
  tSFXManager::Get().DumpVoices();
  CloseSubScene();
  // The pages that follow pick no cursor of their own until a button is pointed at: the room's
  // last choice (a hand over what is gone, the wait of a closing scene) must not stay with them.
  if (tCursorTable::Get().HasCursor(kSceneCursor)) tCursorTable::Get().ActivateCursor(kSceneCursor);
  MET_EndPlay();
}

TWindowCreator TGame::ClassCreator() { return &CreateGame; }

TGame* TGame::Get() { return g_game; }

void TGame::Init(const TWindowStyle& style) {
  if (lua_State* L = MainState()) RegisterFunction(L, "SendGameMessage", &SendGameMessage);
  dfWindow::Init(style);
  if (TPlatform* platform = TPlatform::Get()) {
    platform->AddRestoreTask(&m_restoreTask);
    m_restoreTaskAdded = true;
  }
  if (lua_State* L = MainState()) {
    dfLua lua(L);
    tScene& scene = MainScene();
    if (!scene.GetLuaObj(L)) scene.CreateLuaObj(lua);
    scene.GetLuaObj(L)->Push(lua);
    lua.setfield(LUA_GLOBALSINDEX, "scene");
  }
  StartTimer(kGameTickMs, true, true, false);
  // Keys go to the page's focus window: the game takes them while nothing else asks for them.
  if (TModalWindow* page = GetModalWindow()) page->SetFocus(this);
  ResetPause();
}

void TGame::PostInit(const TWindowStyle& style) {
  DebugPrint("TGame::PostChildrenInit()\n");
  dfWindow::PostInit(style);
  m_diaryButtonSerial = m_diaryImageSerial = -1;
  TWindow* button = Child(this, kDiaryButtonName);
  if (button && button->IsKindOf(tDFButton::ClassToken())) {
    m_diaryButtonSerial = button->GetSerial();
    static_cast<tDFButton*>(button)->SetButtonFlags(0);
    TWindow* image = Child(button, kDiaryImageName);
    if (image && image->IsKindOf(TImage::ClassToken())) m_diaryImageSerial = image->GetSerial();
  }
  SetFlags(GetFlags() | kWindowOpaque);
  // The HUD stands now, so the room's scripts find the windows they show and hide.
  LoadStartedScene();
  // The page is open. Clicks still waiting were made while it was being built, most often by a
  // player still hammering the button that opened it: they were never meant for the room.
  if (TPlatform* platform = TPlatform::Get())
    if (const int dropped = platform->DropWaitingClicks())
      DebugPrint("TGame::PostChildrenInit(): %d clicks made before the page opened were dropped\n", dropped);
}

tDFButton* TGame::GetDiaryButton() const {
  return m_diaryButtonSerial < 0 ? nullptr : static_cast<tDFButton*>(TWindow::FindBySerial(m_diaryButtonSerial));
}

TImage* TGame::GetDiaryImage() const {
  return m_diaryImageSerial < 0 ? nullptr : static_cast<TImage*>(TWindow::FindBySerial(m_diaryImageSerial));
}

void TGame::Draw() {
  if (!TRenderer::Get()) return;
  // The window pass may have the 2-D block open already; the room draws inside it then.
  T2dScope scope;
  MainScene().Draw();
}

bool TGame::OnMouseDown(int32_t x, int32_t y) { return MainScene().OnMouseDown(TVec2(float(x), float(y))); }

bool TGame::OnMouseMove(int32_t x, int32_t y) {
  dfWindow::OnMouseMove(x, y);
  return MainScene().OnMouseMove(TVec2(float(x), float(y)));
}

bool TGame::OnMouseLeave() {
  DebugPrint("tGame[%s]::OnMouseLeave()\n", GetName().c_str());
  dfWindow::OnMouseLeave();
  return true;
}

bool TGame::OnKeyDown(uint8_t key, int32_t /*modifiers*/) {
  if (IsEnabled(kCheatModeSetting)) {
    tDebugDisplay& debug = DebugDisplay();
    switch (key) {
      case kKeyF4: debug.actors = !debug.actors; return true;
      case kKeyF5: debug.walkMesh = !debug.walkMesh; return true;
      case kKeyF6: debug.plannedPath = !debug.plannedPath; return true;
      case kKeyF7: debug.speechBoxMode = (debug.speechBoxMode + 1) % kSpeechBoxModes; return true;
      case kKeyF8: MainScene().ReloadTextures(); return true;
      default: break;
    }
  }
  if (key == kKeyEscape) {
    QueuePause();
    return true;
  }
  return false;
}

bool TGame::HoldsTopPage() const {
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  return top && top == GetModalWindow();
}

void TGame::QueuePause() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->RunScriptString(this, kPauseScriptText);
}

void TGame::CheckDiaryRequest() {
  if (!HoldsTopPage()) return;
  tGamestate& state = tGamestate::Get();
  if (!state.GetBook(0).HasNewEntry() && !state.GetBook(1).HasNewEntry()) return;
  if (TWindowManager* manager = TWindowManager::Get()) manager->RunScriptString(this, kDiaryScriptText);
}

void CheckGameScreenRequests(bool active) {
  if (!g_game) return;
  if (!g_game->HoldsTopPage()) g_game->FollowCoveringPage();
  if (!active && g_game->HoldsTopPage() && !IsPaused()) g_game->QueuePause();
  // The pause dialog may have closed the game's page and with it the game.
  if (g_game) g_game->CheckDiaryRequest();
}

void TGame::UpdateBags(str& description) {
  tGamestate& state = tGamestate::Get();
  for (int index = 0; index < kBagCount; ++index) {
    tInventory& bag = state.GetBag(index);
    const str& name = bag.GetName();
    TWindow* window = Child(this, name);
    TWindow* left = Child(this, name + kLeftArrowSuffix);
    TWindow* right = Child(this, name + kRightArrowSuffix);
    if (bag.HasHeldAnItem()) {
      Show(window);
    } else {
      Hide(window);
      Hide(left);
      Hide(right);
    }
    SetVisible(left, bag.MoreToLeft());
    SetVisible(right, bag.MoreToRight());
    if (tIconStrip* strip = tIconStrip::Cast(Child(this, StripWindowName(name)))) {
      strip->SetBag(index);
      str text;
      strip->Refresh(text);
      if (!text.empty()) description = text;
    }
  }
}

void TGame::FollowPointer() {
  TWindowManager* manager = TWindowManager::Get();
  int32_t x = 0, y = 0;
  TWindow* under =
      manager && manager->GetMousePosition(x, y) ? BeneathOverHud(manager->FindWindowAt(x, y), x, y) : nullptr;
  // With no close-up open, the close-up's window answers nothing: the room under it has the pointer.
  if (under && under->IsKindOf(tSubGame::ClassToken()) && !GetSubScene()) under = this;
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  // The room shows through this window where none of its own windows lies, and through the
  // close-up's window.
  const bool overRoom = under && (under == this || under->IsKindOf(tSubGame::ClassToken()));
  // The move that takes the pointer off a captured window (the bag's item just taken in hand) goes
  // to that window alone: the room has not heard of the pointer over it until it is told here.
  const bool unheard = under == this && GetHoverWindow() != this;
  if (under != m_underPointer || top != m_topUnderPointer || unheard) {
    m_underPointer = under;
    m_topUnderPointer = top;
    if (overRoom) {
      under->ScreenToLocal(x, y);
      under->OnMouseMove(x, y);
    } else {
      MainScene().OnPointerLeft();
      if (tScene* sub = GetSubScene()) sub->OnPointerLeft();
    }
  }
  if (overRoom) {
    UpdateSceneCursor(FrontScene());
    return;
  }
  // Over a page above the game, or over the game's own bar: the plain pointer, or the cursor of
  // the button under it.
  str cursor = kSceneCursor;
  for (TWindow* window = under; window; window = window->GetParent())
    if (window->IsKindOf(tDFButton::ClassToken())) {
      if (!static_cast<tDFButton*>(window)->GetCursorName().empty())
        cursor = static_cast<tDFButton*>(window)->GetCursorName();
      break;
    }
  if (tCursorTable::Get().HasCursor(cursor)) tCursorTable::Get().ActivateCursor(cursor);
}

void TGame::FollowCoveringPage() {
  TWindowManager* manager = TWindowManager::Get();
  if (manager && manager->GetTopModal() != m_topUnderPointer) FollowPointer();
}

bool TGame::Update() {
  ++g_ticks;
  if (GetDiaryButton()) {
    if (TImage* image = GetDiaryImage()) {
      if (tGamestate::Get().GetValue(kFlashDiaryKey) != 0)
        image->SetAlpha((std::sin(float(g_ticks / kDiaryPulseDivisor)) + 1.0f) * 0.5f);
      else
        image->SetAlpha(kDiaryRestingAlpha);
    }
  }
  tScene& front = FrontScene();
  SetVisible(Child(this, kByeWindowName), front.GetByeFlag());
  SetVisible(Child(this, kReturnWindowName), tGamestate::Get().GetValue(kCanReturnKey) != 0);

  str description;
  UpdateBags(description);
  if (!front.AnyFollowingClicks()) description = str();
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  if (TText* text = top ? TText::Cast(top->FindChildWindow(kInventoryDescName, kAnyDepth)) : nullptr) {
    const str& shown = description.empty() ? GameScreenFlags().defaultInvText : description;
    // Laying the text out again every tick would cost a layout per 20 ms for an unchanged text.
    if (text->GetLabel() != shown) text->SetLabel(shown);
  }
  if (manager) manager->Invalidate();

  // The tick may open or close scenes: the scene in front is asked for again afterwards.
  FrontScene().Update();
  FollowPointer();

  if (tScene* sub = GetSubScene(); sub && sub->IsCloseRequested()) {
    CloseSubScene();
    tGamestate::Get().LeaveSubScene();
  }
  return true;
}
