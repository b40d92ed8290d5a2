#include "core/prefs.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/byteorder.h"
#include "core/file.h"
#include "core/host.h"
#include "core/entry.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/task.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "platform/filelock.h"
#include "platform/savefile.h"
#include "platform/standarderror.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace {

constexpr size_t kRecordHeaderSize = 8;
// The longest run of zero bytes a damaged key record is still told by.
constexpr size_t kMaxZeroRun = 16;
// The older XML form: an "install" element per install key, its children the slots.
constexpr const char* kLegacyInstallElement = "install";
constexpr const char* kLegacyInstallKeyAttribute = "zqinstallkey";
constexpr const char* kLegacyDataElement = "data1";
constexpr const char* kLegacyChecksumElement = "data2";
constexpr const char* kLegacyDataAttribute = "data";

TPrefsWriter& Writer() {
  static TPrefsWriter writer;
  return writer;
}

str Lowered(str text) {
  text.ToLower();
  return text;
}

// The text of a payload up to its first zero byte.
str TextOf(const std::vector<uint8_t>& bytes, size_t from = 0) {
  size_t end = from;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  if (end == from) return str();
  return str(reinterpret_cast<const char*>(bytes.data()) + from, int(end - from));
}

// Whether the first `end` bytes of a payload are an install key's text: no control characters
// but white space, in UTF-8. A damaged block deciphers to bytes that almost never are.
bool IsKeyText(const std::vector<uint8_t>& plain, size_t end) {
  for (size_t i = 0; i < end;) {
    const uint8_t lead = plain[i];
    if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7f) return false;
    const size_t follow = lead < 0x80                    ? 0
                          : lead >= 0xc2 && lead <= 0xdf ? 1
                          : lead >= 0xe0 && lead <= 0xef ? 2
                          : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                         : 4;
    if (follow == 4 || i + follow >= end) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((plain[i + k] & 0xc0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

// Where the text from `from` ends: its first zero byte, or the payload's end when it has none.
size_t TextEnd(const std::vector<uint8_t>& bytes, size_t from) {
  while (from < bytes.size() && bytes[from] != 0) ++from;
  return from;
}

void PutLittle16(std::string& out, uint32_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}

void PutLittle32(std::string& out, uint32_t v) {
  PutLittle16(out, v & 0xffff);
  PutLittle16(out, v >> 16);
}

size_t PaddedLength(size_t plain) { return plain - plain % 8 + 8; }

// The older XML form's checksum: XOR of every byte, taken signed, shifted by 8 x (index mod 4).
uint32_t LegacyChecksum(const std::string& text) {
  uint32_t sum = 0;
  for (size_t i = 0; i < text.size(); ++i) sum ^= uint32_t(int32_t(static_cast<signed char>(text[i]))) << (8 * (i % 4));
  return sum;
}

std::string ValueBytes(const str& value) { return std::string(value.c_str(), size_t(value.length()) + 1); }

std::string SealValue(size_t records, const unsigned char* data, size_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", records, unsigned(crc32(0, data, uInt(size))));
  return text;
}

// The stores that write their file, for an end forced from another thread. Never destroyed: that
// end may come while static objects go.
std::mutex& LiveStoresMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}
std::vector<TPrefs*>& LiveStores() {
  static std::vector<TPrefs*>& stores = *new std::vector<TPrefs*>;
  return stores;
}
// What stands under a lock's name that is no file to lock ("a folder", ...); null when nothing
// does, or a regular file.
const char* BlockingKind(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  switch (fs::symlink_status(path, error).type()) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::symlink: return "a link";
    case fs::file_type::fifo: return "a pipe";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return nullptr;
  }
}

// Whether kept name `a` was claimed before `b`: their stamps (date, time, counter) compare as
// numbers, so "...-102400-9" comes before "...-102400-10".
bool KeptBefore(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j;
      if (const int order = a.compare(i, endA - i, b, j, endB - j)) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

// How long a forced end waits for the main thread to be done with a store: one save at most.
constexpr auto kForcedKeepWait = std::chrono::milliseconds(1000);

}  // namespace

// Tries a save kept for another copy's lock again, on the main thread's idle step, until it is
// made or fails; the store it serves may go first.
class TPrefs::RetryTask : public TAnimTask {
 public:
  explicit RetryTask(TPrefs* prefs) : m_prefs(prefs) { SetTimer(kPrefsRetryMs, true, true, false); }
  ~RetryTask() override {
    if (m_prefs) m_prefs->m_retry = nullptr;
  }
  bool Animate() override {
    if (m_prefs) m_prefs->RetryPendingSave();
    return m_prefs && m_prefs->m_savePending;
  }
  void Forget() { m_prefs = nullptr; }

 private:
  TPrefs* m_prefs;
};

void TPrefs::SetWriter(TPrefsWriter writer) { Writer() = std::move(writer); }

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
  std::lock_guard<std::mutex> live(LiveStoresMutex());
  LiveStores().push_back(this);
}

TPrefs::TPrefs(ScratchTag, const TPrefs& owner)
    : m_cipher(owner.m_keyText),
      m_keyText(owner.m_keyText),
      m_fileName(owner.m_fileName),
      m_installKey(owner.m_installKey),
      m_quiet(true) {
  SelectInstallKey(m_installKey);
}

TPrefs::~TPrefs() {
  if (m_retry) m_retry->Forget();
  if (!m_write) return;
  SaveAtEnd();
  std::lock_guard<std::mutex> live(LiveStoresMutex());
  std::vector<TPrefs*>& stores = LiveStores();
  stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
}

void TPrefs::SaveAtEnd() {
  // Added to the total the file holds when it is written, which another copy may have raised
  // since this one read it.
  m_playTimeToAdd = TPlatform::GetTimer() - m_startTime;
  // The last save may wait for another copy's, as long as the end of the run allows; a signal's
  // time leaves a part for the rest of the shutdown.
  int waitMs = kPrefsExitWaitMs;
  if (const int left = TerminationTimeLeftMs(); left >= 0) waitMs = std::min(waitMs, left / 2);
  const SaveResult result = SaveLocked(waitMs);
  if (result == SaveResult::kSaved) return;
  if (result == SaveResult::kBusy)
    LogPrintf("ERROR: TPrefs: %s was still being saved by another copy after %d ms; this copy's last save is not made",
              m_fileName.c_str(), waitMs);
  // Said on stderr already; the run's status says it too, unless the player was told at the start
  // that nothing is saved (there is no data folder, or it cannot keep anything).
  if (!KeepUnsaved() && !m_filePath.empty() && GetUserFolderProblem().empty()) NoteUnsavedLost();
}

void TPrefs::FindKeptEarlier() {
  namespace fs = std::filesystem;
  if (m_filePath.empty()) return;
  const fs::path file(m_filePath);
  const std::string prefix = file.filename().string() + kPrefsUnsavedSuffix + "-";
  // Only the newest few are named: a folder may hold any number of them, and the start must not
  // wait on a list nobody reads to its end.
  std::vector<std::string>& newest = m_keptEarlier;
  std::error_code error;
  for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    ++m_keptEarlierCount;
    if (newest.size() == kPrefsKeptEarlierNamed && !KeptBefore(newest.back(), name)) continue;
    if (newest.size() == kPrefsKeptEarlierNamed) newest.pop_back();
    auto at = std::upper_bound(newest.begin(), newest.end(), name,
                               [](const std::string& a, const std::string& b) { return KeptBefore(b, a); });
    newest.insert(at, std::move(name));
  }
  if (newest.empty()) return;
  std::string names;
  for (std::string& name : newest) {
    name = (file.parent_path() / name).string();
    names += (names.empty() ? "" : ", ") + name;
  }
  if (m_keptEarlierCount > newest.size())
    names += str::Format(" and %zu older", m_keptEarlierCount - newest.size()).c_str();
  // Told at every start until the player has dealt with them: they are never read back, since
  // what they hold may have been saved, changed or removed since. Anyone may have put a name
  // there: no control character of it reaches a terminal or the log.
  const std::string told =
      platform::utf::PrintableText(str::Format("%zu file(s) beside %s hold what earlier runs could not save to it: %s",
                                               m_keptEarlierCount, m_filePath.c_str(), names.c_str())
                                       .c_str());
  LogPrintf("TPrefs: %s", told.c_str());
  platform::TellStandardError(told);
}

