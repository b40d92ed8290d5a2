/*
 * Builds the process-wide TPlatform around a host object and keeps the static settings store that
 * works with or without one. The constructor's order matters: defaults come first, then the
 * machine id, the settings file, the data folders and file system, and the string tables, and only
 * then title and version. SetConfig stores each value, re-derives "cheatmode" when its inputs
 * change and passes the change to the host once both platform and host exist. The destructor tears
 * down the window, task and sound parts through the host, clears the platform pointer, then
 * deletes the game state and the host it owns.
 */
#include "core/platform.h"

#include "core/cipher.h"
#include "core/eventpump.h"
#include "core/gamestate.h"
#include "core/host.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "core/stringtable.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Set at the top of the constructor and cleared in the destructor before the game state and host
// are deleted, so SetConfig calls made during that teardown reach no host.
std::atomic<TPlatform*> gPlatform{nullptr};
// Once set it stays set for the rest of the process.
bool gLegacyLineWrap = false;

constexpr const char* kSettingsFile = "::assets/settings.xml";
constexpr const char* kStringsFile = "strings.xml";
constexpr const char* kDefaultMemoryMax = "100000000";

// "cheatmode" follows "cheatcode" and "encryptionkey": on only when the code,
// deciphered with the key, names this machine.
void DeriveCheatMode() {
  str code = TPlatform::GetConfig(kCheatCodeSetting, str());
  str key = TPlatform::GetConfig(kEncryptionKeySetting, str());
  bool on = false;
  if (!code.empty() && !key.empty()) {
    StringCipher cipher(key);
    // A missing code, missing key or a result other than the stored computer id leaves the mode at
    // "0".
    on = cipher.DecryptToString(code) == TPlatform::GetConfig(kComputerIdSetting, str());
  }
  Settings::Store(kCheatModeSetting, on ? "1" : "0");
}

void LoadSettingsFile() {
  TXmlNode document("");
  // A missing file or one without a "settings" element leaves every setting as it was.
  if (!document.ParseFile(kSettingsFile)) return;
  TXmlNode* settings = document.FindChild("settings");
  if (!settings) return;
  settings->ResetChildIterator();
  str name;
  TXmlNode* child = nullptr;
  while (settings->NextChild(name, child)) TPlatform::SetConfig(child->GetName(), child->GetText());
}

// Extra string tables a player or an installer dropped into a data folder.
void LoadExtraStringTables(TStringTable* table, const char* prefix) {
  str current;
  while (NextFileName(prefix, current, false)) {
    // The prefix is cut off before the name test, so "user:strings_extra.xml" is tested as
    // "strings_extra.xml" and loaded.
    str file = current.substr(static_cast<int>(std::strlen(prefix)));
    if (std::strncmp(file.c_str(), "string", 6) == 0 && file.find(".xml") >= 0) table->LoadFile(current);
  }
}
}

