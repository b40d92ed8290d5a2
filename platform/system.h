#pragma once
// The machine's process and file-system side: data folders, the executable, the current
// folder, folder listings and file facts, and small helpers for identity (GUIDs, the
// network adapter's hardware address). Paths are UTF-8 with "/" separators.
// Every folder the program asks for can be overridden, so tests never touch real ones.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// --- folders ---
// The home folder below is $HOME when that is an absolute path, else the one the password
// database gives the user.
// Base folder for application data, without a trailing "/": per user $XDG_DATA_HOME, else
// <home>/.local/share. The machine has no separate all-users data folder for a desktop user,
// so allUsers gives the per-user one unless it was overridden. Callers add their own
// publisher and product sub-folders. Empty when no folder can be found.
std::string AppDataFolder(bool allUsers);
// The user's desktop: XDG_DESKTOP_DIR from the XDG user-dirs file, else <home>/Desktop.
std::string DesktopFolder();
// A non-empty path replaces what the functions above answer; an empty one undoes that.
void OverrideAppDataFolder(bool allUsers, const std::string& folder);
void OverrideDesktopFolder(const std::string& folder);
// Tests: the password database's home folder for the user is this ("" = it has none);
// std::nullopt asks the database again.
void OverrideAccountHome(const std::optional<std::string>& home);

// The running program's absolute path, and its folder with a trailing "/".
std::string ExecutablePath();
std::string ExecutableFolder();
// Tests: pretend the executable lives at this path (empty undoes it).
void OverrideExecutablePath(const std::string& path);

std::string CurrentFolder();  // without a trailing "/"
bool SetCurrentFolder(const std::string& folder);

// --- files and folders ---
enum class EntryKind : uint8_t { Missing, File, Folder, Other };

struct FileInfo {
  EntryKind kind = EntryKind::Missing;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits (0777 part)
};
// Follows symbolic links; kind Missing when the path does not exist or cannot be read.
FileInfo Stat(const std::string& path);
// Opens the file for reading and writing at its start, made when missing; nullptr when that fails
// or something other than a regular file of this name alone stands there: a named pipe or a device
// under the name is never written to, since a write to one nobody reads would wait for ever, nor is
// a symbolic link followed, nor a file that has other names (a hard link), which may be outside
// the folder.
std::FILE* OpenRegularFileForUpdate(const std::string& path);
// Opens the file for writing ("wb", or "ab" when `append`), made when missing; nullptr when that
// fails or a symbolic link stands under the name: a link put there would have the file written
// wherever it points.
std::FILE* OpenFileForWriting(const std::string& path, bool append);
// Whether the path exists and may be both read and written by this process.
bool CanReadWrite(const std::string& path);
// Creates one folder (its parent must exist); true when it exists afterwards.
bool CreateFolder(const std::string& path);
// Creates the folder and any missing parents (the per-user data base may not exist on a new
// account); true when it exists afterwards.
bool CreateFolderPath(const std::string& path);
// Why no file can be kept in the folder, found by trying: empty when a file can be made in it,
// written to the disk and removed again; otherwise what stood in the way (a part of the path that
// is no folder or a link to nothing, a part that cannot be made, a folder that takes no new file,
// a disk that takes no byte more), with the system's own words for the error.
std::string FolderUnusableReason(const std::string& folder);
// An absolute form of the path with "." and ".." resolved (the path need not exist).
std::string FullPath(const std::string& path);
// The path as the file system resolves it, every symbolic link followed: one folder reached
// by two names gives one answer. Empty when the path does not exist or cannot be resolved.
std::string ResolvedPath(const std::string& path);

struct FolderEntry {
  std::string name;                     // no folder part
  EntryKind kind = EntryKind::Missing;  // of the target, when the entry is a symbolic link
  bool link = false;                    // the entry is a symbolic link
};
// The folder's entries except "." and "..", sorted by name (byte order) so results never
// depend on the file system's own order. False when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& out);

// --- identity ---
using Guid = std::array<uint8_t, 16>;
// A random (version 4) GUID from the kernel's random source.
Guid CreateGuid();

// The hardware address of the first network adapter, in interface order, that is not the
// loopback and whose address is not all zero: 6 address bytes followed by 2 zero bytes.
// False when there is none.
bool FirstAdapterAddress(std::array<uint8_t, 8>& out);
// Tests: read adapters from this folder instead of /sys/class/net (empty undoes it).
// Each adapter is a sub-folder holding "address" ("aa:bb:cc:dd:ee:ff"), "ifindex" and "type"
// (772 = loopback).
void OverrideNetClassFolder(const std::string& folder);

// --- memory ---
// The bytes of memory this process holds now and the most it has held, as the system counts
// them (resident memory); 0 when the system does not say.
uint64_t ResidentMemoryBytes();
uint64_t PeakResidentMemoryBytes();

// Stops in an attached debugger; does nothing when no debugger is attached.
void DebuggerBreak();

}  // namespace platform