void TPrefs::SelectInstallKey(const str& key) {
  m_installKey = Lowered(key);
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

void TPrefs::NoteDamage(const std::string& bytes, size_t offset, const char* why, bool skipped) {
  if (!m_quiet)
    LogPrintf("ERROR: TPrefs: %s is damaged at byte %zu (%s); %s", m_fileName.c_str(), offset, why,
              skipped ? "the record is skipped" : "nothing after it is loaded");
  if (m_sealed || offset == 0) m_failedCheck = true;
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

void TPrefs::MarkUnchecked() {
  if (!m_failedCheck || !m_current) return;
  for (size_t i = 0; i < m_current->size(); ++i) Put(i, kPrefsUncheckedKey, ValueBytes("1"));
}

// A slot as one "USER" record opened it, with the values that followed.
struct TPrefs::ReadSlot {
  // The number of values kept apart that are a profile of their own: any number no slot record
  // claimed.
  static constexpr int kOwn = kPrefsMaxSlot + 1;
  int number = 0;
  Slot values;
  // For values after a damaged record that may have been a slot record (number -1): the slot
  // before it.
  long after = -1;
  // Where the record that opened it begins.
  size_t at = 0;
};

namespace {
// A user number stored as a value, or -1 when it is none.
long UserNumber(const TPrefs::Slot& slot);
}  // namespace

void TPrefs::PlaceSlots(const str& section, std::vector<ReadSlot>& read) {
  Slots& slots = m_data[section];
  // The first slot record of a number owns it. A later one of the same number is another
  // profile, never merged into the first: it gets a number no slot record claimed, after the
  // highest (a repeated global slot is the global slot, and only adds the values it lacks).
  // Values read after damage that may have hidden a slot record are the slot's before it, unless
  // they hold a name and the slot before holds one too or is the global slot: then they are a
  // profile of their own, under a number no slot record claimed.
  // Where each part's values went, so a long run of parts after one slot is placed in one pass.
  std::vector<size_t> into(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    ReadSlot& part = read[i];
    into[i] = i;
    if (part.number >= 0) continue;
    const size_t at = into[size_t(part.after)];
    ReadSlot& before = read[at];
    if (part.values.count(kPrefsUserNameKey) && (before.number == 0 || before.values.count(kPrefsUserNameKey))) {
      part.number = ReadSlot::kOwn;
      continue;
    }
    for (auto& [key, value] : part.values) before.values.emplace(key, std::move(value));
    part.values.clear();
    into[i] = at;
  }
  int highest = -1;
  for (const ReadSlot& part : read)
    if (part.number != ReadSlot::kOwn) highest = std::max(highest, part.number);
  // Every number a slot can be given lies below the highest read and one for each slot: a load
  // of a few slots does not fill a table of every number.
  std::vector<long> owner(std::min(size_t(kPrefsMaxSlot), size_t(highest + 1) + read.size()) + 1, -1);
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].number < 0 || read[i].number == ReadSlot::kOwn) continue;
    if (owner[size_t(read[i].number)] < 0) owner[size_t(read[i].number)] = long(i);
  }
  std::vector<int> number(read.size(), -1);
  // Numbers are only ever taken, so both searches for a free one go on where they last stopped.
  int free = highest + 1;
  int low = 1;
  for (size_t i = 0; i < read.size(); ++i) {
    const int wanted = read[i].number;
    if (wanted < 0) continue;
    if (wanted != ReadSlot::kOwn && owner[size_t(wanted)] == long(i)) {
      number[i] = wanted;
      continue;
    }
    if (wanted == 0) {
      for (auto& [key, value] : read[i].values) read[size_t(owner[0])].values.emplace(key, std::move(value));
      continue;
    }
    while (free <= kPrefsMaxSlot && owner[size_t(free)] >= 0) ++free;
    int chosen = free;
    if (chosen > kPrefsMaxSlot) {
      while (low <= kPrefsMaxSlot && owner[size_t(low)] >= 0) ++low;
      chosen = low;
    }
    const bool own = wanted == ReadSlot::kOwn;
    if (chosen > kPrefsMaxSlot) {
      if (!m_quiet && own)
        LogPrintf("ERROR: TPrefs: %s has no free slot left for a profile after a damaged slot record",
                  m_fileName.c_str());
      else if (!m_quiet)
        LogPrintf("ERROR: TPrefs: %s has no free slot left for a second slot %d", m_fileName.c_str(), wanted);
      continue;
    }
    owner[size_t(chosen)] = long(i);
    number[i] = chosen;
    if (!m_quiet && own)
      LogPrintf("TPrefs: %s: a profile after a damaged slot record is kept as slot %d", m_fileName.c_str(), chosen);
    else if (!m_quiet)
      LogPrintf("TPrefs: %s holds slot %d twice; the second is kept as slot %d", m_fileName.c_str(), wanted, chosen);
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (number[i] < 0) continue;
    if (slots.size() <= size_t(number[i])) slots.resize(size_t(number[i]) + 1);
    slots[size_t(number[i])] = std::move(read[i].values);
  }
  // In a damaged file, a slot that no record opened and that holds nothing is a hole a damaged
  // slot number made (one number read as 132 leaves 120 of them): the slots after it close up,
  // and the user number the global slot holds follows its profile.
  if (!m_damaged || slots.empty()) return;
  std::vector<long> moved(slots.size(), -1);
  Slots kept;
  for (size_t n = 0; n < slots.size(); ++n) {
    if (n > 0 && (n >= owner.size() || owner[n] < 0) && slots[n].empty()) continue;
    moved[n] = long(kept.size());
    kept.push_back(std::move(slots[n]));
  }
  if (kept.size() == slots.size()) {
    slots = std::move(kept);
    return;
  }
  const long current = UserNumber(kept[0]);
  if (current >= 0 && size_t(current) + 1 < moved.size() && moved[size_t(current) + 1] > 0)
    kept[0][kPrefsCurrentUserKey] = ValueBytes(str::Format("%ld", moved[size_t(current) + 1] - 1));
  slots = std::move(kept);
}

