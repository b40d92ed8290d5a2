#include "core/collate.h"

#include <atomic>
#include <cstring>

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

TDllCollateHandler::TDllCollateHandler(TDllCollateHandler&& other) noexcept
    : m_module(other.m_module), m_entry(other.m_entry) {
  other.m_module = nullptr;
  other.m_entry = nullptr;
}

TDllCollateHandler::~TDllCollateHandler() {}

std::unique_ptr<TDllCollateHandler> LoadCollateHandler() { return nullptr; }

std::unique_ptr<TDllCollateHandler> LoadCollateHandlerFrom(const char*) { return nullptr; }

std::unique_ptr<TDllCollateHandler> SwapCollateHandler(std::unique_ptr<TDllCollateHandler> handler) {
  Handler();
  return std::unique_ptr<TDllCollateHandler>(g_handler.exchange(handler.release()));
}

int StrCollate(const char* a, const char* b) {
  if (TDllCollateHandler* h = Handler()) return h->Collate(a, b);
  // strcmp compares as unsigned bytes.
  int c = std::strcmp(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
