#include "game/screens/mainmenu.h"

#include "audio/sound.h"
#include "core/file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/random.h"
#include "core/stringtable.h"
#include "game/state/gamestate.h"
#include "game/app/profiles.h"
#include "game/actors/sounddirector.h"
#include "game/screens/windowbase.h"
#include "game/screens/windowfunction.h"
#include "particles/particlesystem.h"
#include "render/drawspec.h"
#include "render/renderer.h"
#include "script/lua.h"
#include "windows/modalwindow.h"
#include "windows/style.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>

namespace {

TWindow* CreateMainMenu() { return new TMainMenu; }
TWindow* CreateRollover() { return new TRolloverWindow; }
TWindow* CreateMenuParty() { return new tMenuParty; }
TWindow* CreateCustomTextEdit() { return new TCustomTextEdit; }

const bool g_registered = [] {
  auto& registry = GetWindowClassRegistry();
  registry.push_back({"TMainMenu", TMainMenu::ClassCreator()});
  registry.push_back({"RolloverWindow", TRolloverWindow::ClassCreator()});
  registry.push_back({"tMenuParty", tMenuParty::ClassCreator()});
  // Layouts asking for a text edit get the game's.
  registry.push_back({"TextEdit", TCustomTextEdit::ClassCreator()});
  return true;
}();

// The notice's plate: the panels' dark green, a little of the picture still showing through, and
// their gold at its edge; it reaches this far past the lines.
const TColor kNoticePlate(12 / 255.0f, 29 / 255.0f, 35 / 255.0f, 0.85f);
const TColor kNoticePlateEdge(196 / 255.0f, 160 / 255.0f, 84 / 255.0f, 0.9f);
constexpr int32_t kNoticePlateMarginX = 6, kNoticePlateMarginY = 4;

void Redraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

TWindow* FindInPage(TWindow* from, const str& name) {
  if (name.empty()) return nullptr;
  TModalWindow* page = from->GetModalWindow();
  TWindow* root = page ? static_cast<TWindow*>(page) : from;
  return root->FindChildWindow(name, -1);
}

}  // namespace

// ---- the main menu

TMainMenu::TMainMenu() {
  tSFXManager& sounds = tSFXManager::Get();
  sounds.KillAll();
  m_music = sounds.Play(kMenuMusic, true, kGroupMusic);
  if (TWindowManager* manager = TWindowManager::Get())
    if (TWindowScript* script = manager->GetWindowScript())
      RegisterWindowFunction<TMainMenu, &TMainMenu::LuaSetWelcomeName>(script->GetState(), "SetWelcomeName", this);
}

TMainMenu::~TMainMenu() { m_music.reset(); }

TWindowCreator TMainMenu::ClassCreator() { return &CreateMainMenu; }

void TMainMenu::PostInit(const TWindowStyle& style) {
  SetWelcomeName();
  TWindow::PostInit(style);
  if (!FileExists(kCrossSellFile)) Hide(FindChildWindow("moregames", -1));
}

void TMainMenu::SetWelcomeName() {
  TSettings* settings = TSettings::Get();
  const bool anyone = settings && settings->GetNumUsers() > 0;
  if (anyone) {
    str name = settings->GetUserName(settings->GetCurrentUser());
    // A name is shown as it was typed, never read as markup. Nobody is greeted without one (a
    // profile read from a damaged file, a current player that is gone).
    const str escaped = EscapeLabelText(name);
    str text;
    if (!name.empty())
      if (TPlatform* platform = TPlatform::Get())
        if (TStringTable* table = platform->GetStringTable()) text = table->GetString("welcome", escaped);
    if (TText* welcome = TText::Cast(FindChildWindow("welcome", -1))) {
      welcome->SetLabel(text);
      SetVisible(welcome, !text.empty());
    }
  } else {
    for (const char* name : {"welcome", "changeplayer", "load_game", "resume_game"}) Hide(FindChildWindow(name, -1));
  }
  bool saved = false;
  if (settings) saved = settings->IsSavedGamePresent();
  SetVisible(FindChildWindow("load_game", -1), saved);
  // A save that failed in the chooser is told as the menu comes back.
  ShowDamageNotice();
  Redraw();
}