void TPrefs::LoadRecords(const std::string& bytes, bool installFileEmpty) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t pos = 0;
  size_t start = 0;
  // A store can follow another's closing record (two files put together): its seal counts from
  // its own first byte.
  size_t storeStart = 0;
  size_t records = 0;
  // The search for a record after damage never looks at a place twice, so reading is linear in
  // the file's size however it is damaged.
  size_t scanned = 0;
  uint32_t length = 0;
  char tag[4];
  std::vector<uint8_t> plain;

  auto isTag = [&](size_t at, const char* name) { return std::memcmp(data + at, name, 4) == 0; };
  // Whether a record can stand at `at`, judged from a few of its blocks: its length fits; a
  // slot record holds two plain bytes; an enciphered payload is whole blocks ending in the pad
  // the writer puts (1 to 8), an install key's and a value's text end in a zero, and a value's
  // key ends in its zero where its length says. `anyTag`: a damaged tag is let through, for the
  // record to be known by its shape.
  auto recordAt = [&](size_t at, bool anyTag) {
    if (size - at < kRecordHeaderSize) return false;
    const uint32_t count = LoadLittle32(data + at + 4);
    if (count == 0 || count > kPrefsMaxPayload || size - at - kRecordHeaderSize < count) return false;
    const bool install = isTag(at, kPrefsTagInstall), value = isTag(at, kPrefsTagValue);
    const bool user = isTag(at, kPrefsTagUser);
    if (!install && !value && !user && !anyTag) return false;
    if (user || data[at] == 'U' || (!install && !value && count == 2)) return count == 2;
    if (count % 8 != 0) return false;
    const size_t payload = at + kRecordHeaderSize;
    uint8_t block[8];
    auto plainByte = [&](size_t index) {
      m_cipher.DecryptBlock(data + payload + index / 8 * 8, block);
      return block[index % 8];
    };
    const uint8_t pad = plainByte(count - 1);
    if (pad < 1 || pad > 8) return false;
    const size_t plainSize = count - pad;
    if (plainSize == 0) return false;
    if (!install && !value) return true;
    if (plainByte(plainSize - 1) != 0) return false;
    if (install) return true;
    const size_t keyLength = plainSize < 2 ? 0 : plainByte(0) | plainByte(1) << 8;
    return keyLength > 0 && keyLength + 2 < plainSize && plainByte(2 + keyLength - 1) == 0;
  };
  // One record at `pos`. Where none can stand, the load goes on at the next place one can: a
  // few bytes back too, where bytes lost from the record before pulled this one's header into
  // its end. A record with a place inside it where another can stand has a damaged length (the
  // enciphered bytes all but never hold a tag and a length that fits): it ends there. kUnusable:
  // the place is skipped.
  enum class Read { kRecord, kUnusable, kEnd };
  auto readRecord = [&]() {
    start = pos;
    if (size - pos < kRecordHeaderSize) return Read::kEnd;
    if (pos > storeStart) ++records;
    std::memcpy(tag, data + pos, sizeof tag);
    length = LoadLittle32(data + pos + 4);
    const bool here = recordAt(pos, true);
    const size_t end = here ? pos + kRecordHeaderSize + length : size;
    size_t next = std::max(scanned, here || pos < kRecordHeaderSize ? pos + 1 : pos - (kRecordHeaderSize - 1));
    while (next < end && next + kRecordHeaderSize <= size && (next == pos || !recordAt(next, false))) ++next;
    const bool found = next < end && next + kRecordHeaderSize <= size;
    if (!here || found) {
      scanned = next + 1;
      if (!found) return Read::kEnd;
      pos = next;
      return Read::kUnusable;
    }
    const unsigned char* payload = data + pos + kRecordHeaderSize;
    pos += kRecordHeaderSize + length;
    // Only a slot record is two bytes long, and it is plain.
    if (length == 2) {
      plain.assign(payload, payload + length);
      return Read::kRecord;
    }
    return m_cipher.DecryptBytes(payload, length, plain) && !plain.empty() ? Read::kRecord : Read::kUnusable;
  };
  // How many bytes damage took since the last key or slot record, and where that damage began.
  size_t damagedBytes = 0;
  size_t damageStart = 0;
  // A slot record just read waits for the record after it: only a whole one there shows it is a
  // slot record the writer wrote, and not one put inside another record, whose number says
  // nothing. `pendingBack`: its number goes back after damage, so it begins a section whose key
  // record that damage was (from `pendingBegin`).
  // Followed by damage, it was inside it, and the damage goes on from before it.
  bool pending = false;
  bool pendingBack = false;
  int pendingNumber = 0;
  size_t pendingBegin = 0;
  size_t pendingAt = 0;
  size_t pendingDamaged = 0;
  auto skip = [&](const char* why) {
    NoteDamage(bytes, start, why, true);
    if (pending) {
      pending = false;
      damagedBytes = pendingDamaged + (start - pendingAt);
      damageStart = pendingDamaged > 0 ? pendingBegin : pendingAt;
    }
    if (damagedBytes == 0) damageStart = start;
    if (pos > start) damagedBytes += pos - start;
  };

  // The writer always writes the first record's install key again as a section of its own, so a
  // file whose first key names no section had that record damaged into another text.
  str firstKey;
  bool firstWhole = false;
  bool firstKeyFound = false;
  // Records under a section whose install key record was lost belong to no known section; they
  // are kept aside, and are the current installation's own when its section never came.
  std::map<str, std::vector<ReadSlot>> sections;
  // A section whose key record could not be read: where its bytes begin (the damage where its key
  // record stood), where the slot record of its first value begins, and where it ends. What no
  // installation's rule places is kept, byte for byte, for the installation it belongs to.
  struct Lost {
    size_t begin = 0;
    size_t keyEnd = std::string::npos;
    size_t end = std::string::npos;
    std::vector<ReadSlot> slots;
  };
  std::deque<Lost> losts;
  // The highest slot number read since the open section's key record: the writer numbers a
  // section's slots 0, 1, 2, ...
  int highestSlot = -1;
  bool inLost = false;
  bool sectionKnown = false;
  str section;
  // The slot the values that follow go to: none until a "USER" record of this section opens one.
  ReadSlot* slot = nullptr;
  std::vector<ReadSlot>* slotList = nullptr;
  // After a record that may have been the next slot's, what follows is kept apart, and found to
  // be the open slot's or another's once the whole section is read.
  auto keepApart = [&]() {
    if (!slot) return;
    slotList->push_back({-1, {}, long(slot - slotList->data()), start});
    slot = &slotList->back();
  };
  auto endLost = [&](size_t at) {
    if (inLost && losts.back().end == std::string::npos) losts.back().end = at;
  };
  auto loseSection = [&](const char* why, size_t begin) {
    pending = false;
    if (why) {
      skip(why);
      begin = damageStart;
    }
    endLost(begin);
    losts.emplace_back();
    losts.back().begin = begin;
    inLost = true;
    sectionKnown = false;
    slot = nullptr;
    // That damage was this section's key record: its first slot record opens no other section.
    damagedBytes = 0;
    highestSlot = -1;
  };
  auto openSection = [&](const str& key) {
    endLost(start);
    pending = false;
    section = key;
    sectionKnown = true;
    inLost = false;
    slot = nullptr;
    damagedBytes = 0;
    highestSlot = -1;
    // A section is known by its key record alone: one without slots is kept, and written
    // back as it was read.
    sections[section];
    firstKeyFound = firstKeyFound || section == firstKey;
  };
  // The record after the pending slot record is whole: the slot record was the writer's.
  auto confirm = [&]() {
    if (!pending) return;
    pending = false;
    if (pendingBack) {
      ReadSlot moved = std::move(slotList->back());
      slotList->pop_back();
      loseSection(nullptr, pendingBegin);
      slotList = &losts.back().slots;
      slotList->push_back(std::move(moved));
      slot = &slotList->back();
    }
    highestSlot = std::max(highestSlot, pendingNumber);
  };
  // The key a damaged section key record in [from, to) held, where that can be told without
  // guessing; empty where it cannot. The record is known by its own bytes when only its tag was
  // lost or changed (a lost byte at its start pulls the header together): its length and its
  // payload, ending where the next record begins, are whole and decipher to a key. Or it is the
  // record this installation's key, or the key the file was written for, makes, with one of its
  // bytes lost, changed or put in: every other byte is the same. Another installation's key
  // differs from those in a whole enciphered block, so its record is never taken for theirs.
  // `readable`: the record read whole, to a key that is none of those two.
  std::map<str, std::string> keyRecords;
  auto keyRecordOf = [&](const str& key) -> const std::string& {
    auto [it, made] = keyRecords.try_emplace(key);
    if (made) {
      const std::string payload = ValueBytes(key);
      const std::vector<uint8_t> sealed =
          m_cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      it->second.assign(kPrefsTagInstall, 4);
      PutLittle32(it->second, uint32_t(sealed.size()));
      it->second.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    }
    return it->second;
  };
  // Whether the damaged bytes in [from, to) are the key record this installation's key makes, as
  // one damage leaves it: one byte changed, lost or put in; a run of up to kMaxZeroRun of its
  // bytes lost, or overwritten with zeros (on into the record before or after it too), or zeros
  // put in; or bytes put inside it (a whole record among them) with all of its own bytes there.
  // Another installation's record differs from it in whole enciphered blocks, which none of these
  // leaves, unless the damage fell on every byte that tells them apart; so only an installation
  // whose own section did not come looks.
  auto isOwnKeyRecord = [&](size_t from, size_t to) {
    if (m_installKey.empty() || to <= from) return false;
    const std::string& record = keyRecordOf(m_installKey);
    const size_t n = record.size(), have = to - from;
    const unsigned char* at = data + from;
    size_t same = 0, sameAtEnd = 0;
    while (same < std::min(n, have) && at[same] == uint8_t(record[same])) ++same;
    while (same + sameAtEnd < std::min(n, have) && at[have - 1 - sameAtEnd] == uint8_t(record[n - 1 - sameAtEnd]))
      ++sameAtEnd;
    const size_t lost = n - same - sameAtEnd, put = have - same - sameAtEnd;
    auto zeros = [&](size_t from, size_t count) {
      return std::all_of(at + from, at + from + count, [](unsigned char byte) { return byte == 0; });
    };
    if (lost == 0 || (lost <= 1 && put <= 1)) return true;
    // Zeros over its end and on into the record after it, or over its start from the record
    // before it.
    if (have >= n && n - same <= kMaxZeroRun && zeros(same, n - same)) return true;
    if (have >= n && n - sameAtEnd <= kMaxZeroRun && zeros(have - n, n - sameAtEnd)) return true;
    return lost <= kMaxZeroRun && put <= kMaxZeroRun && zeros(same, put);
  };
  auto damagedKeyRecord = [&](size_t from, size_t to, bool readable) {
    if (to <= from) return str();
    const size_t have = to - from;
    for (const str* key : {&m_installKey, &firstKey}) {
      if (key->empty() || sections.count(*key) || (key == &firstKey && firstKey == m_installKey)) continue;
      const std::string& record = keyRecordOf(*key);
      const size_t n = record.size();
      // The record as written at the end of the range: the same length (a byte changed), one
      // byte shorter (one lost) or one longer (one put in).
      for (const size_t span : {n, n - 1, n + 1}) {
        if (have < span || (readable && span != n)) continue;
        const unsigned char* at = data + to - span;
        const size_t most = std::min(span, n);
        size_t same = 0, sameAtEnd = 0;
        while (same < most && at[same] == uint8_t(record[same])) ++same;
        while (sameAtEnd < most && at[span - 1 - sameAtEnd] == uint8_t(record[n - 1 - sameAtEnd])) ++sameAtEnd;
        if (same + sameAtEnd >= (span > n ? n : n - 1)) return *key;
      }
    }
    if (readable) return str();
    // The smallest payload whose length stands before it; only the first is deciphered, so a
    // range is looked at once.
    for (size_t length = 8; length + 4 <= have; length += 8) {
      if (LoadLittle32(data + to - length - 4) != length) continue;
      // The pad the writer puts, as for any record: the decipher alone lets a pad of up to the
      // payload's length through.
      uint8_t last[8];
      m_cipher.DecryptBlock(data + to - 8, last);
      std::vector<uint8_t> text;
      if (last[7] >= 1 && last[7] <= 8 && m_cipher.DecryptBytes(data + to - length, length, text) && !text.empty() &&
          TextEnd(text, 0) + 1 == text.size() && IsKeyText(text, text.size() - 1))
        return Lowered(TextOf(text));
      break;
    }
    return str();
  };
  // The first record of a store is the key and its zero, then the seal's mark or nothing.
  // Anything else is a damaged record that deciphered by chance: without its mark the file
  // would pass for one written before the closing record existed, and a cut would go unseen.
  auto readFirst = [&]() {
    Read read = readRecord();
    if (read == Read::kEnd) {
      if (start < size) NoteDamage(bytes, start, "unreadable record");
      return false;
    }
    bool whole = false;
    if (read == Read::kRecord && std::memcmp(tag, kPrefsTagInstall, 4) == 0) {
      const std::string mark = ValueBytes(kPrefsSealKey);
      const size_t keyEnd = TextEnd(plain, 0);
      const size_t rest = keyEnd == plain.size() ? 1 : plain.size() - keyEnd - 1;
      const bool marked = keyEnd != plain.size() && rest == mark.size() &&
                          std::memcmp(plain.data() + keyEnd + 1, mark.data(), rest) == 0;
      if (marked) m_sealed = true;
      whole = (marked || rest == 0) && IsKeyText(plain, keyEnd);
    }
    if (!whole) {
      skip(std::memcmp(tag, kPrefsTagInstall, 4) == 0 ? "damaged install key record"
                                                      : "the first record is no install key");
      return true;
    }
    section = Lowered(TextOf(plain));
    if (storeStart == 0) {
      firstWhole = true;
      firstKey = section;
      if (installFileEmpty) SelectInstallKey(section);
    }
    sectionKnown = false;
    inLost = false;
    slot = nullptr;
    highestSlot = -1;
    return true;
  };
  if (!readFirst()) return;

  bool closed = false;
  for (;;) {
    if (closed) {
      if (pos >= size) break;
      // What follows a closing record is damage, or a store put after this one: read as well.
      start = pos;
      NoteDamage(bytes, start, "bytes after the closing record", true);
      storeStart = pos;
      records = 0;
      closed = false;
      if (!readFirst()) break;
      continue;
    }
    Read read = readRecord();
    if (read == Read::kEnd) {
      if (start < size) NoteDamage(bytes, start, "unreadable record");
      break;
    }
    // Whatever the damaged place's tag: the record before a section's key record can lose its
    // end together with the key record's start, so the damage begins in the record before.
    if (read == Read::kUnusable) {
      if (const str key = damagedKeyRecord(start, pos, false); !key.empty()) {
        skip("damaged install key record");
        openSection(key);
        continue;
      }
    }
    bool install = std::memcmp(tag, kPrefsTagInstall, 4) == 0;
    bool user = std::memcmp(tag, kPrefsTagUser, 4) == 0;
    bool value = std::memcmp(tag, kPrefsTagValue, 4) == 0;
    if (!install && !user && !value) {
      // A damaged tag: the record is still known by its shape. A slot record is the only one of
      // two plain bytes, an install key deciphers to a key's text, and anything else that
      // deciphers is a value (its own checks follow).
      skip("unknown record");
      // Read by its shape, it is no bytes lost.
      if (read == Read::kRecord) damagedBytes -= pos - start;
      if (read != Read::kRecord) {
        keepApart();
        // Where a section's key record belongs and none was read, it was that record: the slots
        // that follow are a section whose key was lost.
        if (!sectionKnown && !inLost) loseSection(nullptr, damageStart);
        continue;
      }
      if (length == 2)
        user = true;
      else if (TextEnd(plain, 0) + 1 == plain.size() && IsKeyText(plain, plain.size() - 1))
        install = true;
      else
        value = true;
    }
    if (install) {
      if (read != Read::kRecord || TextEnd(plain, 0) + 1 != plain.size() || !IsKeyText(plain, plain.size() - 1)) {
        const str key = read == Read::kRecord ? damagedKeyRecord(start, pos, true) : str();
        if (key.empty()) {
          loseSection("damaged install key record", start);
          continue;
        }
        skip("damaged install key record");
        openSection(key);
        continue;
      }
      const str text = TextOf(plain);
      str key = Lowered(text);
      // A flipped bit in a block before its last leaves a key record that reads, as another text.
      if (key != m_installKey && key != firstKey) {
        if (const str named = damagedKeyRecord(start, pos, true); !named.empty()) {
          skip("damaged install key record");
          key = named;
        } else if (key != text) {
          // Written again in lower case, its bytes would no longer be the ones its installation
          // can tell, should the text be a damaged key: they are kept as they are.
          loseSection(nullptr, start);
          continue;
        }
      }
      openSection(key);
    } else if (user) {
      const int number = read == Read::kRecord && plain.size() == 2 ? plain[0] | plain[1] << 8 : -1;
      if (number < 0) {
        // Its number is lost, not its place: the values after it are another slot's or the
        // open one's, as after a record of unknown kind.
        skip("damaged slot record");
        keepApart();
        continue;
      }
      confirm();
      slot = nullptr;
      if (number > kPrefsMaxSlot) {
        skip("slot number out of range");
        continue;
      }
      // A section's slot records come in order from 0. After damage that can have held a
      // section's key record (its length and a block of its payload at least), one numbered 0,
      // or no higher than one the section already read, begins a section whose key was lost,
      // once the record after it shows it is no slot record put inside another: its slots are
      // never another section's. Slots where no section was opened are such a section too, and
      // so are those after such damage in one: nothing tells they are the same installation's.
      // Zeros alone never were a key record: every one holds its tag and an enciphered key.
      const bool afterDamage = damagedBytes >= 4 + 8 &&
                               std::any_of(data + damageStart, data + start, [](unsigned char b) { return b != 0; });
      bool back = false;
      if (!sectionKnown && !inLost)
        loseSection(nullptr, damagedBytes > 0 ? damageStart : start);
      else if (inLost && afterDamage && losts.back().keyEnd != std::string::npos)
        loseSection(nullptr, damageStart);
      else if (sectionKnown && afterDamage && (number == 0 || number <= highestSlot))
        back = true;
      pendingBegin = damageStart;
      pendingAt = start;
      pendingDamaged = damagedBytes;
      damagedBytes = 0;
      std::vector<ReadSlot>* list = inLost ? &losts.back().slots : &sections[section];
      list->push_back({number, {}, -1, start});
      slot = &list->back();
      slotList = list;
      pending = true;
      pendingBack = back;
      pendingNumber = number;
    } else {
      if (read != Read::kRecord) {
        skip("damaged value record");
        continue;
      }
      size_t keyLength = plain.size() < 2 ? 0 : plain[0] | plain[1] << 8;
      if (plain.size() < 2 || plain.size() < keyLength + 2) {
        skip("short value record");
        continue;
      }
      // A whole record holds the key with its one zero, then the value ending in its zero.
      if (keyLength == 0 || TextEnd(plain, 2) != 2 + keyLength - 1 || plain.size() == keyLength + 2 ||
          plain.back() != 0) {
        skip("damaged value record");
        continue;
      }
      std::vector<uint8_t> keyBytes(plain.begin() + 2, plain.begin() + 2 + std::ptrdiff_t(keyLength));
      str key = TextOf(keyBytes);
      std::string text(plain.begin() + 2 + std::ptrdiff_t(keyLength), plain.end());
      if (key == kPrefsSealKey) {
        // The closing record: checked, never kept as a value.
        m_sealed = true;
        closed = true;
        pending = false;
        endLost(start);
        if (std::string(text.c_str()) != SealValue(records, data + storeStart, start - storeStart))
          NoteDamage(bytes, start, "the closing record disagrees with the records before it", true);
        continue;
      }
      // A value needs a slot a "USER" record opened in this section; a stray one is dropped
      // rather than inventing a slot for it.
      if (!slot) continue;
      confirm();
      if (inLost && losts.back().keyEnd == std::string::npos) losts.back().keyEnd = slot->at;
      slot->values[key] = std::move(text);
    }
  }
  endLost(size);
  if (!closed && start >= size) {
    if (m_sealed)
      NoteDamage(bytes, start, "the file ends before its closing record");
    else if (firstWhole && !firstKeyFound)
      NoteDamage(bytes, 0, "the first record names no section of the file");
  }
  std::vector<bool> placed(losts.size(), false);
  // This installation's section did not come whole: it is the one section whose damaged key
  // record is this installation's.
  const bool ownCame = sections.count(m_installKey) > 0;
  if (!ownCame) {
    size_t mine = 0, found = 0;
    for (size_t i = 0; i < losts.size(); ++i) {
      const Lost& lost = losts[i];
      if (!lost.slots.empty() && isOwnKeyRecord(lost.begin, std::min(lost.keyEnd, lost.end))) mine = i, ++found;
    }
    if (found == 1) {
      sections[m_installKey] = std::move(losts[mine].slots);
      placed[mine] = true;
    }
  }
  // One section lost its key, and the one the file was written for never came: they are one.
  if (!m_readingUnplaced && losts.size() == 1 && !placed[0] && firstWhole && !firstKeyFound &&
      !losts[0].slots.empty()) {
    sections[firstKey] = std::move(losts[0].slots);
    placed[0] = true;
  }
  for (auto& [key, read] : sections) PlaceSlots(key, read);
  if (m_readingUnplaced) return;
  // What no rule here places is kept as it was read, for the installation that can.
  size_t keptPlaces = 0, keptBytes = 0;
  for (size_t i = 0; i < losts.size(); ++i) {
    if (placed[i] || losts[i].end <= losts[i].begin) continue;
    KeepUnplaced(bytes.substr(losts[i].begin, losts[i].end - losts[i].begin));
    ++keptPlaces;
    keptBytes += losts[i].end - losts[i].begin;
  }
  if (keptPlaces > 0 && !m_quiet)
    LogPrintf(
        "TPrefs: %zu bytes of %s in %zu place(s) belong to no section this installation can tell; they are "
        "kept in it for the installation they belong to",
        keptBytes, m_fileName.c_str(), keptPlaces);
  if (!sections.count(m_installKey)) TakeBackUnplaced();
}

