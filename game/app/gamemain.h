// The game's main function: start-up, the event loop and shutdown, with the game-wide pause and
// the game clock that voice timing reads.
#pragma once

#include "core/clock.h"
#include "core/str.h"

#include <cstdint>

struct TInputEvent;
class TPlatform;
class TSettings;

inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 600;

constexpr const char* kMainLoopScript = "scripts/mainloop.lua";
constexpr const char* kQuitVerifyScript = "scripts/quitverify.lua";
constexpr const char* kCursorImage = "cursor/cursor";
constexpr const char* kCursorImageOptions = "?simple";
constexpr const char* kQuitMessage = "quit";
constexpr const char* kAolSwitch = "-aol";
constexpr const char* kPauseStateKey = "pause";
// The progress metric's interval, and how much sooner it comes once the run is this long.
constexpr uint32_t kProgressIntervalMs = 900000;
constexpr uint32_t kProgressLateShiftMs = 60000;
constexpr uint32_t kProgressLateAfterMinutes = 45;
constexpr uint32_t kMsPerMinute = 60000;

int GameMain(TPlatform* platform, const char* commandLine);

// The clock of the running game: stopped while the game is paused. Made (running) on first use.
TClock& GameClock();
void DestroyGameClock();
// Neither counts: two pauses are undone by one ExitPause.
void EnterPause();
void ExitPause();
// A new in-game screen starts unpaused.
void ResetPause();
bool IsPaused();
// Whether the in-game screen is open.
bool IsGameRunning();

// The restart request and "SendGameMessage": "quit" records the award-point total as the local
// score and goes back to the main menu; any other text does nothing.
void HandleQuitMessage(const str& message);
// Whether the progress metric is due: the interval clock past 15 minutes, or past 14 once the
// run clock shows 45 minutes.
bool IsProgressDue(uint32_t runMs, uint32_t intervalMs);

// One pass of the event loop per event, apart from fetching it: what the game does around the
// window manager. The outside parties it talks to are virtual so the order can be watched.
class tGameLoop {
 public:
  virtual ~tGameLoop() = default;
  // Active, with both progress clocks started.
  void Start();
  void Step(const TInputEvent& event);
  bool IsActive() const { return m_active; }

 protected:
  // False when the script is missing or failed.
  virtual bool RunScriptFile(const str& name) = 0;
  // A close request that no quit check answered.
  virtual void QuitUnchecked() = 0;
  virtual bool QueryRestart() = 0;
  virtual bool QueryJump() = 0;
  virtual void JumpToMenu() = 0;
  virtual void StoreFullscreen() = 0;
  // The in-game screen's pause and diary requests, asked before each event goes to the windows.
  virtual void CheckGameScreen(bool /*active*/) {}
  virtual void Deliver(const TInputEvent& event) = 0;
  virtual void EmitProgress(uint32_t minutes) = 0;

 private:
  bool m_active = true;
  TClock m_interval;
  TClock m_run;
};
