#include "core/prefs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefsread.h"
#include "core/prefsvalues.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "platform/system.h"

namespace {

// The older XML form: an "install" element per install key, its children the slots.
constexpr const char* kLegacyInstallElement = "install";
constexpr const char* kLegacyInstallKeyAttribute = "zqinstallkey";
constexpr const char* kLegacyDataElement = "data1";
constexpr const char* kLegacyChecksumElement = "data2";
constexpr const char* kLegacyDataAttribute = "data";

// The older XML form's checksum: XOR of every byte, taken signed, shifted by 8 x (index mod 4).
uint32_t LegacyChecksum(const std::string& text) {
  uint32_t sum = 0;
  for (size_t i = 0; i < text.size(); ++i) sum ^= uint32_t(int32_t(static_cast<signed char>(text[i]))) << (8 * (i % 4));
  return sum;
}

size_t PaddedLength(size_t plain) { return plain - plain % 8 + 8; }

}  // namespace

TPrefs::TPrefs(bool writeEnabled) : m_cipher(TPlatform::GetConfig(kEncryptionKeySetting, "")) {
  m_keyText = TPlatform::GetConfig(kEncryptionKeySetting, "");
  m_write = m_writeWanted = writeEnabled;
  m_startTime = TPlatform::GetTimer();
  if (m_keyText.empty()) {
    LogPrintf("ERROR: No encryption key set before TPrefs construction!");
    // Written under no key, the file would read as damage once the key is back, and the next
    // write would replace the good file; so it is left as it is.
    LogPrintf(
        "ERROR: TPrefs: the encryption key comes from assets/settings.xml, which is missing, damaged or holds "
        "none; %s is not written this run",
        kPrefsFileName);
    m_write = false;
  }
  m_fileName = kPrefsFileName;
  // Where the file lies is fixed now, while the data folder is known: a save made later, at the
  // very end of the process too, writes there or nowhere, never where the name might resolve
  // once the folder's name is gone.
  TFileLocation where;
  if (ResolveLocation(m_fileName.c_str(), false, where) && where.kind == TFileKind::Disk) m_filePath = where.path;
  m_installKey = TPlatform::GetConfig(kInstallKeySetting, "");
  if (m_installKey.empty()) m_installKey = kUnknownInstallKey;
  Load();
  if (!m_write) return;
  FindKeptEarlier();
  AddLiveStore(this);
}

TPrefs::TPrefs(ScratchTag, const TPrefs& owner)
    : m_cipher(owner.m_keyText),
      m_keyText(owner.m_keyText),
      m_fileName(owner.m_fileName),
      m_installKey(owner.m_installKey),
      m_quiet(true) {
  SelectInstallKey(m_installKey);
}

void TPrefs::SelectInstallKey(const str& key) {
  m_installKey = PrefsLowered(key);
  m_current = &m_data[m_installKey];
}

void TPrefs::Load() {
  bool installFileEmpty = false;
  if (TFile* install = FileOpen(kInstallKeyFileName, kFileReadText)) {
    int32_t size = install->GetSize();
    if (size > 0) {
      std::string text(size_t(size), '\0');
      int32_t read = FileRead(install, text.data(), size);
      text.resize(size_t(read > 0 ? read : 0));
      m_installKey = str(text.data(), int(text.size()));
    } else {
      installFileEmpty = true;
    }
    FileClose(install);
  }
  SelectInstallKey(m_installKey);

  // The store's own file is looked for where a save would put it: whatever stands there is
  // either read or kept, never replaced unread.
  if (m_filePath.empty()) return;
  TFileLocation where;
  where.path = m_filePath;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(where.path, error))) return;
  const platform::FileInfo info = platform::Stat(where.path);
  if (info.kind == platform::EntryKind::File && info.size > uint64_t(kPrefsMaxFileBytes)) {
    NoteUnread(str::Format("it is %llu bytes, larger than a store can be", static_cast<unsigned long long>(info.size))
                   .c_str());
    return;
  }
  TFile file;
  if (info.kind != platform::EntryKind::File || !file.Open(where, kFileReadBinary)) {
    NoteUnread("it cannot be read");
    return;
  }
  const int32_t size = int32_t(info.size);
  std::string bytes(size_t(size), '\0');
  int32_t read = bytes.empty() ? 0 : file.Read(bytes.data(), size);
  file.Close();
  bytes.resize(size_t(read > 0 ? read : 0));
  // Whatever the file held past a short read was never seen: damage, like a bad record.
  if (read < size) NoteDamage(bytes, bytes.size(), "the file ends short of its size");
  // The writer never leaves an empty file: one is what a crash of the disk left.
  if (size == 0) NoteDamage(bytes, 0, "the file is empty");
  m_loadedHash = std::hash<std::string>()(bytes);
  ReadBytes(bytes, installFileEmpty);
}