void TPrefs::KeepUnplaced(const std::string& bytes) {
  Slots& slots = m_data[kPrefsUnplacedSection];
  if (slots.empty()) slots.resize(1);
  // Named by their CRC-32 and length, so the same bytes kept by two runs are kept once, and each
  // piece by its place.
  const unsigned crc = unsigned(crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), uInt(bytes.size())));
  size_t part = 0;
  for (size_t at = 0; at < bytes.size(); at += kPrefsUnplacedPiece, ++part) {
    const size_t count = std::min(kPrefsUnplacedPiece, bytes.size() - at);
    slots[0][str::Format("%08x-%zu-%04zu", crc, bytes.size(), part)] = bytes.substr(at, count) + '\0';
  }
}

void TPrefs::TakeBackUnplaced() {
  auto kept = m_data.find(kPrefsUnplacedSection);
  if (kept == m_data.end() || kept->second.empty() || m_installKey == kPrefsUnplacedSection) return;
  Slot& pieces = kept->second[0];
  // Read as a store of their own, after a first record that names no installation.
  std::string head;
  {
    const std::string name = ValueBytes(kPrefsUnplacedSection);
    const std::vector<uint8_t> sealed =
        m_cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    head.assign(kPrefsTagInstall, 4);
    PutLittle32(head, uint32_t(sealed.size()));
    head.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  }
  TPrefs reader(ScratchTag{}, *this);
  reader.m_readingUnplaced = true;
  // Only where one run of them alone holds this installation's section: damage that left two
  // alike tells neither.
  Slots mine;
  Slot::iterator from, to;
  size_t found = 0;
  for (auto first = pieces.begin(); first != pieces.end();) {
    // The pieces of one run of bytes share their name up to the piece's number.
    const std::string name = first->first.c_str();
    const std::string run = name.substr(0, name.rfind('-') + 1);
    std::string bytes = head;
    auto last = first;
    for (; last != pieces.end() && std::strncmp(last->first.c_str(), run.c_str(), run.size()) == 0; ++last)
      bytes.append(last->second, 0, last->second.empty() ? 0 : last->second.size() - 1);
    reader.m_data.clear();
    reader.SelectInstallKey(m_installKey);
    reader.LoadRecords(bytes, false);
    if (Slots& slots = reader.m_data[m_installKey]; !slots.empty() && found++ == 0) {
      mine = std::move(slots);
      from = first;
      to = last;
    }
    first = last;
  }
  if (found == 1) {
    m_data[m_installKey] = std::move(mine);
    pieces.erase(from, to);
    if (!m_quiet)
      LogPrintf(
          "TPrefs: %s: this installation's section, kept unplaced since its key record was damaged, is "
          "taken back",
          m_fileName.c_str());
  }
  if (pieces.empty()) m_data.erase(kept);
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
    Slots& slots = m_data[Lowered(child->GetAttribute(kLegacyInstallKeyAttribute))];
    TXmlNode* slotNode = nullptr;
    str slotName;
    size_t index = 0;
    child->ResetChildIterator();
    while (child->NextChild(slotName, slotNode) && index <= size_t(kPrefsMaxSlot)) {
      if (slots.size() <= index) slots.resize(index + 1);
      str key, value;
      slotNode->ResetAttributeIterator();
      while (slotNode->NextAttribute(key, value)) slots[index][key] = ValueBytes(value);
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
  if (key == kPrefsSealKey || key == kPrefsUncheckedKey) {
    LogPrintf("ERROR: TPrefs::SetString(%s): the key is the file's own", key.c_str());
    return;
  }
  // The record must fit the reader's limits, or everything after it would be lost on reload.
  size_t keyField = size_t(key.length()) + 1;
  if (keyField > 0xffff || PaddedLength(2 + keyField + size_t(value.length()) + 1) > kPrefsMaxPayload) {
    LogPrintf("ERROR: TPrefs::SetString(%s): key or value too large to store", key.c_str());
    return;
  }
  Put(size_t(user + 1), key, ValueBytes(value));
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

namespace {
// A slot's name as the file holds it: its text, empty for none.
std::string NameOf(const TPrefs::Slot& slot) {
  auto it = slot.find(kPrefsUserNameKey);
  return it == slot.end() ? std::string() : std::string(it->second.c_str());
}
}  // namespace

void TPrefs::ResetTracking() {
  const size_t count = m_current ? m_current->size() : 0;
  m_origins.assign(count, Origin());
  for (size_t i = 0; i < count; ++i) m_origins[i] = {true, NameOf((*m_current)[i]), i};
  m_changes.assign(count, Changes());
  m_deleted.clear();
}

std::string TPrefs::BuildRecords() const { return BuildRecords(m_data, m_installKey, m_cipher); }

std::string TPrefs::BuildRecords(const std::map<str, Slots>& data, const str& installKey, const StringCipher& cipher) {
  std::string out;
  size_t records = 0;
  auto record = [&](const char* tag, const std::string& payload, bool encipher) {
    ++records;
    out.append(tag, 4);
    if (encipher) {
      std::vector<uint8_t> sealed =
          cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      PutLittle32(out, uint32_t(sealed.size()));
      out.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    } else {
      PutLittle32(out, uint32_t(payload.size()));
      out += payload;
    }
  };
  auto value = [&](const str& key, const std::string& bytes) {
    std::string payload;
    PutLittle16(payload, uint32_t(key.length()) + 1);
    payload += ValueBytes(key);
    payload += bytes;
    record(kPrefsTagValue, payload, true);
  };
  // The mark after the key's zero says a closing record must follow, so a cut file is known.
  record(kPrefsTagInstall, ValueBytes(installKey) + ValueBytes(kPrefsSealKey), true);
  for (const auto& [section, slots] : data) {
    record(kPrefsTagInstall, ValueBytes(section), true);
    for (size_t i = 0; i < slots.size(); ++i) {
      std::string number;
      PutLittle16(number, uint32_t(i));
      record(kPrefsTagUser, number, false);
      for (const auto& [key, bytes] : slots[i]) value(key, bytes);
    }
  }
  const std::string seal = SealValue(records, reinterpret_cast<const unsigned char*>(out.data()), out.size());
  value(kPrefsSealKey, seal + '\0');
  return out;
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

bool TPrefs::Save() {
  const bool saved = SaveStore();
  if (m_afterSave) m_afterSave();
  return saved;
}

bool TPrefs::SaveStore() {
  // Writing turned off by the store's owner leaves nothing to do; turned off for want of the key,
  // nothing was saved, and a caller that shows the player "saved" would be telling an untruth.
  if (!m_write) return !m_writeWanted;
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  const SaveResult result = SaveLocked(0);
  if (result != SaveResult::kBusy) {
    m_savePending = false;
    return result == SaveResult::kSaved;
  }
  if (!m_savePending)
    LogPrintf("TPrefs: %s is being saved by another copy; this save is kept and made once it is done",
              m_fileName.c_str());
  m_savePending = true;
  SchedulePendingSave();
  return true;
}

void TPrefs::SchedulePendingSave() {
  if (m_retry) return;
  TPlatform* platform = TPlatform::Get();
  if (!platform) return;
  m_retry = new RetryTask(this);
  platform->AddTask(m_retry);
}

void TPrefs::RetryPendingSave() {
  if (m_savePending) Save();
}

bool TPrefs::TakeSaveFailure(str& keptAs) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  if (!m_saveFailed) return false;
  m_saveFailed = false;
  m_failureTold = true;
  keptAs = m_unsavedCopyName;
  return true;
}

bool TPrefs::CanKeepUnsaved() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  std::string why;
  const std::string path = WriteKeptFile(kPrefsUnsavedSuffix, BuildRecords(m_data, m_installKey, m_cipher), why);
  if (path.empty()) {
    LogPrintf(
        "ERROR: TPrefs: nothing can be kept beside %s either (%s): what this copy still cannot save to it when it "
        "ends is lost",
        m_fileName.c_str(), why.c_str());
    return false;
  }
  // The name was claimed for this look alone: no other copy takes it, and the file is this one's.
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) LogPrintf("ERROR: TPrefs: %s could not be removed: %s", path.c_str(), error.message().c_str());
  return true;
}

