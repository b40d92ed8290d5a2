// The virtual file system's name side: the file map built by the mount, the hidden names from
// "final.txt", the data folders behind "user:", "common:" and "desktop:", and the folder helpers.
//
// The file map and the hidden list are shared by every thread (the sound worker and the cursor
// thread open files too); they are guarded inside, so callers need no lock.
#pragma once

#include "core/file.h"
#include "core/str.h"

#include <cstdint>
#include <string>
#include <vector>

// "final.txt" is only read when smaller than this.
constexpr int32_t kHiddenListMaxBytes = 100000;
// The publisher folder used when the setting "publisher" is absent.
constexpr const char* kDefaultPublisherFolder = "Tallowick/";

// The real folders behind "user:", "common:" and "desktop:", set once at start-up. An empty
// folder makes its names unresolvable.
void SetUserFolder(const str& folder);
void SetCommonFolder(const str& folder);
void SetDesktopFolder(const str& folder);
str GetUserFolder();
str GetCommonFolder();
str GetDesktopFolder();
// Why nothing can be kept in the user folder this run (found at start-up), empty when it can.
void SetUserFolderProblem(const str& reason);
str GetUserFolderProblem();

// The default mouse cursor's image, always resolvable once the file system is mounted.
inline constexpr const char* kSystemCursorName = "__systemcursor__.png";

// Publishes "__systemcursor__.png" unless it resolves, reads "final.txt" from the current
// folder, scans "assets" (and its packages), then the user and common folders unless the
// setting "activex" is "1".
void MountFileSystem();
// Enters one folder's packages and files into the file map under the prefix ("" for "assets",
// "user:", "common:"), recursing into sub-folders.
void ScanFolder(const str& folder, const str& prefix);
// Before a disk file under the user or common folder is written: makes each missing folder
// between that data folder and the file name (the data folder itself is not made here). Under the
// desktop folder the desktop itself is made as well.
void CreateFoldersForWrite(const std::string& path);
// Forgets every file-map entry and hidden name (shutdown). Packages stay mapped.
void ClearFileMap();

// With an address, the lower-cased name maps to that block; with null the name is removed.
void RegisterMemoryFile(const char* name, const void* address, uint32_t size);
// Sets one file-map entry directly (the package reader uses it).
void SetFileMapEntry(const std::string& lowerName, const TFileLocation& where);
// Number of names in the file map.
size_t GetFileMapSize();

// Hidden names: read from "final.txt" text (blank-separated tokens, lower-cased; "-*" empties
// the list). A name in the data folders is hidden by its whole name ("user:strings_x.xml").
void ParseHiddenList(const char* text);
bool IsHiddenName(const std::string& lowerName);

// Walks the file map in name order. Starts after `current` (or at the prefix when it is empty);
// without `recursive`, names with a "/" after the first character behind the prefix are skipped.
// Stores the next name that begins with the prefix in `current`; false when there is none.
bool NextFileName(const str& prefix, str& current, bool recursive);

// The application-data folder (all users or the current user) + publisher + game folder, each
// ending in "/", created when missing. 0 on success; -1 when the folder is unavailable or an
// argument is null; else the needed length when the buffer is too small (nothing created).
int GetPublisherDataFolder(bool allUsers, const char* gameName, char* buffer, int bufferSize);
// The desktop folder, absolute; it need not exist (the first write onto it makes it). -1 on
// failure; the full length when it exceeds the buffer (the copy is cut); else 0.
int GetDesktopPath(char* buffer, int bufferSize);
// A path as the game wrote it (any case, "\" or "/" between parts) in the form the disk knows:
// "/" separators, and each existing part in the disk's own spelling.
str DiskPath(const str& path);
// The absolute form of a path; empty on failure.
str GetFullPath(const str& name);

// UTF-8 / UTF-16 conversion for callers that talk to UTF-16 services. Malformed input bytes
// become U+FFFD.
std::u16string Utf8ToWide(const str& text);
str WideToUtf8(const char16_t* text);

// Lists one folder. Next skips "." and ".."; folders are returned only when isFolder is asked for.
class FolderScan {
 public:
  FolderScan() = default;
  ~FolderScan() { Close(); }
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  bool Open(const str& folder);
  bool Next(str& name, bool* isFolder = nullptr);
  void Close();

 private:
  struct Entry {
    std::string name;
    bool folder;
  };
  std::vector<Entry> m_entries;
  size_t m_next = 0;
  bool m_open = false;
};
