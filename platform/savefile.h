// Files that must stay private to their owner and survive a power cut: the player's saved
// preferences are written to a fresh temporary file, flushed, renamed over the old one, and the
// rename flushed in its folder. Paths are UTF-8 with "/" separators.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Makes `path` a new, empty file that only its owner may read or write, from its first byte
// on. Whatever stood under that name before (a stale file, a link) is removed first, so nothing
// written later can land in another file. False with the reason in `error`.
bool CreatePrivateFile(const std::string& path, std::string& error);
// A file made by CreatePrivateFile's rules and kept open: every byte goes through the
// descriptor that created it, never through a second open by name, so another writer that
// removes and re-creates the name (with other permissions) never receives them.
class PrivateFile {
 public:
  PrivateFile() = default;
  ~PrivateFile() { Close(); }
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // As CreatePrivateFile, keeping the new file open for writing.
  bool Create(const std::string& path, std::string& error);
  // Makes `path` only where nothing stands under the name yet (`taken` tells that case apart).
  bool CreateNew(const std::string& path, std::string& error, bool* taken = nullptr);
  bool IsOpen() const { return m_fd >= 0; }
  // Bytes stored (fewer when the disk refused the rest).
  size_t Write(const void* data, size_t count);
  // The file's size as the descriptor sees it; -1 when closed.
  int64_t Size() const;
  // Flushes the bytes to the disk. False with the reason in `error`.
  bool Sync(std::string& error);
  // Whether `path` still names this very file (and not one another writer put there since).
  bool IsAt(const std::string& path) const;
  void Close();

 private:
  int m_fd = -1;
};

// Flushes a file's bytes to the disk. False with the reason in `error`.
bool SyncFile(const std::string& path, std::string& error);
// Flushes a folder's entries to the disk, so a rename into it survives a power cut.
bool SyncFolder(const std::string& folder, std::string& error);
// Makes `bytes` the whole content of `path`, so that a crash or a power cut leaves the old file
// or the new one: they go into a new temporary file beside it, named `path` + ".new-" and six
// random characters, made owner-only and exclusively (no file or link of anybody else's is ever
// opened) and written and flushed through the descriptor that made it; that file is then renamed
// over `path` and the rename flushed (where the folder can be). When anything fails the old file stays, the temporary
// one is removed, and false comes back with the reason in `error`.
bool ReplaceFilePrivately(const std::string& path, const std::string& bytes, std::string& error);
// A temporary file of ReplaceFilePrivately younger than this may be another copy's write in
// progress (one on the same data folder); an older one is what a crash left.
inline constexpr std::chrono::minutes kLeftoverReplacementAge{10};
// Removes what writes to `path` that never reached their rename left beside it: regular files of
// this user named `path` + ".new-" and six letters or digits, unchanged for at least `age`.
// Anything else under such a name (a link, a folder, another user's file) is left alone. The
// names removed.
std::vector<std::string> RemoveLeftoverReplacements(const std::string& path, std::chrono::seconds age);
// Claims a name beside `path` under which a file is kept (a damaged or unreadable store, what a
// run could not save): `path`, `suffix`, the local time ("-YYYYMMDD-HHMMSS") and, where that is
// taken, "-1" to "-999". The name is made as a new owner-only file (never through a link) and left
// open in `file`, so no other copy of the program, no other process and no later second can take
// it: a later keeping never replaces an earlier one, which may be the only one holding the
// player's values. Empty with the reason in `error` when no name could be made.
std::string ClaimKeptName(const std::string& path, const char* suffix, PrivateFile& file, std::string& error);
// Moves whatever stands at `path` (a file, a folder, a pipe, a link) to a kept name chosen as
// ClaimKeptName does, never over anything that stands there already. The new name; empty with the
// reason in `error` when it could not be moved (`gone`: nothing stood at `path`).
std::string MoveToKeptName(const std::string& path, const char* suffix, std::string& error, bool* gone = nullptr);

}  // namespace platform
