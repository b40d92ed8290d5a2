#include "core/stringtable.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/xml.h"

namespace {

constexpr const char kRowTag[] = "<Row";
constexpr const char kCellTag[] = "<Data";

// Every search stays inside its row: a search that ran on to the end of the text would make a
// file of many rows without cells cost the square of its size.
size_t FindBefore(const std::string& text, const char* pattern, size_t from, size_t limit) {
  return std::string_view(text.data(), limit).find(pattern, from);
}

// The text of the first cell in [from, limit): the characters between the first ">" after
// "<Data" and the next "<", decoded. `next` is where the search for a following cell goes on.
bool ReadCell(const std::string& text, size_t from, size_t limit, std::string& cell, size_t& next) {
  size_t tag = FindBefore(text, kCellTag, from, limit);
  if (tag == std::string::npos) return false;
  size_t open = FindBefore(text, ">", tag + std::strlen(kCellTag), limit);
  if (open == std::string::npos) return false;
  size_t close = FindBefore(text, "<", open + 1, limit);
  if (close == std::string::npos) close = limit;
  cell = DecodeXmlReferences(text.data() + open + 1, close - open - 1);
  next = close;
  return true;
}

str ToStr(const std::string& text) { return str(text.data(), int(text.size())); }

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A sheet saved as XML starts with its declaration or root element; anything else (a text file,
// a stray binary) has no rows, and every label would be missing without naming the file.
const char* NotXmlReason(const std::string& text) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  if (at == text.size()) return "empty, it holds no strings";
  if (text[at] != '<') return "not an XML document, it holds no strings";
  return nullptr;
}

}  // namespace

bool TStringTable::Load(const str& name) {
  m_entries.clear();
  return LoadFile(name);
}

bool TStringTable::LoadFile(const str& name) {
  TFile* file = FileOpen(name.c_str(), kFileReadBinary);
  if (!file) return false;
  int32_t size = file->GetSize();
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  int32_t read = bytes.empty() ? 0 : FileRead(file, bytes.data(), int32_t(bytes.size()));
  FileClose(file);
  // The rows that did arrive are still used: a gap shows as "#####" on screen, not as nothing.
  if (read < size)
    LogPrintf("ERROR: TStringTable::LoadFile(%s): read %d of its %d bytes, the table is cut there", name.c_str(),
              read > 0 ? read : 0, size);
  bytes.resize(size_t(read > 0 ? read : 0));
  if (const char* why = LoadRows(bytes.data(), bytes.size())) LogPrintf("ERROR: %s: %s", name.c_str(), why);
  return true;
}

const char* TStringTable::LoadRows(const char* data, size_t size) {
  std::string text;
  if (!InflateZxml(data, size, text)) text.assign(data, size);
  // The rows are walked as a zero-terminated text.
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);

  size_t row = text.find(kRowTag);
  while (row != std::string::npos) {
    size_t next = text.find(kRowTag, row + 1);
    size_t limit = next == std::string::npos ? text.size() : next;
    std::string label, value;
    size_t after = 0;
    if (ReadCell(text, row, limit, label, after)) {
      size_t ignored = 0;
      if (!ReadCell(text, after, limit, value, ignored)) value.clear();
      m_entries[ToStr(label)] = ToStr(value);
    }
    row = next;
  }
  return NotXmlReason(text);
}

bool TStringTable::Lookup(const str& label, str& text) const {
  auto it = m_entries.find(label);
  if (it == m_entries.end()) return false;
  text = it->second;
  return true;
}

str TStringTable::GetString(const str& label, const str& a1, const str& a2, const str& a3, const str& a4,
                            const str& a5) {
  const str arguments[kStringArgumentCount] = {a1, a2, a3, a4, a5};
  return Expand(label, kStringArgumentCount, arguments);
}

str TStringTable::Expand(const str& label, int count, const str* arguments) {
  str found;
  bool ok = Lookup(label, found);
  std::string result;
  if (ok) {
    const std::string text(found.c_str(), size_t(found.length()));
    // One escape body: "" is a percent sign, digits name an argument, anything else a label.
    // Referenced texts are appended raw, never expanded again.
    auto expandEscape = [&](const std::string& body) {
      if (body.empty()) {
        result += '%';
        return true;
      }
      str referenced;
      if (IsDigits(body)) {
        int n = body.size() > 9 ? 0 : std::atoi(body.c_str());
        if (n < 1 || n > count || !arguments) return false;
        const str& argument = arguments[n - 1];
        std::string arg(argument.c_str(), size_t(argument.length()));
        if (arg.empty() || arg[0] != '%') {
          result += arg;
          return true;
        }
        if (arg == "%%") {
          result += '%';
          return true;
        }
        if (arg.size() < 3 || arg.back() != '%' || !Lookup(ToStr(arg.substr(1, arg.size() - 2)), referenced))
          return false;
      } else if (!Lookup(ToStr(body), referenced)) {
        return false;
      }
      result.append(referenced.c_str(), size_t(referenced.length()));
      return true;
    };

    size_t i = 0;
    while (ok && i < text.size()) {
      char c = text[i];
      if (c != '%') {
        result += c;
        ++i;
        continue;
      }
      if (i + 1 == text.size()) {
        result += '%';
        ++i;
        continue;
      }
      size_t close = text.find('%', i + 1);
      if (close == std::string::npos) {
        LogPrintf("Non-matched percent (%%) escape found in string %s, '%s'", label.c_str(), found.c_str());
        ok = expandEscape(text.substr(i + 1));
        ++i;
      } else {
        ok = expandEscape(text.substr(i + 1, close - i - 1));
        i = close + 1;
      }
    }
  }
  if (!ok) {
    if (!quiet) LogPrintf(" ##### : Missing string for label '%s'", label.c_str());
    return str(kMissingString);
  }
  if (IsEnabled(kStringTestSetting)) {
    for (char& c : result) {
      if (c != ' ') c = 'x';
    }
  }
  return ToStr(result);
}

void TStringTable::GetFlashLabels(std::vector<std::pair<str, str>>& labels) const {
  size_t prefix = std::strlen(kFlashLabelPrefix);
  size_t before = labels.size();
  for (const auto& [label, text] : m_entries) {
    if (std::strncmp(label.c_str(), kFlashLabelPrefix, prefix) == 0) labels.emplace_back(label, text);
  }
  if (labels.size() != before) return;
  for (const auto& [label, text] : m_entries) {
    int first = 0, second = 0;
    if (std::sscanf(label.c_str(), kFlashLabelPattern, &first, &second) >= 1) labels.emplace_back(label, text);
  }
}
