#include "core/collate.h"

#include <atomic>
#include <cstring>

#include "core/log.h"
#include "platform/library.h"
#include "platform/system.h"

namespace {

std::atomic<TDllCollateHandler*> g_handler{nullptr};

// Looked for once per process, at the first comparison; the handler then lives until the
// process ends.
TDllCollateHandler* Handler() {
  static const bool looked = [] {
    g_handler.store(LoadCollateHandler().release(), std::memory_order_release);
    return true;
  }();
  (void)looked;
  return g_handler.load(std::memory_order_acquire);
}

}  // namespace

TDllCollateHandler::TDllCollateHandler(std::unique_ptr<platform::Library> module, CollateFn entry)
    : m_module(std::move(module)), m_entry(entry) {}

TDllCollateHandler::TDllCollateHandler(TDllCollateHandler&& other) noexcept
    : m_module(std::move(other.m_module)), m_entry(other.m_entry) {
  other.m_entry = nullptr;
}

// Out of line: the library type is complete only here. Closing it frees the module.
TDllCollateHandler::~TDllCollateHandler() = default;

std::unique_ptr<TDllCollateHandler> LoadCollateHandlerFrom(const char* path) {
  if (!path || !*path) return nullptr;
  // Most installations have no locale library: only one that is there and fails is news.
  if (platform::Stat(path).kind == platform::EntryKind::Missing) return nullptr;
  std::string folder = platform::ExecutableFolder();
  std::string why = platform::UntrustedLibraryReason(path, folder, {folder});
  if (!why.empty()) {
    LogPrintf("ERROR: locale library: %s %s, skipped", path, why.c_str());
    return nullptr;
  }
  auto module = std::make_unique<platform::Library>();
  if (!module->Open(path)) {
    LogPrintf("ERROR: locale library: %s", module->Error().c_str());
    return nullptr;
  }
  auto entry = reinterpret_cast<CollateFn>(module->Symbol(kCollateEntryName));
  if (!entry) return nullptr;  // the module is freed on the way out
  return std::make_unique<TDllCollateHandler>(std::move(module), entry);
}

std::unique_ptr<TDllCollateHandler> LoadCollateHandler() {
  return LoadCollateHandlerFrom(platform::LibraryPathBesideExecutable(kLocaleLibraryWindowsName).c_str());
}

std::unique_ptr<TDllCollateHandler> SwapCollateHandler(std::unique_ptr<TDllCollateHandler> handler) {
  Handler();
  return std::unique_ptr<TDllCollateHandler>(g_handler.exchange(handler.release()));
}

int StrCollate(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  if (TDllCollateHandler* h = Handler()) return h->Collate(a, b);
  // strcmp compares as unsigned bytes.
  int c = std::strcmp(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