void TPrefs::NoteSaveFailure() {
  ++m_failures;
  if (!m_failureTold) m_saveFailed = true;
}

TPrefs::SaveResult TPrefs::SaveLocked(int waitMs) {
  // Another copy's save between this one's read and its write would be lost: saves take turns,
  // and the file is never written without the lock.
  platform::FileLock lock;
  if (!m_filePath.empty()) {
    const std::string lockPath = m_filePath + kPrefsLockSuffix;
    CreateFoldersForWrite(lockPath);
    std::string why;
    if (!lock.Acquire(lockPath, waitMs, why)) {
      if (lock.Busy()) return SaveResult::kBusy;
      if (const char* what = BlockingKind(lockPath)) {
        // No later try can do better: the player must remove it, and is told what and where.
        if (m_blockingLock.empty())
          LogPrintf(
              "ERROR: TPrefs: %s stands under the name of the lock %s, which is not a file the game can lock: "
              "%s cannot be saved until it is removed",
              what, lockPath.c_str(), m_fileName.c_str());
        m_blockingLock = lockPath;
      } else {
        LogPrintf("ERROR: TPrefs: no lock for saving %s (%s); it is not saved", m_fileName.c_str(), why.c_str());
      }
      NoteSaveFailure();
      return SaveResult::kFailed;
    }
  }
  m_blockingLock.clear();
  // Through the merge and the write: an end forced from another thread waits for a whole store.
  std::lock_guard<std::recursive_timed_mutex> held(m_mutex);
  const int failuresBefore = m_failures;
  auto notKept = [&] {
    LogPrintf("ERROR: TPrefs::Save: could not keep the damaged %s as %s%s-..., so it is not rewritten",
              m_fileName.c_str(), m_fileName.c_str(), kPrefsDamagedSuffix);
    NoteSaveFailure();
    return SaveResult::kFailed;
  };
  if (m_damagePending && !KeepDamagedFile()) return notKept();
  std::map<str, Slots> merged;
  std::vector<long> landed;
  if (!Merge(merged, landed)) return notKept();
  if (!WriteFile(m_filePath, BuildRecords(merged, m_installKey, m_cipher))) {
    LogPrintf("ERROR: TPrefs::Save: could not write %s, the previous file is kept", m_fileName.c_str());
    NoteSaveFailure();
    return SaveResult::kFailed;
  }
  // The file now holds this copy's slots where they landed: later saves find them there.
  for (size_t i = 0; i < m_origins.size() && i < landed.size(); ++i)
    if (landed[i] >= 0) m_origins[i] = {true, NameOf((*m_current)[i]), size_t(landed[i])};
  // A profile that found no place keeps its changes, for a later save or the copy kept at the end.
  for (size_t i = 0; i < m_changes.size(); ++i)
    if (i >= landed.size() || landed[i] >= 0 || m_origins[i].stored) m_changes[i].clear();
  m_deleted.clear();
  m_playTimeToAdd = 0;
  // A save made whole ends a run of failures: nothing is left to tell, and the next one is told.
  if (m_failures == failuresBefore) m_failureTold = m_saveFailed = false;
  // A profile the file had no place for is not saved: the save failed, whatever else it wrote.
  return m_failures == failuresBefore ? SaveResult::kSaved : SaveResult::kFailed;
}

