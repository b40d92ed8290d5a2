#include "online/dllgamestate.h"

#include "core/file.h"
#include "platform/system.h"

TDllGameState::~TDllGameState() {
  if (mHandler && mDestroy) mDestroy(mHandler);
  mHandler = nullptr;
  mLibrary.Close();
  mCreate = nullptr;
  mDestroy = nullptr;
}

bool TDllGameState::Load(const str& name) {
  // Only a library on disk can be loaded; a name inside a package cannot.
  TFileLocation where;
  if (!ResolveLocation(name.c_str(), true, where) || where.kind != TFileKind::Disk) return false;
  if (!mLibrary.Open(platform::FullPath(where.path))) return false;
  mCreate = reinterpret_cast<CreateHandlerFunction>(mLibrary.Symbol("CreateHandler"));
  if (!mCreate) return false;
  mDestroy = reinterpret_cast<DestroyHandlerFunction>(mLibrary.Symbol("DestroyHandler"));
  if (!mDestroy) return false;
  mHandler = mCreate();
  return mHandler != nullptr;
}

bool TDllGameState::OnEvent(const char* key, const char* value) {
  return mHandler ? mHandler->OnEvent(key, value) : false;
}

str TDllGameState::Query(const char* key, const char* value) {
  return mHandler ? mHandler->Query(key, value) : str(value);
}

bool TDllGameState::QueryRestartMode() { return mHandler ? mHandler->QueryRestartMode() : false; }

bool TDllGameState::QueryJumpToMenu() { return mHandler ? mHandler->QueryJumpToMenu() : false; }

bool TDllGameState::QueryMuteGame() { return mHandler ? mHandler->QueryMuteGame() : false; }

bool TDllGameState::IsSuspended() { return mHandler ? mHandler->IsSuspended() : false; }
