// A page built by a dialog script in the window script: shown by the manager's ShowDialog, it
// hands its body and title to the script, runs the script to make its windows, and makes the
// main coroutine wait until it closes. Buttons named "http=<address>" open that web page.
#pragma once

#include "core/str.h"
#include "windows/modalwindow.h"

inline constexpr const char* kDialogTableGlobal = "gDialogTable";
inline constexpr const char* kDialogFunctionGlobal = "gDialogFunction";
inline constexpr const char* kWebLinkPrefix = "http=";

class TDialog : public TModalWindow {
 public:
  TDialog(const str& script, const str& body, const str& title);

  static TClassToken ClassId();
  static TClassToken ClassToken() { return ClassId(); }
  const char* GetClassName() const override { return "TDialog"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TModalWindow::IsKindOf(token); }
  bool OnAttach() override;
  bool OnMessage(TMessage* message) override;

  const str& GetScript() const { return m_script; }
  const str& GetBody() const { return m_body; }
  const str& GetTitle() const { return m_title; }

 private:
  str m_script;
  str m_body;
  str m_title;
  str m_spare;
};
