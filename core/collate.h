// Locale collation: the optional locale library "zqlocale.so" beside the executable replaces
// the byte order of str comparisons with its "zqCollate" entry.
#pragma once

#include <memory>

#include "core/str.h"

constexpr const char* kLocaleLibraryName = "zqlocale.so";
constexpr const char* kCollateEntryName = "zqCollate";

using CollateFn = int (*)(const char* a, const char* b);

// Owns the loaded locale library and its collate entry. Moving hands both over.
class TDllCollateHandler {
public:
  TDllCollateHandler(void* module, CollateFn entry) : m_module(module), m_entry(entry) {}
  TDllCollateHandler(TDllCollateHandler&& other) noexcept;
  TDllCollateHandler(const TDllCollateHandler&) = delete;
  TDllCollateHandler& operator=(const TDllCollateHandler&) = delete;
  virtual ~TDllCollateHandler();

  int Collate(const char* a, const char* b) const { return m_entry(a, b); }

private:
  void* m_module;
  CollateFn m_entry;
};

// The locale library beside the executable, or null when it or its entry is missing.
std::unique_ptr<TDllCollateHandler> LoadCollateHandler();
// The same from a given absolute library path.
std::unique_ptr<TDllCollateHandler> LoadCollateHandlerFrom(const char* path);

// Replaces the process's collation (null = byte order) and hands back the previous one.
// For tests: the normal handler is found once, at the first comparison. Not thread-safe
// against comparisons running at the same time.
std::unique_ptr<TDllCollateHandler> SwapCollateHandler(std::unique_ptr<TDllCollateHandler> handler);
