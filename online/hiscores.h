// TZqHiscores: the player's high scores and medals, kept in "user:hiscore.dat" and exchanged
// with a high-score service over HTTP form posts or through the optional local server library
// "zqservlet_stub". A caller starts a request and polls until it is done.
#pragma once

#include "core/str.h"
#include "platform/filelock.h"
#include "platform/library.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The player's score file, in their data folder.
inline constexpr const char* kHiscoreFileName = "user:hiscore.dat";
// The lock file beside the score file that copies of the game sharing it (two installations, or
// copies started with "--multiple") take in turns for each write: a write reads the file again,
// merges what another copy wrote and replaces it, all while it holds the lock.
inline constexpr const char* kHiscoreLockSuffix = ".lock";
// A write in play waits this long for another copy's write (one read and one write of a small
// file); when the lock is still held, what it would have written is kept as unwritten and written
// at the next chance (the owner's next save, or the next write), never lost.
inline constexpr int kHiscorePlayLockWaitMs = 100;
// The last write, as the client ends, waits this long for the lock (less when a termination
// signal's time is shorter); then what it could not write is kept beside the file.
inline constexpr int kHiscoreEndLockWaitMs = 2000;
// What the end could not write to the file is kept beside it under its name, this suffix and a
// stamp ("hiscore.dat.unsaved-20261215-133000"), with what it was made from, and taken into the
// file by the next start that can write it; a kept file that cannot be read is moved aside.
inline constexpr const char* kHiscoreUnsavedSuffix = ".unsaved";

class StringCipher;
class TSimpleHttp;
class TXmlNode;

struct TZqScoreEntry {
  int32_t rank = 0;
  int32_t score = 0;
  str name;
  str gameData;
  str serverData;
  str version;
  uint8_t flag = 0;  // anonymous, in tables from the service
  bool submitted = false;
  str guid;
};

struct TZqMedal {
  str name;
  str scope;  // "game" or "type"
  str mode;
  str gameData;
  bool submitted = false;
};

struct TZqAccount {
  str player;
  str name;
  str password;
};

struct TZqCategory {
  str table;
  str name;
};

enum TZqRequestKind : int32_t { kZqSubmit = 0, kZqScores = 1, kZqCategories = 2 };
enum TZqInfoKind : int { kZqInfoLanguage = 0, kZqInfoPlayer = 1, kZqInfoGameMode = 2 };
enum TZqSubmitFlags : int { kZqSubmitScore = 1, kZqSubmitMedals = 2 };

// Where the local server library lives: "zqservlet_stub.so" beside the executable.
std::string DefaultHiscoreServerLibrary();

class TZqHiscores {
 public:
  // saving false: the file is read but never written. serverLibrary: an absolute path to try
  // (empty: none).
  explicit TZqHiscores(bool saving, const std::string& serverLibrary = DefaultHiscoreServerLibrary());
  ~TZqHiscores();
  TZqHiscores(const TZqHiscores&) = delete;
  TZqHiscores& operator=(const TZqHiscores&) = delete;

  void SetInfo(int kind, const char* text);
  // How long a request to the service may take in all before it fails as an unreachable
  // service does (60 s).
  void SetRequestTimeLimit(std::chrono::milliseconds limit);
  void RequestCategories();
  int GetCategoryCount() const { return m_categoryCount; }
  bool GetCategoryName(int n, char* buffer, int size) const;
  void RequestScores(int n);
  // 1 running, 0 done, 2 failed with the error text in the buffer.
  int PollStatus(char* buffer, int size, bool* gotScore);

  int GetScoreCount(bool local) const;
  bool GetScore(bool local, int n, int* rank, char* name, int nameSize, char* gameData, int gameDataSize, uint8_t* flag,
                int* score) const;
  bool GetPlayerScore(int kind, int* rank, int* score, char* gameData, int gameDataSize) const;
  void AddScore(int score, bool onePerPlayer, const char* gameData);
  void AddScoreWithText(int score, bool onePerPlayer, const char* gameData, const char* serverData);

