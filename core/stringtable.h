// Localized string tables: label -> text, loaded from spreadsheet XML (or "ZXML") files.
// Texts may refer to call arguments ("%1%".."%5%") and to other labels ("%LABEL%"); a label that
// cannot be produced shows as "#####" on screen and in the log.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/settingkeys.h"
#include "core/str.h"

// What a missing label or a failed expansion turns into.
constexpr const char* kMissingString = "#####";
// Labels handed to Flash movies.
constexpr const char* kFlashLabelPrefix = "FLASH_";
constexpr const char* kFlashLabelPattern = "flash%2d_%2d";
// Setting that replaces every shown character by "x", to make hard-coded texts stand out.
constexpr int kStringArgumentCount = 5;

class TStringTable {
 public:
  TStringTable() = default;
  ~TStringTable() = default;

  // Empties the table, then LoadFile.
  bool Load(const str& name);
  // Adds the rows of one file; later rows and later files win. False only when the file cannot
  // be opened (the table is then unchanged).
  bool LoadFile(const str& name);
  // Adds the rows of spreadsheet text (or a "ZXML" container) already in memory. Gives why the
  // bytes are no XML text ("empty", ...), or null when they are.
  const char* LoadRows(const char* data, size_t size);

  str GetString(const str& label, const str& a1 = str(), const str& a2 = str(), const str& a3 = str(),
                const str& a4 = str(), const str& a5 = str());
  str Expand(const str& label, int count, const str* arguments);
  // Appends every entry whose label begins "FLASH_"; when there is none, every entry whose
  // label matches "flash%2d_%2d".
  void GetFlashLabels(std::vector<std::pair<str, str>>& labels) const;

  // The raw text of a label, without expansion; false when absent.
  bool Lookup(const str& label, str& text) const;
  size_t GetCount() const { return m_entries.size(); }
  const std::map<str, str>& GetEntries() const { return m_entries; }
  void Clear() { m_entries.clear(); }

  bool quiet = false;  // missing labels are not logged

 private:
  std::map<str, str> m_entries;
};
