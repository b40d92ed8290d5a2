// The score submission dialog: the layout's values are pre-filled from the profile and the
// stored account, "SubmitToServer" starts the submission and the window polls the high-score
// client until the dialog can close with the service's answer.
#pragma once

#include "core/str.h"
#include "windows/window.h"

struct lua_State;

inline constexpr uint32_t kSubmitPollMs = 20;
inline constexpr int kSubmitErrorBytes = 512;
inline constexpr const char* kAnonUserNameKey = "_anonusername";

// The text as a script string literal in single quotes that reads back as the same bytes.
str QuoteScriptString(const str& text);

// The script text that pre-fills the dialog's globals.
str GetLuaServerSubmitSetupVars(bool medalsMode);
// Sets the global "GetLuaServerSubmitSetupVars" of the state.
void RegisterServerSubmitFunctions(lua_State* L);

class TServerSubmit : public TWindow {
 public:
  TServerSubmit();
  ~TServerSubmit() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TServerSubmit"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  bool OnMessage(TMessage* message) override;
  bool OnTimer() override;

  void SubmitToServer(const str& anonName, const str& accountName, const str& password, bool remember, bool medalsOnly);
  int LuaSubmitToServer(lua_State* L);

 private:
  void ShowError(const str& text);
};
