/*
 * Connects the game to a portal host window. Game-state events reach TMsnZylomHandler::OnEvent and
 * become command texts, which PostPortalCommand cuts into 8-byte pieces and posts as window
 * messages. The host's numeric codes come back as "windowmessage" events, and HostCode turns them
 * into flags that the handler's Query methods hand to the game, each request once. A single
 * process-wide PortalState holds the modes, the pause and suspend flags, the portal clock (stopped
 * while paused or suspended), level data and the saved master volume. Changes to pause, suspend,
 * mute or session state end in UpdatePortalMute, which mutes or restores the volume only on
 * transitions.
 */
#include "online/portal.h"

#include "core/byteorder.h"
#include "core/clock.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "platform/clock.h"
#include "platform/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// CommandIntervalFrom looks for this text anywhere in the Zylom command line.
constexpr const char* kComIntervalOption = "-com_interval";

struct PortalState {
  bool msnMode = false;
  bool zylomMode = false;
  bool sessionReadySent = false;
  bool jumpToMenuRequest = false;
  bool restartRequest = false;
  bool hostMute = false;
  bool gameMute = false;
  bool muteApplied = false;
  float savedVolume = 0.0f;
  bool suspended = false;
  uint32_t suspendStart = 0;
  bool sessionStarted = false;
  bool paused = false;
  bool scoreSubmitted = false;
  int32_t breakpoint = 0;
  uint32_t lastBroadcast = 0;
  int32_t level = 0;
  int32_t sublevel = 0;
  uint32_t suspendedTotal = 0;
  // Seconds of portal time before the restart button counts; -1 means the command line had no
  // interval, which keeps the button off.
  int32_t commandInterval = -1;
  // The first session start is the game's own; only later ones ask for a restart.
  bool restartGuard = true;
  TClock clock;
  str queryAnswer;
};

PortalState& State() {
  static PortalState state;
  return state;
}

// Set by SetPortalCaptureRelease; while it is null, ReleaseMouseCapture does nothing.
void (*g_captureRelease)() = nullptr;

class DefaultPortalHost final : public IPortalHost {
 public:
  void Post(uint32_t message, uint32_t first, uint32_t second) override {
    TPlatform* platform = TPlatform::Get();
    TPlatformHost* host = platform ? platform->GetHost() : nullptr;
    // Only a host with an external parent window receives the message; otherwise the piece is
    // dropped.
    if (host && host->HasExternalParent()) host->SendToParent(platform::UserMessage{message, first, second});
  }
  uint32_t TickCount() override { return platform::GetClock().Milliseconds(); }
  void ShowEngineCursor(bool shown) override {
    if (TPlatform* platform = TPlatform::Get()) platform->ShowMouseCursor(shown);
  }
  void ShowArrowCursor() override { platform::GetHost().ShowSystemCursor(true); }
  void RestoreCursor() override {
    TPlatform* platform = TPlatform::Get();
    if (!platform || !platform->GetHost()) return;
    TPlatformHost* host = platform->GetHost();
    int hotX = 0, hotY = 0;
    host->GetCursorHotSpot(hotX, hotY);
    platform->SetCursor(host->GetCursorImage(), hotX, hotY);
    platform->ShowMouseCursor(true);
    // The engine cursor image comes back and the system cursor is hidden, the reverse of
    // SuspendForPortal's cursor switch.
    platform::GetHost().ShowSystemCursor(false);
  }
  void ReleaseMouseCapture() override {
    if (g_captureRelease) g_captureRelease();
  }
  bool IsPqMode() override { return HasPqOption(); }
  IMasterVolume* Volume() override { return TGameState::GetVolumeControl(); }
};

IPortalHost* g_host = nullptr;

IPortalHost& Host() {
  static DefaultPortalHost fallback;
  // A null g_host falls back to the default host, so SetPortalHost(nullptr) restores it.
  return g_host ? *g_host : fallback;
}

bool AnyMode() { return State().msnMode || State().zylomMode; }

// Whole seconds of the portal clock, which excludes pauses and suspensions: 61500 ms gives 61.
uint32_t PortalSeconds() { return State().clock.GetTime() / 1000u; }

bool CommandIntervalPassed() {
  const PortalState& s = State();
  // The test is strictly greater: with an interval of 30 the button opens at 31 s, and a negative
  // interval never opens it.
  return s.commandInterval >= 0 && PortalSeconds() > static_cast<uint32_t>(s.commandInterval);
}

