#include "game/app/gamemain.h"

#include "core/clock.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/gamestate.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "core/stringtable.h"
#include "core/vfs.h"
#include "game/binding/binding.h"
#include "game/actors/choicebox.h"
#include "game/binding/gameglobals.h"
#include "game/scenes/sceneslots.h"
#include "game/app/wiring.h"
#include "game/scenes/ingamescreen.h"
#include "game/scenes/hudfunctions.h"
#include "game/scenes/imagecache.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "game/screens/optionsscreen.h"
#include "game/screens/serversubmit.h"
#include "game/app/profiles.h"
#include "game/actors/sounddirector.h"
#include "game/screens/windowbase.h"
#include "online/hiscores.h"
#include "online/metrics.h"
#include "platform/system.h"
#include "render/renderer.h"
#include "script/budget.h"
#include "script/lua.h"
#include "windows/binding.h"
#include "windows/modalwindow.h"
#include "windows/script.h"
#include "windows/window.h"
#include "windows/slider.h"
#include "windows/windowmanager.h"
#include "windows/windowtypes.h"
#include "windows/windowscript.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
constexpr const char* kDefaultWindowTitle = "Quillmarsh";
constexpr const char* kWindowTitleLabel = "windowtitle";
constexpr int kCursorHotSpot = 1;
constexpr const char* kRendererFpsOption = "fps";
constexpr const char* kRendererTextureRectangleOption = "texture_rectangle";

str g_commandLine;
bool g_paused = false;
std::unique_ptr<TClock> g_gameClock;
std::unique_ptr<TSettings> g_settings;

str WindowTitle(TPlatform* platform) {
  str title;
  TStringTable* table = platform->GetStringTable();
  if (table && table->Lookup(kWindowTitleLabel, title) && !title.empty()) return title;
  return kDefaultWindowTitle;
}

// The smallest script memory ceiling the game starts under: its main state holds the window library, the
// front end's pages and the game's globals; with two megabytes the main menu and the profile page open.
constexpr size_t kScriptMemoryFloor = size_t(2) << 20;

// Set before the first script runs; the ceiling holds for the states already open too.
void ApplyScriptMemoryCeiling() {
  const str text = TPlatform::GetConfig(kScriptMemoryMaxSetting, str());
  if (text.empty()) return;
  const char* digits = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes =
      std::isdigit(static_cast<unsigned char>(digits[0])) ? std::strtoull(digits, &end, 10) : 0;
  if (end == nullptr || *end != '\0' || errno == ERANGE || bytes == 0 || bytes > SIZE_MAX) {
    LogPrintf("ERROR: setting %s=%s is not a number of bytes; scripts keep the ceiling of %zu bytes",
              kScriptMemoryMaxSetting, digits, lua_getmemceiling());
    return;
  }
  if (bytes < kScriptMemoryFloor) {
    LogPrintf(
        "ERROR: setting %s=%s is too small for the game to start (it needs %zu bytes); scripts keep the "
        "ceiling of %zu bytes",
        kScriptMemoryMaxSetting, digits, kScriptMemoryFloor, lua_getmemceiling());
    return;
  }
  lua_setmemceiling(size_t(bytes));
}

// ---- script functions of the main window script

bool AOLBuild() { return std::strstr(g_commandLine.c_str(), kAolSwitch) != nullptr; }
void ScriptEnterPause() { EnterPause(); }
void ScriptExitPause() { ExitPause(); }
void DfSetStatus(str status) { MET_RELAY(status.c_str()); }
bool ScriptIsPaused() { return IsPaused(); }
bool ScriptIsGameRunning() { return IsGameRunning(); }
// The layout's answer buttons land in the box of the scene in front (the sub-scene when open).
void ChoiceClicked(int n) {
  const tSceneHooks& hooks = SceneHooks();
  tScene* front = hooks.FrontScene ? hooks.FrontScene() : nullptr;
  if (tChoiceHandler* choices = tChoiceHandler::Of(front))
    choices->ChoiceClicked(n);
  else
    DebugPrint("ChoiceClicked(%d): no scene is in front\n", n);
}
void LaunchPrivacyPolicy() {
  str url = TPlatform::GetConfig(kPrivacyUrlSetting, "");
  if (url.empty()) {
    DebugPrint("LaunchPrivacyPolicy: no privacy page is configured\n");
    return;
  }
  if (TPlatform* platform = TPlatform::Get()) platform->OpenUrl(url);
}
bool IsVoiceEnabled() { return TPlatform::GetConfig(kVoiceOverActiveSetting, "1") == "1"; }
// An empty game page of that name on top of the stack.
str PushModal(str name) {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return name;
  auto* page = new dfModalWindow();
  page->SetName(name);
  manager->PushModal(page);
  return page->GetIdString();
}