TPlatform::TPlatform(TPlatformHost* host) {
  gPlatform = this;
  // Written before the settings file is read, so its entries can override these defaults.
  SetConfig(kMemoryMaxSetting, kDefaultMemoryMax);
  SetConfig(kTextureMemoryMaxSetting, kDefaultMemoryMax);
  if (std::strstr(GetCommandLineText(), "--stringtest")) SetConfig(kStringTestSetting, "1");
  // Taken before the settings file is read, so it keeps the value set before the platform was
  // built.
  SetConfig(kUtf8ModeInitSetting, GetConfig(kUtf8ModeSetting, str()));
  // m_host is still null above, so the SetConfig calls before this line reach no host's OnSetting.
  m_host = host;

  uint32_t words[4];
  for (uint32_t& word : words) {
    uint32_t r1 = static_cast<uint32_t>(std::rand());
    uint32_t r2 = static_cast<uint32_t>(std::rand());
    uint32_t r3 = static_cast<uint32_t>(std::rand());
    // Three rand() results make each word, with unsigned wraparound; the four words seed the
    // host's generator.
    word = r2 * (r1 * 8) + (r3 >> 3);
  }
  m_host->GetRandom().InitByArray(words, 4);

  TWindowManager* manager = m_host->GetWindowManager();
  if (manager && WindowServices().CreateWindowScript) WindowServices().CreateWindowScript(manager);

  // Stored before the settings file is read, so a key or cheat code coming from that file is
  // compared against this machine's id.
  SetConfig(kComputerIdSetting, ComputeComputerId());
  LoadSettingsFile();

  SetUserFolder(m_host->GetUserDataFolder());
  SetCommonFolder(m_host->GetCommonDataFolder());
  SetDesktopFolder(m_host->GetDesktopFolder());
  MountFileSystem();

  // String tables are read only after the folders are set and the file system is mounted; label
  // lookup is switched on only when the main table loads.
  if (TStringTable* table = m_host->GetStringTable()) {
    if (table->Load(kStringsFile) && manager && WindowServices().SetLabelLookup)
      WindowServices().SetLabelLookup(manager, true);
    LoadExtraStringTables(table, "user:");
    LoadExtraStringTables(table, "common:");
  }

  SetConfig(kBuildTagSetting, m_host->GetInternalName());
  LogPrintf("%s, version %s.", m_host->GetTitle().c_str(), m_host->GetVersion().c_str());
  SetConfig(kGameNameSetting, m_host->GetTitle());
  SetConfig(kVersionSetting, m_host->GetVersion());

  if (SoundServices().RegisterOggDataSource) SoundServices().RegisterOggDataSource();
  // An existing game state is kept, not replaced.
  if (!TGameState::Get()) new TGameState();
}

TPlatform::~TPlatform() {
  if (m_host) {
    m_host->DeleteWindowManager();
    m_host->GetTaskList().DeleteAll();
    m_host->DeleteSoundManager();
  }
  // The renderer and the asset manager go before the platform pointer is cleared.
  if (DisplayServices().Stop) DisplayServices().Stop();
  // The platform pointer goes before the game state and host are deleted; the host is owned here.
  gPlatform = nullptr;
  delete TGameState::Get();
  if (m_host) m_host->DeleteStringTable();
  delete m_host;
  m_host = nullptr;
  Settings::Clear();
  ClearFileMap();
  m_restoreTasks.DeleteAll();
}

TPlatform* TPlatform::Get() { return gPlatform.load(); }

void TPlatform::SetConfig(str key, str value) {
  Settings::Store(key, value);
  // The value is stored first, so DeriveCheatMode reads the new key or code.
  if (key == kEncryptionKeySetting || key == kCheatCodeSetting) DeriveCheatMode();
  // Any write turns this on, "0" included.
  if (key == kLegacyLineWrapSetting) gLegacyLineWrap = true;
  TPlatform* platform = Get();
  if (platform && platform->m_host) {
    if (key == kVSyncSetting && DisplayServices().SetVSync) DisplayServices().SetVSync(value.atoi() != 0);
    platform->m_host->OnSetting(key, value);
  }
}

str TPlatform::GetConfig(const str& key, const str& defaultValue) {
  str value;
  // A key stored with an empty value returns empty, not the default.
  if (Settings::Find(key, value)) return value;
  return defaultValue;
}

uint32_t TPlatform::GetTimer() {
  TPlatform* platform = Get();
  // Without a host, the raw platform clock is used.
  if (platform && platform->m_host) return platform->m_host->GetMilliseconds();
  return platform::GetClock().Milliseconds();
}

void TPlatform::Sleep(uint32_t milliseconds) { platform::GetClock().Sleep(milliseconds); }

void TPlatform::CreateMainWindow() { m_host->CreateMainWindow(); }

void TPlatform::SetWindowTitle(const str& title) { m_host->SetWindowTitle(title); }

bool TPlatform::IsForeground() { return m_host->IsForeground(); }

bool TPlatform::SetFullscreen(bool fullscreen) { return m_host->SetFullscreen(fullscreen); }

bool TPlatform::IsFullscreen() { return m_host->IsFullscreen(); }

void TPlatform::GetEvent(TInputEvent& event) { m_host->GetEvent(event); }

int TPlatform::DropWaitingClicks() { return m_host->DropWaitingClicks(); }

