#include "core/host.h"

#include "core/cursor.h"
#include "core/entry.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "core/stringtable.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/standarderror.h"
#include "platform/system.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
str gCommandLine;

// The seed of the standard generator: the product wraps in 32 bits on purpose.
constexpr uint32_t kSeedMultiplier = 8627;
constexpr uint32_t kSeedModulus = 104729;

constexpr const char* kInitialCaption = "Tallowick";
constexpr const char* kDefaultTitle = "Marrowglen Application";
constexpr uint32_t kRepaintTimerId = 0;
constexpr uint32_t kRepaintTimerPeriod = 250;
// A host program that stops reading gets one log line per interval, not one per message.
constexpr uint32_t kDroppedReportIntervalMs = 10000;
constexpr std::chrono::milliseconds kForcedExitStandardErrorWait{500};

// When the process must be gone after a termination signal (steady clock ticks); 0: no signal.
std::atomic<std::chrono::steady_clock::rep> g_terminationDeadline{0};
// One host, and so one termination request, per process at a time; read by whatever script runs meanwhile.
std::atomic<bool> g_terminationPending{false};
}

namespace {
// A failed call into the platform layer leaves its reason there; this is where it is read.
void LogHostError(const char* what) { LogPrintf("ERROR: %s: %s", what, platform::GetHost().LastError().c_str()); }
}

bool CommandLineHas(const char* commandLine, const char* switchText) {
  return commandLine && std::strstr(commandLine, switchText) != nullptr;
}

const char* GetCommandLineText() { return gCommandLine.c_str(); }

bool HasPqOption() { return CommandLineHas(gCommandLine.c_str(), "-pq="); }

TPlatformHost* TPlatformHost::Create(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                                     bool allowMultiple) {
  uint32_t now = platform::GetClock().Milliseconds();
  std::srand(now * kSeedMultiplier % kSeedModulus);
  return new (std::nothrow) TPlatformHost(instance, prevInstance, commandLine, showCommand, allowMultiple);
}