void TMainMenu::ShowDamageNotice() {
  TText* notice = TText::Cast(FindChildWindow(kDamageNoticeWindow, -1));
  TSettings* settings = TSettings::Get();
  if (!notice) return;
  TPlatform* platform = TPlatform::Get();
  TStringTable* table = platform ? platform->GetStringTable() : nullptr;
  auto add = [table](str& text, const std::vector<TSettings::DataNotice>& notices) {
    for (const TSettings::DataNotice& told : notices) {
      if (!text.empty()) text += " ";
      text += table->GetString(told.label, EscapeLabelText(told.file), EscapeLabelText(told.copy));
    }
  };
  // What holds for the whole run is told on every menu, a game's too; what happened once stays on
  // this page only.
  str text;
  if (settings && table) {
    add(text, settings->GetStandingDataNotices());
    add(m_notice, settings->TakeDataNotices());
  }
  if (!text.empty() && !m_notice.empty()) text += " ";
  text += m_notice;
  notice->SetLabel(text);
  SetVisible(notice, !text.empty());
  // A save that waits for the file is written while the menu is up: the notice is told again then,
  // so it never says the save waits once it is written (or that it failed, once it did).
  m_toldWaiting = settings && settings->IsSaveWaiting();
  if (m_toldWaiting)
    StartTimer(kPrefsRetryMs, true, true, false);
  else
    StopTimer();
}

void TMainMenu::Draw() {
  // The notice's lines lie on the picture wherever they fall, over the bright moon as over the
  // night sky: a plate of the panels' dark green with their gold edge lies under them, so every
  // word stands out. The plate fits the lines, so a short notice gets a small one.
  TText* notice = TText::Cast(FindChildWindow(kDamageNoticeWindow, -1));
  if (!notice || !notice->IsVisible() || notice->GetLabel().empty()) return;
  const TRect lines = notice->GetTextRect();
  if (lines.right <= lines.left || lines.bottom <= lines.top) return;
  // Where the notice lies on this window, however deep in it.
  const TRect notices = notice->GetScreenRect(), mine = GetScreenRect();
  const int32_t x = notices.left - mine.left, y = notices.top - mine.top;
  TRect plate(x + lines.left - kNoticePlateMarginX, y + lines.top - kNoticePlateMarginY,
              x + lines.right + kNoticePlateMarginX, y + lines.bottom + kNoticePlateMarginY);
  // Lines past the notice's window are not drawn: the plate stops with them.
  if (!plate.Intersect(TRect(x - kNoticePlateMarginX, y - kNoticePlateMarginY,
                             x + notice->GetWidth() + kNoticePlateMarginX,
                             y + notice->GetHeight() + kNoticePlateMarginY)))
    return;
  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  renderer->FillRect(TRect(plate.left + 1, plate.top + 1, plate.right - 1, plate.bottom - 1), kNoticePlate);
  renderer->OutlineRect(plate, kNoticePlateEdge);
}

bool TMainMenu::OnTimer() {
  TSettings* settings = TSettings::Get();
  if (!settings || settings->IsSaveWaiting() != m_toldWaiting) ShowDamageNotice();
  return m_toldWaiting;
}

int TMainMenu::LuaSetWelcomeName(lua_State*) {
  SetWelcomeName();
  return 0;
}

// ---- the rollover area

TRolloverWindow::TRolloverWindow() = default;

TRolloverWindow::~TRolloverWindow() { Deactivate(); }

TWindowCreator TRolloverWindow::ClassCreator() { return &CreateRollover; }

void TRolloverWindow::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  m_target = style.GetString("activate", str());
  m_text = style.GetString("text", str());
}

void TRolloverWindow::ShowTarget(bool shown) {
  if (TWindow* target = FindInPage(this, m_target)) {
    SetVisible(target, shown);
    if (shown && !m_text.empty())
      if (TText* text = TText::Cast(target)) text->SetLabel(TText::ResolveLabel(m_text));
  }
  Redraw();
}

void TRolloverWindow::Deactivate() {
  if (!m_active) return;
  if (TWindowManager* manager = TWindowManager::Get()) manager->ReleaseCapture(this);
  m_active = false;
  ShowTarget(false);
}

