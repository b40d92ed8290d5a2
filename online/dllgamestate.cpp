#include "online/dllgamestate.h"

#include "core/file.h"
#include "platform/system.h"

TDllGameState::~TDllGameState() {
  if (m_handler && m_destroy) m_destroy(m_handler);
  m_handler = nullptr;
  m_library.Close();
  m_create = nullptr;
  m_destroy = nullptr;
}

bool TDllGameState::Load(const str& name) {
  // Only a library on disk can be loaded; a name inside a package cannot.
  TFileLocation where;
  if (!ResolveLocation(name.c_str(), true, where) || where.kind != TFileKind::Disk) return false;
  // A plug-in that does not load is left out without a word: the game runs as if it were not there.
  if (!m_library.Open(platform::FullPath(where.path))) return false;
  m_create = reinterpret_cast<CreateHandlerFunction>(m_library.Symbol("CreateHandler"));
  if (!m_create) return false;
  m_destroy = reinterpret_cast<DestroyHandlerFunction>(m_library.Symbol("DestroyHandler"));
  if (!m_destroy) return false;
  m_handler = m_create();
  return m_handler != nullptr;
}

bool TDllGameState::OnEvent(const char* key, const char* value) {
  return m_handler ? m_handler->OnEvent(key, value) : false;
}

str TDllGameState::Query(const char* key, const char* value) {
  return m_handler ? m_handler->Query(key, value) : str(value);
}

bool TDllGameState::QueryRestartMode() { return m_handler ? m_handler->QueryRestartMode() : false; }

bool TDllGameState::QueryJumpToMenu() { return m_handler ? m_handler->QueryJumpToMenu() : false; }

bool TDllGameState::QueryMuteGame() { return m_handler ? m_handler->QueryMuteGame() : false; }

bool TDllGameState::QuerySuspended() { return m_handler ? m_handler->QuerySuspended() : false; }
