// "user:hiscore.dat": the accounts, local score tables and medals as an enciphered XML
// document followed by an enciphered checksum block.
#include "core/byteorder.h"
#include "core/cipher.h"
#include "core/entry.h"
#include "core/file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "online/hiscores.h"
#include "online/limits.h"
#include "platform/filelock.h"
#include "platform/savefile.h"
#include "platform/standarderror.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHiscoreFile = kHiscoreFileName;
// An unreadable file is moved to its name plus this, the local time and, within one second, a
// counter ("hiscore.dat.damaged-20261213-102400").
constexpr const char* kHiscoreDamagedSuffix = ".damaged";
constexpr const char* kDeclaration = "<?xml version=\"1.0\"?>\n";

// Each body byte is folded into byte (i mod 4) of the word, least significant first.
uint32_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum ^= uint32_t(data[i]) << (8 * (i % 4));
  return sum;
}

int32_t Decimal(const str& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

void SetIfAny(TXmlNode* node, const char* name, const str& value) {
  if (!value.empty()) node->SetAttribute(name, value);
}

}  // namespace

std::string TZqHiscores::BuildFileBytes() const { return Encode(m_accounts, m_localTables, m_medals); }

namespace {

using Accounts = std::map<str, TZqAccount>;
using Tables = std::map<str, std::vector<TZqScoreEntry>>;
using Medals = std::map<str, std::vector<TZqMedal>>;

// A kept file is larger than the score file it stands in for: it holds that and the base beside.
constexpr int64_t kMaxKeptBodyBytes = 3 * kMaxHiscoreFileBytes;

std::string ElementsText(const Accounts& accounts, const Tables& tables, const Medals& medalLists) {
  std::string text;
  for (const auto& [player, account] : accounts) {
    TXmlNode user("user");
    user.SetAttribute("player", player);
    user.SetAttribute("name", account.name);
    user.SetAttribute("pass", account.password);
    text += user.ToStdString();
  }
  for (const auto& [mode, table] : tables) {
    TXmlNode score("score");
    score.SetAttribute("name", mode);
    for (const TZqScoreEntry& entry : table) {
      TXmlNode* row = score.AddChild("row");
      row->SetAttribute("rank", entry.rank);
      row->SetAttribute("score", entry.score);
      row->SetAttribute("submit", entry.submitted ? 1 : 0);
      SetIfAny(row, "guid", entry.guid);
      SetIfAny(row, "name", entry.name);
      SetIfAny(row, "gameData", entry.gameData);
      SetIfAny(row, "serverData", entry.serverData);
      SetIfAny(row, "version", entry.version);
    }
    text += score.ToStdString();
  }
  for (const auto& [player, list] : medalLists) {
    if (list.empty()) continue;
    TXmlNode medals("medals");
    medals.SetAttribute("user", player);
    for (const TZqMedal& medal : list) {
      TXmlNode* item = medals.AddChild("medal");
      item->SetAttribute("medalname", medal.name);
      item->SetAttribute("type", medal.scope);
      item->SetAttribute("mode", medal.mode);
      item->SetAttribute("gameData", medal.gameData);
      item->SetAttribute("submit", medal.submitted ? 1 : 0);
    }
    text += medals.ToStdString();
  }
  return text;
}

void ReadElements(TXmlNode& parent, Accounts& accounts, Tables& tables, Medals& medals) {
  str name;
  TXmlNode* node = nullptr;
  parent.ResetChildIterator();
  while (parent.NextChild(name, node)) {
    if (name == "user") {
      str player = node->GetAttribute("player");
      accounts[player] = {player, node->GetAttribute("name"), node->GetAttribute("pass")};
    } else if (name == "score") {
      std::vector<TZqScoreEntry>& table = tables[node->GetAttribute("name")];
      str rowName;
      TXmlNode* row = nullptr;
      node->ResetChildIterator();
      while (node->NextChild(rowName, row) && int(table.size()) < kMaxScoreRows) {
        if (rowName != "row") continue;
        TZqScoreEntry entry;
        // Places count from 1; a file that says otherwise was never written by us.
        entry.rank = std::max(Decimal(row->GetAttribute("rank")), int32_t(1));
        entry.score = Decimal(row->GetAttribute("score"));
        entry.submitted = Decimal(row->GetAttribute("submit")) >= 1;
        entry.guid = row->GetAttribute("guid");
        entry.name = row->GetAttribute("name");
        entry.gameData = row->GetAttribute("gameData");
        entry.serverData = row->GetAttribute("serverData");
        entry.version = row->GetAttribute("version");
        table.push_back(std::move(entry));
      }
    } else if (name == "medals") {
      std::vector<TZqMedal>& list = medals[node->GetAttribute("user")];
      str medalName;
      TXmlNode* medal = nullptr;
      node->ResetChildIterator();
      while (node->NextChild(medalName, medal)) {
        if (medalName != "medal") continue;
        list.push_back({medal->GetAttribute("medalname"), medal->GetAttribute("type"), medal->GetAttribute("mode"),
                        medal->GetAttribute("gameData"), Decimal(medal->GetAttribute("submit")) >= 1});
      }
    }
  }
}

}  // namespace

