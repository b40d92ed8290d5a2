#include "core/gamestate.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/platform.h"

namespace {

TGameState* g_gameState = nullptr;
IMasterVolume* g_volume = nullptr;
GameStateScriptRegistrar g_registrar = nullptr;

// Exists independently of the singleton: portal handlers are added during command-line
// parsing, before the application object is made.
std::vector<TGameStateHandler*>& Handlers() {
  static std::vector<TGameStateHandler*> handlers;
  return handlers;
}

// Handlers may add handlers while they are asked; walk by index so the list may grow.
template <class F>
bool AnyHandler(F ask) {
  auto& handlers = Handlers();
  for (size_t i = 0; i < handlers.size(); ++i)
    if (ask(handlers[i])) return true;
  return false;
}

}  // namespace

TGameState::TGameState() {
  g_gameState = this;
  if (g_registrar) g_registrar(this);
}

TGameState::~TGameState() {
  auto& handlers = Handlers();
  // Taken out first: a handler's destructor must not find itself still listed.
  std::vector<TGameStateHandler*> doomed;
  doomed.swap(handlers);
  for (TGameStateHandler* h : doomed) delete h;
  if (g_gameState == this) g_gameState = nullptr;
}

TGameState* TGameState::Get() {
  // Made on demand only while the application object lives; its destructor frees it.
  if (!g_gameState && TPlatform::Get()) new TGameState();
  return g_gameState;
}

void TGameState::AddHandler(TGameStateHandler* handler) {
  if (handler) Handlers().push_back(handler);
}

void TGameState::SetVolumeControl(IMasterVolume* control) { g_volume = control; }

IMasterVolume* TGameState::GetVolumeControl() { return g_volume; }

void TGameState::SetScriptRegistrar(GameStateScriptRegistrar registrar) { g_registrar = registrar; }

void TGameState::SetState(const char* keyText, const char* valueText) {
  if (!keyText) keyText = "";
  if (!valueText) valueText = "";
  str key(keyText);
  str value(valueText);
  if (std::strncmp(keyText, kIncrementPrefix, 2) == 0) {
    key = str(keyText + 2);
    int count = GetState(key).atoi();
    // A counter at the top of its range stays there: one more would turn it negative.
    if (count == INT_MAX)
      LogPrintf("ERROR: TGameState: %s is at its largest value and is not counted on", key.c_str());
    else
      ++count;
    value = str::Format("%d", count);
  }

  int previousMute = 0;
  bool isMute = key == kMuteKey;
  if (isMute) {
    auto it = m_values.find(key);
    if (it != m_values.end()) previousMute = it->second.atoi();
  }
  m_values[key] = value;

  if (AnyHandler([&](TGameStateHandler* h) { return h->OnEvent(key.c_str(), value.c_str()); })) return;

  if (isMute) {
    int mute = value.atoi();
    if (mute != 0 && previousMute == 0) {
      if (g_volume) {
        m_savedVolume = g_volume->GetMasterVolume();
        g_volume->SetMasterVolume(0.0f);
      }
    } else if (mute == 0 && previousMute != 0) {
      if (g_volume) g_volume->SetMasterVolume(m_savedVolume);
      m_savedVolume = 0.0f;
    }
  }
}

void TGameState::SetStateInt(const char* key, int value) { SetState(key, str::Format("%d", value).c_str()); }

str TGameState::GetState(const char* keyText) {
  str key(keyText ? keyText : "");
  str value = m_values[key];
  auto& handlers = Handlers();
  for (size_t i = 0; i < handlers.size(); ++i) value = handlers[i]->Query(key.c_str(), value.c_str());
  return value;
}

bool TGameState::QueryRestartMode() {
  return AnyHandler([](TGameStateHandler* h) { return h->QueryRestartMode(); });
}

bool TGameState::QueryJumpToMenu() {
  return AnyHandler([](TGameStateHandler* h) { return h->QueryJumpToMenu(); });
}

bool TGameState::QueryMuteGame() {
  if (AnyHandler([](TGameStateHandler* h) { return h->QueryMuteGame(); })) return true;
  return GetState(kMuteKey).atoi() != 0;
}

bool TGameState::IsSuspended() {
  return AnyHandler([](TGameStateHandler* h) { return h->QuerySuspended(); });
}

str GetState(const char* key) {
  TGameState* gs = TGameState::Get();
  return gs ? gs->GetState(key) : str();
}

bool QueryRestartMode() {
  TGameState* gs = TGameState::Get();
  return gs && gs->QueryRestartMode();
}

bool QueryJumpToMenu() {
  TGameState* gs = TGameState::Get();
  return gs && gs->QueryJumpToMenu();
}
