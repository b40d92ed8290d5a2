// The preference store: text values under string keys in numbered slots (slot 0 is shared by
// everybody, slot u + 1 belongs to player profile u), grouped by install key, kept enciphered in
// "user:prefs.dat".
//
// File: a sequence of records, little-endian: 4-letter tag, uint32 payload length L (1..4194304),
// L payload bytes; payloads of tags beginning "U" are plain, the rest enciphered (StringCipher
// blocks without armour).
//   "IKEY"  install key text + zero
//   "USER"  uint16 slot number
//   "KVPR"  uint16 K (key length + 1), key text + zero, value text + zero
// A file beginning "<>" is the older XML form; it is read once and rewritten in record form.
// Every slot written carries a check (kPrefsSlotCheckKey) naming its install key and number, so a
// reader places it whatever damage came before it. What a run reads but cannot place (an older
// file's section whose key record it cannot read) it writes back byte for byte after every whole
// section, for the installation that can tell its own damaged key record; it is always taken from
// the file as it is at the save, never from what this copy read earlier.
//
// Several copies of the program may share the file (two installations, or copies started with
// "--multiple"): a save takes the lock file beside it, reads the file again and writes this
// copy's own changes since its last save over what it found, so nothing another copy wrote is
// lost. A profile is known by its "name" value (a nameless one by its place); profiles this copy
// made are added after the others, profiles it removed are removed, and "curuser" is moved to
// wherever the profile it names ends up.
//
// Files written now are sealed: the first "IKEY" payload carries kPrefsSealKey after the key's
// zero, and the last record is a "KVPR" under kPrefsSealKey whose value is "<records before
// it>:<CRC-32 of the bytes before it, 8 hex digits>". Readers that stop at the zero or take the
// record for a value still read the file; a file without either mark is an older one and loads
// as it always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cipher.h"
#include "core/settingkeys.h"
#include "core/str.h"

class TFile;
namespace platform {
class FileLock;
}

constexpr const char* kPrefsFileName = "user:prefs.dat";
// Written first and renamed over the file, so an interrupted save leaves the old file whole.
constexpr const char* kPrefsTempSuffix = ".tmp";
// The lock file beside the store that copies sharing it take in turns for each save.
constexpr const char* kPrefsLockSuffix = ".lock";
// A save never waits in play for another copy that holds the lock (a stopped copy may hold it
// for ever): it is kept and tried again this often, from the main thread's idle step. The store
// is never written without the lock.
constexpr uint32_t kPrefsRetryMs = 250;
// The last save, as the program ends, waits this long for the lock (less when a termination
// signal's time is shorter). What it could not save is kept beside the file under its name plus
// kPrefsUnsavedSuffix and a stamp, as a damaged file is, in a file of its own whose name no other
// copy can take; a later start tells of such files and leaves them as they are.
constexpr int kPrefsExitWaitMs = 2000;
constexpr const char* kPrefsUnsavedSuffix = ".unsaved";
// How many of the files kept by earlier runs a start names (the newest); the rest are counted.
constexpr size_t kPrefsKeptEarlierNamed = 5;
// A file that did not load whole is kept under its name plus this before it is first rewritten,
// so the values after the damage can still be recovered by hand.
// Each damaged file gets a copy of its own: the suffix, the local time and, within one second,
// a counter ("prefs.dat.damaged-20261213-102400", "...-102400-1").
constexpr const char* kPrefsDamagedSuffix = ".damaged";
constexpr const char* kPrefsSealKey = "_zqend";
// Put into every slot of a load that failed its check, and kept there through rewrites until
// the slot's owner writes it anew (`Vouch`): a later run must not take the values for checked
// because the file was sealed again in between.
constexpr const char* kPrefsUncheckedKey = "_zqunchecked";
// The section under which an older release kept, byte for byte, what a run read but could not
// place: one value of its global slot per piece, named "<crc>-<size>-<piece>". Read now as the
// bytes it holds, and written back after every whole section; no install key is ever this one.
constexpr const char* kPrefsUnplacedSection = "_zqunplaced";
// The value every slot written carries: see core/prefsslotcheck.h. Never shown, never set.
constexpr const char* kPrefsSlotCheckKey = "_zqslot";
constexpr const char* kInstallKeyFileName = "install.txt";
constexpr const char* kUnknownInstallKey = "unknown";
constexpr const char* kPlayTimeKey = "_zqlifetime";
// The value by which a save finds a profile again in a file another copy has rewritten.
constexpr const char* kPrefsUserNameKey = "name";
// The global value that holds a user number: a save that merges moves it with its profile.
constexpr const char* kPrefsCurrentUserKey = "curuser";
constexpr uint32_t kPrefsMaxPayload = 4194304;
// The largest file a store can be: the file layer counts bytes in 32 bits and a store is
// written in one piece. A larger file is no store of ours; it is kept, never read.
constexpr int64_t kPrefsMaxFileBytes = 0x7fffffff;
// Highest slot number a file may hold: the reader stops at a larger one, so users beyond it are
// refused rather than written into a file that would not read back.
constexpr int kPrefsMaxSlot = 1024;

