/*
 * The score submission dialog and its script helpers. GetLuaServerSubmitSetupVars builds a Lua
 * chunk that assigns the dialog's globals from the profile's anonymous name and the stored
 * account, passing each value through QuoteScriptString. RegisterServerSubmitFunctions exposes
 * that builder to a Lua state. The window binds "SubmitToServer" at construction; that call starts
 * a submission through the high-score client and then polls it on a timer. OnTimer either shows
 * the error or sets gReturnValue and pops the modal page. OnMessage shows the submit button only
 * while a name or an account is typed.
 */
#include "game/screens/serversubmit.h"

#include "core/log.h"
#include "core/prefs.h"
#include "game/screens/hiscorescreen.h"
#include "game/app/profiles.h"
#include "game/screens/windowbase.h"
#include "game/screens/windowfunction.h"
#include "online/hiscores.h"
#include "script/lua.h"
#include "windows/button.h"
#include "windows/message.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/textedit.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <string>

namespace {

// This is the buffer size for the stored account name, the password and a score's game data.
constexpr int kAccountFieldBytes = 256;

TWindow* CreateServerSubmit() { return new TServerSubmit; }

// Layouts create this window under the type name "SubmitWindow".
const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"SubmitWindow", TServerSubmit::ClassCreator()});
  return true;
}();

TWindowScript* MainScript() {
  TWindowManager* manager = TWindowManager::Get();
  return manager ? manager->GetWindowScript() : nullptr;
}

int LuaSetupVars(lua_State* L) {
  // A true first argument selects medals mode. The result goes back to the script as one string.
  const str text = GetLuaServerSubmitSetupVars(lua_toboolean(L, 1) != 0);
  lua_pushstring(L, text.c_str());
  return 1;
}

str ArgString(lua_State* L, int index) {
  // lua_isstring also accepts numbers, which lua_tostring converts. Any other argument, including
  // a missing one, becomes an empty string.
  const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
  return text ? str(text) : str();
}

}  // namespace

str QuoteScriptString(const str& text) {
  std::string out = "'";
  for (const char* p = text.c_str(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Any other control byte becomes a three-digit decimal escape, so a tab (9) is written as
        // \009 and Lua reads it back as byte 9.
        if (c < 0x20 || c == 0x7F)
          out += str::Format("\\%03d", int(c)).c_str();
        else
          out += char(c);
    }
  }
  out += "'";
  return str(out.c_str());
}

str GetLuaServerSubmitSetupVars(bool medalsMode) {
  TSettings* settings = TSettings::Get();
  // Without settings, every global gets its empty default and medals mode is on, whatever
  // medalsMode says.
  if (!settings) return str("gNameEdit=''; gAccountEdit=''; gPassEdit=''; gRemember=false; gMedalsMode=true;");
  const int user = settings->GetCurrentUser();
  str text = "gNameEdit=" + QuoteScriptString(settings->GetPrefs().GetString(kAnonUserNameKey, str(), user)) + "; ";
  TZqHiscores& hiscores = settings->GetHiscores();
  char name[kAccountFieldBytes] = {};
  char password[kAccountFieldBytes] = {};
  // A true result means an account is stored, so its name and password are pre-filled and
  // "remember" starts checked.
  if (hiscores.GetUserAccount(name, sizeof name, password, sizeof password)) {
    text += "gAccountEdit=" + QuoteScriptString(name) + "; ";
    text += "gPassEdit=" + QuoteScriptString(password) + "; ";
    text += "gRemember=true; ";
  } else {
    text += "gAccountEdit=''; gPassEdit=''; gRemember=false; ";
  }
  if (medalsMode) {
    text += "gMedalsMode=true;";
  } else {
    int rank = 0;
    int score = 0;
    char gameData[kAccountFieldBytes] = {};
    // This asks for the score at index 0. On failure the eligible score is written as 0, giving
    // for example "gMedalsMode=false;gEligibleScore=0".
    if (!hiscores.GetPlayerScore(0, &rank, &score, gameData, sizeof gameData)) score = 0;
    text += str::Format("gMedalsMode=false;gEligibleScore=%d", score);
  }
  return text;
}

void RegisterServerSubmitFunctions(lua_State* L) {
  if (!L) return;
  lua_pushstring(L, "GetLuaServerSubmitSetupVars");
  lua_pushcfunction(L, &LuaSetupVars);
  // Sets the function as a global through the globals pseudo-index.
  lua_settable(L, LUA_GLOBALSINDEX);
}