  void AddMedal(const char* name, int scope, const char* gameData);
  // Drops everything kept under a player name, so that nothing of it passes to a later player of
  // the same name: the medals, the remembered service account and the rows of every local table,
  // also what another copy of the game wrote under the name and this client has not read. The
  // file is written when anything went.
  void ForgetPlayer(const str& name);
  int GetMedalCount() const;
  int GetUnsubmittedMedalCount() const;
  bool GetMedal(int n, char* name, int nameSize, char* scope, int scopeSize, char* mode, int modeSize, char* gameData,
                int gameDataSize) const;

  bool GetUserAccount(char* name, int nameSize, char* password, int passwordSize) const;
  bool Submit(const char* name, const char* password, bool remember, int flags);

  // The local file's bytes for the current state, and reading them back (what construction
  // does with the file); false when they are refused.
  std::string BuildFileBytes() const;
  bool LoadFileBytes(const std::string& bytes);
  // Parses a reply as the request kind says, as PollStatus does once a reply arrived.
  bool ParseReply(int kind, const char* text, bool* gotScore);

  const str& GetServerAddress() const { return m_serverAddress; }
  const str& GetLanguage() const { return m_language; }
  const str& GetErrorText() const { return m_errorText; }
  bool HasServerLibrary() const { return m_serverHandle != nullptr; }
  // A file that was there but could not be read is moved aside now rather than at the first
  // write, so the player can be told before playing; nothing when the store does not write.
  void KeepUnreadFileNow();
  // The name the unread file was kept as ("user:hiscore.dat.damaged-..."), empty until it was.
  const str& GetKeptCopyName() const { return m_keptCopyName; }
  // Once after writes of the file began to fail, so the player can be told (again only after a
  // write was made in between): what they hold is only in memory until a later write is made.
  // Another copy's lock held past a write's wait is no failure: the write is only put off.
  bool TakeWriteFailure();
  // Whether the client holds what a write could not put in the file (or held back while another
  // copy of the game held the file's lock).
  bool HasUnwritten() const { return m_unwritten; }
  // Whether what is still unwritten can be kept beside the file at the end, tried now by claiming
  // a name there (and letting it go); false when that would fail too.
  bool CanKeepUnwritten() const;
  // What earlier runs kept beside the file, as this start found it: how many kept files it took
  // back into the file, and whether some are still waiting (another copy held the file's lock).
  int GetKeptTakenIn() const { return m_keptTakenIn; }
  bool IsKeptWaiting() const { return m_keptWaiting; }
  // The name a kept file that could not be read was moved to ("user:hiscore.dat.damaged-..."),
  // empty when none was.
  const str& GetDamagedKeptName() const { return m_keptDamagedName; }
  // Writes what an earlier write could not put in the file, at the owner's next chance (a save of
  // the game); nothing when the file holds it all. It waits for another copy's lock as briefly as
  // any write in play.
  void WriteUnwritten();
  // The end forced from outside the main loop, on another thread: what every writing client holds
  // unwritten is written as its last write would have put it, or said lost on standard error;
  // false then.
  static bool KeepUnwrittenAtForcedExit();

 private:
  using Table = std::vector<TZqScoreEntry>;
  using MedalList = std::vector<TZqMedal>;
  using Accounts = std::map<str, TZqAccount>;
  using Tables = std::map<str, Table>;
  using Medals = std::map<str, MedalList>;
  // What the file holds, or held when this client last read or wrote it.
  struct Held {
    Accounts accounts;
    Tables tables;
    Medals medals;
  };
  // What this client did since it last wrote the file that the file alone does not tell another
  // copy's write apart from: the players it deleted (what it holds under such a name now is a new
  // player's), and the rows it made as a player's one row in a table (RowKey), which another copy
  // may have made for the same player meanwhile.
  struct Since {
    std::set<std::string> forgotten;
    std::set<std::string> firstRows;
  };
  // A kept file: what a run could not write, with the base it was made from and what it did since.
  struct Kept {
    Held mine;
    Held base;
    Since since;
  };
  enum class DiskFile { Absent, Read, Unreadable };
  // What stands in the file since this client last read or wrote it: nothing new (or nothing readable), another
  // copy's write to merge, or a file damaged since, kept aside or not.
  enum class TheirWrite { None, Merged, KeptAside, NotKept };

