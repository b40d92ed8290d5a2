// String tables from hostile spreadsheet bytes (or "ZXML"), then every label expanded with
// arguments taken from the table itself, so references and escapes meet each other.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/stringtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TStringTable table;
  table.quiet = true;
  table.LoadRows(reinterpret_cast<const char*>(data), size);

  std::vector<std::pair<str, str>> flash;
  table.GetFlashLabels(flash);

  std::vector<str> texts = {"%%", "%x%", "plain"};
  for (const auto& [label, text] : table.GetEntries()) {
    texts.push_back(text);
    texts.push_back(str("%") + label + "%");
  }
  str arguments[kStringArgumentCount];
  for (int i = 0; i < kStringArgumentCount; ++i) arguments[i] = texts[size_t(i) * 7 % texts.size()];

  for (const auto& entry : table.GetEntries()) table.Expand(entry.first, kStringArgumentCount, arguments);
  table.GetString("missing", arguments[0]);
  return 0;
}