void RegisterLoopFunctions(lua_State* L) {
  RegisterFunction(L, "EnterPause", &ScriptEnterPause);
  RegisterFunction(L, "dfSetStatus", &DfSetStatus);
  RegisterFunction(L, "IsPaused", &ScriptIsPaused);
  RegisterFunction(L, "IsGameRunning", &ScriptIsGameRunning);
  RegisterFunction(L, "ExitPause", &ScriptExitPause);
  RegisterFunction(L, "ChoiceClicked", &ChoiceClicked);
  RegisterFunction(L, "LaunchPrivacyPolicy", &LaunchPrivacyPolicy);
  RegisterFunction(L, "IsVoiceEnabled", &IsVoiceEnabled);
}

// The loop over the real window manager and game-state channel.
class tPlatformLoop : public tGameLoop {
 public:
  tPlatformLoop(TPlatform* platform, TScript* mainScript) : m_platform(platform), m_mainScript(mainScript) {}

 protected:
  bool RunScriptFile(const str& name) override { return m_mainScript && m_mainScript->RunScript(name); }
  void QuitUnchecked() override {
    LogPrintf("GameMain: close requested");
    m_platform->PostQuit(0);
  }
  bool QueryRestart() override { return QueryRestartMode(); }
  bool QueryJump() override { return QueryJumpToMenu(); }
  void JumpToMenu() override {
    if (g_settings) g_settings->SetStartMode(kStartNew);
  }
  void StoreFullscreen() override {
    if (g_settings) g_settings->StoreFullscreen();
  }
  void CheckGameScreen(bool active) override { CheckGameScreenRequests(active); }
  void Deliver(const TInputEvent& event) override {
    if (TWindowManager* manager = m_platform->GetWindowManager()) manager->HandleEvent(event);
  }
  void EmitProgress(uint32_t minutes) override {
    TWindowManager* manager = m_platform->GetWindowManager();
    TWindow* top = manager ? manager->GetTopModal() : nullptr;
    // The scene in front is named only while the game is played.
    const str scene = IsGameRunning() ? FrontSceneName() : str();
    MET_Progress(int(minutes), top ? top->GetName().c_str() : "", scene.c_str());
  }

 private:
  TPlatform* m_platform;
  TScript* m_mainScript;
};
// Where a file of the installation lies, as the player would look for it.
str InstallationFileName(const char* name) {
  TFileLocation where;
  if (ResolveLocation(name, true, where) && where.kind == TFileKind::Disk)
    return str(platform::FullPath(where.path).c_str());
  return str((platform::CurrentFolder() + "/assets/" + name).c_str());
}

