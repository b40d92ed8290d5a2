#include "core/package.h"

#include "core/byteorder.h"
#include "core/log.h"
#include "core/vfs.h"
#include "platform/mappedfile.h"
#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr int kPackageHeaderSize = 8;  // magic + entry count
constexpr int kEntryFixedSize = 9;     // name length byte + offset + size

struct PackageList {
  std::shared_mutex lock;
  std::vector<TFileMapHandler> packages;
};

PackageList& Packages() {
  static PackageList list;
  return list;
}

bool ReadExactly(TFile& file, void* buffer, int32_t count) { return file.Read(buffer, count) == count; }

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---- index ----

TPackageIndexResult ReadPackageEntries(TFile& file, int64_t packageLength, std::vector<TPackageEntry>& entries) {
  entries.clear();
  uint8_t header[kPackageHeaderSize];
  if (!ReadExactly(file, header, 4) || std::memcmp(header, kPackageMagic, 4) != 0)
    return TPackageIndexResult::NotAPackage;
  if (!ReadExactly(file, header + 4, 4)) return TPackageIndexResult::Damaged;
  int32_t count = int32_t(LoadLittle32(header + 4));
  // The index itself must fit in the package: each entry takes at least kEntryFixedSize bytes.
  int64_t indexEnd = kPackageHeaderSize;
  if (count > 0 && int64_t(count) * kEntryFixedSize > packageLength - indexEnd) return TPackageIndexResult::Damaged;
  entries.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t length = 0;
    if (!ReadExactly(file, &length, 1)) break;
    TPackageEntry entry;
    entry.name.resize(length);
    uint8_t numbers[8];
    if (!ReadExactly(file, entry.name.data(), length) || !ReadExactly(file, numbers, 8)) {
      entries.clear();
      return TPackageIndexResult::Damaged;
    }
    // An empty name or one with a NUL byte names no file, and the name walk could never get
    // past it.
    if (length == 0 || entry.name.find('\0') != std::string::npos) {
      entries.clear();
      return TPackageIndexResult::Damaged;
    }
    indexEnd += kEntryFixedSize + length;
    entry.offset = int32_t(LoadLittle32(numbers));
    entry.size = int32_t(LoadLittle32(numbers + 4));
    if (entry.offset < 0 || entry.size < 0 || int64_t(entry.offset) + entry.size > packageLength ||
        indexEnd > packageLength) {
      entries.clear();
      return TPackageIndexResult::Damaged;
    }
    entries.push_back(std::move(entry));
  }
  if (int64_t(entries.size()) != std::max<int64_t>(count, 0)) {
    entries.clear();
    return TPackageIndexResult::Damaged;
  }
  return TPackageIndexResult::Ok;
}

// ---- mappings ----

struct TFileMapData::Mapping {
  platform::MappedFile file;
};

TFileMapData::TFileMapData() = default;
TFileMapData::~TFileMapData() { Close(); }

bool TFileMapData::Open(const str& pathText) {
  std::string path = pathText.c_str();
  if (path.compare(0, 2, "::") == 0) path.erase(0, 2);
  return OpenExact(DiskPath(path.c_str()));
}

bool TFileMapData::OpenExact(const str& diskPath) {
  Close();
  std::string path = platform::FullPath(diskPath.c_str());
  if (path.empty()) return false;
  auto mapping = std::make_unique<Mapping>();
  if (!mapping->file.Open(path)) {
    LogPrintf("ERROR: cannot map %s: %s", path.c_str(), mapping->file.Error().c_str());
    return false;
  }
  m_base = mapping->file.Data();
  m_length = int64_t(mapping->file.Size());
  m_mapping = std::move(mapping);
  return true;
}

void TFileMapData::Close() {
  m_mapping.reset();
  m_base = nullptr;
  m_length = 0;
}

bool TFileMapHandler::Open(const str& path) {
  m_path = path;
  auto data = std::make_shared<TFileMapData>();
  bool ok = data->Open(path);
  m_data = std::move(data);
  return ok;
}

bool TFileMapHandler::Open(const str& path, const str& diskPath) {
  m_path = path;
  auto data = std::make_shared<TFileMapData>();
  bool ok = data->OpenExact(diskPath);
  m_data = std::move(data);
  return ok;
}

void TFileMapHandler::Close() {
  // Only this share goes: entries still open keep their view until they close.
  m_data.reset();
}

// ---- package list ----

int GetPackageCount() {
  std::shared_lock guard(Packages().lock);
  return int(Packages().packages.size());
}

const TFileMapHandler* GetPackage(int number) {
  std::shared_lock guard(Packages().lock);
  auto& list = Packages().packages;
  return (number >= 0 && size_t(number) < list.size()) ? &list[size_t(number)] : nullptr;
}

