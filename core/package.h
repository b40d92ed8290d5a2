// Package files (".zqp"): many data files back to back behind one index, mapped read-only.
//
// Layout, little-endian:
//   "ZQPK", int32 entry count (<= 0: none), then per entry:
//   uint8 name length L, L name bytes, int32 data offset (from the file start), int32 data size.
// The data areas may lie anywhere after the index. Every entry is checked against the
// package's length when the index is read; a damaged package is refused whole.
#pragma once

#include "core/file.h"
#include "core/str.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr char kPackageMagic[4] = {'Z', 'Q', 'P', 'K'};
constexpr const char* kPackageExtension = ".zqp";

struct TPackageEntry {
  std::string name;  // as stored (not lower-cased)
  int32_t offset = 0;
  int32_t size = 0;
};

enum class TPackageIndexResult {
  Ok,
  NotAPackage,  // too short for the magic, or the magic is wrong: skipped quietly
  Damaged,      // index runs past its bytes, an entry lies outside the package, or a name is empty or holds a NUL
};

// Reads a whole index out of `file`, whose contents are `packageLength` bytes long. Entries come
// back in index order. On anything but Ok, `entries` is emptied.
TPackageIndexResult ReadPackageEntries(TFile& file, int64_t packageLength, std::vector<TPackageEntry>& entries);

// A read-only mapping of a whole file.
class TFileMapData {
 public:
  TFileMapData();
  ~TFileMapData();
  TFileMapData(const TFileMapData&) = delete;
  TFileMapData& operator=(const TFileMapData&) = delete;

  // A leading "::" is dropped; the file must exist.
  bool Open(const str& path);
  // The path as the disk spells it, taken as it stands.
  bool OpenExact(const str& diskPath);
  void Close();
  const uint8_t* GetBase() const { return m_base; }
  int64_t GetLength() const { return m_length; }

 private:
  struct Mapping;
  std::unique_ptr<Mapping> m_mapping;
  const uint8_t* m_base = nullptr;
  int64_t m_length = 0;
};

// One package of the package list. Copies share one mapping.
class TFileMapHandler {
 public:
  bool Open(const str& path);
  // Remembers `path` but maps the file `diskPath` names exactly.
  bool Open(const str& path, const str& diskPath);
  void Close();
  const uint8_t* GetData() const { return m_data ? m_data->GetBase() : nullptr; }
  int64_t GetLength() const { return m_data ? m_data->GetLength() : 0; }
  const str& GetPath() const { return m_path; }
  const std::shared_ptr<TFileMapData>& GetShared() const { return m_data; }

 private:
  std::shared_ptr<TFileMapData> m_data;
  str m_path;
};

// Reads one package's index into the file map and maps the package. A path read before keeps
// its package number (its mapping is replaced). False when the package was skipped or refused.
bool ReadPackageIndex(const str& path);
// Reads every file of the folder whose name contains ".zqp", in name order, always from the top
// of "assets" ("::assets/" + name).
void MountAssetPackages(const str& folder);
// Number of packages read so far.
int GetPackageCount();
// A package by number (null when out of range).
const TFileMapHandler* GetPackage(int number);

// An open package entry: reads straight out of the mapped view.
class TFlatFileMap : public TFileData {
 public:
  bool Open(const TFileLocation& where, int mode) override;
  void Close() override;
  void Unget() override;
  void Seek(int32_t offset, int origin) override;
  int32_t GetSize() override { return m_size; }
  int32_t Tell() override { return m_position; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  bool AtEnd() override { return m_atEnd; }

 private:
  std::shared_ptr<TFileMapData> m_view;  // keeps the view alive while the entry is open
  int32_t m_mode = 0;
  const uint8_t* m_data = nullptr;
  int32_t m_size = 0;
  int32_t m_position = 0;
  bool m_atEnd = true;
};