bool TPlatform::OpenUrl(const str& url) { return m_host->OpenUrl(url); }

void TPlatform::PostQuit(int exitCode) { m_host->PostQuit(exitCode); }

void TPlatform::OnOutOfVideoMemory() {
  if (DisplayServices().OnOutOfVideoMemory) DisplayServices().OnOutOfVideoMemory();
}

TStringTable* TPlatform::GetStringTable() { return m_host->GetStringTable(); }

bool TPlatform::InitSound() { return m_host->InitSound(); }

TSoundManager* TPlatform::GetSoundManager() { return m_host ? m_host->GetSoundManager() : nullptr; }

TWindowManager* TPlatform::GetWindowManager() { return m_host ? m_host->GetWindowManager() : nullptr; }

TAssetManager* TPlatform::GetAssetManager() {
  return DisplayServices().GetAssetManager ? DisplayServices().GetAssetManager() : nullptr;
}

void TPlatform::AddTask(TTask* task) { m_host->GetTaskList().Add(task); }

bool TPlatform::RemoveTask(TTask* task) { return m_host->GetTaskList().Remove(task); }

TTaskList* TPlatform::GetTaskList() { return &m_host->GetTaskList(); }

void TPlatform::AddRestoreTask(TTask* task) { m_restoreTasks.Add(task); }

bool TPlatform::RemoveRestoreTask(TTask* task) { return m_restoreTasks.Remove(task); }

TTaskList* TPlatform::GetRestoreTaskList() { return &m_restoreTasks; }

bool TPlatform::SetClipboardText(const str& text) { return m_host->SetClipboardText(text); }

str TPlatform::GetClipboardText() { return m_host->GetClipboardText(); }

void TPlatform::ShowMouseCursor(bool shown) { m_host->ShowMouseCursor(shown); }

// A display service without this hook counts as always done; IsDisplayReady treats a missing
// device check the same way.
bool TPlatform::IsFrameDone() { return !DisplayServices().IsFrameDone || DisplayServices().IsFrameDone(); }

int TPlatform::GetMouseMode() { return m_host->GetMouseMode(); }

void TPlatform::SetDisplayMode(int width, int height, bool fullscreen) {
  TWindowManager* manager = m_host->GetWindowManager();
  const TWindowServices& windows = WindowServices();
  // The root window is created on the first mode change when the manager has none yet.
  if (manager && windows.HasRootWindow && !windows.HasRootWindow(manager) && windows.CreateRootWindow)
    windows.CreateRootWindow(manager, width, height);
  m_host->SetDisplayMode(width, height, fullscreen);
}

void TPlatform::SetCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) {
  m_host->SetCursor(texture, hotX, hotY, slot);
}

bool TPlatform::IsDisplayReady() { return !DisplayServices().CheckDevice || DisplayServices().CheckDevice(); }

bool TPlatform::GetViewportScale(float& scale) {
  float y;
  m_host->GetViewportScale(scale, y);
  // The vertical scale is dropped, and the result tells whether the game is hosted, not whether
  // reading the scale succeeded.
  return m_host->IsHosted();
}

bool TPlatform::IsHosted() { return m_host->IsHosted(); }

uint32_t TPlatform::Random() { return m_host->GetRandom().Next(); }

void NewGuid(uint8_t guid[16]) { CreateGuid(guid); }

// Text that is not a number parses as 0 and reads as off.
bool IsEnabled(const str& key) { return std::atoi(TPlatform::GetConfig(key, str()).c_str()) != 0; }

bool TSettingFlag::Get() {
  uint64_t read = m_read.load(std::memory_order_acquire);
  uint64_t generation = Settings::Generation();
  // The low bit holds the value and the rest holds the generation: with generation 5 and the flag
  // on, m_read is 11, and 11 >> 1 == 5 returns 1 without parsing again.
  if (read >> 1 == generation) return read & 1;
  // The generation is taken before the value: a change in between leaves the pair stale, and
  // the next read parses again.
  bool on = IsEnabled(m_key);
  m_read.store(generation << 1 | uint64_t(on), std::memory_order_release);
  return on;
}

bool IsLegacyLineWrap() { return gLegacyLineWrap; }
