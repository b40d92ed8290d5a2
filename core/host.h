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
#include "platform/signals.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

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

// How long a termination signal gives the program to end: the main loop to take its quit (a
// script stuck in a loop never comes back to the pump) and the shutdown after it together.
inline constexpr uint32_t kTerminationAnswerMs = 2000;

// After a termination signal's quit was taken and the host is gone: makes sure the rest of the
// process's end (exit handlers, static objects, libraries' own teardown) cannot outlast the
// signal's time. Does nothing when the run did not end on a signal.
void EndWithinTerminationTime();
// Milliseconds left of a termination signal's time (0 once it is spent); -1 when the run is not
// ending on a signal.
int TerminationTimeLeftMs();

// True from a termination signal's arrival until the event pump takes its quit. The script budget looks at it
// as often as at its own count: a script that loops gives the main thread back at once, so the quit is taken
// within the signal's time however long the script's budget would have let it run on a busy machine.
bool IsTerminationPending();

// The "viewportscale" values taken; others are refused and leave the scale as it was.
inline constexpr float kMinViewportScale = 0.01f;
inline constexpr float kMaxViewportScale = 100.0f;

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
  bool IsSecondInstance() const { return m_secondInstance; }
  // Writes the failures found before the log could be started; start-up calls it once the log runs.
  void LogEarlyErrors();

  void CreateMainWindow();
  void GetEvent(TInputEvent& event);
  // Mouse-button presses and releases made before now that the pump has not read yet are
  // dropped unread; answers how many.
  int DropWaitingClicks();
  void SetDisplayMode(int width, int height, bool fullscreen);
  uint32_t GetMilliseconds() const;
  bool IsForeground() const;
  // The display handler's mode ("-pq=": the mode last asked of the parent window).
  bool IsFullscreen() const;
  bool SetFullscreen(bool fullscreen);
  bool OpenUrl(const str& url);
  bool SetClipboardText(const str& text);
  str GetClipboardText();
  void SetWindowTitle(const str& title);
  void ShowMouseCursor(bool shown);
  bool IsMouseCursorShown() const { return m_cursorVisible; }
  void SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot);
  const std::shared_ptr<TTexture>& GetCursorImage() const { return m_cursorImage; }
  void GetCursorHotSpot(int& x, int& y) const {
    x = m_cursorHotX;
    y = m_cursorHotY;
  }
  void PostQuit(int exitCode);
  void OnSetting(const str& key, const str& value);

  // Hosted mode: the parent window given with "-wnd=" (or the own window for "--axtest").
  void SetHosted(bool hosted) { m_hosted = hosted; }
  bool IsHosted() const { return m_hosted; }
  void SetAxTest(bool axtest) { m_axTest = axtest; }
  bool IsAxTest() const { return m_axTest; }
  // Takes the handle of a connected host-window stand-in.
  void SetExternalParent(int handle);
  bool HasExternalParent() const;
  bool IsExternalParentAlive() const;
  // Never waits for the hosting program; a record it has no room for is dropped and logged.
  void SendToParent(const platform::UserMessage& record);
  void UseOwnWindowAsParent() { m_ownWindowIsParent = true; }

  // Set by the display handler after each display set-up.
  void SetDisplayChanged() { m_displayChanged = true; }
  // Window state the display handler reads, the cursor thread included.
  bool IsWindowShown() const { return m_shown.load(); }
  bool IsShownChangePending() const { return m_shownChangePending.load(); }
  bool IsAppActive() const { return m_appActive.load(); }
  bool IsDeactivatedFullscreen() const { return m_deactivatedFullscreen.load(); }
  // An activation message has arrived since start-up.
  bool HasSeenActivation() const { return m_seenActivation.load(); }
  void GetViewportScale(float& x, float& y) const {
    x = m_viewportScaleX;
    y = m_viewportScaleY;
  }
  void SetViewportScaleX(float x) { m_viewportScaleX = x; }

  // Folders, each without a trailing separator except the executable folder.
  const str& GetExecutableFolder() const { return m_executableFolder; }
  const str& GetStartupFolder() const { return m_startupFolder; }
  const str& GetUserDataFolder() const { return m_userDataFolder; }
  const str& GetCommonDataFolder() const { return m_commonDataFolder; }
  const str& GetDesktopFolder() const { return m_desktopFolder; }
  void SetDataFolders(const str& user, const str& common, const str& desktop);

  const str& GetTitle() const { return m_title; }
  const str& GetVersion() const { return m_version; }
  const str& GetInternalName() const { return m_internalName; }

  TWindowManager* GetWindowManager() const { return m_windowManager; }
  // For the cursor thread: a window manager exists and plays no movie. Read under
  // the manager's lock, so never on a manager that is being deleted.
  bool IsCursorAllowed();
  void DeleteWindowManager();
  TSoundManager* GetSoundManager() const { return m_soundManager; }
  bool InitSound();
  void DeleteSoundManager();
  TStringTable* GetStringTable() const { return m_stringTable; }
  void DeleteStringTable();
  TTaskList& GetTaskList() { return m_tasks; }
  MersenneTwister& GetRandom() { return m_random; }
  // What the native host reports: 0 (positions) on the desktop, 1 (relative) where a host
  // reports distances moved.
  int GetMouseMode() const { return platform::GetHost().MouseMode(); }

  // Whether the cursor thread is still running (tests).
  bool IsCursorThreadRunning() const;

 private:
  void SetViewportScaleSetting(const str& value);
  // The window procedure's part of a message: flags the pump reports on later calls.
  void WindowProc(const platform::Message& message);
  void ShownChange(bool shown, bool force);
  void ActivationChange(bool active);
  bool MapMessage(const platform::Message& message, TInputEvent& event);
  bool ButtonGuard(bool disarm);
  int KeyModifiers(const platform::Message& message, bool extended) const;
  void SynthesiseCharacter(const platform::Message& message);
  bool TakeSynthetic(platform::Message& message);
  // A window message from the hosting program, when one has arrived.
  bool TakeParentMessage(platform::Message& message);
  // Runs on the termination watch's thread: asks the pump for a quit, and ends the process
  // itself when the pump has not taken it, or the host's shutdown has not ended, in time.
  void OnTerminationSignal(int signal);
  // The pump's side: true once for a termination signal that came.
  bool TakeTerminationRequest();
  void BringToTop();
  void PointerPosition(int& x, int& y) const;

  int m_showCommand = 0;
  bool m_hosted = false;
  bool m_axTest = false;
  float m_viewportScaleX = 1.0f;
  float m_viewportScaleY = 1.0f;
  bool m_cursorVisible = true;
  std::shared_ptr<TTexture> m_cursorImage;
  int m_cursorHotX = 0;
  int m_cursorHotY = 0;

  bool m_displayChanged = false;
  std::atomic<bool> m_shown{true};
  std::atomic<bool> m_shownChangePending{false};
  bool m_closeRequest = false;
  std::atomic<bool> m_appActive{true};
  std::atomic<bool> m_seenActivation{false};
  bool m_activationPending = false;
  std::atomic<bool> m_deactivatedFullscreen{false};
  bool m_paintPending = false;

  str m_assetsFolder;
  str m_executableFolder;
  str m_executablePath;
  str m_userDataFolder;
  str m_commonDataFolder;
  str m_desktopFolder;
  str m_startupFolder;

  uint32_t m_startTime = 0;
  bool m_guardArmed = false;
  uint32_t m_guardStart = 0;
  bool m_hoverArmed = false;
  uint32_t m_hoverStart = 0;
  bool m_pointerLeftPending = false;
  bool m_leaveArmed = false;
  int m_pointerX = 0;
  int m_pointerY = 0;

  TWindowManager* m_windowManager = nullptr;
  std::mutex m_windowManagerMutex;
  TSoundManager* m_soundManager = nullptr;
  TStringTable* m_stringTable = nullptr;
  MersenneTwister m_random;
  TTaskList m_tasks;

  platform::HostWindow m_externalParent;
  bool m_hasExternalParent = false;
  // Records the hosting program had no room for: logged once per interval, with the count.
  uint32_t m_droppedToParent = 0;
  uint32_t m_lastDropReport = 0;
  bool m_dropReported = false;
  bool m_ownWindowIsParent = false;
  std::unique_ptr<TCursorThread> m_cursorThread;
  platform::TerminationWatch m_terminationWatch;
  std::mutex m_terminationMutex;
  std::condition_variable m_terminationChanged;
  int m_terminationSignal = 0;         // guarded by m_terminationMutex
  bool m_terminationAnswered = false;  // guarded by m_terminationMutex
  bool m_terminationFinished = false;  // guarded by m_terminationMutex: the host is torn down
  platform::InstanceLock m_instanceLock;
  platform::InstanceListener m_instanceListener;
  std::vector<str> m_earlyErrors;
  bool m_secondInstance = false;
  str m_title;
  str m_version;
  str m_internalName;
  bool m_wideWindow = false;
  int m_screenWidth = 0;
  int m_screenHeight = 0;
  bool m_windowCreated = false;

  // Characters the native layer does not make itself (Enter, Tab, Ctrl+letter ...), queued
  // behind the message that caused them; the pump takes one before it reads another message,
  // so at most one waits.
  std::deque<platform::Message> m_synthetic;
  uint32_t m_pendingHighSurrogate = 0;
  bool m_firstPumpCall = true;
  bool m_parentFullscreen = false;
};

// Whether the command line holds the switch (plain substring search).
bool CommandLineHas(const char* commandLine, const char* switchText);
const char* GetCommandLineText();
