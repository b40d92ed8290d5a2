// Portal hosts: the game embedded in a portal's page or program (MSN, Zylom). Game-state
// events become command texts posted to the host window; the host's numeric codes become
// suspend, resume, mute, restart and jump-to-menu requests the game picks up through the
// handler's queries. The time the host keeps the game suspended leaves the application time.
#pragma once

#include "core/gamestate.h"
#include "core/str.h"

#include <cstdint>

// Switches the MSN portal mode on and appends a portal handler to the game state.
void EnableMsnHandler();
// The same for the Zylom portal mode.
void EnableZylomHandler();
bool IsZylomMode();
bool IsMsnMode();
// Total milliseconds the portal kept the game suspended (0 without a portal).
uint32_t GetPortalPauseTime();

// A command including its terminating zero must fit this buffer; one that does not is
// logged and not sent.
inline constexpr int kPortalCommandBufferSize = 256;
// Commands travel in pieces of this many bytes, one window message each.
inline constexpr int kPortalPieceBytes = 8;
inline constexpr uint32_t kScoreBroadcastIntervalMs = 5000;
inline constexpr uint32_t kPortalMessage = 0x0400;

// What the portal needs from the machine and the engine; the default reaches the host window,
// the platform clock, the cursor and the sound manager's master volume.
class IPortalHost {
 public:
  virtual ~IPortalHost() = default;
  virtual void Post(uint32_t message, uint32_t first, uint32_t second) = 0;
  // The raw platform clock: the portal's pause must not hide itself.
  virtual uint32_t TickCount() = 0;
  virtual void ShowEngineCursor(bool shown) = 0;
  virtual void ShowArrowCursor() = 0;
  // Sets the engine's current cursor image again and refreshes the system cursor.
  virtual void RestoreCursor() = 0;
  virtual void ReleaseMouseCapture() = 0;
  // The hosted "-pq=" mode: commands are not posted at all.
  virtual bool IsPqMode() = 0;
  virtual IMasterVolume* Volume() = 0;
};
// Null goes back to the default.
void SetPortalHost(IPortalHost* host);
// The window toolkit registers how a window holding the mouse capture lets go of it.
void SetPortalCaptureRelease(void (*release)());

// Posts `text` (with its zero) in 8-byte pieces; suspends when asked (never in Zylom mode).
void PostPortalCommand(const char* text, bool suspend);
// Loading progress for the host, clamped to 0..100; only in MSN mode before the session is ready.
void PortalLoadBroadcast(int percent);
void SuspendForPortal();
void ResumeFromPortal();
void UpdatePortalMute();
// Back to the state of a fresh process (both modes off); handlers already added stay listed.
void ResetPortalState();

// The handler a portal mode installs.
class TMsnZylomHandler : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* value) override;
  str Query(const char* key, const char* value) override;
  bool QueryRestartMode() override;
  bool QueryJumpToMenu() override;
  bool QueryMuteGame() override;
  bool QuerySuspended() override;

 private:
  bool m_aol = false;
};