bool TPrefs::HasUnsaved() const {
  return !m_unsavedKept &&
         (m_savePending || m_damagePending || !m_deleted.empty() ||
          std::any_of(m_changes.begin(), m_changes.end(), [](const Changes& c) { return !c.empty(); }));
}

bool TPrefs::KeepUnsaved() {
  std::string said;
  bool kept = false;
  {
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
    kept = KeepUnsavedHeld(said);
  }
  // Never under the mutex: the end forced from another thread waits for it.
  if (!said.empty()) platform::TellStandardError(said);
  return kept;
}

bool TPrefs::KeepUnsavedHeld(std::string& said) {
  if (!HasUnsaved()) return true;
  std::string why;
  const std::string path = WriteKeptFile(kPrefsUnsavedSuffix, BuildRecords(m_data, m_installKey, m_cipher), why);
  const char* file = m_filePath.empty() ? m_fileName.c_str() : m_filePath.c_str();
  if (path.empty()) {
    LogPrintf("ERROR: TPrefs: what this copy could not save to %s is lost: %s", m_fileName.c_str(), why.c_str());
    said = str::Format("%s: could not be saved; what this run changed is lost: %s", file, why.c_str()).c_str();
    return false;
  }
  m_unsavedKept = true;
  m_unsavedCopyName = m_fileName + str(path.c_str() + m_filePath.size());
  LogPrintf("ERROR: TPrefs: what this copy could not save to %s is kept as %s", m_fileName.c_str(),
            m_unsavedCopyName.c_str());
  said = str::Format("%s: could not be saved; what this run changed is kept as %s", file, path.c_str()).c_str();
  return true;
}

