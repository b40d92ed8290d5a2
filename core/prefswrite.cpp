#include "core/prefs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/entry.h"
#include "core/file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefsslotcheck.h"
#include "core/prefsvalues.h"
#include "core/task.h"
#include "core/vfs.h"
#include "platform/filelock.h"
#include "platform/standarderror.h"
#include "platform/system.h"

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

TPrefs::~TPrefs() {
  if (m_retry) m_retry->Forget();
  if (!m_write) return;
  SaveAtEnd();
  RemoveLiveStore(this);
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

std::string TPrefs::BuildRecords() const { return BuildRecords(m_data, m_installKey, m_cipher, m_carried); }

namespace {

void PutLittle16(std::string& out, uint32_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}

std::string SealValue(size_t records, const unsigned char* data, size_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%zu:%08x", records, unsigned(crc32(0, data, uInt(size))));
  return text;
}

}  // namespace

// Every slot carries its check among its values, in key order; what a read could not place goes
// after every whole section, where a reader that stops at the first record it cannot read has
// read all the rest.
std::string TPrefs::BuildRecords(const std::map<str, Slots>& data, const str& installKey, const StringCipher& cipher,
                                 const std::vector<std::string>& carried) {
  std::string out;
  size_t records = 0;
  auto record = [&](const char* tag, const std::string& payload, bool encipher) {
    ++records;
    out.append(tag, 4);
    if (encipher) {
      std::vector<uint8_t> sealed =
          cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      PrefsPutLittle32(out, uint32_t(sealed.size()));
      out.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    } else {
      PrefsPutLittle32(out, uint32_t(payload.size()));
      out += payload;
    }
  };
  auto value = [&](const str& key, const std::string& bytes) {
    std::string payload;
    PutLittle16(payload, uint32_t(key.length()) + 1);
    payload += PrefsValueBytes(key);
    payload += bytes;
    record(kPrefsTagValue, payload, true);
  };
  // The mark after the key's zero says a closing record must follow, so a cut file is known.
  record(kPrefsTagInstall, PrefsValueBytes(installKey) + PrefsValueBytes(kPrefsSealKey), true);
  for (const auto& [section, slots] : data) {
    record(kPrefsTagInstall, PrefsValueBytes(section), true);
    for (size_t i = 0; i < slots.size(); ++i) {
      std::string number;
      PutLittle16(number, uint32_t(i));
      record(kPrefsTagUser, number, false);
      const str checkKey = kPrefsSlotCheckKey;
      bool checked = false;
      for (const auto& [key, bytes] : slots[i]) {
        if (!checked && checkKey < key) value(checkKey, PrefsSlotCheckValue(section, int(i), slots[i])), checked = true;
        value(key, bytes);
      }
      if (!checked) value(checkKey, PrefsSlotCheckValue(section, int(i), slots[i]));
    }
  }
  for (const std::string& bytes : carried) out += bytes;
  const std::string seal = SealValue(records, reinterpret_cast<const unsigned char*>(out.data()), out.size());
  value(kPrefsSealKey, seal + '\0');
  return out;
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

void TPrefs::NoteSaveFailure() {
  ++m_failures;
  if (!m_failureTold) m_saveFailed = true;
}

TPrefs::SaveResult TPrefs::SaveLocked(int waitMs) {
  platform::FileLock lock;
  if (const SaveResult taken = TakeLock(lock, waitMs); taken != SaveResult::kSaved) return taken;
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
  std::vector<std::string> carried;
  if (!Merge(merged, carried, landed)) return notKept();
  if (!WriteFile(m_filePath, BuildRecords(merged, m_installKey, m_cipher, carried))) {
    LogPrintf("ERROR: TPrefs::Save: could not write %s, the previous file is kept", m_fileName.c_str());
    NoteSaveFailure();
    return SaveResult::kFailed;
  }
  // The file now holds this copy's slots where they landed: later saves find them there.
  for (size_t i = 0; i < m_origins.size() && i < landed.size(); ++i)
    if (landed[i] >= 0) m_origins[i] = {true, PrefsNameOf((*m_current)[i]), size_t(landed[i])};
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

namespace {

// The slot of `slots` (never the global one) that a slot of this copy is: the one at its old
// place when that still bears its name, else the first unclaimed one of that name; a nameless
// one only at its old place.
long FindSlotFor(const TPrefs::Slots& slots, const std::string& name, size_t place, const std::vector<bool>& claimed) {
  if (place > 0 && place < slots.size() && !claimed[place] && PrefsNameOf(slots[place]) == name) return long(place);
  if (name.empty()) return -1;
  for (size_t i = 1; i < slots.size(); ++i)
    if (!claimed[i] && PrefsNameOf(slots[i]) == name) return long(i);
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

}  // namespace

bool TPrefs::Merge(std::map<str, Slots>& merged, std::vector<std::string>& carried, std::vector<long>& landed) {
  namespace fs = std::filesystem;
  const size_t count = m_current ? m_current->size() : 0;
  m_origins.resize(count);
  m_changes.resize(count);
  auto addPlayTime = [&](Slot& global) {
    if (m_playTimeToAdd == 0) return;
    auto it = global.find(kPlayTimeKey);
    const uint32_t total = it == global.end() ? 0 : DecodePlayTime(str(it->second.c_str()));
    const uint32_t sum = total + m_playTimeToAdd < total ? 0xffffffffu : total + m_playTimeToAdd;
    global[kPlayTimeKey] = PrefsValueBytes(EncodePlayTime(sum));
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
  // What no run could place is carried from the file as it is now, never from this copy's view:
  // its installation may have taken it back since, and it must not come back.
  carried = std::move(theirs.m_carried);
  // Sections are never removed: one the file lost to damage comes back from this copy's view.
  for (const auto& [section, slots] : m_data)
    if (section != m_installKey && !merged.count(section)) merged[section] = slots;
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
                            : FindSlotFor(file, PrefsNameOf((*m_current)[i]), 0, claimed);
    if (at > 0 && gone[size_t(at)]) at = -1;
    if (at > 0) claimed[size_t(at)] = true;
    target[i] = at;
  }
  // The user number the file holds names a slot of the file: it follows that slot.
  const long theirCurrent = PrefsUserNumber(file[0]);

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
            m_fileName.c_str(), kPrefsMaxSlot, PrefsNameOf(mine).c_str());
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
    const long mine = PrefsUserNumber((*m_current)[0]);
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
  if (current != -2)
    file[0][kPrefsCurrentUserKey] = PrefsValueBytes(str::Format("%ld", current < 0 ? -1L : current - 1));
  addPlayTime(file[0]);
  return true;
}