  // Inserts a row where a new score goes (after equal scores), renumbering the rows after it, and
  // keeps the table to its size limit.
  static void InsertRow(Table& table, TZqScoreEntry entry);
  // Removes a row, the rows below it moving up one place; the row after it.
  static Table::iterator RemoveRow(Table& table, Table::iterator row);
  static std::string RowKey(const str& mode, const TZqScoreEntry& entry);
  static std::string MedalKey(const str& player, const TZqMedal& medal);
  // Takes into this client's state what another copy of the game wrote to the file since this
  // client last read or wrote it (the base): measured against the base, what either copy added is
  // kept, what either removed stays removed, and where both changed one thing this client's
  // change stands. A player whose things the other copy removed was deleted there: what this
  // client holds of it goes too, and what the file holds under that name is a new player's.
  static void Merge(Accounts& accounts, Tables& tables, Medals& medals, const Held& base, Held theirs,
                    const Since& since);
  // Whether another copy deleted the player since the base: the file lacks something of it.
  using RowKeys = std::map<str, std::set<std::string>>;
  static bool RemadeSince(const str& player, const Held& base, const Held& theirs, const RowKeys& theirRows);
  // Puts what `from` holds under the name in place of what `into` holds.
  static void ReplacePlayer(Held& into, const Held& from, const str& player);
  // What either side changed since the base stands; where both changed one thing, `mine` stands.
  static void MergeThreeWay(Held& mine, const Held& base, const Held& theirs);
  // One row a player where this copy made the player's one row and the other copy made one too.
  static void KeepOneRowEach(Tables& tables, const Held& theirs, const Since& since);
  std::string Encode(const Accounts& accounts, const Tables& tables, const Medals& medals) const;
  bool Decode(const std::string& bytes, Accounts& accounts, Tables& tables, Medals& medals) const;
  // The document text enciphered with its checksum, and back (false when it is not that).
  std::string Seal(const std::string& text) const;
  bool Unseal(const std::string& bytes, int64_t maxBody, std::string& text) const;
  std::string EncodeKept(const Kept& kept) const;
  bool DecodeKept(const std::string& bytes, Kept& kept) const;
  // Puts `result` in place of what the client holds, entry by entry: a pending submission points
  // into these lists and tables.
  void Adopt(Held& result);
  // Keeps what the client could not write beside the file; the kept file's path, or empty with
  // the reason.
  std::string KeepBeside(const Kept& kept, std::string& why) const;
  // The kept files beside the file, oldest first.
  std::vector<std::string> KeptFiles() const;
  // Under the lock: takes into the client what the kept files hold; the files taken in, which go
  // once the file holding them is written.
  std::vector<std::string> TakeInKept();
  // Moves a kept file that cannot be read aside, under the damaged-file suffix.
  void KeepKeptFileAside(const std::string& path);
  // What stands where the file is written; its bytes when it is a file that can be read.
  DiskFile ReadDisk(std::string& bytes, std::string& why) const;
  // Reads what another copy wrote since into the maps (its hash too), or keeps a file damaged since aside.
  TheirWrite ReadTheirWrite(Held& theirs, size_t& hash);
  // Before a write: what another copy wrote since is merged in; a file another writer damaged
  // since is kept aside; false when it could not be, and nothing may be written.
  bool MergeFromDisk();
  // Forgets the player's stored account; whether there was one.
  bool ForgetAccount(const str& player);
  // Whether the file on the disk holds anything under the name.
  bool FileHolds(const str& player) const;
  // Takes the lock for a read, merge and write of the file, waiting up to `waitMs` for another
  // copy's write; false with the reason when it could not be had (`busy`: another copy holds it,
  // and a later try may do better).
  bool LockFile(platform::FileLock& lock, int waitMs, std::string& why, bool& busy);
  // The bytes the last failed write made, with what another copy of the game wrote to the file
  // since taken in, for the end forced from another thread; empty when nothing may be written.
  std::string UnwrittenBytesMerged(std::string& why);