bool TRolloverWindow::OnMouseMove(int32_t x, int32_t y) {
  if (!m_active) {
    m_active = true;
    if (TWindowManager* manager = TWindowManager::Get()) manager->SetCapture(this);
    ShowTarget(true);
    return false;
  }
  // The point is local; the area is half-open on the right and bottom.
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) Deactivate();
  return false;
}

bool TRolloverWindow::OnMouseLeave() {
  Deactivate();
  return false;
}

// ---- the menu effect

tMenuParty::tMenuParty() = default;
tMenuParty::~tMenuParty() = default;

TWindowCreator tMenuParty::ClassCreator() { return &CreateMenuParty; }

uint32_t tMenuParty::PageTime() const {
  TModalWindow* page = GetModalWindow();
  return page ? page->GetClock()->GetTime() : AppTimeNow();
}

void tMenuParty::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  m_position = TVec2(float(style.GetNumber("px", 0)), float(style.GetNumber("py", 0)));
  const str file = style.GetString("file", str());
  m_system = std::make_unique<TLuaParticleSystem>();
  if (!file.empty() && !m_system->Load(file)) LogPrintf("tMenuParty: the effect '%s' did not load", file.c_str());
  m_lastTime = PageTime();
  StartTimer(kMenuPartyTimerMs, true, true, false);
}

bool tMenuParty::OnTimer() {
  const uint32_t now = PageTime();
  if (m_system) m_system->Update(now - m_lastTime);
  m_lastTime = now;
  Redraw();
  return true;
}

void tMenuParty::Draw() {
  if (!m_system) return;
  T2dScope scope;
  m_system->Draw(TVec3(m_position.x, m_position.y, 0));
}

// ---- the game's text edit

TCustomTextEdit::TCustomTextEdit() {
  // The sounds are loaded now so the first key does not wait for them.
  for (int i = 0; i < kTypingSounds; ++i)
    m_typingSounds[i] = TSound::Get(str::Format(kTypingSoundFormat, i + 1), true, kGroupEffects);
}

TCustomTextEdit::~TCustomTextEdit() = default;

TWindowCreator TCustomTextEdit::ClassCreator() { return &CreateCustomTextEdit; }

int TCustomTextEdit::TypingSoundFor(double r) { return std::clamp(int(kTypingSounds * r) + 1, 1, kTypingSounds); }

void TCustomTextEdit::Init(const TWindowStyle& style) {
  if (style.GetBool("clearinitial", false)) m_cleared = false;
  m_enableWindow = style.GetString("enablewindow", str());
  TTextEdit::Init(style);
}

bool TCustomTextEdit::OnMouseUp(int32_t x, int32_t y) {
  if (!m_cleared) {
    m_cleared = true;
    SetLabel(str());
    UpdateEnableWindow();
    return true;
  }
  return TText::OnMouseUp(x, y);
}

bool TCustomTextEdit::OnText(const str& text) {
  if (!m_cleared) {
    m_cleared = true;
    SetLabel(str());
    UpdateEnableWindow();
    return true;
  }
  const int before = GetText().length();
  const bool handled = TTextEdit::OnText(text);
  const auto first = text.empty() ? 0u : static_cast<unsigned char>(text.c_str()[0]);
  if (handled && first == kKeyBackspace) {
    UpdateEnableWindow();
  } else if (handled && GetText().length() > before) {
    MersenneTwister& random = TPlatform::Get()->GetHost()->GetRandom();
    const int pick = TypingSoundFor(random.NextReal53());
    DebugPrint("typing sound %d\n", pick);
    if (const std::shared_ptr<TSound>& sound = m_typingSounds[pick - 1]) sound->Play(false);
    UpdateEnableWindow();
  }
  return handled;
}

bool TCustomTextEdit::OnKeyDown(uint8_t key, int32_t modifiers) {
  // Delete and paste change the text too: Delete can empty it wherever the caret stands, and a
  // paste replaces it whole, with nothing when the clipboard holds no text.
  const str before = GetText();
  const bool handled = TTextEdit::OnKeyDown(key, modifiers);
  if (GetText() != before) UpdateEnableWindow();
  return handled;
}

void TCustomTextEdit::UpdateEnableWindow() {
  // Counted after the key: shown whenever there is text.
  if (TWindow* target = FindInPage(this, m_enableWindow)) SetVisible(target, GetText().length() != 0);
  Redraw();
}
