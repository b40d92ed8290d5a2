// The game-state channel: named text values through which the game, its scripts and the
// engine tell outside parties (portal hosts, plug-ins) what happens and ask them questions.
// Every write is offered to the installed handlers in order until one takes it; every read
// passes through all of them.
#pragma once

#include <map>

#include "core/str.h"

// Implemented by the portal and plug-in handlers.
class TGameStateHandler {
 public:
  virtual ~TGameStateHandler() = default;
  // True when the handler has taken the event: later handlers are not asked and the
  // channel's own handling ("mute") is skipped.
  virtual bool OnEvent(const char* key, const char* value) = 0;
  // The value to pass on to the next handler.
  virtual str Query(const char* /*key*/, const char* value) { return str(value); }
  virtual bool QueryRestartMode() { return false; }
  virtual bool QueryJumpToMenu() { return false; }
  virtual bool QueryMuteGame() { return false; }
  // True while the game must wait.
  virtual bool QuerySuspended() { return false; }
};

// What the "mute" key needs from the sound manager; the audio layer installs it.
class IMasterVolume {
 public:
  virtual ~IMasterVolume() = default;
  virtual float GetMasterVolume() = 0;  // group -1
  virtual void SetMasterVolume(float volume) = 0;
};

class TGameState;
// Called by every new TGameState so the window-script layer can publish "GetState",
// "_SetState", "QueryMuteGame", "QueryRestartMode" and "QueryJumpToMenu" to scripts.
using GameStateScriptRegistrar = void (*)(TGameState* state);

class TGameState {
 public:
  static constexpr const char* kIncrementPrefix = "++";
  static constexpr const char* kMuteKey = "mute";

  // Becomes the singleton.
  TGameState();
  virtual ~TGameState();
  TGameState(const TGameState&) = delete;
  TGameState& operator=(const TGameState&) = delete;

  // The singleton; made on first call once the application object exists, null before.
  static TGameState* Get();
  // Appends to the process-wide handler list, which owns the handler. Works before the
  // singleton exists.
  static void AddHandler(TGameStateHandler* handler);

  static void SetVolumeControl(IMasterVolume* control);
  // The installed control, or null.
  static IMasterVolume* GetVolumeControl();
  static void SetScriptRegistrar(GameStateScriptRegistrar registrar);

  // "++key" stores atoi(current value) + 1 under key, ignoring the given value.
  void SetState(const char* key, const char* value);
  void SetState(const str& key, const str& value) { SetState(key.c_str(), value.c_str()); }
  void SetStateInt(const char* key, int value);
  str GetState(const char* key);
  str GetState(const str& key) { return GetState(key.c_str()); }

  bool QueryRestartMode();
  bool QueryJumpToMenu();
  bool QueryMuteGame();
  bool IsSuspended();

 private:
  std::map<str, str> m_values;
  float m_savedVolume = 0.0f;
};

// The same operations on the singleton, for callers that may run without one (-> empty / false).
str GetState(const char* key);
bool QueryRestartMode();
bool QueryJumpToMenu();
