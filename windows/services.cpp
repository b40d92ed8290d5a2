/*
 * Builds the table of window-manager callbacks the host calls, registers it, then installs the
 * script hooks and a registrar for game-state channels. Each callback is a lambda that works on
 * the TWindowManager pointer the caller passes in. RemoveWindowServices reverses both by
 * registering an empty table and clearing the registrar. The hooks object is a function-local
 * static, so one instance lives for the rest of the program, and SetScriptHooks gets the same
 * address on every InstallScriptHooks call.
 */
#include "windows/services.h"

#include "core/gamestate.h"
#include "core/services.h"
#include "render/scripthooks.h"
#include "script/lualib.h"
#include "windows/screen.h"
#include "windows/script.h"
#include "windows/scriptcode.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

void InstallWindowServices() {
  TWindowServices services;
  services.Create = [] { return new TWindowManager(); };
  services.Delete = [](TWindowManager* manager) { delete manager; };
  services.Invalidate = [](TWindowManager* manager) { manager->Invalidate(); };
  services.IsMoviePlaying = [](TWindowManager* manager) { return manager->IsMoviePlaying(); };
  services.IsMouseBlocked = [](TWindowManager* manager) { return manager->IsMouseBlocked(); };
  // The manager is handed a new window script built with a null argument.
  services.CreateWindowScript = [](TWindowManager* manager) { manager->BindWindowScript(new TWindowScript(nullptr)); };
  services.SetLabelLookup = [](TWindowManager* manager, bool lookup) { return manager->SetLabelLookup(lookup); };
  services.OnCloseRequest = [](TWindowManager* manager) {
    // One operation: a close request wakes the script at most once.
    if (TWindowScript* script = manager->GetWindowScript()) script->EndMovie();
  };
  services.HasRootWindow = [](TWindowManager* manager) { return manager->GetRootWindow() != nullptr; };
  services.CreateRootWindow = [](TWindowManager* manager, int width, int height) {
    TScreen* screen = new TScreen();
    manager->SetRootWindow(screen);
    screen->SetSize(width, height);
  };
  services.IsPresentSuppressed = [](TWindowManager* manager) { return manager->IsPresentSuppressed(); };
  // With no root window, this returns false and leaves rect as the caller gave it.
  services.GetRootRect = [](TWindowManager* manager, TRect& rect) {
    TWindow* root = manager->GetRootWindow();
    if (!root) return false;
    rect = root->GetRect();
    return true;
  };
  RegisterWindowServices(services);
  InstallScriptHooks();

  // Every new game-state channel publishes its functions in the main window script.
  TGameState::SetScriptRegistrar([](TGameState* state) {
    // The manager is looked up when a channel is created, not at install time, so a channel
    // created while no manager or window script exists gets no functions published.
    TWindowManager* manager = TWindowManager::Get();
    if (manager && manager->GetWindowScript()) luaopen_gamestate(manager->GetWindowScript()->GetState(), state);
  });
}

void RemoveWindowServices() {
  // A default-constructed table replaces every callback installed above.
  RegisterWindowServices(TWindowServices());
  TGameState::SetScriptRegistrar(nullptr);
}

namespace {

class TWindowsScriptHooks : public IScriptHooks {
 public:
  TAnimTask* CreateScript() override { return new TScript(nullptr); }
  // The casts require that every task passed in was made by CreateScript or CreateThread here, and
  // so is a TScript.
  TAnimTask* CreateThread(TAnimTask* parent) override { return static_cast<TScript*>(parent)->Create(); }
  lua_State* GetState(TAnimTask* script) override { return static_cast<TScript*>(script)->GetState(); }
  void DoLuaString(TAnimTask* script, const str& text) override { static_cast<TScript*>(script)->DoLuaString(text); }
  bool IsSuspended(TAnimTask* script) override { return TScript::IsSuspended(static_cast<TScript*>(script)); }
  str GetSearchPath() override { return TScript::GetSearchPath(); }
  void SetSearchPath(const str& path) override { TScript::SetSearchPath(path); }
  // An empty search path makes Load compile under kScriptCodeDefaultPath; the result goes out as a
  // plain asset.
  TAssetPtr LoadScriptCode(const str& name) override { return TScriptCode::Load(name, str()); }
  TClassToken ScriptCodeClassId() override { return TScriptCode::ClassId(); }
};

}  // namespace

void InstallScriptHooks() {
  static TWindowsScriptHooks hooks;
  SetScriptHooks(&hooks);
}