constexpr char kPrefsTagInstall[4] = {'I', 'K', 'E', 'Y'};
constexpr char kPrefsTagUser[4] = {'U', 'S', 'E', 'R'};
constexpr char kPrefsTagValue[4] = {'K', 'V', 'P', 'R'};

// Stores `count` bytes of a save into the open file and returns how many were stored. The
// default is FileWrite; tests install one that fails part-way.
using TPrefsWriter = std::function<int32_t(TFile* file, const void* data, int32_t count)>;

class TPrefs {
 public:
  // value key -> value bytes (text and its terminating zero)
  using Slot = std::map<str, std::string>;
  using Slots = std::vector<Slot>;

  explicit TPrefs(bool writeEnabled);
  // Adds this run's play time, saves, frees.
  ~TPrefs();
  TPrefs(const TPrefs&) = delete;
  TPrefs& operator=(const TPrefs&) = delete;

  // Users are 0-based; -1 is the global slot.
  int GetUserCount() const;
  str GetString(const str& key, const str& defaultValue, int user) const;
  int GetInt(const str& key, int defaultValue, int user) const;
  void SetString(const str& key, const str& value, int user, bool saveNow);
  void SetInt(const str& key, int value, int user, bool saveNow);
  // Removes profile `user` (0-based); later profiles move down by one.
  void DeleteUser(int user);
  // Moves profile `from` to place `to` in this copy's order; those between move by one. The
  // file keeps its own order: a save finds each profile where it is.
  void MoveUser(int from, int to);
  // Writes the whole file; false (and a log line) when that failed, when a profile of this copy
  // found no place in it (the file holds as many as it can), or when there is no key to write it
  // with. With writing turned off by the owner, true.
  // While another copy holds the lock the save is kept and made later (true: nothing is lost).
  bool Save();
  // Called after every Save(), whatever came of it (the end's save aside): the owner writes then
  // what else it holds that an earlier write could not. Empty: nothing.
  void SetAfterSave(std::function<void()> afterSave) { m_afterSave = std::move(afterSave); }
  // Whether a save waits for another copy's lock: Save() answered true, and nothing is written
  // until the lock is let go.
  bool IsSavePending() const { return m_savePending; }
  // Once after saves began to fail, so the player can be told (again only after a save was made
  // in between): true and the name of the copy of the unsaved store (empty when there is none).
  bool TakeSaveFailure(str& keptAs);
  // Whether what this copy cannot save could be kept beside the file now, found the way the end
  // of the run would keep it: the whole store written under a kept file's name, then removed.
  // False (and a log line) when that fails, so nothing is promised that the end cannot do.
  bool CanKeepUnsaved();