// Formats into the fixed command buffer; a text that does not fit is logged, never cut.
void PostFormatted(bool suspend, const char* format, ...) MG_PRINTF(2, 3);
void PostFormatted(bool suspend, const char* format, ...) {
  char buffer[kPortalCommandBufferSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length without the zero, so 255 characters fit the 256-byte buffer and
  // 256 are rejected; a formatting error returns a negative value.
  if (length < 0 || length >= kPortalCommandBufferSize) {
    LogPrintf("ERROR: portal command longer than %d bytes is not sent (%.40s...)", kPortalCommandBufferSize - 1,
              buffer);
    return;
  }
  PostPortalCommand(buffer, suspend);
}

void ScoreSubmit(long score) {
  PortalState& s = State();
  if (s.zylomMode) {
    // Marks that a score went out, one of the conditions for the Zylom restart button to post
    // "Restart".
    s.scoreSubmitted = true;
    PostFormatted(false,
                  "ScoreSubmit(\"<game><score>%ld</score><time>%ld</time><level>%d</level><sublevel>%d</sublevel>"
                  "</game>\")",
                  score, static_cast<long>(PortalSeconds()), s.level, s.sublevel);
  } else if (s.msnMode) {
    PostFormatted(false, "ScoreSubmit(\"<game><score>%ld</score><time>%ld</time></game>\")", score,
                  static_cast<long>(PortalSeconds()));
  }
}

void ScoreBroadcast(long score) {
  PortalState& s = State();
  if (!AnyMode() || !s.sessionStarted) return;
  uint32_t now = Host().TickCount();
  // The unsigned difference keeps working when the tick count wraps. At most one broadcast goes
  // out per 5000 ms, and the others are dropped, not queued; with lastBroadcast at 0 after a
  // session start, a tick count of 12000 lets the first score through.
  if (now - s.lastBroadcast < kScoreBroadcastIntervalMs) return;
  s.lastBroadcast = now;
  PostFormatted(false, "ScoreBroadcast(\"<game><score>%ld</score><time>%ld</time></game>\")", score,
                static_cast<long>(PortalSeconds()));
}

void GameEnd() {
  if (!AnyMode()) return;
  // The session ends before GameEnd is posted, so the mute check inside PostPortalCommand silences
  // the sound outside Zylom mode.
  State().sessionStarted = false;
  PostPortalCommand("GameEnd(\"<gamedata></gamedata>\")", true);
}

void GameBreak() {
  if (!AnyMode()) return;
  // Breakpoints count up from 1, since a session start (code 7) resets the counter to 0.
  PostFormatted(true, "GameBreak(\"<data><breakpoint>%d</breakpoint></data>\")", ++State().breakpoint);
}

void GameReady(const char* mode) {
  if (!AnyMode()) return;
  PostFormatted(true, "GameReady(\"<data><mode>%s</mode></data>\")", mode);
}

}  // namespace

void PortalLoadBroadcast(int percent) {
  // Once SessionReady has gone out, loading reports stop.
  if (!State().msnMode || State().sessionReadySent) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  PostFormatted(true, "LoadBroadcast(\"<data><percentcomplete>%d</percentcomplete></data>\")", percent);
}

namespace {

void SessionReady() {
  // Sent only once; the flag also stops PortalLoadBroadcast.
  if (!AnyMode() || State().sessionReadySent) return;
  State().sessionReadySent = true;
  PostPortalCommand("SessionReady(\"<data></data>\")", true);
}

void PauseChange(bool pause) {
  PortalState& s = State();
  if (!AnyMode() || pause == s.paused) return;
  s.paused = pause;
  // While suspended the clock is already stopped, and ResumeFromPortal checks paused before
  // restarting it, so only the flag changes here; Zylom hears of the pause only when not
  // suspended.
  if (!s.suspended) {
    if (pause)
      s.clock.Pause();
    else
      s.clock.Start();
    if (s.zylomMode)
      PostPortalCommand(pause ? "GamePause(\"<data>true</data>\")" : "GamePause(\"<data>false</data>\")", true);
  }
  UpdatePortalMute();
}

void HostCode(int code) {
  PortalState& s = State();
  if (!AnyMode()) return;
  switch (code) {
    case 1: s.jumpToMenuRequest = true; break;
    case 2: s.hostMute = true; break;
    case 3: s.hostMute = false; break;
    case 4:
      // Code 4 suspends; in PQ mode the mouse capture is released first.
      if (Host().IsPqMode()) Host().ReleaseMouseCapture();
      SuspendForPortal();
      break;
    case 5:
    case 6:
    case 9:
    // Codes 5, 6, 9 and 10 all resume; a resume while not suspended does nothing.
    case 10: ResumeFromPortal(); break;
    case 7:
      s.sessionStarted = true;
      s.lastBroadcast = 0;
      s.paused = false;
      // The resume comes before the clock reset, so the suspension's time still goes into
      // suspendedTotal and the new session's clock starts from zero.
      ResumeFromPortal();
      s.clock.Reset();
      s.clock.Start();
      s.breakpoint = 0;
      // The first start after launch, or after a jump to the menu, is the game's own; any further
      // start asks the game for a restart through QueryRestartMode.
      if (s.restartGuard)
        s.restartGuard = false;
      else
        s.restartRequest = true;
      break;
    case 8: s.restartRequest = true; break;
    default: break;
  }
  // Every code ends in the mute check, since codes 2, 3, 4, 7 and the resumes change its inputs.
  UpdatePortalMute();
}

int CommandIntervalFrom(const char* commandLine) {
  const char* found = std::strstr(commandLine, kComIntervalOption);
  if (!found) return -1;
  const char* digits = found + std::strlen(kComIntervalOption);
  // For example, "-com_interval=30" leaves digits at "=30", and skipping one character gives 30;
  // with no digits after it atoi gives 0.
  if (*digits) ++digits;  // the one separator character
  return std::atoi(digits);
}

bool NonZero(const char* value) { return std::atoi(value) != 0; }

}  // namespace