TPlatformHost::TPlatformHost(void* /*instance*/, void* /*prevInstance*/, const char* commandLine, int showCommand,
                             bool allowMultiple)
    : m_showCommand(showCommand) {
  gCommandLine = str(commandLine ? commandLine : "");
  // A signal an earlier host in this process answered is not this run's.
  g_terminationDeadline.store(0);
  g_terminationPending.store(false);

  if (WindowServices().Create) m_windowManager = WindowServices().Create();
  m_stringTable = new TStringTable();
  m_wideWindow = IsEnabled(kUtf8ModeSetting);

  platform::Host& host = platform::GetHost();
  int32_t width = 0, height = 0;
  host.GetScreenSize(width, height);
  m_screenWidth = width;
  m_screenHeight = height;

  m_executablePath = str(platform::ExecutablePath().c_str());
  m_executableFolder = str(platform::ExecutableFolder().c_str());
  m_startupFolder = str(platform::CurrentFolder().c_str());
  platform::SetCurrentFolder(m_executableFolder.c_str());

  if (!allowMultiple) {
    std::string lockPath = platform::InstanceLockPath(m_executablePath.c_str());
    // A new account may not have its data folder yet.
    if (!lockPath.empty()) platform::CreateFolderPath(lockPath.substr(0, lockPath.rfind('/')));
    bool held = m_instanceLock.Acquire(lockPath);
    // A runtime folder that cannot hold the lock would let every copy run: the user's data
    // folder holds it instead, where each copy of this installation looks as well.
    const std::string dataFolder = platform::AppDataFolder(false);
    if (!held && !m_instanceLock.Busy() && !dataFolder.empty() &&
        lockPath != platform::InstanceLockPath(m_executablePath.c_str(), dataFolder)) {
      m_earlyErrors.push_back(str::Format("ERROR: single-instance lock: %s; it is taken in %s instead",
                                          m_instanceLock.Error().c_str(), dataFolder.c_str()));
      lockPath = platform::InstanceLockPath(m_executablePath.c_str(), dataFolder);
      platform::CreateFolderPath(dataFolder);
      held = m_instanceLock.Acquire(lockPath);
    }
    std::string socketPath = platform::InstanceSocketPath(lockPath);
    if (!held) {
      if (m_instanceLock.Busy()) {
        // The first copy comes forward and keeps running; this one leaves without a window,
        // also when the first cannot be reached (it may be starting up or shutting down).
        std::string unreached;
        platform::RequestRaise(socketPath, unreached);
        m_secondInstance = true;
        return;
      }
      // A lock that cannot be made at all must not keep the game from starting.
      m_earlyErrors.push_back(str::Format("ERROR: single-instance lock: %s", m_instanceLock.Error().c_str()));
    } else {
      // The listener's thread only queues the request; the main thread raises the window.
      platform::Host* target = &host;
      auto raise = [target] {
        platform::Message message;
        message.type = platform::MessageType::Raise;
        target->PostMessage(message);
      };
      if (!m_instanceListener.Start(socketPath, raise))
        m_earlyErrors.push_back(str::Format("ERROR: instance socket: %s", m_instanceListener.Error().c_str()));
    }
  }

  m_assetsFolder = m_executableFolder + "assets/";
  m_startTime = platform::GetClock().Milliseconds();
  m_userDataFolder = m_executableFolder;
  m_commonDataFolder = m_executableFolder;
  m_desktopFolder = m_executableFolder;

  // The version block is fixed at build time.
  m_version = str::Format("%d.%d.%d.%d", kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
  const char* product = kVersionProductName;
  while (*product && std::isspace(static_cast<unsigned char>(*product))) ++product;
  m_title = TPlatform::GetConfig(kGameNameSetting, str(product));
  m_internalName = str(kVersionInternalName);
  if (m_title.empty()) m_title = TPlatform::GetConfig(kGameNameSetting, str(kDefaultTitle));

  m_cursorThread = std::make_unique<TCursorThread>(this);
  m_cursorThread->Start();

  std::string watchError;
  if (!m_terminationWatch.Start([this](int signal) { OnTerminationSignal(signal); }, watchError))
    m_earlyErrors.push_back(str::Format("ERROR: termination signals: %s", watchError.c_str()));
}

TPlatformHost::~TPlatformHost() {
  m_cursorImage.reset();
  if (m_cursorThread) m_cursorThread->Stop();
  m_cursorThread.reset();
  m_instanceListener.Stop();
  m_instanceLock.Release();
  if (m_windowCreated) platform::GetHost().KillTimer(kRepaintTimerId);
  if (m_windowCreated && !m_ownWindowIsParent) platform::GetHost().DestroyMainWindow();
  m_windowCreated = false;
  // Whatever the application object did not take down itself.
  DeleteWindowManager();
  DeleteSoundManager();
  DeleteStringTable();
  {
    // Last, so a signal's time limit also covers this teardown: a join or a display
    // connection that hangs here still lets the process end.
    std::lock_guard<std::mutex> lock(m_terminationMutex);
    m_terminationFinished = true;
  }
  m_terminationChanged.notify_all();
  m_terminationWatch.Stop();
  // A request the pump never took must not stop the scripts of whatever this process runs next.
  g_terminationPending.store(false);
}

namespace {
// The end from outside the main loop: what the stores could not write is kept aside first, as at any
// other end; where even that fails, the status says so.
[[noreturn]] void ExitKeepingUnsaved() {
  // Never let go: the process ends holding the stores closed.
  static TPrefs::ForcedExitHold& closed = *new TPrefs::ForcedExitHold;
  const bool storeKept = TPrefs::KeepUnsavedAtForcedExit(&closed);
  const bool kept = KeepAtForcedExit() && storeKept;
  // What it said gets a moment to reach whoever reads standard error; nobody reading it holds
  // the end no longer than this.
  platform::FinishStandardError(std::chrono::steady_clock::now() + kForcedExitStandardErrorWait);
  platform::ExitImmediately(kept ? RunExitStatus() : kUnsavedLostExitCode);
}
}  // namespace

void TPlatformHost::OnTerminationSignal(int signal) {
  std::unique_lock<std::mutex> lock(m_terminationMutex);
  // A repeated signal changes nothing: the first one's time limit runs on.
  if (m_terminationSignal != 0 || m_terminationFinished) return;
  m_terminationSignal = signal;
  g_terminationPending.store(true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationAnswerMs);
  g_terminationDeadline.store(deadline.time_since_epoch().count());
  lock.unlock();
  LogPrintf("Signal %d: quitting", signal);
  // A box waits for a click that will not come: closed, the thread that shows it goes on to the
  // end of the run.
  platform::GetHost().CloseMessageBoxes();
  lock.lock();
  // What the game stores is written to a new file and renamed over the old, so ending here
  // leaves every stored file whole: the last complete save stands.
  if (!m_terminationChanged.wait_until(lock, deadline,
                                       [this] { return m_terminationAnswered || m_terminationFinished; })) {
    lock.unlock();
    LogPrintf("ERROR: the main loop did not take signal %d's quit within %u ms; exiting", signal, kTerminationAnswerMs);
    ExitKeepingUnsaved();
  }
  if (m_terminationChanged.wait_until(lock, deadline, [this] { return m_terminationFinished; })) return;
  lock.unlock();
  LogPrintf("ERROR: the shutdown after signal %d did not end within %u ms; exiting", signal, kTerminationAnswerMs);
  ExitKeepingUnsaved();
}

void EndWithinTerminationTime() {
  auto ticks = g_terminationDeadline.load();
  if (ticks == 0) return;
  std::chrono::steady_clock::time_point deadline{std::chrono::steady_clock::duration(ticks)};
  platform::ExitAt(deadline, 0, [] { LogPrintf("ERROR: the process did not end in time after a signal; exiting"); });
}

bool IsTerminationPending() { return g_terminationPending.load(std::memory_order_relaxed); }

int TerminationTimeLeftMs() {
  auto ticks = g_terminationDeadline.load();
  if (ticks == 0) return -1;
  std::chrono::steady_clock::time_point deadline{std::chrono::steady_clock::duration(ticks)};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

bool TPlatformHost::TakeTerminationRequest() {
  if (!g_terminationPending.exchange(false)) return false;
  {
    std::lock_guard<std::mutex> lock(m_terminationMutex);
    m_terminationAnswered = true;
  }
  m_terminationChanged.notify_all();
  return true;
}

void TPlatformHost::DeleteStringTable() {
  delete m_stringTable;
  m_stringTable = nullptr;
}

bool TPlatformHost::IsCursorThreadRunning() const { return m_cursorThread && m_cursorThread->IsRunning(); }

void TPlatformHost::SetExternalParent(int handle) {
  m_externalParent = platform::HostWindow(handle);
  m_hasExternalParent = true;
}

void TPlatformHost::SendToParent(const platform::UserMessage& record) {
  if (m_externalParent.Send(record) != platform::SendResult::Dropped) return;
  ++m_droppedToParent;
  uint32_t now = platform::GetClock().Milliseconds();
  if (m_dropReported && now - m_lastDropReport < kDroppedReportIntervalMs) return;
  LogPrintf("ERROR: host window is not reading, %u message(s) dropped (last 0x%x)", m_droppedToParent, record.message);
  m_droppedToParent = 0;
  m_lastDropReport = now;
  m_dropReported = true;
}

void TPlatformHost::LogEarlyErrors() {
  for (const str& line : m_earlyErrors) LogPrintf("%s", line.c_str());
  m_earlyErrors.clear();
}

bool TPlatformHost::HasExternalParent() const { return m_hasExternalParent || m_ownWindowIsParent; }

bool TPlatformHost::IsExternalParentAlive() const {
  if (m_ownWindowIsParent) return platform::GetHost().HasMainWindow();
  return m_hasExternalParent && m_externalParent.IsWindow();
}

void TPlatformHost::SetDataFolders(const str& user, const str& common, const str& desktop) {
  m_userDataFolder = user;
  m_commonDataFolder = common;
  m_desktopFolder = desktop;
}

void TPlatformHost::CreateMainWindow() {
  m_wideWindow = IsEnabled(kUtf8ModeSetting) || m_wideWindow;
  if (m_hasExternalParent && !m_externalParent.IsWindow()) {
    LogPrintf("Error: mExternalWindowParent is lost, exiting!");
    std::exit(-1);
  }
  platform::Host& host = platform::GetHost();
  // Start-up carries on without a window; the log says why there is none.
  if (!host.CreateMainWindow(kInitialCaption, kInitialWindowWidth, kInitialWindowHeight))
    LogHostError("cannot create the main window");
  m_windowCreated = host.HasMainWindow();
  TPlatform::SetConfig(kWindowHandleSetting, str::Format("%d", m_windowCreated ? 1 : 0));
  if (m_axTest) host.ShowWindow();
}

void TPlatformHost::SetDisplayMode(int width, int height, bool fullscreen) {
  if (HasPqOption() && m_hasExternalParent) {
    // The portal host program owns the screen: it gets the wish, the game stays windowed.
    platform::UserMessage wish{kWmUser, fullscreen ? 1u : 0u, 0};
    SendToParent(wish);
    m_parentFullscreen = fullscreen;
    fullscreen = false;
  }
  m_viewportScaleX = 1.0f;
  m_viewportScaleY = 1.0f;
  if (m_hosted) fullscreen = false;

  // A real parent window has a client area its child fills; the stand-in host window has none,
  // so the game's window takes the display's size, as the plain window does.
  if (m_hasExternalParent && !m_ownWindowIsParent) platform::GetHost().SetWindowSize(width, height);

  if (DisplayServices().SetDisplayMode) {
    DisplayServices().SetDisplayMode(width, height, fullscreen, HasExternalParent());
  } else {
    platform::Host& host = platform::GetHost();
    host.SetLogicalSize(width, height);
    host.SetWindowSize(width, height);
    if (!host.SetFullScreen(fullscreen))
      LogHostError(fullscreen ? "cannot switch to full screen" : "cannot leave full screen");
    host.ShowWindow();
    m_displayChanged = true;
  }
  platform::GetHost().SetTimer(kRepaintTimerId, kRepaintTimerPeriod);
}

uint32_t TPlatformHost::GetMilliseconds() const {
  uint32_t pause = HostIntegrationServices().GetPortalPauseTime ? HostIntegrationServices().GetPortalPauseTime() : 0;
  return platform::GetClock().Milliseconds() - m_startTime - pause;
}

bool TPlatformHost::IsForeground() const { return platform::GetHost().IsForeground(); }

bool TPlatformHost::IsFullscreen() const {
  if (HasPqOption()) return m_parentFullscreen;
  if (DisplayServices().IsFullScreen) return DisplayServices().IsFullScreen();
  return platform::GetHost().IsFullScreen();
}

bool TPlatformHost::SetFullscreen(bool fullscreen) {
  if (HasPqOption()) {
    if (m_hasExternalParent) SendToParent(platform::UserMessage{kWmUser, fullscreen ? 1u : 0u, 0});
    m_parentFullscreen = fullscreen;
    return true;
  }
  if (DisplayServices().SetFullScreen) return DisplayServices().SetFullScreen(fullscreen);
  if (platform::GetHost().SetFullScreen(fullscreen)) return true;
  LogHostError(fullscreen ? "cannot switch to full screen" : "cannot leave full screen");
  return false;
}

bool TPlatformHost::OpenUrl(const str& url) {
  if (m_hosted) {
    // The hosting program names its own opener; only its name is read (bounded),
    // the address itself still goes to the user's browser through the host.
    const char* found = std::strstr(gCommandLine.c_str(), "-host=");
    if (found) {
      char program[260] = {};
      std::sscanf(found + 6, "%259s", program);
      LogPrintf("OpenUrl: host program %s", program);
    }
  }
  if (!platform::IsWebAddress(url.c_str())) {
    LogPrintf("ERROR: OpenUrl refused %s", url.c_str());
    return false;
  }
  if (platform::GetHost().OpenUrl(url.c_str())) return true;
  LogHostError("OpenUrl");
  return false;
}

bool TPlatformHost::SetClipboardText(const str& text) {
  if (platform::GetHost().SetClipboardText(text.c_str())) return true;
  LogHostError("cannot set the clipboard text");
  return false;
}

str TPlatformHost::GetClipboardText() { return str(platform::GetHost().GetClipboardText().c_str()); }

void TPlatformHost::SetWindowTitle(const str& title) { platform::GetHost().SetTitle(title.c_str()); }

void TPlatformHost::ShowMouseCursor(bool shown) {
  if (shown == m_cursorVisible) return;
  m_cursorVisible = shown;
  if (DisplayServices().ShowMouse)
    DisplayServices().ShowMouse(shown);
  else
    platform::GetHost().ShowSystemCursor(shown);
}

void TPlatformHost::SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) {
  m_cursorImage = texture;
  m_cursorHotX = hotX;
  m_cursorHotY = hotY;
  if (DisplayServices().SetMouseTexture) DisplayServices().SetMouseTexture(texture, hotX, hotY, slot);
}

void TPlatformHost::PostQuit(int exitCode) { platform::GetHost().PostQuit(exitCode); }

void TPlatformHost::OnSetting(const str& key, const str& value) {
  if (key == kMemoryMaxSetting)
    SetLogFolder(str::Format("__MEMORYMAX__=%d", value.atoi()).c_str());
  else if (key == kViewportScaleSetting)
    SetViewportScaleSetting(value);
}

void TPlatformHost::SetViewportScaleSetting(const str& value) {
  // Every screen edge is multiplied by the scale (or divided by it) and made a whole number
  // again: a value that is no number, or far from any real window's, would give sizes past
  // what the sums can hold.
  float scale = value.atof();
  if (!(scale >= kMinViewportScale && scale <= kMaxViewportScale)) {
    LogPrintf("ERROR: viewportscale \"%s\" is not a scale between %g and %g; it stays %g", value.c_str(),
              double(kMinViewportScale), double(kMaxViewportScale), double(m_viewportScaleX));
    return;
  }
  m_viewportScaleX = scale;
}

bool TPlatformHost::IsCursorAllowed() {
  std::lock_guard<std::mutex> lock(m_windowManagerMutex);
  if (!m_windowManager) return false;
  return !(WindowServices().IsMoviePlaying && WindowServices().IsMoviePlaying(m_windowManager));
}

void TPlatformHost::DeleteWindowManager() {
  TWindowManager* manager;
  {
    std::lock_guard<std::mutex> lock(m_windowManagerMutex);
    manager = m_windowManager;
    m_windowManager = nullptr;
  }
  if (manager && WindowServices().Delete) WindowServices().Delete(manager);
}

bool TPlatformHost::InitSound() {
  const TSoundServices& sound = SoundServices();
  if (!m_soundManager && sound.Create) m_soundManager = sound.Create();
  if (!m_soundManager || !sound.Init) return false;
  return sound.Init(m_soundManager);
}

void TPlatformHost::DeleteSoundManager() {
  if (m_soundManager && SoundServices().Delete) SoundServices().Delete(m_soundManager);
  m_soundManager = nullptr;
}
