// Files that must stay private to their owner and survive a power cut: the player's saved
// preferences are written to a fresh temporary file, flushed, renamed over the old one, and the
// rename flushed in its folder. Paths are UTF-8 with "/" separators.
#pragma once

#include <string>

namespace platform {

// Makes `path` a new, empty file that only its owner may read or write, from its first byte
// on. Whatever stood under that name before (a stale file, a link) is removed first, so nothing
// written later can land in another file. False with the reason in `error`.
bool CreatePrivateFile(const std::string& path, std::string& error);
// Flushes a file's bytes to the disk. False with the reason in `error`.
bool SyncFile(const std::string& path, std::string& error);
// Flushes a folder's entries to the disk, so a rename into it survives a power cut.
bool SyncFolder(const std::string& folder, std::string& error);

}  // namespace platform
