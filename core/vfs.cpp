#include "core/vfs.h"

#include "core/package.h"
#include "core/log.h"
#include "core/settingkeys.h"
#include "core/settings.h"
#include "platform/system.h"
#include "platform/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::string_view kRealPathPrefix = "::";
constexpr std::string_view kUserPrefix = "user:";
constexpr std::string_view kCommonPrefix = "common:";
constexpr std::string_view kDesktopPrefix = "desktop:";
constexpr size_t kAssetsPrefixLength = 7;  // "assets/" or "assets\"
constexpr const char* kHiddenListFile = "final.txt";
constexpr const char* kSvnFolder = ".svn";

// The settings are read from the store itself: the file layer stands below the application object, so the
// script runtime and the tools can use it without linking the host.
str SettingOr(const str& key, const str& fallback) {
  str value;
  return Settings::Find(key, value) ? value : fallback;
}

// The fall-back mouse cursor, published as a file so the cursor code can always load one: a
// 32 x 32 arrow, PNG.
const uint8_t kSystemCursorPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7A, 0x7A, 0xF4, 0x00, 0x00, 0x00,
    0x67, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0xD6, 0x4D, 0x0E, 0x00, 0x10, 0x0C, 0x84, 0xD1, 0xDE, 0xFF,
    0xD2, 0x58, 0x90, 0x34, 0x52, 0x6A, 0xD3, 0x19, 0x8B, 0xF9, 0x2E, 0xE0, 0xF9, 0x09, 0xAC, 0x8D, 0x8C, 0x59,
    0x9B, 0x51, 0x01, 0xCB, 0x41, 0x05, 0xD0, 0x10, 0x1E, 0x40, 0x41, 0xEC, 0x00, 0x38, 0x22, 0x02, 0x40, 0x11,
    0x27, 0x00, 0x0C, 0x71, 0x03, 0x40, 0x10, 0x19, 0xA0, 0x1C, 0xF1, 0x02, 0x28, 0x45, 0x64, 0x67, 0x60, 0x0F,
    0x75, 0x0F, 0x70, 0x0E, 0xA1, 0x9B, 0x25, 0x1E, 0xE0, 0x07, 0x83, 0x22, 0xA2, 0xBD, 0x85, 0x03, 0xBE, 0x7F,
    0xA4, 0xF4, 0x54, 0xD3, 0x57, 0x81, 0xFE, 0x6F, 0x54, 0x4A, 0x29, 0x55, 0x59, 0x07, 0xF2, 0xF9, 0x1B, 0xF3,
    0xC7, 0x1F, 0xA9, 0x44, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using FileMap = std::unordered_map<std::string, TFileLocation, TextHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Everything the layer shares between threads. Look-ups take the lock shared; the mount, the
// caching of user-folder names and memory-file registration take it exclusively.
struct FileSystem {
  std::shared_mutex lock;
  FileMap map;
  NameSet hidden;
  // Names in map order for NextFileName, rebuilt on demand after the map changed.
  std::vector<const std::string*> ordered;
  bool orderedStale = true;
  std::string userFolder, commonFolder, desktopFolder;
  std::string userFolderProblem;  // why nothing can be kept in the user folder; empty when it can
};

FileSystem& Fs() {
  static FileSystem fs;
  return fs;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void LowerInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i] = LowerAscii(text[i]);
}

