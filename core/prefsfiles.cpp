#include "core/prefs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/vfs.h"
#include "platform/filelock.h"
#include "platform/savefile.h"
#include "platform/standarderror.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace {

TPrefsWriter& Writer() {
  static TPrefsWriter writer;
  return writer;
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

void TPrefs::SetWriter(TPrefsWriter writer) { Writer() = std::move(writer); }

void TPrefs::AddLiveStore(TPrefs* prefs) {
  std::lock_guard<std::mutex> live(LiveStoresMutex());
  LiveStores().push_back(prefs);
}

void TPrefs::RemoveLiveStore(TPrefs* prefs) {
  std::lock_guard<std::mutex> live(LiveStoresMutex());
  std::vector<TPrefs*>& stores = LiveStores();
  stores.erase(std::remove(stores.begin(), stores.end(), prefs), stores.end());
}

// Another copy's save between this one's read and its write would be lost: saves take turns,
// and the file is never written without the lock.
TPrefs::SaveResult TPrefs::TakeLock(platform::FileLock& lock, int waitMs) {
  if (!m_filePath.empty()) {
    const std::string lockPath = m_filePath + kPrefsLockSuffix;
    CreateFoldersForWrite(lockPath);
    std::string why;
    if (!lock.Acquire(lockPath, waitMs, why)) {
      if (lock.Busy()) return SaveResult::kBusy;
      if (const char* what = platform::BlockingKind(lockPath)) {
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
  return SaveResult::kSaved;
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
    // Only what can be a kept store is told of: a name is claimed empty before the store is
    // written to its temporary file and renamed over it, so an empty file or a temporary one is
    // another copy's keeping under way, or one a run ended in the middle of. They are left as
    // they are.
    const std::string temp = kPrefsTempSuffix;
    if (name.size() >= temp.size() && name.compare(name.size() - temp.size(), temp.size(), temp) == 0) continue;
    std::error_code statError;
    if (it->symlink_status(statError).type() != fs::file_type::regular || it->file_size(statError) == 0 || statError)
      continue;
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

bool TPrefs::CanKeepUnsaved() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mutex);
  std::string why;
  // The store goes no further than the temporary file, never under the name itself: a run ended
  // in the middle leaves only what a start does not take for a kept store.
  const std::string path = WriteKeptFile(kPrefsUnsavedSuffix, BuildRecords(), why, false);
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
  const std::string path = WriteKeptFile(kPrefsUnsavedSuffix, BuildRecords(), why);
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

bool TPrefs::KeepUnsavedAtForcedExit(ForcedExitHold* closed) {
  std::unique_lock<std::mutex> live(LiveStoresMutex());
  bool kept = true;
  for (TPrefs* prefs : LiveStores()) {
    std::unique_lock<std::recursive_timed_mutex> lock(prefs->m_mutex, std::defer_lock);
    if (lock.try_lock_for(kForcedKeepWait)) {
      std::string said;
      kept = prefs->KeepUnsavedHeld(said) && kept;
      // Let go, a change the main thread made now would be in no file while the end said all was
      // kept: the store stays closed until the process is gone.
      if (closed)
        closed->m_stores.push_back(std::move(lock));
      else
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
  if (closed) closed->m_live = std::move(live);
  return kept;
}

std::string TPrefs::WriteKeptFile(const char* suffix, const std::string& bytes, std::string& why, bool putInPlace) {
  if (m_filePath.empty()) {
    why = "the store has no place on the disk";
    return std::string();
  }
  // The name is claimed before anything is written under it: another copy that keeps a file in
  // the same second takes the next one.
  platform::PrivateFile claimed;
  const std::string path = platform::ClaimKeptName(m_filePath, suffix, claimed, why);
  if (path.empty()) return path;
  if (WriteFile(path, bytes, putInPlace)) return path;
  why = "it could not be written to " + path + " (the log says why)";
  std::error_code error;
  if (claimed.IsAt(path)) std::filesystem::remove(path, error);
  return std::string();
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

bool TPrefs::WriteFile(const std::string& path, const std::string& bytes, bool putInPlace) {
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
  if (!putInPlace) {
    drop();
    return true;
  }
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