void SetPortalHost(IPortalHost* host) { g_host = host; }

void SetPortalCaptureRelease(void (*release)()) { g_captureRelease = release; }

void ResetPortalState() { State() = PortalState(); }

void EnableMsnHandler() {
  State().msnMode = true;
  TGameState::AddHandler(new TMsnZylomHandler());
}

void EnableZylomHandler() {
  State().zylomMode = true;
  TGameState::AddHandler(new TMsnZylomHandler());
}

bool IsZylomMode() { return State().zylomMode; }

bool IsMsnMode() { return State().msnMode; }

// Milliseconds summed by ResumeFromPortal; without a mode the answer is 0 even if time was
// recorded.
uint32_t GetPortalPauseTime() { return AnyMode() ? State().suspendedTotal : 0; }

void PostPortalCommand(const char* text, bool suspend) {
  PortalState& s = State();
  // In PQ mode nothing is posted, but the call counts as a started session; no suspend and no mute
  // check follow.
  if (Host().IsPqMode()) {
    s.sessionStarted = true;
    return;
  }
  if (s.zylomMode) suspend = false;
  // The terminating zero is sent too, marking where the text ends: "Restart" is 7 characters plus
  // the zero, one 8-byte piece, while a 20-character text needs 3 pieces, the last one
  // zero-padded.
  size_t length = std::strlen(text) + 1;
  for (size_t at = 0; at < length; at += kPortalPieceBytes) {
    uint8_t piece[kPortalPieceBytes] = {};
    std::memcpy(piece, text + at, length - at < kPortalPieceBytes ? length - at : kPortalPieceBytes);
    // Bytes 0..3 and 4..7 of each piece are read little-endian into the message's two parameters,
    // whatever the machine's byte order.
    Host().Post(kPortalMessage, LoadLittle32(piece), LoadLittle32(piece + 4));
  }
  if (suspend) SuspendForPortal();
  UpdatePortalMute();
}

void SuspendForPortal() {
  PortalState& s = State();
  if (s.suspended) return;
  s.suspended = true;
  // The start time is taken even when paused, so suspendedTotal counts the whole suspension.
  s.suspendStart = Host().TickCount();
  // A paused game already has its clock stopped by PauseChange, so only the suspend is recorded.
  if (s.paused) return;
  s.clock.Pause();
  Host().ShowEngineCursor(false);
  Host().ShowArrowCursor();
}

void ResumeFromPortal() {
  PortalState& s = State();
  if (!s.suspended) return;
  s.suspended = false;
  // The unsigned difference survives a tick wrap: a suspend at 4294967000 and a resume at 704 add
  // 1000.
  s.suspendedTotal += Host().TickCount() - s.suspendStart;
  s.suspendStart = 0;
  if (s.paused) return;
  s.clock.Start();
  Host().RestoreCursor();
}

void UpdatePortalMute() {
  PortalState& s = State();
  // Any one reason silences the game; outside Zylom mode the sound also stays off until a session
  // starts.
  bool silent = s.hostMute || s.paused || s.suspended || s.gameMute || (!s.zylomMode && !s.sessionStarted);
  IMasterVolume* volume = Host().Volume();
  // The volume is saved only on the change to silent and restored only on the change back, so
  // repeated calls keep the saved level; without a volume control 0 is stored and nothing is set.
  if (silent && !s.muteApplied) {
    s.muteApplied = true;
    s.savedVolume = volume ? volume->GetMasterVolume() : 0.0f;
    if (volume) volume->SetMasterVolume(0.0f);
  } else if (!silent && s.muteApplied) {
    s.muteApplied = false;
    if (volume) volume->SetMasterVolume(s.savedVolume);
    s.savedVolume = 0.0f;
  }
}