std::string Lower(std::string_view text) {
  std::string out;
  LowerInto(text, out);
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Whether a name below a data folder climbs out of it through "..".
bool ClimbsOut(std::string_view rest) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Names arrive in Windows form: any case, "\" or "/" between parts. The disk here is
// case-sensitive, so each part that exists under another spelling takes the disk's spelling.
// `base` is a real folder taken as it stands (empty: `rest` is a whole path).
std::string ToDiskPath(std::string_view base, std::string_view rest) {
  std::string path(base);
  std::string tail(rest);
  std::replace(tail.begin(), tail.end(), '\\', '/');
  if (!path.empty() && !tail.empty() && path.back() != '/') path += '/';
  {
    std::string whole = path + tail;
    if (platform::Stat(whole).kind != platform::EntryKind::Missing) return whole;
  }
  size_t start = 0;
  if (path.empty() && !tail.empty() && tail[0] == '/') {
    path = "/";
    start = 1;
  }
  bool searching = true;  // stop matching once a part is missing: nothing lies below it
  while (start <= tail.size()) {
    size_t end = tail.find('/', start);
    if (end == std::string::npos) end = tail.size();
    std::string part = tail.substr(start, end - start);
    if (searching && !part.empty() && part != "." && part != "..") {
      std::string folder = path.empty() ? "." : path;
      if (platform::Stat(path + part).kind == platform::EntryKind::Missing) {
        std::vector<platform::FolderEntry> entries;
        bool found = false;
        if (platform::ListFolder(folder, entries)) {
          for (const auto& e : entries) {
            if (EqualNoCase(e.name, part)) {
              part = e.name;
              found = true;
              break;
            }
          }
        }
        searching = found;
      }
    }
    path += part;
    if (end < tail.size()) path += '/';
    start = end + 1;
  }
  return path;
}

bool PassesReadTest(const std::string& path) { return platform::Stat(path).kind != platform::EntryKind::Missing; }

void StoreLocked(FileSystem& fs, std::string key, const TFileLocation& where) {
  auto [it, inserted] = fs.map.insert_or_assign(std::move(key), where);
  (void)it;
  if (inserted) fs.orderedStale = true;
}

// Resolution proper. `emit` is called once with the location, under the shared lock when the
// answer comes from the map, so callers copy out only what they need.
template <class Emit>
bool Resolve(std::string_view name, bool reading, Emit&& emit) {
  FileSystem& fs = Fs();
  thread_local std::string key;
  LowerInto(name, key);
  for (;;) {
    std::string_view k = key;
    bool hidden = false;
    {
      std::shared_lock guard(fs.lock);
      auto it = fs.map.find(k);
      if (it != fs.map.end() && (it->second.kind != TFileKind::Disk || !it->second.path.empty())) {
        emit(it->second);
        return true;
      }
      // Names in the data folders are hidden as well: the player's stores read and write by the
      // path fixed when they were made, never through a name the list could hide.
      hidden = reading && !fs.hidden.empty() && fs.hidden.count(k);
    }
    if (StartsWith(k, kRealPathPrefix)) {
      TFileLocation where;
      where.path = ToDiskPath("", k.substr(kRealPathPrefix.size()));
      if (!PassesReadTest(where.path)) return false;
      emit(where);
      return true;
    }
    if (hidden) return false;
    const std::string* folder = nullptr;
    std::string_view rest;
    if (StartsWith(k, kUserPrefix)) {
      folder = &fs.userFolder;
      rest = k.substr(kUserPrefix.size());
    } else if (StartsWith(k, kCommonPrefix)) {
      folder = &fs.commonFolder;
      rest = k.substr(kCommonPrefix.size());
    } else if (StartsWith(k, kDesktopPrefix)) {
      folder = &fs.desktopFolder;
      rest = k.substr(kDesktopPrefix.size());
    }
    if (folder) {
      std::string base;
      {
        std::shared_lock guard(fs.lock);
        base = *folder;
      }
      // An unset folder would put the name at the root of the disk; a ".." would leave the folder.
      if (base.empty() || ClimbsOut(rest)) return false;
      TFileLocation where;
      where.path = ToDiskPath(base, rest);
      if (reading && !platform::CanReadWrite(where.path)) return false;
      {
        std::unique_lock guard(fs.lock);
        StoreLocked(fs, key, where);
      }
      emit(where);
      return true;
    }
    if ((StartsWith(k, "assets/") || StartsWith(k, "assets\\")) && k.size() >= kAssetsPrefixLength) {
      key.erase(0, kAssetsPrefixLength);
      reading = false;
      continue;
    }
    return false;
  }
}

}  // namespace

