/*
 * Runs a dialog's script when the window attaches: the body and title go into a global table, the
 * script builds the dialog's windows, and a global function that waits for this window's close
 * message is handed to the window script as a message. Messages named with the web-link prefix
 * open the rest of the name as a web address; all others go to the modal window.
 */
#include "windows/dialog.h"

#include "core/platform.h"
#include "script/lua.h"
#include "windows/luaobject.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <cstring>

namespace {

TWindow* DialogToken() { return nullptr; }

// The texts go in as string values, never as script text: error messages shown through dialogs
// hold quotes, line breaks and "]]".
void SetDialogFields(lua_State* L, const str& body, const str& title) {
  // Saving the top lets the final settop drop the table however the lookup went, leaving the
  // caller's stack as it was.
  const int top = lua_gettop(L);
  lua_pushstring(L, kDialogTableGlobal);
  lua_gettable(L, LUA_GLOBALSINDEX);
  // A missing or non-table global is replaced by a new table, stored as the global and kept on the
  // stack for the fields.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushstring(L, kDialogTableGlobal);
    lua_pushvalue(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
  }
  lua_pushstring(L, "body");
  lua_pushstring(L, body.c_str());
  lua_settable(L, -3);
  lua_pushstring(L, "title");
  lua_pushstring(L, title.c_str());
  lua_settable(L, -3);
  lua_settop(L, top);
}

}  // namespace

TClassToken TDialog::ClassId() { return reinterpret_cast<TClassToken>(&DialogToken); }

TDialog::TDialog(const str& script, const str& body, const str& title)
    : m_script(script), m_body(body), m_title(title) {}

bool TDialog::OnAttach() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  if (script) {
    lua_State* L = script->GetState();
    SetDialogFields(L, m_body, m_title);
    script->RunScript(m_script);
    script->DoLuaString(
        str::Format("function %s() WaitForCloseMessage('%s'); end;", kDialogFunctionGlobal, GetIdString().c_str()));
    lua_pushstring(L, kDialogFunctionGlobal);
    lua_gettable(L, LUA_GLOBALSINDEX);
    // The wrapper anchors and pops the function just fetched; deleting it right after delivery
    // drops its registry anchor.
    auto* function = new TLuaFunction(L);
    script->DeliverMessage(nullptr, function);
    delete function;
  }
  return TModalWindow::OnAttach();
}

bool TDialog::OnMessage(TMessage* message) {
  const str& name = message->GetName();
  const size_t prefix = std::strlen(kWebLinkPrefix);
  if (std::strncmp(name.c_str(), kWebLinkPrefix, prefix) != 0) return TModalWindow::OnMessage(message);
  const char* address = name.c_str() + prefix;
  // A bare "http=" opens nothing but still counts as handled, so it never reaches the modal
  // window.
  if (*address)
    if (TPlatform* app = TPlatform::Get()) app->OpenUrl(address);
  return true;
}

TWindow* TWindowManager::ShowDialog(const str& title, const str& text, const str& buttons, const str& name) {
  auto* dialog = new TDialog(title, text, buttons);
  dialog->SetName(name);
  PushModal(dialog);
  return dialog;
}
