// The application host: the private side of TPlatform. It owns the main window,
// the single-instance lock, the process's folders, the version strings, the cursor
// thread, the event pump's state and the host task list, and holds the window
// manager, the sound manager and the string table.
#pragma once

#include "core/eventpump.h"
#include "core/random.h"
#include "core/str.h"
#include "core/task.h"
#include "platform/host.h"
#include "platform/hostwindow.h"
#include "platform/instance.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class TCursorThread;
class TSoundManager;
class TStringTable;
class TTexture;
class TWindowManager;
class TAssetManager;

// Window-message numbers the host window exchanges with the main window.
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmUserForward = kWmUser + 2;
inline constexpr uint32_t kWmUserPing = kWmUser + 100;

// Default client size of the main window before the game sets its display.
inline constexpr int kInitialWindowWidth = 480;
inline constexpr int kInitialWindowHeight = 360;

class TPlatformHost {
 public:
  // Seeds the standard generator, then builds the host; null when allocation fails.
  static TPlatformHost* Create(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                               bool allowMultiple);

  TPlatformHost(void* instance, void* prevInstance, const char* commandLine, int showCommand, bool allowMultiple);
  ~TPlatformHost();
  TPlatformHost(const TPlatformHost&) = delete;
  TPlatformHost& operator=(const TPlatformHost&) = delete;

  // Another copy of the program holds the instance lock: start-up must end with 0.
  bool IsSecondInstance() const { return mSecondInstance; }

  void CreateMainWindow();
  void GetEvent(TInputEvent& event);
  void SetDisplayMode(int width, int height, bool fullscreen);
  uint32_t GetMilliseconds() const;
  bool IsForeground() const;
  bool IsFullscreen() const;
  bool SetFullscreen(bool fullscreen);
  bool OpenUrl(const str& url);
  bool SetClipboardText(const str& text);
  str GetClipboardText();
  void SetWindowTitle(const str& title);
  void ShowMouseCursor(bool shown);
  void SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY);
  void PostQuit(int exitCode);
  void OnSetting(const str& key, const str& value);

  // Hosted mode: the parent window given with "-wnd=" (or the own window for "--axtest").
  void SetHosted(bool hosted) { mHosted = hosted; }
  bool IsHosted() const { return mHosted; }
  void SetAxTest(bool axtest) { mAxTest = axtest; }
  bool IsAxTest() const { return mAxTest; }
  // Takes the handle of a connected host-window stand-in.
  void SetExternalParent(int handle);
  bool HasExternalParent() const;
  bool IsExternalParentAlive() const;
  void UseOwnWindowAsParent() { mOwnWindowIsParent = true; }

  // Set by the display handler after each display set-up.
  void SetDisplayChanged() { mDisplayChanged = true; }
  void GetViewportScale(float& x, float& y) const {
    x = mViewportScaleX;
    y = mViewportScaleY;
  }
  void SetViewportScaleX(float x) { mViewportScaleX = x; }

  // Folders, each without a trailing separator except the executable folder.
  const str& GetExecutablePath() const { return mExecutablePath; }
  const str& GetExecutableFolder() const { return mExecutableFolder; }
  const str& GetAssetsFolder() const { return mAssetsFolder; }
  const str& GetStartupFolder() const { return mStartupFolder; }
  const str& GetUserDataFolder() const { return mUserDataFolder; }
  const str& GetCommonDataFolder() const { return mCommonDataFolder; }
  const str& GetDesktopFolder() const { return mDesktopFolder; }
  void SetDataFolders(const str& user, const str& common, const str& desktop);

  const str& GetTitle() const { return mTitle; }
  const str& GetVersion() const { return mVersion; }
  const str& GetInternalName() const { return mInternalName; }
  bool IsWideWindow() const { return mWideWindow; }

  TWindowManager* GetWindowManager() const { return mWindowManager; }
  // For the cursor thread: a window manager exists and plays no movie. Read under
  // the manager's lock, so never on a manager that is being deleted.
  bool IsCursorAllowed();
  void DeleteWindowManager();
  TSoundManager* GetSoundManager() const { return mSoundManager; }
  bool InitSound();
  void DeleteSoundManager();
  TStringTable* GetStringTable() const { return mStringTable; }
  void DeleteStringTable();
  TTaskList& GetTaskList() { return mTasks; }
  MersenneTwister& GetRandom() { return mRandom; }
  int GetMouseMode() const { return 0; }

  // Whether the cursor thread is still running (tests).
  bool IsCursorThreadRunning() const;

 private:
  // The window procedure's part of a message: flags the pump reports on later calls.
  void WindowProc(const platform::Message& message);
  void ShownChange(bool shown, bool force);
  void ActivationChange(bool active);
  bool MapMessage(const platform::Message& message, TInputEvent& event);
  bool ButtonGuard(bool disarm);
  int KeyModifiers(const platform::Message& message, bool extended) const;
  void SynthesiseCharacter(const platform::Message& message);
  bool TakeSynthetic(platform::Message& message);
  void BringToTop();
  void PointerPosition(int& x, int& y) const;

  int mShowCommand = 0;
  bool mHosted = false;
  bool mAxTest = false;
  float mViewportScaleX = 1.0f;
  float mViewportScaleY = 1.0f;
  bool mCursorVisible = true;
  std::shared_ptr<TTexture> mCursorImage;
  int mCursorHotX = 0;
  int mCursorHotY = 0;

  bool mDisplayChanged = false;
  bool mShown = true;
  bool mShownChangePending = false;
  bool mCloseRequest = false;
  bool mAppActive = true;
  bool mActivationPending = false;
  bool mDeactivatedFullscreen = false;
  bool mPaintPending = false;

  str mAssetsFolder;
  str mExecutableFolder;
  str mExecutablePath;
  str mUserDataFolder;
  str mCommonDataFolder;
  str mDesktopFolder;
  str mStartupFolder;

  uint32_t mStartTime = 0;
  bool mGuardArmed = false;
  uint32_t mGuardStart = 0;
  bool mHoverArmed = false;
  uint32_t mHoverStart = 0;
  bool mPointerLeftPending = false;
  bool mLeaveArmed = false;
  int mPointerX = 0;
  int mPointerY = 0;

  TWindowManager* mWindowManager = nullptr;
  std::mutex mWindowManagerMutex;
  TSoundManager* mSoundManager = nullptr;
  TStringTable* mStringTable = nullptr;
  MersenneTwister mRandom;
  TTaskList mTasks;

  platform::HostWindow mExternalParent;
  bool mHasExternalParent = false;
  bool mOwnWindowIsParent = false;
  std::unique_ptr<TCursorThread> mCursorThread;
  platform::InstanceLock mInstanceLock;
  bool mSecondInstance = false;
  str mTitle;
  str mVersion;
  str mInternalName;
  bool mWideWindow = false;
  int mScreenWidth = 0;
  int mScreenHeight = 0;
  bool mWindowCreated = false;

  // Characters the native layer does not make itself (Enter, Tab, Ctrl+letter ...)
  // and hover notices, queued behind the message that caused them.
  std::deque<platform::Message> mSynthetic;
  uint32_t mPendingHighSurrogate = 0;
  bool mFirstPumpCall = true;
  bool mParentFullscreen = false;
};

// Whether the command line holds the switch (plain substring search).
bool CommandLineHas(const char* commandLine, const char* switchText);
const char* GetCommandLineText();