// ---- resolution ----

str ResolvePath(const char* name, bool reading) {
  str result;
  if (!name) return result;
  Resolve(name, reading, [&](const TFileLocation& where) {
    if (where.kind == TFileKind::Disk)
      result = str(where.path.c_str(), int(where.path.size()));
    else
      result = str(where.Text().c_str());
  });
  return result;
}

bool ResolveLocation(const char* name, bool reading, TFileLocation& out) {
  if (!name) return false;
  return Resolve(name, reading, [&](const TFileLocation& where) { out = where; });
}

bool FileExists(const char* name) {
  if (!name) return false;
  return Resolve(name, true, [](const TFileLocation&) {});
}

// ---- data folders ----

void SetUserFolder(const str& folder) {
  std::unique_lock guard(Fs().lock);
  Fs().userFolder = folder.c_str();
}
void SetCommonFolder(const str& folder) {
  std::unique_lock guard(Fs().lock);
  Fs().commonFolder = folder.c_str();
}
void SetDesktopFolder(const str& folder) {
  std::unique_lock guard(Fs().lock);
  Fs().desktopFolder = folder.c_str();
}
str GetUserFolder() {
  std::shared_lock guard(Fs().lock);
  return str(Fs().userFolder.c_str());
}
str GetCommonFolder() {
  std::shared_lock guard(Fs().lock);
  return str(Fs().commonFolder.c_str());
}
str GetDesktopFolder() {
  std::shared_lock guard(Fs().lock);
  return str(Fs().desktopFolder.c_str());
}

void SetUserFolderProblem(const str& reason) {
  std::unique_lock guard(Fs().lock);
  Fs().userFolderProblem = reason.c_str();
}
str GetUserFolderProblem() {
  std::shared_lock guard(Fs().lock);
  return str(Fs().userFolderProblem.c_str());
}

void CreateFoldersForWrite(const std::string& path) {
  std::string base;
  bool desktop = false;
  {
    std::shared_lock guard(Fs().lock);
    if (!Fs().userFolder.empty() && StartsWith(path, Fs().userFolder)) {
      base = Fs().userFolder;
    } else if (!Fs().commonFolder.empty() && StartsWith(path, Fs().commonFolder)) {
      base = Fs().commonFolder;
    } else if (!Fs().desktopFolder.empty() && StartsWith(path, Fs().desktopFolder)) {
      base = Fs().desktopFolder;
      desktop = true;
    }
  }
  if (base.empty()) return;
  // The desktop is only looked up at start, so it is made here, by the first file written onto it.
  if (desktop && !platform::CanReadWrite(base)) platform::CreateFolderPath(base);
  // Each folder between the data folder and the file name; the data folder itself is not made.
  size_t at = base.size();
  while (at < path.size() && path[at] == '/') ++at;
  for (;;) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) break;
    std::string folder = path.substr(0, slash);
    if (slash > at && !platform::CanReadWrite(folder)) platform::CreateFolder(folder);
    at = slash + 1;
  }
}

// ---- file map ----

void SetFileMapEntry(const std::string& lowerName, const TFileLocation& where) {
  std::unique_lock guard(Fs().lock);
  StoreLocked(Fs(), lowerName, where);
}

void RegisterMemoryFile(const char* name, const void* address, uint32_t size) {
  if (!name) return;
  std::string key = Lower(name);
  std::unique_lock guard(Fs().lock);
  if (!address) {
    if (Fs().map.erase(key)) Fs().orderedStale = true;
    return;
  }
  TFileLocation where;
  where.kind = TFileKind::Memory;
  where.data = static_cast<const uint8_t*>(address);
  where.size = size;
  StoreLocked(Fs(), std::move(key), where);
}

size_t GetFileMapSize() {
  std::shared_lock guard(Fs().lock);
  return Fs().map.size();
}

void ClearFileMap() {
  std::unique_lock guard(Fs().lock);
  Fs().map.clear();
  Fs().hidden.clear();
  Fs().ordered.clear();
  Fs().orderedStale = true;
}