// Runs the main loop file; false, with the broken installation reported, when it left no main
// loop running. A run the script budget or the memory ceiling stopped is a script error, not damage:
// `stoppedBy` then says which, and the game goes on to show it.
bool StartMainLoop(TScript& script, str& stoppedBy) {
  TScript::TRunReport report;
  const bool ran = script.RunScript(kMainLoopScript, &report);
  if (ran && report.startedFunction && report.functionFailure.empty()) return true;
  if (!report.stoppedBy.empty()) {
    stoppedBy = report.stoppedBy;
    return true;
  }
  if (!FileExists(kMainLoopScript)) {
    // Say what the player can see: the data folder itself may be what is missing.
    std::string assets = platform::FullPath(DiskPath("assets").c_str());
    platform::EntryKind kind = platform::Stat(assets).kind;
    if (kind == platform::EntryKind::Missing)
      ReportBrokenInstallation(assets.c_str(),
                               "is missing: the game's data folder must lie in the folder it starts in");
    else if (kind != platform::EntryKind::Folder)
      ReportBrokenInstallation(assets.c_str(), "is not a folder: it must be the game's data folder");
    else {
      str file = InstallationFileName(kMainLoopScript);
      platform::EntryKind fileKind = platform::Stat(file.c_str()).kind;
      ReportBrokenInstallation(file, fileKind == platform::EntryKind::Missing ? "is missing"
                                     : fileKind != platform::EntryKind::File
                                         ? "is not a regular file"
                                         : "is left out of the game's files (hidden by final.txt, or reached "
                                           "only through a folder link that loops back)");
    }
    return false;
  }
  str what = !ran                      ? "is damaged: " + report.failure
             : !report.startedFunction ? str("is damaged: it hands back no main loop function")
                                       : "is damaged: its main loop failed at its start: " + report.functionFailure;
  ReportBrokenInstallation(InstallationFileName(kMainLoopScript), what);
  return false;
}
// A main loop stopped by its budget or the memory ceiling, or dead of a script error, leaves nothing
// running that could open a page or end the run: the player would face the error and then a window
// where nothing happens. The error is shown (a stop its own budget caught has shown its own), and once
// that dialog is closed the run ends.
class tStoppedMainLoop {
 public:
  // After each event; true once the run should end. `startStoppedBy` is what stopped it at its start.
  bool Check(const str& startStoppedBy, const TScript& script) {
    if (!m_stopped) {
      // A stop by a limit says which; an error after the start (a budget's error raised by a run inside
      // the loop's included, which that loop's own budget never caught) gives its message.
      const str& stoppedBy = !startStoppedBy.empty() ? startStoppedBy : script.StoppedBy();
      const str& why = !stoppedBy.empty() ? stoppedBy : script.FailedWith();
      // Stopped for a termination signal's quit, which the pump hands over next: the run ends as any quit does.
      if (why.empty() || std::strstr(why.c_str(), kScriptQuitMessage) != nullptr) return false;
      m_stopped = true;
      ReportMainLoopStopped(why);
      if (stoppedBy.empty() || !IsBudgetStop(stoppedBy)) GlobalLuaError(kStoppedMainLoopTitle, why.c_str());
      TWindowManager* manager = TWindowManager::Get();
      m_dialog = manager ? manager->GetTopModal() : nullptr;
    }
    TWindowManager* manager = TWindowManager::Get();
    if (!manager || !m_dialog) return true;
    // Compared only, never used: the dialog may be gone.
    for (const TWindow* page : manager->GetModalStack())
      if (page == m_dialog) return false;
    return true;
  }

 private:
  static constexpr const char* kStoppedMainLoopTitle = "script execute";
  static bool IsBudgetStop(const str& text) { return std::strstr(text.c_str(), kScriptBudgetMessage) != nullptr; }
  bool m_stopped = false;
  const TWindow* m_dialog = nullptr;
};
}  // namespace

// ---- pause and the game clock

TClock& GameClock() {
  if (!g_gameClock) {
    g_gameClock = std::make_unique<TClock>();
    g_gameClock->Start();
  }
  return *g_gameClock;
}

void DestroyGameClock() { g_gameClock.reset(); }

void EnterPause() {
  DebugPrint("PAUSE:::::::::::::::::: ENTERED\n");
  if (TGameState* state = TGameState::Get()) state->SetStateInt(kPauseStateKey, 1);
  MET_Pause();
  g_paused = true;
  GameClock().Pause();
  tSFXManager::Get().PauseAllSounds();
}

void ExitPause() {
  DebugPrint("PAUSE:::::::::::::::::: EXITED\n");
  if (TGameState* state = TGameState::Get()) state->SetStateInt(kPauseStateKey, 0);
  MET_Resume();
  g_paused = false;
  GameClock().Start();
  tSFXManager::Get().UnpauseAllSounds();
}

void ResetPause() {
  GameClock().Start();
  g_paused = false;
}

bool IsPaused() { return g_paused; }

bool IsGameRunning() { return GetHudGameWindow() != nullptr; }

// ---- the quit handler

void HandleQuitMessage(const str& message) {
  if (message != kQuitMessage) return;
  TSettings* settings = TSettings::Get();
  if (!settings) return;
  // The score is what the player earned: the points of the awards held. Nothing earned is no
  // score: it gets no row and nothing to submit.
  TZqHiscores& hiscores = settings->GetHiscores();
  const int total = tAwardsManager::PointTotal(hiscores);
  if (total > 0) hiscores.AddScore(total, settings->GetCurrentGameMode() == 0, "");
  settings->QuitToMainMenu();
}

void tGameLoop::Start() {
  m_active = true;
  m_interval.Start();
  m_run.Start();
}