void TPrefs::NoteUnread(const char* why) {
  if (!m_quiet)
    LogPrintf("ERROR: TPrefs: %s is not read (%s); it is kept and moved aside before the store is written",
              m_fileName.c_str(), why);
  m_damaged = true;
  m_damagePending = true;
  m_moveAside = true;
  m_failedCheck = true;
}

void TPrefs::NoteDamage(const std::string& bytes, size_t offset, const char* why) {
  if (!m_quiet)
    LogPrintf("ERROR: TPrefs: %s is damaged at byte %zu (%s); nothing after it is loaded", m_fileName.c_str(), offset,
              why);
  if (m_sealed || offset == 0) m_failedCheck = true;
  MarkDamaged(bytes);
}

void TPrefs::MarkDamaged(const std::string& bytes) {
  if (m_damagePending) return;
  m_damaged = true;
  m_damagePending = true;
  m_damagedBytes = bytes;
}

void TPrefs::LoadBytes(const std::string& bytes, bool installFileEmpty) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_data.clear();
  SelectInstallKey(m_installKey);
  m_damaged = m_damagePending = m_moveAside = m_unreadWithoutKey = m_sealed = m_failedCheck = false;
  std::string().swap(m_damagedBytes);
  m_carried.clear();
  m_vouched.clear();
  m_loadedHash = std::hash<std::string>()(bytes);
  ReadBytes(bytes, installFileEmpty);
}

void TPrefs::ReadBytes(const std::string& bytes, bool installFileEmpty) {
  if (bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == '>') {
    LoadLegacyXml(bytes, installFileEmpty);
    ResetTracking();
    MarkUnchecked();
    Save();
    return;
  }
  // Records can only be read under the key: without one, every file would look damaged.
  if (m_keyText.empty()) {
    if (bytes.empty()) return;
    LogPrintf("ERROR: TPrefs: %s is not read: there is no key to read it with", m_fileName.c_str());
    m_unreadWithoutKey = true;
    return;
  }
  LoadRecords(bytes, installFileEmpty);
  ResetTracking();
  MarkUnchecked();
}

// Every slot, its own check held or not: the game never continues a damaged file's saved game,
// whose check says what was written, not that the player's choice of profile survived.
void TPrefs::MarkUnchecked() {
  if (!m_failedCheck || !m_current) return;
  for (size_t i = 0; i < m_current->size(); ++i) Put(i, kPrefsUncheckedKey, PrefsValueBytes("1"));
}

void TPrefs::LoadRecords(const std::string& bytes, bool installFileEmpty) {
  TPrefsRead read = ReadPrefsRecords(bytes, m_cipher, m_installKey, installFileEmpty, m_fileName, m_quiet);
  m_data = std::move(read.data);
  m_carried = std::move(read.carried);
  SelectInstallKey(read.installKey);
  m_sealed = m_sealed || read.sealed;
  if (read.damaged) MarkDamaged(bytes);
  m_failedCheck = m_failedCheck || read.failedCheck;
}

