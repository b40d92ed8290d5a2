#include "core/collate.h"

#include <cstring>
#include <mutex>

namespace {

std::once_flag g_lookupOnce;
TDllCollateHandler* g_handler = nullptr;

TDllCollateHandler* Handler() {
  std::call_once(g_lookupOnce, [] { g_handler = LoadCollateHandler().release(); });
  return g_handler;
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
  std::unique_ptr<TDllCollateHandler> previous(Handler());
  g_handler = handler.release();
  return previous;
}

int StrCollate(const char* a, const char* b) {
  if (TDllCollateHandler* h = Handler()) return h->Collate(a, b);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    if (!*p) return 0;
  }
}