  const str& GetInstallKey() const { return m_installKey; }
  // Whether the bytes loaded held something that was not read (a damaged record, a short file).
  bool IsDamaged() const { return m_damaged; }
  // Whether values may have changed without a word: the file was sealed and did not agree with
  // its seal, or nothing of it could be read at all. Values of such a load are not to be taken
  // as a whole, except a user's that were written again in this run (`Vouch`).
  bool FailedCheck() const { return m_failedCheck; }
  bool IsTrusted(int user) const;
  void Vouch(int user);
  // Whether there was a file in record form that could not be read for want of a key; it is
  // left as it is and nothing is written this run.
  bool IsUnreadWithoutKey() const { return m_unreadWithoutKey; }
  // The name the damaged file was copied to, empty until it was.
  const str& GetDamagedCopyName() const { return m_damagedCopyName; }
  // The path of what stands under the lock's name and is no file that can be locked (a folder, a
  // pipe, a link, a device), while that fails the saves; empty otherwise.
  const std::string& GetBlockingLock() const { return m_blockingLock; }
  // The files earlier runs kept beside the store because they could not save them, as this store
  // found them when it was made (a writing store only): the newest kPrefsKeptEarlierNamed of
  // them, newest first, and how many there are in all. They are told of, never read back.
  const std::vector<std::string>& GetKeptEarlier() const { return m_keptEarlier; }
  size_t GetKeptEarlierCount() const { return m_keptEarlierCount; }
  // The program is being ended from another thread than the one that runs it (a signal's time ran
  // out): whatever the writing stores hold that their files do not is kept aside as at any other
  // end, and said. False when something may be lost (said on stderr).
  // With `closed`, every store it kept (or found nothing to keep in) stays closed from then on, and
  // no store goes, while `closed` lives: the main thread waits at its next change, so no change is
  // made that no file holds and the end would not say is lost. The process ends holding it; a test
  // that goes on lets go of it on the thread that took it.
  class ForcedExitHold {
   public:
    ForcedExitHold() = default;
    ForcedExitHold(const ForcedExitHold&) = delete;
    ForcedExitHold& operator=(const ForcedExitHold&) = delete;

   private:
    friend class TPrefs;
    // Declared first, so let go of last: no store goes while any is held.
    std::unique_lock<std::mutex> m_live;
    std::vector<std::unique_lock<std::recursive_timed_mutex>> m_stores;
  };
  static bool KeepUnsavedAtForcedExit(ForcedExitHold* closed = nullptr);
  // The whole file in record form, as Save writes it.
  std::string BuildRecords() const;
  // Reads a file's bytes (either form) into the store, as the constructor does with the file:
  // whatever the store held before is dropped first.
  // `installFileEmpty`: "install.txt" exists and is empty, so the file names the install key.
  void LoadBytes(const std::string& bytes, bool installFileEmpty);

  static void SetWriter(TPrefsWriter writer);

 private:
  // Where one of this copy's slots came from: a slot of the file as last read or written (its
  // place and name there), or made in this run and not yet written.
  struct Origin {
    bool stored = false;
    std::string name;
    size_t slot = 0;
  };
  // Value changes since the last save: the new value bytes, or none for a value removed.
  using Changes = std::map<str, std::optional<std::string>>;
  struct ScratchTag {};
  // A store that only reads bytes handed to it, under `owner`'s key and install key; it never
  // writes and logs nothing.
  TPrefs(ScratchTag, const TPrefs& owner);