bool NextFileName(const str& prefixText, str& current, bool recursive) {
  FileSystem& fs = Fs();
  std::string prefix = Lower(prefixText.c_str());
  std::string from = current.empty() ? prefix : std::string(current.c_str());
  std::unique_lock guard(fs.lock);
  if (fs.orderedStale) {
    fs.ordered.clear();
    fs.ordered.reserve(fs.map.size());
    for (const auto& entry : fs.map) fs.ordered.push_back(&entry.first);
    std::sort(fs.ordered.begin(), fs.ordered.end(),
              [](const std::string* a, const std::string* b) { return StrCollate(a->c_str(), b->c_str()) < 0; });
    fs.orderedStale = false;
  }
  auto it = std::lower_bound(
      fs.ordered.begin(), fs.ordered.end(), from,
      [](const std::string* a, const std::string& b) { return StrCollate(a->c_str(), b.c_str()) < 0; });
  for (; it != fs.ordered.end(); ++it) {
    const std::string& name = **it;
    if (!current.empty() && name == from) continue;
    // An empty key names no file; as `current` it would restart the walk for ever.
    if (name.empty()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // Without recursion only names directly under the prefix count; the first character after
    // the prefix may itself be a "/".
    if (!recursive && name.size() > prefix.size() + 1 && name.find('/', prefix.size() + 1) != std::string::npos)
      continue;
    current = str(name.c_str(), int(name.size()));
    return true;
  }
  return false;
}

// ---- hidden names ----

void ParseHiddenList(const char* text) {
  if (!text) return;
  NameSet names;
  {
    std::shared_lock guard(Fs().lock);
    names = Fs().hidden;
  }
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (p == start) break;
    std::string token = Lower(std::string_view(start, size_t(p - start)));
    if (token == "-*")
      names.clear();
    else
      names.insert(std::move(token));
  }
  std::unique_lock guard(Fs().lock);
  Fs().hidden = std::move(names);
}

bool IsHiddenName(const std::string& lowerName) {
  std::shared_lock guard(Fs().lock);
  return Fs().hidden.count(lowerName) != 0;
}

namespace {

void ReadHiddenList() {
  // Read from the current folder as a plain relative path: the list must work before, and
  // independently of, any name translation.
  std::string path = ToDiskPath("", kHiddenListFile);
  // Only a regular file is a list: a pipe would block the open until a writer came, a device
  // link may never end.
  if (platform::Stat(path).kind != platform::EntryKind::File) return;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::string text;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size >= 0 && size < kHiddenListMaxBytes && std::fseek(f, 0, SEEK_SET) == 0) {
      text.resize(size_t(size));
      text.resize(std::fread(text.data(), 1, text.size(), f));
      ParseHiddenList(text.c_str());
    }
  }
  std::fclose(f);
}

}  // namespace

// ---- mount ----