void tGameLoop::Step(const TInputEvent& event) {
  // Without its quit check a close would be ignored for ever; it ends the game instead.
  if (event.type == kEventClose && !RunScriptFile(kQuitVerifyScript)) QuitUnchecked();
  if (event.type == kEventActivate)
    m_active = event.parameter != 0;
  else if (event.type == kEventMouseMove && !m_active)
    return;
  if (QueryRestart())
    HandleQuitMessage(kQuitMessage);
  else if (QueryJump())
    JumpToMenu();
  CheckGameScreen(m_active);
  if (event.type == kEventFullscreen) {
    StoreFullscreen();
    TOptions::FollowFullscreen();
  }
  Deliver(event);
  uint32_t runMs = m_run.GetTime();
  if (IsProgressDue(runMs, m_interval.GetTime())) {
    m_interval.SetTime(0);
    EmitProgress(runMs / kMsPerMinute);
  }
}

bool IsProgressDue(uint32_t runMs, uint32_t intervalMs) {
  uint32_t minutes = runMs / kMsPerMinute;
  uint64_t progress = uint64_t(intervalMs) + (minutes >= kProgressLateAfterMinutes ? kProgressLateShiftMs : 0);
  return progress > kProgressIntervalMs;
}

// ---- the main function

int GameMain(TPlatform* platform, const char* commandLine) {
  g_commandLine = commandLine ? commandLine : "";
  // The run's ceiling goes with the run: what comes after it in this process finds the one before.
  struct CeilingScope {
    size_t before = lua_getmemceiling();
    ~CeilingScope() { lua_setmemceiling(before); }
  } ceilingScope;
  ApplyScriptMemoryCeiling();
  platform->SetWindowTitle(WindowTitle(platform));

  TWindowManager* manager = platform->GetWindowManager();
  TWindowScript* windowScript = manager ? manager->GetWindowScript() : nullptr;
  lua_State* mainState = windowScript ? windowScript->GetState() : nullptr;

  WireGameServices();
  g_settings.reset();
  g_settings = std::make_unique<TSettings>(mainState);
  g_settings->ApplyDisplay();

  platform->SetCursor(LoadCachedImage(kCursorImage, kCursorImageOptions), kCursorHotSpot, kCursorHotSpot, 0);

  // The game's window types replace the library's of the same name ("Text" draws outlines).
  if (manager) {
    for (const TWindowClassRecord& record : GetWindowClassRegistry())
      manager->RegisterWindowType(record.name, record.creator);
    manager->RegisterWindowType("TSlider", TSlider::ClassCreator());
  }

  dfLua mainLua;
  if (mainState) {
    RegisterFunction(mainState, "AOLBuild", &AOLBuild);
    RegisterServerSubmitFunctions(mainState);
    mainLua.attach(mainState, false);
    RegisterGameGlobals(mainLua);
    RegisterFunction(mainState, "PushModal", &PushModal);
  }
  MET_BeginSession();
  // A main loop that hands back a function runs on as the window script's coroutine. Without
  // one nothing would ever open a page or end the run: the player would face a black window.
  str startStoppedBy;
  if (!windowScript || StartMainLoop(*windowScript, startStoppedBy)) {
    if (TRenderer* renderer = TRenderer::Get()) {
      renderer->SetConfig(kRendererFpsOption, "0");
      renderer->SetConfig(kRendererTextureRectangleOption, "1");
    }
    if (mainState) RegisterLoopFunctions(mainState);
    LoadSceneLists(mainState);
    // The main scene stands from here to the end; a started game loads its room into it.
    MainScene();
    WireSceneServices();

    tPlatformLoop loop(platform, windowScript);
    loop.Start();
    tStoppedMainLoop stopped;
    bool ending = false;
    TInputEvent event;
    for (;;) {
      if (!ending && windowScript && stopped.Check(startStoppedBy, *windowScript)) {
        ending = true;
        LogPrintf("GameMain: the main loop was stopped and its error closed; quitting");
        platform->PostQuit(0);
      }
      platform->GetEvent(event);
      if (event.type == kEventQuit) break;
      loop.Step(event);
    }
  }

  LogPrintf("GameMain: quit");
  DebugPrint("QUITTING THE APP!\n");
  g_settings.reset();
  UnwireGame();
  MET_EndSession();
  // The sounds go before the sound manager does, and the main state's tables before the state.
  tSFXManager::Get().Clear();
  DestroyGameClock();
  if (mainState) ReleaseStateObjects(mainState);
  return 0;
}