std::string TZqHiscores::Encode(const Accounts& accounts, const Tables& tables, const Medals& medalLists) const {
  return Seal(kDeclaration + ElementsText(accounts, tables, medalLists));
}

std::string TZqHiscores::Seal(const std::string& text) const {
  std::vector<uint8_t> body = m_cipher->EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = Checksum(body.data(), body.size());
  uint8_t sumBytes[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  std::vector<uint8_t> trailer = m_cipher->EncryptBytes(sumBytes, sizeof sumBytes);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

bool TZqHiscores::LoadFileBytes(const std::string& bytes) {
  // Nothing is known of what the file held: all that is loaded here counts as this client's own.
  m_base = {};
  m_accounts.clear();
  m_localTables.clear();
  m_medals.clear();
  m_selectedTable = nullptr;
  m_selectedMedals = nullptr;
  return Decode(bytes, m_accounts, m_localTables, m_medals);
}

bool TZqHiscores::Unseal(const std::string& bytes, int64_t maxBody, std::string& text) const {
  if (bytes.size() <= kHiscoreTrailerBytes) return false;
  size_t bodySize = bytes.size() - kHiscoreTrailerBytes;
  // Whole cipher blocks only, and a bounded size: anything else was never written by us.
  if (bodySize % kHiscoreTrailerBytes != 0 || int64_t(bodySize) > maxBody) {
    LogPrintf("ERROR: %s is not a score file (%zu bytes), it is ignored", kHiscoreFile, bytes.size());
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t computed = Checksum(data, bodySize);
  std::vector<uint8_t> trailer;
  bool trailerOk = m_cipher->DecryptBytes(data + bodySize, kHiscoreTrailerBytes, trailer) && trailer.size() >= 4;
  uint32_t stored = trailerOk ? LoadLittle32(trailer.data()) : ~computed;
  if (stored != computed) {
    LogPrintf("HiScores: Checksum did not match! Ignoring saved score data.\n");
    return false;
  }
  std::vector<uint8_t> plain;
  if (!m_cipher->DecryptBytes(data, bodySize, plain)) {
    LogPrintf("HiScores: Checksum did not match! Ignoring saved score data.\n");
    return false;
  }
  size_t length = 0;
  while (length < plain.size() && plain[length]) ++length;
  text.assign(reinterpret_cast<const char*>(plain.data()), length);
  return true;
}

bool TZqHiscores::Decode(const std::string& bytes, Accounts& accounts, Tables& tables, Medals& medals) const {
  std::string text;
  if (!Unseal(bytes, kMaxHiscoreFileBytes, text)) return false;
  TXmlNode document;
  document.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ReadElements(document, accounts, tables, medals);
  return true;
}

// A kept file reads as a score file holding what the run could not write; the base it was made
// from and what the run did since stand beside that, where a score file's reader does not look.
std::string TZqHiscores::EncodeKept(const Kept& kept) const {
  std::string text = kDeclaration + ElementsText(kept.mine.accounts, kept.mine.tables, kept.mine.medals);
  text += "<base>" + ElementsText(kept.base.accounts, kept.base.tables, kept.base.medals) + "</base>";
  for (const std::string& player : kept.since.forgotten) {
    TXmlNode forgotten("forgotten");
    forgotten.SetAttribute("player", str(player.c_str(), int(player.size())));
    text += forgotten.ToStdString();
  }
  // A first row is told by its table, player and guid (it always has one: the run made it).
  for (const auto& [mode, table] : kept.mine.tables)
    for (const TZqScoreEntry& row : table) {
      if (!kept.since.firstRows.count(RowKey(mode, row))) continue;
      TXmlNode first("firstrow");
      first.SetAttribute("mode", mode);
      first.SetAttribute("name", row.name);
      first.SetAttribute("guid", row.guid);
      text += first.ToStdString();
    }
  return Seal(text);
}

bool TZqHiscores::DecodeKept(const std::string& bytes, Kept& kept) const {
  std::string text;
  if (!Unseal(bytes, kMaxKeptBodyBytes, text)) return false;
  TXmlNode document;
  document.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Without its base a kept file cannot be told from a copy of the score file, whose rows would
  // all count as new.
  TXmlNode* base = document.FindChild("base");
  if (!base) {
    LogPrintf("ERROR: TZqHiscores: a kept file holds no base to merge against");
    return false;
  }
  ReadElements(document, kept.mine.accounts, kept.mine.tables, kept.mine.medals);
  ReadElements(*base, kept.base.accounts, kept.base.tables, kept.base.medals);
  str name;
  TXmlNode* node = nullptr;
  document.ResetChildIterator();
  while (document.NextChild(name, node)) {
    if (name == "forgotten") kept.since.forgotten.insert(node->GetAttribute("player").c_str());
    if (name != "firstrow") continue;
    TZqScoreEntry row;
    row.name = node->GetAttribute("name");
    row.guid = node->GetAttribute("guid");
    if (!row.guid.empty()) kept.since.firstRows.insert(RowKey(node->GetAttribute("mode"), row));
  }
  return true;
}

void TZqHiscores::ReadFile() {
  // The name the store writes to is fixed here, while the data folder is known: nothing written
  // later (at the very end of the process, say) can land anywhere else.
  TFileLocation target;
  if (ResolveLocation(kHiscoreFile, false, target) && target.kind == TFileKind::Disk) m_filePath = target.path;
  if (m_filePath.empty()) return;
  if (m_saving) {
    for (const std::string& leftover :
         platform::RemoveLeftoverReplacements(m_filePath, platform::kLeftoverReplacementAge))
      LogPrintf("TZqHiscores: removed %s, left by a write of %s that never finished", leftover.c_str(), kHiscoreFile);
  }
  // The file is looked for where a write would put it: whatever stands there (a folder, a pipe,
  // a link to nothing, a file of any size) is either read or kept, never replaced unread.
  std::string bytes, why;
  const DiskFile found = ReadDisk(bytes, why);
  if (found == DiskFile::Absent) return;
  if (found == DiskFile::Unreadable) return NoteUnreadFile(why.c_str());
  // A file that is there but could not be read is the player's all the same: it is put aside
  // before the first write instead of being replaced.
  m_keepUnreadFile = !LoadFileBytes(bytes) && !bytes.empty();
  m_base = {m_accounts, m_localTables, m_medals};
  m_fileKnown = true;
  m_fileHash = std::hash<std::string>()(bytes);
}

void TZqHiscores::TakeInKeptAtStart() {
  if (!m_saving || m_filePath.empty() || KeptFiles().empty()) return;
  // Taken in under the lock by the write, which reads the kept files again: of copies starting
  // together one takes each in, and the others find it in the file.
  WriteFile();
  m_keptWaiting = m_unwritten && !KeptFiles().empty();
}

TZqHiscores::DiskFile TZqHiscores::ReadDisk(std::string& bytes, std::string& why) const {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(m_filePath, error))) return DiskFile::Absent;
  const platform::FileInfo info = platform::Stat(m_filePath);
  why = "it cannot be read";
  if (info.kind == platform::EntryKind::Folder) why = "it is a folder";
  if (info.kind == platform::EntryKind::Other) why = "it is not a regular file";
  if (info.kind != platform::EntryKind::File) return DiskFile::Unreadable;
  if (info.size > uint64_t(kMaxHiscoreFileBytes) + kHiscoreTrailerBytes) {
    why = str::Format("it is %llu bytes, larger than a score file can be", static_cast<unsigned long long>(info.size))
              .c_str();
    return DiskFile::Unreadable;
  }
  TFileLocation where;
  where.path = m_filePath;
  TFile file;
  if (!file.Open(where, kFileReadBinary)) return DiskFile::Unreadable;
  bytes.assign(size_t(info.size), '\0');
  const int32_t read = bytes.empty() ? 0 : file.Read(bytes.data(), int32_t(bytes.size()));
  file.Close();
  bytes.resize(size_t(std::max<int32_t>(0, read)));
  return DiskFile::Read;
}

TZqHiscores::TheirWrite TZqHiscores::ReadTheirWrite(Held& theirs, size_t& hash) {
  // Only a file that can be read is merged; whatever else stands there the write deals with.
  std::string bytes, why;
  if (ReadDisk(bytes, why) != DiskFile::Read || bytes.empty()) return TheirWrite::None;
  hash = std::hash<std::string>()(bytes);
  if (m_fileKnown && hash == m_fileHash) return TheirWrite::None;
  if (Decode(bytes, theirs.accounts, theirs.tables, theirs.medals)) return TheirWrite::Merged;
  // Damaged by another writer since this client read it: kept whole before it is replaced.
  LogPrintf("ERROR: TZqHiscores: %s was damaged since it was read; it is kept before it is replaced", kHiscoreFile);
  return KeepUnreadFile() ? TheirWrite::KeptAside : TheirWrite::NotKept;
}

bool TZqHiscores::MergeFromDisk() {
  Held theirs;
  size_t hash = 0;
  switch (ReadTheirWrite(theirs, hash)) {
    case TheirWrite::None: return true;
    case TheirWrite::NotKept: m_keepUnreadFile = true; return false;
    case TheirWrite::KeptAside: m_fileKnown = false; return true;
    case TheirWrite::Merged: break;
  }
  LogPrintf("TZqHiscores: %s was written by another copy of the game; what it changed is kept", kHiscoreFile);
  Merge(m_accounts, m_localTables, m_medals, m_base, theirs, m_since);
  // What this client deleted since stays noted until its own write puts that in the file.
  m_base = std::move(theirs);
  m_fileKnown = true;
  m_fileHash = hash;
  return true;
}

bool TZqHiscores::FileHolds(const str& player) const {
  std::string bytes, why;
  if (m_filePath.empty() || ReadDisk(bytes, why) != DiskFile::Read || bytes.empty()) return false;
  Held decoded;
  const Held* held = &m_base;
  if (!m_fileKnown || std::hash<std::string>()(bytes) != m_fileHash) {
    if (!Decode(bytes, decoded.accounts, decoded.tables, decoded.medals)) return false;
    held = &decoded;
  }
  if (held->accounts.count(player)) return true;
  auto medals = held->medals.find(player);
  if (medals != held->medals.end() && !medals->second.empty()) return true;
  for (const auto& [mode, table] : held->tables)
    for (const TZqScoreEntry& row : table)
      if (row.name == player) return true;
  return false;
}

void TZqHiscores::NoteUnreadFile(const char* why) {
  LogPrintf("ERROR: TZqHiscores: %s is not read (%s)%s", kHiscoreFile, why,
            m_saving ? "; it is kept and moved aside before the file is written" : "");
  m_keepUnreadFile = true;
}

bool TZqHiscores::KeepUnreadFile() {
  std::string why;
  bool gone = false;
  // The file itself moves aside; when it is gone already there is nothing left to keep.
  const std::string name = platform::MoveToKeptName(m_filePath, kHiscoreDamagedSuffix, why, &gone);
  if (!name.empty()) {
    LogPrintf("TZqHiscores: the unreadable %s is kept as %s", kHiscoreFile, name.c_str());
    m_keptCopyName = str(kHiscoreFile) + str(name.c_str() + m_filePath.size());
    return true;
  }
  if (gone) return true;
  LogPrintf("ERROR: TZqHiscores: the unreadable %s could not be kept aside, so it is not replaced: %s", kHiscoreFile,
            why.c_str());
  return false;
}

void TZqHiscores::KeepUnreadFileNow() {
  if (m_saving && m_keepUnreadFile && !m_filePath.empty() && KeepUnreadFile()) m_keepUnreadFile = false;
}

bool TZqHiscores::LockFile(platform::FileLock& lock, int waitMs, std::string& why, bool& busy) {
  busy = false;
  const std::string lockPath = m_filePath + kHiscoreLockSuffix;
  if (lock.Acquire(lockPath, waitMs, why)) {
    m_blockingLock.clear();
    return true;
  }
  busy = lock.Busy();
  if (busy) {
    LogPrintf("TZqHiscores: %s is being written by another copy of the game; this write is kept and made later",
              kHiscoreFile);
    why = "another copy of the game held its lock: " + why;
    return false;
  }
  if (const char* what = platform::BlockingKind(lockPath)) {
    // No later try does better until the player removes it, so it is told once, with where.
    if (m_blockingLock.empty())
      LogPrintf(
          "ERROR: TZqHiscores: %s stands under the name of the lock %s, which is not a file the game can lock: %s "
          "cannot be written until it is removed",
          what, lockPath.c_str(), kHiscoreFile);
    m_blockingLock = lockPath;
    why = std::string(what) + " stands under the name of its lock " + lockPath;
    return false;
  }
  LogPrintf("ERROR: TZqHiscores: no lock for writing %s (%s)", kHiscoreFile, why.c_str());
  why = "no lock: " + why;
  return false;
}

void TZqHiscores::WriteFile(int lockWaitMs) {
  if (!m_saving) return;
  // Another copy's write between this one's read and its rename would be lost: writes take turns,
  // and the file is never written without the lock.
  platform::FileLock lock;
  std::string why;
  bool busy = false;
  const bool locked = !m_filePath.empty() && LockFile(lock, lockWaitMs, why, busy);
  WriteLocked(locked, why, busy);
}

// Written as the preference file is: a fresh owner-only file, flushed, then renamed over the
// old one, so a crash leaves the old scores or the new ones, never a torn file.
void TZqHiscores::WriteLocked(bool locked, const std::string& lockWhy, bool busy) {
  if (!m_saving) return;
  std::lock_guard<std::timed_mutex> lock(m_writeMutex);
  // Until a write is made, what the client holds is only in memory: the owner's next save and the
  // end of the run try again. Another copy's lock is no failure to tell the player of.
  auto failed = [this](std::string why, std::string bytes = {}, bool tell = true) {
    m_unwritten = true;
    m_unwrittenWhy = std::move(why);
    m_unwrittenBytes = std::move(bytes);
    m_unwrittenBase = m_base;
    m_unwrittenSince = m_since;
    if (tell && !m_writeFailureTold) m_writeFailed = true;
  };
  if (m_filePath.empty()) {
    LogPrintf("ERROR: TZqHiscores: %s cannot be written", kHiscoreFile);
    return failed("the data folder cannot be used");
  }
  // What the file would have held, for the end forced from another thread, which merges it with
  // what it finds once it has the lock.
  if (!locked) return failed(lockWhy, m_keepUnreadFile ? std::string() : BuildFileBytes(), !busy);
  if (m_keepUnreadFile) {
    if (!KeepUnreadFile()) return failed("the unreadable file there could not be kept aside");
    m_keepUnreadFile = false;
  }
  // Another copy of the game may have written the file since: what it added is not lost by this
  // write.
  if (!MergeFromDisk()) return failed("the damaged file there could not be kept aside");
  const std::vector<std::string> taken = TakeInKept();
  std::string reason;
  std::string bytes = BuildFileBytes();
  if (!platform::ReplaceFilePrivately(m_filePath, bytes, reason)) {
    LogPrintf("ERROR: TZqHiscores: %s could not be written, the previous file is kept: %s", kHiscoreFile,
              reason.c_str());
    return failed(reason, std::move(bytes));
  }
  // Only once the file holds them, and still under the lock, so no other copy takes them in too.
  for (const std::string& path : taken) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) LogPrintf("ERROR: TZqHiscores: %s could not be removed: %s", path.c_str(), error.message().c_str());
    ++m_keptTakenIn;
  }
  m_keptWaiting = false;
  // Everything is in the file now: nothing is left to tell, and the next failure is told.
  m_writeFailed = m_writeFailureTold = m_unwritten = false;
  m_unwrittenWhy.clear();
  m_unwrittenBytes.clear();
  m_unwrittenBase = {};
  m_unwrittenSince = {};
  m_base = {m_accounts, m_localTables, m_medals};
  m_since = {};
  m_fileKnown = true;
  m_fileHash = std::hash<std::string>()(bytes);
}