bool TPrefs::KeepUnsavedAtForcedExit() {
  std::lock_guard<std::mutex> live(LiveStoresMutex());
  bool kept = true;
  for (TPrefs* prefs : LiveStores()) {
    std::unique_lock<std::recursive_timed_mutex> lock(prefs->m_mutex, std::defer_lock);
    if (lock.try_lock_for(kForcedKeepWait)) {
      std::string said;
      kept = prefs->KeepUnsavedHeld(said) && kept;
      lock.unlock();
      if (!said.empty()) platform::TellStandardError(said);
      continue;
    }
    // The main thread is in the middle of a save that does not end: what it holds cannot be
    // taken whole.
    LogPrintf("ERROR: TPrefs: %s was being saved as the program was ended; what this run changed may be lost",
              prefs->m_fileName.c_str());
    platform::TellStandardError(prefs->m_filePath +
                                ": was being saved as the program was ended; what this run changed may be lost");
    kept = false;
  }
  return kept;
}

std::string TPrefs::WriteKeptFile(const char* suffix, const std::string& bytes, std::string& why) {
  if (m_filePath.empty()) {
    why = "the store has no place on the disk";
    return std::string();
  }
  // The name is claimed before anything is written under it: another copy that keeps a file in
  // the same second takes the next one.
  platform::PrivateFile claimed;
  const std::string path = platform::ClaimKeptName(m_filePath, suffix, claimed, why);
  if (path.empty()) return path;
  if (WriteFile(path, bytes)) return path;
  why = "it could not be written to " + path + " (the log says why)";
  std::error_code error;
  if (claimed.IsAt(path)) std::filesystem::remove(path, error);
  return std::string();
}

namespace {

// The slot of `slots` (never the global one) that a slot of this copy is: the one at its old
// place when that still bears its name, else the first unclaimed one of that name; a nameless
// one only at its old place.
long FindSlotFor(const TPrefs::Slots& slots, const std::string& name, size_t place, const std::vector<bool>& claimed) {
  if (place > 0 && place < slots.size() && !claimed[place] && NameOf(slots[place]) == name) return long(place);
  if (name.empty()) return -1;
  for (size_t i = 1; i < slots.size(); ++i)
    if (!claimed[i] && NameOf(slots[i]) == name) return long(i);
  return -1;
}

void Apply(TPrefs::Slot& slot, const std::map<str, std::optional<std::string>>& changes) {
  for (const auto& [key, value] : changes) {
    if (value)
      slot[key] = *value;
    else
      slot.erase(key);
  }
}

// The whole file at a disk path; false when there is none, or none that could be read whole.
bool ReadStoreFile(const std::string& path, std::string& bytes) {
  if (path.empty()) return false;
  const platform::FileInfo info = platform::Stat(path);
  if (info.kind != platform::EntryKind::File || info.size == 0 || info.size > uint64_t(kPrefsMaxFileBytes))
    return false;
  TFileLocation where;
  where.path = path;
  TFile file;
  if (!file.Open(where, kFileReadBinary)) return false;
  bytes.assign(size_t(info.size), '\0');
  const int32_t read = file.Read(bytes.data(), int32_t(bytes.size()));
  file.Close();
  return read == int32_t(bytes.size());
}

// A user number stored as a value, or -1 when it is none.
long UserNumber(const TPrefs::Slot& slot) {
  auto it = slot.find(kPrefsCurrentUserKey);
  if (it == slot.end()) return -1;
  const char* text = it->second.c_str();
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  return end != text && *end == 0 && number >= 0 && number < 0x7fffffff ? long(number) : -1;
}

}  // namespace

