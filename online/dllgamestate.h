// A game-state handler made by a plug-in library (a name holding ".zqmod") that
// exports CreateHandler and DestroyHandler.
#pragma once

#include "core/gamestate.h"
#include "core/str.h"
#include "platform/library.h"

class TDllGameState : public TGameStateHandler {
 public:
  using CreateHandlerFunction = TGameStateHandler* (*)();
  using DestroyHandlerFunction = void (*)(TGameStateHandler*);

  TDllGameState() = default;
  ~TDllGameState() override;

  // Resolves the virtual name, loads the library and makes its handler; false when
  // any step fails (whatever was loaded is freed by the destructor).
  bool Load(const str& name);

  bool OnEvent(const char* key, const char* value) override;
  str Query(const char* key, const char* value) override;
  bool QueryRestartMode() override;
  bool QueryJumpToMenu() override;
  bool QueryMuteGame() override;
  bool QuerySuspended() override;

 private:
  platform::Library m_library;
  CreateHandlerFunction m_create = nullptr;
  DestroyHandlerFunction m_destroy = nullptr;
  TGameStateHandler* m_handler = nullptr;
};