  class RetryTask;
  enum class SaveResult { kSaved, kBusy, kFailed };
  // Save()'s work, without what follows it.
  bool SaveStore();
  // One try at a save, waiting up to `waitMs` for the lock.
  SaveResult SaveLocked(int waitMs);
  // Takes the lock file beside the store: kSaved when it is held (or there is no file to lock).
  SaveResult TakeLock(platform::FileLock& lock, int waitMs);
  static void AddLiveStore(TPrefs* prefs);
  static void RemoveLiveStore(TPrefs* prefs);
  void SchedulePendingSave();
  void RetryPendingSave();
  void NoteSaveFailure();
  // Whether this copy holds anything its file does not, not yet kept aside.
  bool HasUnsaved() const;
  // Every end that leaves something unsaved comes here: the whole store is kept beside the file in
  // a file of its own, and that is said in the log and on stderr (or that it is lost, and why).
  // False when it is lost.
  bool KeepUnsaved();
  // KeepUnsaved's work, under the store's mutex, which the caller holds: what is to be said on
  // stderr goes into `said`, for the caller to say once it has let go of the mutex.
  bool KeepUnsavedHeld(std::string& said);
  // Writes a new file beside the store under a name claimed for it (the store's name, `suffix`
  // and a stamp); its path, or empty with the reason. Not `putInPlace`: the name is claimed and the
  // bytes written to its temporary file, which is then removed: the name is left empty.
  std::string WriteKeptFile(const char* suffix, const std::string& bytes, std::string& why, bool putInPlace = true);
  // The end of a writing store: its last save, or what it could not save kept aside.
  void SaveAtEnd();
  void FindKeptEarlier();
  void Load();
  void ReadBytes(const std::string& bytes, bool installFileEmpty);
  void LoadRecords(const std::string& bytes, bool installFileEmpty);
  void LoadLegacyXml(const std::string& bytes, bool installFileEmpty);
  void MarkUnchecked();
  void SelectInstallKey(const str& key);
  Slot* FindSlot(int user);
  const Slot* FindSlot(int user) const;
  void NoteDamage(const std::string& bytes, size_t offset, const char* why);
  // The loaded bytes are damaged: kept to be copied aside before the file is first rewritten.
  void MarkDamaged(const std::string& bytes);
  void NoteUnread(const char* why);
  bool KeepDamagedFile();
  // Writes the whole file at a disk path through a temporary file beside it; not `putInPlace`, the
  // temporary file is written whole and removed, and the path left as it was.
  bool WriteFile(const std::string& path, const std::string& bytes, bool putInPlace = true);
  static std::string BuildRecords(const std::map<str, Slots>& data, const str& installKey, const StringCipher& cipher,
                                  const std::vector<std::string>& carried);
  // Stores a value in this copy's view and notes it as a change of this run.
  void Put(size_t slot, const str& key, std::optional<std::string> value);
  // Every slot of the view is as the file holds it: no changes pending.
  void ResetTracking();
  // What a save writes: the file as it is now, with this copy's changes over it. `landed` gets,
  // for each slot of the view, its place in the result (-1: not written). False when the file
  // changed into something that could not be kept before it is replaced.
  bool Merge(std::map<str, Slots>& merged, std::vector<std::string>& carried, std::vector<long>& landed);

  StringCipher m_cipher;
  std::map<str, Slots> m_data;
  // What the last read could not place, as the bytes it was.
  std::vector<std::string> m_carried;
  Slots* m_current = nullptr;
  str m_keyText;
  str m_fileName;
  // The file's place on the disk, fixed at construction; empty when the name had none.
  std::string m_filePath;
  str m_installKey;
  bool m_write = false;
  // What the owner asked for: writing can still be off for want of the key.
  bool m_writeWanted = false;
  uint32_t m_startTime = 0;
  // The bytes as loaded, kept only while damaged ones still wait to be copied aside.
  bool m_damaged = false;
  bool m_damagePending = false;
  std::string m_damagedBytes;
  // The file on disk was not read at all (unreadable, too large): it is moved aside whole
  // rather than copied, and never replaced before that.
  bool m_moveAside = false;
  bool m_unreadWithoutKey = false;
  str m_damagedCopyName;
  // The file carried the seal's mark or record, so a disagreement or a cut is damage.
  bool m_sealed = false;
  bool m_failedCheck = false;
  std::vector<int> m_vouched;
  // Keys whose stored number was beyond an int and has been told of in the log.
  mutable std::set<str> m_saturationTold;
  // Beside each slot of the current section: where it came from and what changed since.
  std::vector<Origin> m_origins;
  std::vector<Changes> m_changes;
  // Profiles of the file removed in this run, until the next save removes them there too.
  std::vector<Origin> m_deleted;
  // Play time of this run still to be added to the file's total.
  uint32_t m_playTimeToAdd = 0;
  // The bytes this store loaded, to tell a file another writer damaged from the one it read.
  size_t m_loadedHash = 0;
  bool m_quiet = false;
  bool m_savePending = false;
  bool m_saveFailed = false;
  // The player was told of a failed save, and no save was made since: not told again.
  bool m_failureTold = false;
  int m_failures = 0;
  str m_unsavedCopyName;
  // What this copy could not save was kept aside, and nothing changed since.
  bool m_unsavedKept = false;
  std::string m_blockingLock;
  std::vector<std::string> m_keptEarlier;
  size_t m_keptEarlierCount = 0;
  // Held by the main thread while it changes the store and through a save's merge and write, so
  // that an end forced from another thread keeps a whole store, never one half changed.
  mutable std::recursive_timed_mutex m_mutex;
  // Owned by the platform's task list once added; it tells this store when it goes first.
  RetryTask* m_retry = nullptr;
  std::function<void()> m_afterSave;
};