void TPrefs::LoadLegacyXml(const std::string& bytes, bool installFileEmpty) {
  TXmlNode root;
  TGetCharString file(bytes.data(), bytes.size(), true);
  root.Parse(file);
  if (!m_keyText.empty()) {
    TXmlNode* data1 = root.FindChild(kLegacyDataElement);
    TXmlNode* data2 = root.FindChild(kLegacyChecksumElement);
    if (data1 && data2) {
      str sealed = data1->GetAttribute(kLegacyDataAttribute);
      int size = m_cipher.Decrypt(sealed.c_str(), sealed.length(), nullptr, 0, true);
      std::string text(size_t(std::max(size, 0)), '\0');
      if (size > 0) m_cipher.Decrypt(sealed.c_str(), sealed.length(), text.data(), size, true);
      // The content was enciphered with its terminating zero. A "ZXML" container holds zero
      // bytes of its own, so only plain text is cut at its first zero.
      if (IsZxml(text.data(), text.size())) {
        if (!text.empty() && text.back() == '\0') text.pop_back();
      } else {
        text.resize(std::min(text.size(), text.find('\0')));
      }
      str stored = data2->GetAttribute(kLegacyDataAttribute);
      long long expected = std::strtoll(stored.c_str(), nullptr, 10);
      if (uint32_t(expected) == LegacyChecksum(text))
        root.Parse(text.data(), text.size());
      else
        NoteDamage(bytes, 0, "the enciphered content fails its checksum");
    }
  }

  TXmlNode* child = nullptr;
  str name;
  if (installFileEmpty) {
    root.ResetChildIterator();
    while (root.NextChild(name, child)) {
      if (std::strcmp(name.c_str(), kLegacyInstallElement) == 0) {
        SelectInstallKey(child->GetAttribute(kLegacyInstallKeyAttribute));
        break;
      }
    }
  }
  root.ResetChildIterator();
  while (root.NextChild(name, child)) {
    if (std::strcmp(name.c_str(), kLegacyInstallElement) != 0) continue;
    Slots& slots = m_data[PrefsLowered(child->GetAttribute(kLegacyInstallKeyAttribute))];
    TXmlNode* slotNode = nullptr;
    str slotName;
    size_t index = 0;
    child->ResetChildIterator();
    while (child->NextChild(slotName, slotNode) && index <= size_t(kPrefsMaxSlot)) {
      if (slots.size() <= index) slots.resize(index + 1);
      str key, value;
      slotNode->ResetAttributeIterator();
      while (slotNode->NextAttribute(key, value)) slots[index][key] = PrefsValueBytes(value);
      ++index;
    }
  }
  SelectInstallKey(m_installKey);
}

TPrefs::Slot* TPrefs::FindSlot(int user) {
  // In size_t before the step to the slot: a stored number at the int's limit must not wrap.
  if (!m_current || user < -1 || size_t(int64_t(user) + 1) >= m_current->size()) return nullptr;
  return &(*m_current)[size_t(int64_t(user) + 1)];
}

const TPrefs::Slot* TPrefs::FindSlot(int user) const { return const_cast<TPrefs*>(this)->FindSlot(user); }

int TPrefs::GetUserCount() const { return m_current && !m_current->empty() ? int(m_current->size()) - 1 : 0; }

str TPrefs::GetString(const str& key, const str& defaultValue, int user) const {
  const Slot* slot = FindSlot(user);
  if (!slot) return defaultValue;
  auto it = slot->find(key);
  if (it == slot->end()) return defaultValue;
  // A value with no bytes at all (only a damaged file holds one) reads as empty.
  return str(it->second.c_str());
}

int TPrefs::GetInt(const str& key, int defaultValue, int user) const {
  const str text = GetString(key, str::Format("%d", defaultValue), user);
  bool saturated = false;
  const int value = text.atoi(&saturated);
  // Read as the scripts read their numbers: held at the limit, never wrapped to another value.
  // Told once a run for each key: the same number is read again at every use.
  if (saturated && m_saturationTold.insert(key).second)
    LogPrintf("ERROR: TPrefs::GetInt(%s): the stored number %s is beyond an int, read as %d", key.c_str(), text.c_str(),
              value);
  return value;
}

