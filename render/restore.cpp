/*
 * Reacts to a lost or failing display device. MarkDirectXBroken stamps the time, sets the broken
 * flag and mirrors it into a setting, and CheckDevice fails fast until Restore clears it. Restore
 * tries to restore surfaces in place and then reload assets through RestoreAssets. Any doubt about
 * the cooperative level, the mode or the working-frame count sends it to SetDisplay to rebuild
 * instead.
 */
#include "render/restore.h"

#include "core/file.h"
#include "core/gamestate.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/xml.h"
#include "core/settingkeys.h"
#include "render/asset.h"
#include "render/dxcontext.h"
#include "render/platformdata.h"
#include "render/windowlink.h"

using namespace platform::dx;

namespace {
TPlatformHost* Host() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetHost() : nullptr;
}

// Without a host the window counts as shown, so Restore keeps trying.
bool IsWindowShown() {
  TPlatformHost* host = Host();
  return !host || host->IsWindowShown();
}

using windowlink::InvalidateWindows;

// Clears the in-restore flag on every way out.
class TRestoreScope {
 public:
  explicit TRestoreScope(bool& flag) : m_flag(flag) {}
  // The caller sets the flag before this is made; every return clears it.
  ~TRestoreScope() { m_flag = false; }
  TRestoreScope(const TRestoreScope&) = delete;
  TRestoreScope& operator=(const TRestoreScope&) = delete;

 private:
  bool& m_flag;
};

void WriteLowMemorySetting() {
  TXmlNode settings("Settings");
  settings.SetAttribute("LowMemoryVideo", "1");
  std::string text = settings.ToStdString();
  TFile file;
  if (!file.Open(kDisplaySettingsFile, kFileWriteText)) {
    LogPrintf("ERROR: cannot write %s", kDisplaySettingsFile);
    return;
  }
  file.Write(text.data(), static_cast<int32_t>(text.size()));
  file.Close();
}
}

bool LogDxError(Result result, const char* file, int line) {
  // Answers false on success so callers can test it; out of video memory also triggers the
  // display's reaction before the log line.
  if (!Failed(result)) return false;
  if (result == Result::OutOfVideoMemory) {
    if (TPlatformData* display = TPlatformData::Get()) display->OnOutOfVideoMemory();
  }
  LogPrintf("DX Error: %s (0x%x), File %s, Line %d", ResultName(result), static_cast<unsigned>(result), file, line);
  return true;
}

void TPlatformData::MarkDirectXBroken() {
  m_state.brokenTime = TPlatform::GetTimer();
  m_state.directXBroken = true;
  TPlatform::SetConfig(kDxBrokenSetting, "1");
}

void TPlatformData::MarkDirectXBrokenThrottled() {
  // The unsigned difference still measures right across a timer wrap. Example: last mark at 1000
  // and now 1100 gives 100 < 250, so nothing happens; at 1300 it marks again.
  if (TPlatform::GetTimer() - m_state.brokenTime < kBrokenThrottleMs) return;
  MarkDirectXBroken();
}

bool TPlatformData::CheckDevice() {
  if (m_state.directXBroken.load()) return false;
  if (m_state.directDraw && m_state.direct3d && m_state.device) return true;
  MarkDirectXBroken();
  return false;
}

void TPlatformData::OnOutOfVideoMemory() {
  // Acts once: lowMemoryVideo stays set, so later reports return here.
  if (m_state.lowMemoryVideo || !m_state.direct3d) return;
  LogPrintf("OutOfVideoMemory triggered!");
  m_state.lowMemoryVideo = true;
  MarkDirectXBroken();
  m_state.recreateRequested = true;
  WriteLowMemorySetting();
}

int TPlatformData::Restore() {
  TPlatformDataState& s = m_state;
  if (s.inRestore) {
    // A nested call does not restore again: it marks the device broken, pauses and leaves the
    // outer call's flag alone, as no scope has been made yet.
    MarkDirectXBroken();
    TPlatform::Sleep(kNestedSetDisplayPauseMs);
    return 0;
  }
  s.inRestore = true;
  TRestoreScope scope(s.inRestore);

  TGameState* gameState = TPlatform::Get() ? TGameState::Get() : nullptr;
  if (gameState && gameState->IsSuspended()) {
    TPlatform::Sleep(kRestoreRetryPauseMs);
    return 0;
  }
  if (TAssetManager* assets = GetAssetManager()) assets->ReleaseAll();

  bool recreate = false;
  if (!s.directDraw || s.recreateRequested) {
    LogPrintf("TPlatformData::Restore: mDirectDraw NULL. Calling SetDisplay()");
    recreate = true;
  }
  if (!recreate) {
    Result answer = s.directDraw->TestCooperativeLevel();
    int tries = 0;
    // Trace: NoExclusiveMode retakes the level, and if that succeeds the loop ends with recreate
    // set; if it fails, the loop pauses and retries. Any other failure repeats unchanged until
    // four re-takes are spent, and Restore then returns kRestoreCooperativeTries. A hidden window
    // or another program's exclusive hold returns 0 for a later pass.
    while (Failed(answer) && answer != Result::WrongMode) {
      if (!IsWindowShown()) return 0;
      TPlatform::Sleep(kRestoreRetryPauseMs);
      // Another program holds the screen: try again on a later pass.
      if (answer == Result::ExclusiveModeAlreadySet) return 0;
      if (tries == kRestoreCooperativeTries) return kRestoreCooperativeTries;
      ++tries;
      if (answer == Result::NoExclusiveMode)
        answer = s.directDraw->SetCooperativeLevel(kCoopExclusive | kCoopFullScreen);
      if (Failed(answer)) continue;
      LogPrintf("Restore: Test Cooperative level failed. Calling SetDisplay");
      recreate = true;
    }
    if (answer == Result::WrongMode) recreate = true;
  }
  if (!recreate) {
    // Too few frames since the last reset: rebuild while the window shows, otherwise mark broken
    // and wait.
    if (s.workingFrameCount < kMinWorkingFrames) {
      if (!IsWindowShown()) {
        MarkDirectXBroken();
        return 0;
      }
      LogPrintf("TPlatformData::Restore: Working count too small (%d). Calling SetDisplay()", s.workingFrameCount);
      recreate = true;
    }
  }
  if (!recreate) {
    // The working count and broken flag are cleared before the surfaces come back, so CheckDevice
    // in RestoreAssets passes.
    s.workingFrameCount = 0;
    s.directXBroken = false;
    TPlatform::SetConfig(kDxBrokenSetting, "0");
    Result result = s.directDraw->RestoreAllSurfaces();
    if (!Failed(result)) {
      RestoreAssets();
      InvalidateWindows();
      return 0;
    }
    if (result == Result::WrongMode) {
      LogPrintf("Restore: RestoreAllSurfaces resulted in DDERR_WRONGMODE. Calling SetDisplay.");
    } else {
      LogPrintf("RestoreAllSurfaces failed!");
      LogDxError(result, "dxdisplayhandler", __LINE__);
    }
  }
  SetDisplay(s.screenRect.Width(), s.screenRect.Height(), s.fullScreen, true, false, false);
  return 0;
}

void RestoreAssets() {
  TPlatformData* display = TPlatformData::Get();
  if (!display || !display->CheckDevice()) {
    LogPrintf("RestoreAssets: DX broken");
    return;
  }
  if (TAssetManager* assets = GetAssetManager()) assets->RestoreAll();
  if (TPlatform* platform = TPlatform::Get()) platform->GetRestoreTaskList()->Run(0);
  InvalidateWindows();
}
