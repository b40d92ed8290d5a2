#include "core/host.h"

#include "core/cursor.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/stringtable.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/system.h"

#include <cctype>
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
    : mShowCommand(showCommand) {
  gCommandLine = str(commandLine ? commandLine : "");

  if (WindowServices().Create) mWindowManager = WindowServices().Create();
  mStringTable = new TStringTable();
  mWideWindow = IsEnabled("utf8mode");

  platform::Host& host = platform::GetHost();
  int32_t width = 0, height = 0;
  host.GetScreenSize(width, height);
  mScreenWidth = width;
  mScreenHeight = height;

  mExecutablePath = str(platform::ExecutablePath().c_str());
  mExecutableFolder = str(platform::ExecutableFolder().c_str());
  mStartupFolder = str(platform::CurrentFolder().c_str());
  platform::SetCurrentFolder(mExecutableFolder.c_str());

  if (!allowMultiple) {
    if (!mInstanceLock.Acquire(platform::InstanceLockPath(mExecutablePath.c_str()))) {
      if (mInstanceLock.Busy()) {
        // The first copy keeps running; this one leaves without a window.
        mSecondInstance = true;
        return;
      }
      // A lock that cannot be made at all must not keep the game from starting.
      LogPrintf("ERROR: single-instance lock: %s", mInstanceLock.Error().c_str());
    }
  }

  mAssetsFolder = mExecutableFolder + "assets/";
  mStartTime = platform::GetClock().Milliseconds();
  mUserDataFolder = mExecutableFolder;
  mCommonDataFolder = mExecutableFolder;
  mDesktopFolder = mExecutableFolder;

  // The version block is fixed at build time.
  mVersion = str::Format("%d.%d.%d.%d", kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
  const char* product = kVersionProductName;
  while (*product && std::isspace(static_cast<unsigned char>(*product))) ++product;
  mTitle = TPlatform::GetConfig("gamename", str(product));
  mInternalName = str(kVersionInternalName);
  if (mTitle.empty()) mTitle = TPlatform::GetConfig("gamename", str(kDefaultTitle));

  mCursorThread = std::make_unique<TCursorThread>(this);
  mCursorThread->Start();
}

TPlatformHost::~TPlatformHost() {
  mCursorImage.reset();
  if (mCursorThread) mCursorThread->Stop();
  mCursorThread.reset();
  mInstanceLock.Release();
  if (mWindowCreated) platform::GetHost().KillTimer(kRepaintTimerId);
  if (mWindowCreated && !mOwnWindowIsParent) platform::GetHost().DestroyMainWindow();
  mWindowCreated = false;
  // Whatever the application object did not take down itself.
  DeleteWindowManager();
  DeleteSoundManager();
  DeleteStringTable();
}

void TPlatformHost::DeleteStringTable() {
  delete mStringTable;
  mStringTable = nullptr;
}

bool TPlatformHost::IsCursorThreadRunning() const { return mCursorThread && mCursorThread->IsRunning(); }

void TPlatformHost::SetExternalParent(int handle) {
  mExternalParent = platform::HostWindow(handle);
  mHasExternalParent = true;
}

bool TPlatformHost::HasExternalParent() const { return mHasExternalParent || mOwnWindowIsParent; }

bool TPlatformHost::IsExternalParentAlive() const {
  if (mOwnWindowIsParent) return platform::GetHost().HasMainWindow();
  return mHasExternalParent && mExternalParent.IsWindow();
}

void TPlatformHost::SetDataFolders(const str& user, const str& common, const str& desktop) {
  mUserDataFolder = user;
  mCommonDataFolder = common;
  mDesktopFolder = desktop;
}

void TPlatformHost::CreateMainWindow() {
  mWideWindow = IsEnabled("utf8mode") || mWideWindow;
  if (mHasExternalParent && !mExternalParent.IsWindow()) {
    LogPrintf("Error: mExternalWindowParent is lost, exiting!");
    std::exit(-1);
  }
  platform::Host& host = platform::GetHost();
  host.CreateMainWindow(kInitialCaption, kInitialWindowWidth, kInitialWindowHeight);
  mWindowCreated = host.HasMainWindow();
  TPlatform::SetConfig("hwnd", str::Format("%d", mWindowCreated ? 1 : 0));
  if (mAxTest) host.ShowWindow();
}

void TPlatformHost::SetDisplayMode(int width, int height, bool fullscreen) {
  if (HasPqOption() && mHasExternalParent) {
    // The portal host program owns the screen: it gets the wish, the game stays windowed.
    platform::UserMessage wish{kWmUser, fullscreen ? 1u : 0u, 0};
    mExternalParent.Send(wish);
    mParentFullscreen = fullscreen;
    fullscreen = false;
  }
  mViewportScaleX = 1.0f;
  mViewportScaleY = 1.0f;
  if (mHosted) fullscreen = false;

  if (DisplayServices().SetDisplayMode) {
    DisplayServices().SetDisplayMode(width, height, fullscreen);
  } else {
    platform::Host& host = platform::GetHost();
    host.SetLogicalSize(width, height);
    host.SetWindowSize(width, height);
    host.SetFullScreen(fullscreen);
    host.ShowWindow();
    mDisplayChanged = true;
  }
  platform::GetHost().SetTimer(kRepaintTimerId, kRepaintTimerPeriod);
}

uint32_t TPlatformHost::GetMilliseconds() const {
  uint32_t pause = HostIntegrationServices().GetPortalPauseTime ? HostIntegrationServices().GetPortalPauseTime() : 0;
  return platform::GetClock().Milliseconds() - mStartTime - pause;
}

bool TPlatformHost::IsForeground() const { return platform::GetHost().IsForeground(); }

bool TPlatformHost::IsFullscreen() const {
  if (HasPqOption()) return mParentFullscreen;
  return platform::GetHost().IsFullScreen();
}

bool TPlatformHost::SetFullscreen(bool fullscreen) {
  if (HasPqOption()) {
    if (mHasExternalParent) mExternalParent.Send(platform::UserMessage{kWmUser, fullscreen ? 1u : 0u, 0});
    mParentFullscreen = fullscreen;
    return true;
  }
  return platform::GetHost().SetFullScreen(fullscreen);
}

bool TPlatformHost::OpenUrl(const str& url) {
  if (mHosted) {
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
  return platform::GetHost().OpenUrl(url.c_str());
}

bool TPlatformHost::SetClipboardText(const str& text) { return platform::GetHost().SetClipboardText(text.c_str()); }

str TPlatformHost::GetClipboardText() { return str(platform::GetHost().GetClipboardText().c_str()); }

void TPlatformHost::SetWindowTitle(const str& title) { platform::GetHost().SetTitle(title.c_str()); }

void TPlatformHost::ShowMouseCursor(bool shown) {
  if (shown == mCursorVisible) return;
  mCursorVisible = shown;
  platform::GetHost().ShowSystemCursor(shown);
}

void TPlatformHost::SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY) {
  mCursorImage = texture;
  mCursorHotX = hotX;
  mCursorHotY = hotY;
}

void TPlatformHost::PostQuit(int exitCode) { platform::GetHost().PostQuit(exitCode); }

void TPlatformHost::OnSetting(const str& key, const str& value) {
  if (key == "memorymax")
    SetLogFolder(str::Format("__MEMORYMAX__=%d", value.atoi()).c_str());
  else if (key == "viewportscale")
    mViewportScaleX = value.atof();
}

bool TPlatformHost::IsCursorAllowed() {
  std::lock_guard<std::mutex> lock(mWindowManagerMutex);
  if (!mWindowManager) return false;
  return !(WindowServices().IsMoviePlaying && WindowServices().IsMoviePlaying(mWindowManager));
}

void TPlatformHost::DeleteWindowManager() {
  TWindowManager* manager;
  {
    std::lock_guard<std::mutex> lock(mWindowManagerMutex);
    manager = mWindowManager;
    mWindowManager = nullptr;
  }
  if (manager && WindowServices().Delete) WindowServices().Delete(manager);
}

bool TPlatformHost::InitSound() {
  const TSoundServices& sound = SoundServices();
  if (!mSoundManager && sound.Create) mSoundManager = sound.Create();
  if (!mSoundManager || !sound.Init) return false;
  return sound.Init(mSoundManager);
}

void TPlatformHost::DeleteSoundManager() {
  if (mSoundManager && SoundServices().Delete) SoundServices().Delete(mSoundManager);
  mSoundManager = nullptr;
}