void TPrefs::SetString(const str& key, const str& value, int user, bool saveNow) {
  if (user < -1 || user >= kPrefsMaxSlot) {
    LogPrintf("ERROR: TPrefs::SetString(%s): user %d is out of range", key.c_str(), user);
    return;
  }
  if (key == kPrefsSealKey || key == kPrefsUncheckedKey || key == kPrefsSlotCheckKey) {
    LogPrintf("ERROR: TPrefs::SetString(%s): the key is the file's own", key.c_str());
    return;
  }
  // The record must fit the reader's limits, or everything after it would be lost on reload.
  size_t keyField = size_t(key.length()) + 1;
  if (keyField > 0xffff || PaddedLength(2 + keyField + size_t(value.length()) + 1) > kPrefsMaxPayload) {
    LogPrintf("ERROR: TPrefs::SetString(%s): key or value too large to store", key.c_str());
    return;
  }
  Put(size_t(user + 1), key, PrefsValueBytes(value));
  if (saveNow) Save();
}

void TPrefs::SetInt(const str& key, int value, int user, bool saveNow) {
  SetString(key, str::Format("%d", value), user, saveNow);
}

void TPrefs::DeleteUser(int user) {
  // -1 would name the global slot, which is not a profile.
  if (!m_current || user < 0 || user >= GetUserCount()) return;
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_unsavedKept = false;
  const size_t slot = size_t(user) + 1;
  m_origins.resize(m_current->size());
  m_changes.resize(m_current->size());
  if (m_origins[slot].stored) m_deleted.push_back(m_origins[slot]);
  m_current->erase(m_current->begin() + std::ptrdiff_t(slot));
  m_origins.erase(m_origins.begin() + std::ptrdiff_t(slot));
  m_changes.erase(m_changes.begin() + std::ptrdiff_t(slot));
}

void TPrefs::MoveUser(int from, int to) {
  const int count = GetUserCount();
  if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_origins.resize(m_current->size());
  m_changes.resize(m_current->size());
  auto move = [&](auto& items) {
    const auto at = items.begin() + std::ptrdiff_t(from) + 1, place = items.begin() + std::ptrdiff_t(to) + 1;
    if (from > to)
      std::rotate(place, at, at + 1);
    else
      std::rotate(at, at + 1, place + 1);
  };
  move(*m_current);
  move(m_origins);
  move(m_changes);
}

void TPrefs::Put(size_t slot, const str& key, std::optional<std::string> value) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  m_unsavedKept = false;
  if (!m_current) SelectInstallKey(m_installKey);
  if (m_current->size() <= slot) m_current->resize(slot + 1);
  if (m_origins.size() < m_current->size()) m_origins.resize(m_current->size());
  if (m_changes.size() < m_current->size()) m_changes.resize(m_current->size());
  if (value)
    (*m_current)[slot][key] = *value;
  else
    (*m_current)[slot].erase(key);
  m_changes[slot][key] = std::move(value);
}

void TPrefs::ResetTracking() {
  const size_t count = m_current ? m_current->size() : 0;
  m_origins.assign(count, Origin());
  for (size_t i = 0; i < count; ++i) m_origins[i] = {true, PrefsNameOf((*m_current)[i]), i};
  m_changes.assign(count, Changes());
  m_deleted.clear();
}

bool TPrefs::IsTrusted(int user) const {
  const bool vouched = std::find(m_vouched.begin(), m_vouched.end(), user) != m_vouched.end();
  if (vouched) return true;
  const Slot* slot = FindSlot(user);
  return !m_failedCheck && !(slot && slot->count(kPrefsUncheckedKey));
}

void TPrefs::Vouch(int user) {
  if (FindSlot(user)) Put(size_t(user + 1), kPrefsUncheckedKey, std::nullopt);
  if (m_failedCheck && std::find(m_vouched.begin(), m_vouched.end(), user) == m_vouched.end())
    m_vouched.push_back(user);
}