bool TPrefs::Merge(std::map<str, Slots>& merged, std::vector<long>& landed) {
  namespace fs = std::filesystem;
  const size_t count = m_current ? m_current->size() : 0;
  m_origins.resize(count);
  m_changes.resize(count);
  auto addPlayTime = [&](Slot& global) {
    if (m_playTimeToAdd == 0) return;
    auto it = global.find(kPlayTimeKey);
    const uint32_t total = it == global.end() ? 0 : DecodePlayTime(str(it->second.c_str()));
    const uint32_t sum = total + m_playTimeToAdd < total ? 0xffffffffu : total + m_playTimeToAdd;
    global[kPlayTimeKey] = ValueBytes(EncodePlayTime(sum));
  };

  // No file (or none that can be read) to merge with: this copy's view is the whole store.
  std::string bytes;
  if (!ReadStoreFile(m_filePath, bytes)) {
    merged = m_data;
    Slots& slots = merged[m_installKey];
    if (slots.empty()) slots.resize(1);
    addPlayTime(slots[0]);
    landed.resize(count);
    for (size_t i = 0; i < count; ++i) landed[i] = long(i);
    return true;
  }
  TPrefs theirs(ScratchTag{}, *this);
  theirs.ReadBytes(bytes, false);
  const bool whole = !theirs.m_damaged;
  if (!whole && std::hash<std::string>()(bytes) != m_loadedHash) {
    // Damaged by some other writer since this copy read it: kept as it is before it is replaced.
    LogPrintf("ERROR: TPrefs: %s was damaged since it was read; what can be read of it is kept", m_fileName.c_str());
    m_damagedBytes = bytes;
    m_damagePending = true;
    m_moveAside = false;
    if (!KeepDamagedFile()) return false;
  }
  merged = std::move(theirs.m_data);
  // Sections are never removed: one the file lost to damage comes back from this copy's view.
  // What was kept unplaced is the file's own: its installation may have taken it back since.
  for (const auto& [section, slots] : m_data)
    if (section != m_installKey && section != kPrefsUnplacedSection && !merged.count(section)) merged[section] = slots;
  Slots& file = merged[m_installKey];
  if (file.empty()) file.resize(1);

  // Which slot of the file each of this copy's slots is, and which the file loses.
  std::vector<bool> claimed(file.size(), false), gone(file.size(), false);
  claimed[0] = true;
  for (const Origin& deleted : m_deleted) {
    long at = FindSlotFor(file, deleted.name, deleted.slot, gone);
    if (at > 0) gone[size_t(at)] = true;
  }
  std::vector<long> target(count, -1);
  if (count > 0) target[0] = 0;
  for (size_t i = 1; i < count; ++i) {
    const Origin& origin = m_origins[i];
    long at = origin.stored ? FindSlotFor(file, origin.name, origin.slot, claimed)
                            : FindSlotFor(file, NameOf((*m_current)[i]), 0, claimed);
    if (at > 0 && gone[size_t(at)]) at = -1;
    if (at > 0) claimed[size_t(at)] = true;
    target[i] = at;
  }
  // The user number the file holds names a slot of the file: it follows that slot.
  const long theirCurrent = UserNumber(file[0]);

  Slots result;
  std::vector<long> moved(file.size(), -1);
  for (size_t i = 0; i < file.size(); ++i) {
    if (gone[i]) continue;
    moved[i] = long(result.size());
    result.push_back(std::move(file[i]));
  }
  landed.assign(count, -1);
  for (size_t i = 0; i < count; ++i) {
    const Slot& mine = (*m_current)[i];
    if (target[i] >= 0) {
      landed[i] = moved[size_t(target[i])];
      Slot& slot = result[size_t(landed[i])];
      Apply(slot, m_changes[i]);
      // What a damaged file lost of this slot comes back from this copy's view.
      if (!whole)
        for (const auto& [key, value] : mine) slot.emplace(key, value);
    } else if (!m_origins[i].stored || !whole) {
      // Made in this run, or lost from a damaged file: added after the file's own, unless the
      // file holds as many as a reader takes (other copies made them): then it is kept in this
      // copy, and the player is told.
      if (result.size() > size_t(kPrefsMaxSlot)) {
        LogPrintf(
            "ERROR: TPrefs: %s holds %d profiles, as many as it can; a profile (%s) is not stored, and what this "
            "copy holds is kept aside when it ends",
            m_fileName.c_str(), kPrefsMaxSlot, NameOf(mine).c_str());
        NoteSaveFailure();
        continue;
      }
      landed[i] = long(result.size());
      result.push_back(mine);
    } else if (!m_changes[i].empty()) {
      LogPrintf(
          "TPrefs: a profile (%s) was removed by another copy of the game; this copy's changes to it are "
          "not kept",
          m_origins[i].name.c_str());
    }
  }
  // The user number: this copy's choice when it made one in this run, else the file's.
  long current = -2;
  if (count > 0 && m_changes[0].count(kPrefsCurrentUserKey)) {
    const long mine = UserNumber((*m_current)[0]);
    if (mine >= 0 && size_t(mine) + 1 < count)
      current = landed[size_t(mine) + 1];
    else
      current = -1;
    if (current == 0) current = -1;
  } else if (theirCurrent >= 0 && size_t(theirCurrent) + 1 < file.size()) {
    current = moved[size_t(theirCurrent) + 1];
    if (current <= 0) current = -1;
  }
  file = std::move(result);
  if (current != -2) file[0][kPrefsCurrentUserKey] = ValueBytes(str::Format("%ld", current < 0 ? -1L : current - 1));
  addPlayTime(file[0]);
  return true;
}

bool TPrefs::KeepDamagedFile() {
  if (m_filePath.empty()) return false;
  // The copy lies beside the file, under the file's name and the suffix.
  std::string path, why;
  if (m_moveAside) {
    // Not read, so not copied: the file itself goes aside, whatever it is, over the name claimed
    // for it.
    path = platform::MoveToKeptName(m_filePath, kPrefsDamagedSuffix, why);
    if (path.empty()) return false;
    m_moveAside = false;
  } else {
    path = WriteKeptFile(kPrefsDamagedSuffix, m_damagedBytes, why);
    if (path.empty()) return false;
  }
  str name = m_fileName + str(path.c_str() + m_filePath.size());
  LogPrintf("TPrefs: the damaged %s is kept as %s", m_fileName.c_str(), name.c_str());
  m_damagedCopyName = name;
  m_damagePending = false;
  std::string().swap(m_damagedBytes);
  return true;
}

bool TPrefs::WriteFile(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  if (path.empty()) return false;
  TFileLocation target;
  target.path = path;
  TFileLocation temp;
  temp.path = path + kPrefsTempSuffix;
  // Owner-only before any byte of the store reaches it, never a stale file or a link left under
  // the temporary name, and every byte through the descriptor that made it: another copy of the
  // program on this folder may remove the name and make it again, with other permissions.
  std::string reason;
  TFile file;
  if (!file.CreatePrivate(temp.path, reason)) {
    LogPrintf("ERROR: TPrefs::Save: %s", reason.c_str());
    return false;
  }
  platform::PrivateFile& out = *file.GetPrivateFile();
  std::error_code error;
  auto drop = [&] {
    if (out.IsAt(temp.path)) fs::remove(temp.path, error);
    return false;
  };
  if (bytes.size() > size_t(kPrefsMaxFileBytes)) {
    LogPrintf("ERROR: TPrefs::Save: the store has grown past %lld bytes, %s is not rewritten",
              static_cast<long long>(kPrefsMaxFileBytes), path.c_str());
    return drop();
  }
  int32_t count = int32_t(bytes.size());
  int32_t written = Writer() ? Writer()(&file, bytes.data(), count) : FileWrite(&file, bytes.data(), count);
  // The size on disk catches a write that the disk took only in part; the flush to the disk
  // comes before the rename, so a power cut leaves the old file or the new one, never an empty
  // one.
  bool whole = written == count && out.Size() == int64_t(bytes.size());
  if (whole && !out.Sync(reason)) {
    LogPrintf("ERROR: TPrefs::Save: %s: %s", temp.path.c_str(), reason.c_str());
    whole = false;
  }
  if (!whole) return drop();
  // Only this writer's own file is put in place.
  if (!out.IsAt(temp.path)) {
    LogPrintf("ERROR: TPrefs::Save: %s was replaced by another writer while it was written", temp.path.c_str());
    return false;
  }
  fs::rename(temp.path, target.path, error);
  if (error) return drop();
  file.Close();
  if (!platform::SyncFolder(fs::path(target.path).parent_path().string(), reason))
    LogPrintf("ERROR: TPrefs::Save: %s", reason.c_str());
  return true;
}