bool ReadPackageIndex(const str& path) {
  PackageList& list = Packages();
  int number;
  {
    std::unique_lock guard(list.lock);
    auto it = std::find_if(list.packages.begin(), list.packages.end(),
                           [&](const TFileMapHandler& h) { return h.GetPath() == path; });
    number = int(it - list.packages.begin());
    if (it != list.packages.end()) it->Close();
  }

  // The index and the mapping must come from one file. Names are case-blind but the disk is
  // not: "P.zqp" and "p.zqp" may lie side by side, and a real path given as "::" keeps the
  // spelling the folder scan found instead of going through the lower-cased look-up.
  TFileLocation where;
  if (path.substr(0, 2) == "::") {
    where.path = DiskPath(path.substr(2)).c_str();
    if (platform::Stat(where.path).kind != platform::EntryKind::File) return false;
  } else if (!ResolveLocation(path.c_str(), true, where)) {
    return false;
  }
  TFile file;
  if (!file.Open(where, kFileReadBinary)) return false;
  std::vector<TPackageEntry> entries;
  switch (ReadPackageEntries(file, file.GetSize(), entries)) {
    case TPackageIndexResult::NotAPackage: return false;
    case TPackageIndexResult::Damaged:
      LogPrintf("ERROR: ReadPackageIndex(%s): damaged package index, package skipped", path.c_str());
      return false;
    case TPackageIndexResult::Ok: break;
  }
  file.Close();

  // A package holds game files only. A name with a root ("user:", "common:", "::" ...) would
  // stand in for the player's own files or a real path: a save would land on a read-only
  // entry, a profile the player never had would be read as theirs.
  int refused = 0;
  std::string firstRefused;
  for (const TPackageEntry& entry : entries) {
    if (entry.name.find(':') != std::string::npos) {
      if (refused++ == 0) firstRefused = entry.name;
      continue;
    }
    TFileLocation where;
    where.kind = TFileKind::Package;
    where.package = number;
    where.offset = entry.offset;
    where.size = entry.size;
    SetFileMapEntry(Lower(entry.name), where);
  }
  if (refused > 0)
    LogPrintf("ERROR: ReadPackageIndex(%s): %d entries name files outside the game's own (first: %s), not used",
              path.c_str(), refused, firstRefused.c_str());

  TFileMapHandler handler;
  bool mapped = where.kind == TFileKind::Disk ? handler.Open(path, str(where.path.c_str())) : handler.Open(path);
  if (!mapped) LogPrintf("Failed to open flat file %s", path.c_str());

  std::unique_lock guard(list.lock);
  if (size_t(number) >= list.packages.size())
    list.packages.push_back(std::move(handler));
  else
    list.packages[size_t(number)] = std::move(handler);
  return true;
}

void MountAssetPackages(const str& folder) {
  std::vector<platform::FolderEntry> listing;
  if (!platform::ListFolder(folder.c_str(), listing)) return;
  std::vector<str> names;
  for (const auto& e : listing)
    if (e.kind == platform::EntryKind::File && e.name.find(kPackageExtension) != std::string::npos)
      names.push_back(str(e.name.c_str()));
  std::stable_sort(names.begin(), names.end());
  // Packages always come from the top of "assets", whatever folder listed them.
  for (const str& name : names) ReadPackageIndex(str("::assets/") + name);
}

// ---- TFlatFileMap ----

bool TFlatFileMap::Open(const TFileLocation& where, int mode) {
  Close();
  if (where.kind != TFileKind::Package) return false;
  std::shared_ptr<TFileMapData> view;
  {
    PackageList& list = Packages();
    std::shared_lock guard(list.lock);
    if (where.package < 0 || size_t(where.package) >= list.packages.size()) return false;
    view = list.packages[size_t(where.package)].GetShared();
  }
  // The entry must lie inside the view too: the package on disk may have changed since its
  // index was read.
  if (!view || !view->GetBase() || where.offset < 0 || where.size < 0 || where.size > INT32_MAX ||
      where.offset + where.size > view->GetLength()) {
    LogPrintf("error reading %s from flat file", where.Text().c_str());
    return false;
  }
  m_view = std::move(view);
  m_data = m_view->GetBase() + where.offset;
  m_size = int32_t(where.size);
  m_position = 0;
  m_atEnd = false;
  m_mode = mode;
  return true;
}

void TFlatFileMap::Close() {
  m_view.reset();
  m_data = nullptr;
  m_size = 0;
  m_position = 0;
  m_atEnd = true;
}

void TFlatFileMap::Seek(int32_t offset, int origin) {
  int64_t base = origin == kSeekStart ? 0 : origin == kSeekEnd ? m_size : m_position;
  int64_t target = std::max<int64_t>(base + offset, 0);
  if (target > m_size) {
    m_position = m_size;  // the end flag keeps its state
  } else {
    m_position = int32_t(target);
    m_atEnd = false;
  }
}

void TFlatFileMap::Unget() {
  Seek(-1, kSeekCurrent);
  m_atEnd = false;
}

int32_t TFlatFileMap::Read(void* buffer, int32_t count) {
  if (!m_data || !buffer || count <= 0) return 0;
  if (int64_t(m_position) + count > m_size) m_atEnd = true;
  return ReadMemoryBytes(m_data, m_size, m_position, buffer, count, m_mode);
}
