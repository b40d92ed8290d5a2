// The application object: one process-wide instance that every subsystem reaches
// through TPlatform::Get, and beside it the settings store, which exists for the
// whole process (the game writes its configuration before any engine object).
#pragma once

#include "core/settings.h"
#include "core/str.h"
#include "core/task.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TPlatformHost;
class TTexture;
class TWindowManager;
class TSoundManager;
class TStringTable;
class TAssetManager;
struct TInputEvent;

class TPlatform {
 public:
  explicit TPlatform(TPlatformHost* host);
  ~TPlatform();
  TPlatform(const TPlatform&) = delete;
  TPlatform& operator=(const TPlatform&) = delete;

  // The process-wide instance, or null before start-up and after shutdown.
  static TPlatform* Get();

  // Settings store. Usable at any time, with or without a TPlatform.
  static void SetConfig(str key, str value);
  static str GetConfig(const str& key, const str& defaultValue);

  // Application milliseconds (unsigned, wrapping): the platform clock less the
  // host's start time and any portal pause. Before the host exists, the platform
  // clock itself, so clocks and logs work from the first line on.
  static uint32_t GetTimer();
  static void Sleep(uint32_t milliseconds);

  void CreateMainWindow();
  void SetWindowTitle(const str& title);
  bool IsForeground();
  bool SetFullscreen(bool fullscreen);
  bool IsFullscreen();
  void GetEvent(TInputEvent& event);
  // Mouse-button presses and releases still waiting to be read are dropped; answers how many.
  int DropWaitingClicks();
  bool OpenUrl(const str& url);
  void PostQuit(int exitCode);
  void OnOutOfVideoMemory();

  TStringTable* GetStringTable();
  bool InitSound();
  TSoundManager* GetSoundManager();
  TWindowManager* GetWindowManager();
  TAssetManager* GetAssetManager();

  void AddTask(TTask* task);
  bool RemoveTask(TTask* task);
  TTaskList* GetTaskList();
  void AddRestoreTask(TTask* task);
  bool RemoveRestoreTask(TTask* task);
  TTaskList* GetRestoreTaskList();

  bool SetClipboardText(const str& text);
  str GetClipboardText();
  void ShowMouseCursor(bool shown);
  bool IsFrameDone();
  int GetMouseMode();
  void SetDisplayMode(int width, int height, bool fullscreen);
  void SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot = 0);
  bool IsDisplayReady();
  bool GetViewportScale(float& scale);
  // Running inside a host window ("-wnd=" or "--axtest").
  bool IsHosted();
  uint32_t Random();

  TPlatformHost* GetHost() { return m_host; }

 private:
  TPlatformHost* m_host = nullptr;
  TTaskList m_restoreTasks;
};

// True when the setting read as an integer is non-zero ("1", "2", "-1" are on;
// absent, empty and "0" are off).
bool IsEnabled(const str& key);

// IsEnabled for a setting read on every draw: parsed again only once the settings store has
// changed since the last read.
class TSettingFlag {
 public:
  explicit constexpr TSettingFlag(const char* key) : m_key(key) {}
  bool Get();

 private:
  const char* m_key;
  std::atomic<uint64_t> m_read{0};  // generation << 1 | value; 0 before the first read
};

// Whether the command line holds "-pq=" (the game runs under a portal host program).
bool HasPqOption();

// A new GUID.
void NewGuid(uint8_t guid[16]);

// Set when "legacylinewrap" is written, whatever the value.
bool IsLegacyLineWrap();