void TZqHiscores::WriteUnwritten() {
  if (!m_unwritten) return;
  LogPrintf("TZqHiscores: writing %s again, which an earlier write could not", kHiscoreFile);
  WriteFile();
}

namespace {
// The end forced from another thread may take this long to find a write under way finished.
constexpr auto kForcedExitWriteWait = std::chrono::milliseconds(500);

std::mutex& LiveClientsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<TZqHiscores*>& LiveClients() {
  static std::vector<TZqHiscores*> clients;
  return clients;
}

// Takes the lock within `wait`, by tries: the thread checker does not see a timed lock taken (the
// call it is made with goes past it), and would take each end forced meanwhile for a fault.
bool LockWithin(std::unique_lock<std::timed_mutex>& lock, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string LostLine(const std::string& file, const std::string& why) {
  return file + ": could not be written; the scores and awards this run changed are lost: " + why;
}

std::string KeptLine(const std::string& file, const std::string& kept, const std::string& why) {
  return file + ": could not be written; the scores and awards this run changed are kept as " + kept +
         " and taken in at the next start: " + why;
}
}  // namespace

void TZqHiscores::NoteLive(bool live) {
  if (!m_saving) return;
  std::lock_guard<std::mutex> lock(LiveClientsMutex());
  std::vector<TZqHiscores*>& clients = LiveClients();
  clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
  if (!live) return;
  clients.push_back(this);
  AddForcedExitKeeper(&TZqHiscores::KeepUnwrittenAtForcedExit);
}

void TZqHiscores::WriteAtEnd() {
  if (m_unwritten) {
    // The last write may wait for another copy's, as long as the end of the run allows; a signal's
    // time leaves a part for the rest of the shutdown.
    int waitMs = kHiscoreEndLockWaitMs;
    if (const int left = TerminationTimeLeftMs(); left >= 0) waitMs = std::min(waitMs, left / 2);
    LogPrintf("TZqHiscores: writing %s again, which an earlier write could not", kHiscoreFile);
    WriteFile(waitMs);
  }
  if (!m_unwritten) return;
  std::string keptWhy;
  std::string kept;
  {
    std::lock_guard<std::timed_mutex> lock(m_writeMutex);
    if (!m_unwritten) return;
    kept = KeepBeside({{m_accounts, m_localTables, m_medals}, m_base, m_since}, keptWhy);
    if (!kept.empty()) m_unwritten = false;
  }
  if (!kept.empty()) {
    LogPrintf(
        "ERROR: TZqHiscores: what this run could not write to %s (%s) is kept as %s, and taken in at the next start",
        kHiscoreFile, m_unwrittenWhy.c_str(), kept.c_str());
    platform::TellStandardError(KeptLine(m_filePath, kept, m_unwrittenWhy));
    return;
  }
  LogPrintf("ERROR: TZqHiscores: what this run changed in %s could not be written and is lost: %s", kHiscoreFile,
            m_unwrittenWhy.c_str());
  if (!keptWhy.empty())
    LogPrintf("ERROR: TZqHiscores: nothing could be kept beside %s either: %s", kHiscoreFile, keptWhy.c_str());
  platform::TellStandardError(LostLine(m_filePath.empty() ? kHiscoreFile : m_filePath, m_unwrittenWhy));
  // As for the preference store: a run told at its start that nothing is kept ends as it began.
  if (GetUserFolderProblem().empty()) NoteUnsavedLost();
}

bool TZqHiscores::KeepUnwrittenAtForcedExit() {
  std::lock_guard<std::mutex> live(LiveClientsMutex());
  bool kept = true;
  for (TZqHiscores* client : LiveClients()) {
    const std::string file = client->m_filePath.empty() ? kHiscoreFile : client->m_filePath;
    auto beingWritten = [&] {
      // The main thread is in the middle of a write that does not end.
      LogPrintf(
          "ERROR: TZqHiscores: %s was being written as the program was ended; what this run changed in it "
          "may be lost",
          kHiscoreFile);
      platform::TellStandardError(file +
                                  ": was being written as the program was ended; what this run changed may be lost");
      kept = false;
    };
    std::unique_lock<std::timed_mutex> lock(client->m_writeMutex, std::defer_lock);
    if (!LockWithin(lock, kForcedExitWriteWait)) {
      beingWritten();
      continue;
    }
    if (!client->m_unwritten) continue;
    std::string why = client->m_unwrittenWhy;
    // The file lock is taken before the client's mutex, as the main thread's writes take them, so
    // neither waits for the other while holding what the other needs; its wait is bounded too.
    platform::FileLock fileLock;
    bool locked = false;
    if (!client->m_filePath.empty() && !client->m_unwrittenBytes.empty()) {
      lock.unlock();
      std::string lockWhy;
      locked = fileLock.Acquire(client->m_filePath + kHiscoreLockSuffix, int(kForcedExitWriteWait.count()), lockWhy);
      if (!locked) why = (fileLock.Busy() ? "another copy of the game held its lock: " : "no lock: ") + lockWhy;
      if (!LockWithin(lock, kForcedExitWriteWait)) {
        beingWritten();
        continue;
      }
      // Written by the main thread meanwhile.
      if (!client->m_unwritten) continue;
    }
    const std::string bytes = locked ? client->UnwrittenBytesMerged(why) : std::string();
    if (!bytes.empty() && platform::ReplaceFilePrivately(client->m_filePath, bytes, why)) {
      LogPrintf("TZqHiscores: %s is written as the program is ended", kHiscoreFile);
      continue;
    }
    // As at the end in turn: what the last failed write would have put in the file is kept beside it.
    Kept unwritten{{}, client->m_unwrittenBase, client->m_unwrittenSince};
    std::string keptWhy;
    const bool readable =
        !client->m_unwrittenBytes.empty() &&
        client->Decode(client->m_unwrittenBytes, unwritten.mine.accounts, unwritten.mine.tables, unwritten.mine.medals);
    const std::string keptAs = readable ? client->KeepBeside(unwritten, keptWhy) : std::string();
    if (!keptAs.empty()) {
      client->m_unwritten = false;
      LogPrintf(
          "ERROR: TZqHiscores: what this run could not write to %s (%s) is kept as %s, and taken in at the next "
          "start",
          kHiscoreFile, why.c_str(), keptAs.c_str());
      platform::TellStandardError(KeptLine(file, keptAs, why));
      continue;
    }
    LogPrintf("ERROR: TZqHiscores: what this run changed in %s could not be written and is lost: %s", kHiscoreFile,
              why.c_str());
    platform::TellStandardError(LostLine(file, why));
    kept = false;
  }
  return kept;
}

std::string TZqHiscores::UnwrittenBytesMerged(std::string& why) {
  if (m_unwrittenBytes.empty()) return {};
  Held mine, theirs;
  size_t hash = 0;
  switch (ReadTheirWrite(theirs, hash)) {
    case TheirWrite::None:
    case TheirWrite::KeptAside: return m_unwrittenBytes;
    case TheirWrite::NotKept: why = "the damaged file there could not be kept aside"; return {};
    case TheirWrite::Merged: break;
  }
  if (!Decode(m_unwrittenBytes, mine.accounts, mine.tables, mine.medals)) return m_unwrittenBytes;
  Merge(mine.accounts, mine.tables, mine.medals, m_unwrittenBase, std::move(theirs), m_unwrittenSince);
  return Encode(mine.accounts, mine.tables, mine.medals);
}

bool TZqHiscores::TakeWriteFailure() {
  if (!m_writeFailed) return false;
  m_writeFailed = false;
  m_writeFailureTold = true;
  return true;
}

bool TZqHiscores::CanKeepUnwritten() const {
  if (!m_saving || m_filePath.empty()) return false;
  std::string why;
  platform::PrivateFile claimed;
  const std::string path = platform::ClaimKeptName(m_filePath, kHiscoreUnsavedSuffix, claimed, why);
  if (path.empty()) {
    LogPrintf("ERROR: TZqHiscores: nothing can be kept beside %s either (%s)", kHiscoreFile, why.c_str());
    return false;
  }
  // Claimed for this look alone; an empty kept file is one still being written, never taken in.
  claimed.Close();
  std::error_code error;
  std::filesystem::remove(path, error);
  return true;
}

std::string TZqHiscores::KeepBeside(const Kept& kept, std::string& why) const {
  if (m_filePath.empty()) {
    why = "the data folder cannot be used";
    return {};
  }
  platform::PrivateFile claimed;
  const std::string path = platform::ClaimKeptName(m_filePath, kHiscoreUnsavedSuffix, claimed, why);
  if (path.empty()) return path;
  claimed.Close();
  // Put in place whole by one rename: a copy starting meanwhile finds the claimed name empty, and
  // leaves it, or finds all of it; never a part.
  if (platform::ReplaceFilePrivately(path, EncodeKept(kept), why)) return path;
  std::error_code error;
  std::filesystem::remove(path, error);
  return {};
}

std::vector<std::string> TZqHiscores::KeptFiles() const {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::pair<std::string, long>, std::string>> found;
  if (m_filePath.empty()) return {};
  const fs::path file(m_filePath);
  const std::string prefix = file.filename().string() + kHiscoreUnsavedSuffix + "-";
  std::error_code error;
  for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // The stamp and counter alone: a temporary file of the rename that puts one in place has more.
    const std::string stamp = name.substr(prefix.size());
    if (stamp.find_first_not_of("0123456789-") != std::string::npos) continue;
    const size_t counter = stamp.find('-', stamp.find('-') + 1);
    const long n = counter == std::string::npos ? 0 : std::atol(stamp.c_str() + counter + 1);
    found.push_back({{stamp.substr(0, counter), n}, it->path().string()});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [order, path] : found) paths.push_back(std::move(path));
  return paths;
}

