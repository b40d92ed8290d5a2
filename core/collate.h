// Locale collation: the optional locale library beside the executable replaces the byte
// order of str comparisons with its "zqCollate" entry.
#pragma once

#include <memory>

#include "core/str.h"

namespace platform {
class Library;
}

// The platform turns the library's Windows name into the local one ("zqlocale.so").
constexpr const char* kLocaleLibraryWindowsName = "zqlocale.dll";
constexpr const char* kCollateEntryName = "zqCollate";

// Negative, zero or positive as a sorts before, equal to or after b.
using CollateFn = int (*)(const char* a, const char* b);

// Owns the loaded locale library and its collate entry. Moving hands both over and leaves
// the source owning nothing.
class TDllCollateHandler {
 public:
  TDllCollateHandler(std::unique_ptr<platform::Library> module, CollateFn entry);
  TDllCollateHandler(TDllCollateHandler&& other) noexcept;
  TDllCollateHandler(const TDllCollateHandler&) = delete;
  TDllCollateHandler& operator=(const TDllCollateHandler&) = delete;
  virtual ~TDllCollateHandler();

  int Collate(const char* a, const char* b) const { return m_entry(a, b); }
  bool IsLoaded() const { return m_entry != nullptr; }

 private:
  std::unique_ptr<platform::Library> m_module;
  CollateFn m_entry;
};

// The locale library beside the executable, or null when it or its entry is missing.
std::unique_ptr<TDllCollateHandler> LoadCollateHandler();
// The same from a given absolute library path.
std::unique_ptr<TDllCollateHandler> LoadCollateHandlerFrom(const char* path);

// Replaces the process's collation (null = byte order) and hands back the previous one.
// For tests: the normal handler is found once, at the first comparison. Not safe against
// comparisons running at the same time on other threads.
std::unique_ptr<TDllCollateHandler> SwapCollateHandler(std::unique_ptr<TDllCollateHandler> handler);