namespace {

// One scan of a tree. Folder links are followed as any folder is, but the disk under each real
// folder is walked once: links wait until the tree's own folders are all in, a link to a folder
// the scan has walked already gives that folder's names again under the link's name (read from
// the map, not the disk), and a link to a folder the link lies in ("/", the tree itself, an
// ancestor) is the loop it is and is not entered.
struct Scan {
  std::string root;  // the real path of the folder the scan was asked for
  // Real paths walked, each with the start its keys got ("sounds/", "user:x/").
  std::unordered_map<std::string, std::string> walked;
  struct Link {
    std::string path;    // as the scan met it
    std::string prefix;  // the prefix its entries take
    std::string holder;  // the real path of the folder it lies in
  };
  std::deque<Link> links;
  // Links to walked folders: the key start of the link, and of the folder it leads to.
  std::vector<std::pair<std::string, std::string>> aliases;
};

// Whether a real path lies inside the real folder (or is that folder).
bool IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || !StartsWith(path, folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// What every key of a folder's entries begins with: the prefix, or without one the folder's
// place below "assets" (or the folder text itself elsewhere), with a "/" when not empty.
std::string KeyStart(const std::string& lowerFolder, const std::string& lowerPrefix) {
  if (!lowerPrefix.empty()) return lowerPrefix;
  std::string relative =
      StartsWith(lowerFolder, "assets")
          ? (lowerFolder.size() > kAssetsPrefixLength ? lowerFolder.substr(kAssetsPrefixLength) : std::string())
          : lowerFolder;
  if (!relative.empty()) relative += '/';
  return relative;
}

void WalkFolder(const std::string& folder, const std::string& realFolder, const std::string& prefixText, Scan& scan) {
  MountAssetPackages(str(folder.c_str()));
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries)) return;
  const std::string prefix = Lower(prefixText);
  const std::string start = KeyStart(Lower(folder), prefix);
  if (!realFolder.empty()) scan.walked.emplace(realFolder, start);
  for (const auto& entry : entries) {
    std::string name = Lower(entry.name);
    std::string key = start + name;
    if (IsHiddenName(key)) continue;
    std::string path = folder + "/" + entry.name;
    if (entry.kind == platform::EntryKind::Folder) {
      if (name == kSvnFolder) continue;
      std::string childPrefix = prefix.empty() ? "" : prefix + name + "/";
      if (entry.link) {
        scan.links.push_back({path, childPrefix, realFolder});
        continue;
      }
      // A real folder a link has led to before: walked once, named twice.
      std::string realChild = realFolder.empty() ? std::string() : realFolder + "/" + entry.name;
      auto walked = scan.walked.find(realChild);
      if (walked != scan.walked.end())
        scan.aliases.emplace_back(KeyStart(Lower(path), childPrefix), walked->second);
      else
        WalkFolder(path, realChild, childPrefix, scan);
    } else if (entry.kind == platform::EntryKind::File) {
      // The value keeps the disk's spelling: the key is what makes names case-blind. A link to
      // one file costs no walk; what reads it (the plug-in check, for one) judges where it leads.
      TFileLocation where;
      where.path = path;
      SetFileMapEntry(key, where);
    } else {
      // Never opened: a pipe would block the reader until a writer came, a device may not end.
      LogPrintf("ERROR: ScanFolder: %s is not a regular file (a pipe, a device, a socket or a broken link); skipped",
                path.c_str());
    }
  }
}

// The names found under one key start, entered again under another. Names the hidden list
// holds, in themselves or through a folder on their way, stay out.
void EnterAgain(const std::string& linkStart, const std::string& folderStart) {
  std::vector<std::pair<std::string, TFileLocation>> found;
  {
    std::shared_lock guard(Fs().lock);
    for (const auto& [key, where] : Fs().map)
      if (key.size() > folderStart.size() && StartsWith(key, folderStart))
        found.emplace_back(linkStart + key.substr(folderStart.size()), where);
  }
  for (const auto& [key, where] : found) {
    bool hidden = false;
    for (size_t slash = key.find('/', linkStart.size()); !hidden && slash != std::string::npos;
         slash = key.find('/', slash + 1))
      hidden = IsHiddenName(key.substr(0, slash));
    if (hidden || IsHiddenName(key)) continue;
    SetFileMapEntry(key, where);
  }
}

}  // namespace

void ScanFolder(const str& folderText, const str& prefixText) {
  Scan scan;
  const std::string folder = folderText.c_str();
  const std::string prefix = Lower(prefixText.c_str());
  scan.root = platform::ResolvedPath(folder);
  WalkFolder(folder, scan.root, prefix, scan);
  while (!scan.links.empty()) {
    Scan::Link link = std::move(scan.links.front());
    scan.links.pop_front();
    const std::string target = platform::ResolvedPath(link.path);
    if (target.empty()) continue;
    if (IsInside(scan.root, target) || IsInside(link.holder, target)) {
      LogPrintf("ERROR: ScanFolder: %s links to %s, which holds it: a loop, skipped", link.path.c_str(),
                target.c_str());
      continue;
    }
    auto walked = scan.walked.find(target);
    if (walked == scan.walked.end())
      WalkFolder(link.path, target, link.prefix, scan);
    else if (!walked->second.empty())
      scan.aliases.emplace_back(KeyStart(Lower(link.path), link.prefix), walked->second);
  }
  // Last, so the names the links brought in are there to be given again; one pass only: a link
  // met again inside a folder given again is not followed twice.
  for (const auto& [linkStart, folderStart] : scan.aliases) EnterAgain(linkStart, folderStart);
}