// Keys this handler consumes return true; the others are still acted on, but the call returns
// false.
bool TMsnZylomHandler::OnEvent(const char* key, const char* value) {
  PortalState& s = State();
  if (!key) return false;
  if (!value) value = "";
  if (std::strcmp(key, "windowmessage") == 0) {
    HostCode(std::atoi(value));
    return true;
  }
  if (std::strcmp(key, "loadbroadcast") == 0) {
    // The event's value is ignored; the report is always 100 percent.
    PortalLoadBroadcast(100);
    return true;
  }
  if (std::strcmp(key, "sessionready") == 0) {
    SessionReady();
    return true;
  }
  if (std::strcmp(key, "mute") == 0) {
    if (AnyMode()) {
      // Any non-zero number mutes, such as "1" or "-1"; "" or "abc" gives 0 and unmutes.
      s.gameMute = NonZero(value);
      UpdatePortalMute();
    }
    return true;
  }
  if (std::strcmp(key, "cmdline") == 0) {
    // Zylom mode reads the restart interval; other modes only look for "-aol", which turns the
    // systemmode answer into "aol".
    if (s.zylomMode)
      s.commandInterval = CommandIntervalFrom(value);
    else if (std::strstr(value, "-aol"))
      m_aol = true;
  } else if (std::strcmp(key, "level") == 0) {
    s.level = std::atoi(value);
    // Only one of level and sublevel arrives per event, so the other is read back from the stored
    // game state.
    s.sublevel = GetState("sublevel").atoi();
  } else if (std::strcmp(key, "sublevel") == 0) {
    s.level = GetState("level").atoi();
    s.sublevel = std::atoi(value);
  } else if (std::strcmp(key, "pause") == 0) {
    PauseChange(NonZero(value));
  } else if (std::strcmp(key, "breaknow") == 0) {
    GameBreak();
  } else if (std::strcmp(key, "score") == 0) {
    ScoreBroadcast(std::atoi(value));
  } else if (std::strcmp(key, "gamemode") == 0) {
    GameReady(value);
  } else if (std::strcmp(key, "gameover") == 0) {
    // The final score is read from the stored "score" state, not from the event value, before
    // GameEnd closes the session.
    ScoreSubmit(GetState("score").atoi());
    GameEnd();
  } else if (std::strcmp(key, "restartbutton") == 0) {
    // Three conditions must all hold: Zylom mode, the interval passed, and a score already
    // submitted.
    if (s.zylomMode && CommandIntervalPassed() && s.scoreSubmitted) PostPortalCommand("Restart", false);
  }
  return false;
}

str TMsnZylomHandler::Query(const char* key, const char* value) {
  PortalState& s = State();
  // Unknown keys are answered with the value passed in, or empty for null.
  s.queryAnswer = value ? value : "";
  if (key && std::strcmp(key, "systemmode") == 0) {
    if (s.zylomMode) s.queryAnswer = "zylom";
    if (s.msnMode) s.queryAnswer = "msn";
    // The checks run in this order, so "aol" wins over "msn", and "msn" wins over "zylom".
    if (m_aol) s.queryAnswer = "aol";
  } else if (key && std::strcmp(key, "restartbutton") == 0) {
    s.queryAnswer = CommandIntervalPassed() ? "1" : "0";
  }
  return s.queryAnswer;
}

bool TMsnZylomHandler::QueryRestartMode() {
  PortalState& s = State();
  if (!AnyMode() || !s.restartRequest) return false;
  // The request is consumed, giving one true per request, and the restarted game counts as a
  // started session.
  s.restartRequest = false;
  s.sessionStarted = true;
  UpdatePortalMute();
  return true;
}

bool TMsnZylomHandler::QueryJumpToMenu() {
  PortalState& s = State();
  if (!AnyMode() || !s.jumpToMenuRequest) return false;
  s.jumpToMenuRequest = false;
  // After a jump to the menu, the next session start is again the game's own and does not ask for
  // a restart.
  s.restartGuard = true;
  s.sessionStarted = false;
  UpdatePortalMute();
  return true;
}

bool TMsnZylomHandler::QueryMuteGame() { return State().gameMute; }

bool TMsnZylomHandler::QuerySuspended() { return AnyMode() && State().suspended; }