  void LoadServerLibrary(const std::string& path);
  void ReadConfigFiles();
  void ReadFile();
  // Takes what earlier runs kept beside the file into it, where the lock can be had now.
  void TakeInKeptAtStart();
  // A write in play: the lock is waited for only briefly.
  void WriteFile() { WriteFile(kHiscorePlayLockWaitMs); }
  void WriteFile(int lockWaitMs);
  // The write itself, once the lock was asked for: `locked` whether it is held, `why` and `busy`
  // what LockFile said when it is not.
  void WriteLocked(bool locked, const std::string& why, bool busy);
  // The end of the run: what a write could not put in the file is written now, or said lost on
  // standard error, with the run's status saying it too.
  void WriteAtEnd();
  // A writing client is found by the end forced from another thread while it lives.
  void NoteLive(bool live);
  // Logs why the file standing where the store writes was not read, and keeps it for moving aside.
  void NoteUnreadFile(const char* why);
  // Moves a file that was there but could not be read aside; false when it could not be.
  bool KeepUnreadFile();
  void StartPost(int kind);
  void AddStandardFields(bool withAction, const char* action);
  bool CheckReply(TXmlNode& root, const char* text);
  bool ParseCategories(TXmlNode& root);
  bool ParseScores(TXmlNode& root);
  void OnSubmitted(TXmlNode& root, bool* gotScore);
  str MedalItems(const MedalList& list, bool forMedalSubmission) const;
  bool SubmitScore(const char* name, const char* password, bool remember, bool medals);
  bool SubmitMedals(const char* name, const char* password, bool remember);
  void RememberAccount(bool remember, const char* name, const char* password);
  str Armour(const str& document) const;
  Table* CurrentTable();
  const Table* CurrentTable() const;
  MedalList* CurrentMedals();
  const MedalList* CurrentMedals() const;
  void* Entry(const char* name) const;

  str m_gameId;
  str m_key;
  str m_language = "en";
  str m_version;
  str m_player;
  str m_gameMode;
  int32_t m_requestKind = kZqSubmit;
  std::unique_ptr<TSimpleHttp> m_http;
  int32_t m_categoryCount = 0;
  std::vector<TZqCategory> m_categories;
  str m_serverAddress;
  str m_errorText;
  str m_replyText;
  str m_accountUser;
  int32_t m_serverCount = 0;
  Table m_serverTable;
  int32_t m_ownEntry = -1;
  Tables m_localTables;
  Medals m_medals;
  Table* m_selectedTable = nullptr;
  MedalList* m_selectedMedals = nullptr;
  Accounts m_accounts;
  bool m_languageFixed = false;
  str m_defaultError;
  bool m_saving = false;
  // The file's place on the disk, fixed when it is first read; empty when there is none.
  std::string m_filePath;
  bool m_keepUnreadFile = false;
  // The file as this client last read or wrote it (a hash of its bytes; none when it was not there
  // or not read): a file that differs was written by another copy of the game since.
  bool m_fileKnown = false;
  size_t m_fileHash = 0;
  // What the file held then, decoded; empty when it was not there or not read.
  Held m_base;
  Since m_since;
  str m_keptCopyName;
  // What stands under the lock's name and is no file that can be locked, told once in the log
  // while it fails the writes; empty otherwise.
  std::string m_blockingLock;
  // A write failed and the player was not told yet; told, and no write made since.
  bool m_writeFailed = false;
  bool m_writeFailureTold = false;
  // What the client holds is not all in the file: the last write failed.
  bool m_unwritten = false;
  // Why the last write failed, for the end's word when it is never made.
  std::string m_unwrittenWhy;
  // The file as the last write would have put it, where only that write failed (nothing unread
  // stood in its way).
  std::string m_unwrittenBytes;
  // The base and what this run did since when those bytes were made, for the end forced from
  // another thread.
  Held m_unwrittenBase;
  Since m_unwrittenSince;
  // Held by the main thread while it writes the file and notes how that went, so that an end
  // forced from another thread reads a whole note and never writes beside it.
  std::timed_mutex m_writeMutex;
  // Kept files of earlier runs this start took in, and whether some wait for the lock.
  int m_keptTakenIn = 0;
  bool m_keptWaiting = false;
  str m_keptDamagedName;
  std::unique_ptr<StringCipher> m_cipher;
  platform::Library m_serverLibrary;
  void* m_serverHandle = nullptr;
};