void MountFileSystem() {
  if (!FileExists(kSystemCursorName))
    RegisterMemoryFile(kSystemCursorName, kSystemCursorPng, uint32_t(sizeof kSystemCursorPng));
  ReadHiddenList();
  ScanFolder(DiskPath("assets"), "");
  if (SettingOr(kActiveXSetting, "") != "1") {
    str user = GetUserFolder();
    str common = GetCommonFolder();
    if (!user.empty()) ScanFolder(user, "user:");
    if (!common.empty()) ScanFolder(common, "common:");
  }
}

// ---- folder helpers ----

int GetPublisherDataFolder(bool allUsers, const char* gameName, char* buffer, int bufferSize) {
  if (!gameName || !buffer) return -1;
  std::string base = platform::AppDataFolder(allUsers);
  if (base.empty()) return -1;
  platform::CreateFolderPath(base);
  if (base.back() != '/') base += '/';
  str publisher = SettingOr(kPublisherSetting, "");
  std::string publisherFolder = publisher.empty() ? kDefaultPublisherFolder : publisher.c_str();
  if (publisherFolder.empty() || publisherFolder.back() != '/') publisherFolder += '/';
  std::string path = base + publisherFolder;
  std::string full = path + gameName + "/";
  if (full.size() + 1 > size_t(std::max(bufferSize, 0))) return int(full.size());
  platform::CreateFolder(path);
  platform::CreateFolder(full);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return 0;
}

int GetDesktopPath(char* buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return -1;
  std::string desktop = platform::DesktopFolder();
  if (desktop.empty()) return -1;
  desktop = platform::FullPath(desktop);
  if (desktop.empty()) return -1;
  size_t n = std::min(desktop.size(), size_t(bufferSize - 1));
  std::memcpy(buffer, desktop.data(), n);
  buffer[n] = 0;
  // A path that fills the buffer exactly has no room for its terminator: too small as well.
  return desktop.size() >= size_t(bufferSize) ? int(desktop.size()) : 0;
}

str DiskPath(const str& path) {
  std::string disk = ToDiskPath("", path.c_str());
  return str(disk.c_str(), int(disk.size()));
}

str GetFullPath(const str& name) {
  if (name.empty()) return str();
  std::string full = platform::FullPath(name.c_str());
  return str(full.c_str());
}

std::u16string Utf8ToWide(const str& text) { return platform::utf::Utf8ToUtf16(text.c_str()); }

str WideToUtf8(const char16_t* text) {
  std::string out = text ? platform::utf::Utf16ToUtf8(text) : std::string();
  return str(out.c_str(), int(out.size()));
}

// ---- folder listing ----

bool FolderScan::Open(const str& folder) {
  Close();
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder.c_str(), entries)) return false;
  for (auto& e : entries) {
    if (e.kind == platform::EntryKind::Folder || e.kind == platform::EntryKind::File)
      m_entries.push_back({std::move(e.name), e.kind == platform::EntryKind::Folder});
  }
  m_open = true;
  return true;
}

bool FolderScan::Next(str& name, bool* isFolder) {
  while (m_open && m_next < m_entries.size()) {
    const Entry& e = m_entries[m_next++];
    if (e.folder && !isFolder) continue;
    if (isFolder) *isFolder = e.folder;
    name = str(e.name.c_str(), int(e.name.size()));
    return true;
  }
  return false;
}

void FolderScan::Close() {
  m_entries.clear();
  m_next = 0;
  m_open = false;
}