TServerSubmit::TServerSubmit() {
  // The script function is bound to this instance; without a window script nothing is bound.
  if (TWindowScript* script = MainScript())
    RegisterWindowFunction<TServerSubmit, &TServerSubmit::LuaSubmitToServer>(script->GetState(), "SubmitToServer",
                                                                             this);
}

TServerSubmit::~TServerSubmit() = default;

TWindowCreator TServerSubmit::ClassCreator() { return &CreateServerSubmit; }

int TServerSubmit::LuaSubmitToServer(lua_State* L) {
  // The script arguments are, in order: anonymous name, account, password, remember and medals
  // only. Missing booleans read as false.
  SubmitToServer(ArgString(L, 1), ArgString(L, 2), ArgString(L, 3), lua_toboolean(L, 4) != 0, lua_toboolean(L, 5) != 0);
  return 0;
}

void TServerSubmit::SubmitToServer(const str& anonName, const str& accountName, const str& password, bool remember,
                                   bool medalsOnly) {
  TSettings* settings = TSettings::Get();
  if (!settings) return;
  TZqHiscores& hiscores = settings->GetHiscores();
  // ~0 sets every flag bit, while medals-only mode sends kZqSubmitMedals alone.
  const int flags = medalsOnly ? kZqSubmitMedals : ~0;
  bool started;
  // A non-empty account name takes precedence. The anonymous path first stores the typed name in
  // the profile, then submits without a password and without remembering.
  if (!accountName.empty()) {
    started = hiscores.Submit(accountName.c_str(), password.c_str(), remember, flags);
  } else {
    settings->GetPrefs().SetString(kAnonUserNameKey, anonName, settings->GetCurrentUser(), true);
    started = hiscores.Submit(anonName.c_str(), nullptr, false, flags);
  }
  // This script call runs before the start is checked, so it runs in both outcomes.
  if (TWindowScript* script = MainScript()) script->DoLuaString("SwitchModes(true)");
  if (!started) {
    // Polling now would report whatever request ran before this one.
    LogPrintf("TServerSubmit: the submission did not start: %s", hiscores.GetErrorText().c_str());
    ShowError(hiscores.GetErrorText());
    return;
  }
  // Polling begins only after the submission has started.
  StartTimer(kSubmitPollMs, true, true, false);
}

void TServerSubmit::ShowError(const str& text) {
  // The error text comes from the service, so it is escaped before it becomes a label.
  if (TText* error = TText::Cast(FindChildWindow("submiterror", -1))) {
    error->SetLabel(EscapeLabelText(text));
    Show(error);
  }
  // The connecting view is hidden and the OK button shown, so the error replaces the progress
  // display.
  Hide(FindChildWindow("submitconnect", -1));
  Show(FindChildWindow("submiterrorok", -1));
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

bool TServerSubmit::OnMessage(TMessage* message) {
  if (!message || message->GetType() != kMessageTextEntered) return false;
  str name, account;
  if (TWindow* edit = FindChildWindow("nameedit", -1); edit && edit->IsKindOf(TTextEdit::ClassToken()))
    name = static_cast<TTextEdit*>(edit)->GetText();
  if (TWindow* edit = FindChildWindow("accountedit", -1); edit && edit->IsKindOf(TTextEdit::ClassToken()))
    account = static_cast<TTextEdit*>(edit)->GetText();
  if (TWindow* submit = FindChildWindow("submittoserver", -1)) {
    // The button stays visible while either field holds text. Otherwise it is hidden and sent a
    // mouse-leave, because the pointer may still be over it.
    if (!name.empty() || !account.empty()) {
      Show(submit);
    } else {
      Hide(submit);
      submit->OnMouseLeave();
    }
  }
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
  return true;
}

bool TServerSubmit::OnTimer() {
  TSettings* settings = TSettings::Get();
  if (!settings) return false;
  char buffer[kSubmitErrorBytes] = {};
  bool gotScore = false;
  // A status of 1 means still pending, 0 means finished, and anything else is a failure whose text
  // is in the buffer.
  const int status = settings->GetHiscores().PollStatus(buffer, sizeof buffer, &gotScore);
  // Returns true while pending and false once the submission has finished or failed.
  if (status == 1) return true;
  if (status != 0) {
    ShowError(str(buffer));
    return false;
  }
  TWindowScript* script = MainScript();
  // A submission that earned a score reports "qualified"; otherwise it reports "success".
  if (script) script->DoLuaString(gotScore ? "gReturnValue='qualified'" : "gReturnValue='success'");
  TModalWindow* page = GetModalWindow();
  // The dialog closes by popping its modal page by its id string.
  if (page && TWindowManager::Get()) TWindowManager::Get()->DoPopModal(page->GetIdString());
  return false;
}