void TZqHiscores::KeepKeptFileAside(const std::string& path) {
  std::string why;
  platform::PrivateFile claimed;
  const std::string name = platform::ClaimKeptName(m_filePath, kHiscoreDamagedSuffix, claimed, why);
  claimed.Close();
  std::error_code error;
  if (!name.empty()) {
    // The name is this client's; whatever the kept file is (a folder too) moves to it.
    std::filesystem::remove(name, error);
    std::filesystem::rename(path, name, error);
  }
  if (name.empty() || error) {
    // Left where it is, it is met again at every start, and told each time.
    LogPrintf("ERROR: TZqHiscores: the unreadable %s could not be moved aside: %s", path.c_str(),
              name.empty() ? why.c_str() : error.message().c_str());
    return;
  }
  LogPrintf("TZqHiscores: the unreadable %s is kept as %s", path.c_str(), name.c_str());
  m_keptDamagedName = str(kHiscoreFile) + str(name.c_str() + m_filePath.size());
}

std::vector<std::string> TZqHiscores::TakeInKept() {
  std::vector<std::string> taken;
  for (const std::string& path : KeptFiles()) {
    const platform::FileInfo info = platform::Stat(path);
    // Claimed by a copy that is ending and not yet filled: that copy puts it in place whole.
    if (info.kind == platform::EntryKind::File && info.size == 0) continue;
    std::string bytes;
    Kept kept;
    TFileLocation where;
    where.path = path;
    TFile file;
    const bool fits =
        info.kind == platform::EntryKind::File && info.size <= uint64_t(kMaxKeptBodyBytes) + kHiscoreTrailerBytes;
    if (fits && file.Open(where, kFileReadBinary)) {
      bytes.assign(size_t(info.size), '\0');
      const int32_t read = file.Read(bytes.data(), int32_t(bytes.size()));
      bytes.resize(size_t(std::max<int32_t>(0, read)));
      file.Close();
    }
    if (!DecodeKept(bytes, kept)) {
      LogPrintf("ERROR: TZqHiscores: %s, kept by an earlier run, cannot be read; it is not taken in", path.c_str());
      KeepKeptFileAside(path);
      continue;
    }
    // What the kept run did since its base is merged with all the file and this client hold now,
    // as that run's own write would have merged it.
    Merge(kept.mine.accounts, kept.mine.tables, kept.mine.medals, kept.base, Held{m_accounts, m_localTables, m_medals},
          kept.since);
    Adopt(kept.mine);
    LogPrintf("TZqHiscores: %s, what an earlier run could not write to %s, is taken back in", path.c_str(),
              kHiscoreFile);
    taken.push_back(path);
  }
  return taken;
}
