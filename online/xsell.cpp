/*
 * Builds the cross-sell window and ties two Lua globals to it. The constructor registers
 * SetupXSell and LaunchGameLink as closures that hold the window's serial number, and each call
 * looks the window up again. SetupXSell reads the cross-sell XML and fills the numbered
 * description texts and the link table from its entries. It also takes the site link and the
 * centre texts, hides the slots left unused and moves the listed windows by half their size.
 * LaunchGameLink opens a stored link through the platform.
 */
#include "online/xsell.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/xml.h"
#include "script/lua.h"
#include "windows/luaobject.h"
#include "windows/text.h"
#include "windows/windowlibrary.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace {

TWindow* CreateXSellWindow() { return new TXSellWindow(); }

// The functions hold the window by its serial number: a layout that outlives the page (or a
// script that keeps the function) must find nothing rather than a deleted window.
TXSellWindow* BoundWindow(lua_State* L) {
  // Upvalue 1 is the serial that RegisterBound pushed. Cast gives null when no window has that
  // serial or the window found is another class, and both functions then do nothing.
  return TXSellWindow::Cast(TWindow::FindBySerial(NumberToInt(lua_tonumber(L, lua_upvalueindex(1)))));
}

int SetupXSellFunction(lua_State* L) {
  if (TXSellWindow* window = BoundWindow(L)) window->SetupXSell();
  return 0;
}

int LaunchGameLinkFunction(lua_State* L) {
  // Lua reads a missing or non-number argument as 0, which is the site link.
  const int index = NumberToInt(lua_tonumber(L, 1));
  if (TXSellWindow* window = BoundWindow(L)) window->LaunchGameLink(index);
  return 0;
}

void RegisterBound(lua_State* L, const char* name, lua_CFunction function, int32_t serial) {
  lua_pushstring(L, name);
  lua_pushnumber(L, serial);
  // The closure replaces any global of the same name, so a window built later takes both functions
  // over from an earlier one.
  lua_pushcclosure(L, function, 1);
  lua_settable(L, LUA_GLOBALSINDEX);
}

const char* const kCentredWindows[] = {"xsellbutton0", "xsellbutton1", "xsellbutton2", "xsellbutton3",  "xsellbutton4",
                                       "xsellbutton5", "xsellbutton6", "sitelogo",     "tallowicklogo", "gamesite"};

}  // namespace

TWindowCreator TXSellWindow::ClassCreator() { return &CreateXSellWindow; }

TXSellWindow* TXSellWindow::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<TXSellWindow*>(window) : nullptr;
}

TXSellWindow::TXSellWindow() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  // Without a manager or script the window is still built, but scripts cannot reach it.
  if (!script) return;
  lua_State* L = script->GetState();
  RegisterBound(L, "SetupXSell", &SetupXSellFunction, GetSerial());
  RegisterBound(L, "LaunchGameLink", &LaunchGameLinkFunction, GetSerial());
}

void TXSellWindow::HideWindow(const str& name) {
  if (TWindow* window = FindChildWindow(name, -1)) window->SetFlags(window->GetFlags() & ~kWindowVisible);
}

void TXSellWindow::CentreOnCorner(const str& name) {
  TWindow* window = FindChildWindow(name, -1);
  if (!window || !m_centred.insert(window->GetSerial()).second) return;
  // In the parent's coordinates, where SetPosition places it.
  const TRect& rect = window->GetRect();
  // A 40 by 20 window at (100, 50) moves to (80, 40), so its old top-left corner becomes its
  // centre.
  window->SetPosition(rect.left - rect.Width() / 2, rect.top - rect.Height() / 2);
}

void TXSellWindow::SetupXSell() {
  TXmlNode document;
  // The parse result only chooses which error to log; a failed parse leaves no "xsell" child, so
  // root is null.
  const bool read = document.ParseFile(kCrossSellFile);
  TXmlNode* root = document.FindChild("xsell");
  int entries = 0;
  bool siteLink = false;
  if (root) {
    str name;
    TXmlNode* child = nullptr;
    root->ResetChildIterator();
    while (root->NextChild(name, child)) {
      if (name == "gameinfo") {
        ++entries;
        // Entries count from 1, so the third gameinfo fills "descrip3" and links its text to
        // "xsellbutton3".
        if (TText* text = TText::Cast(FindChildWindow(str::Format("descrip%d", entries), -1))) {
          str description = child->GetAttribute("description");
          const str linkText = child->GetAttribute("linktext");
          if (!linkText.empty())
            description += str::Format(" <u><font color=\"003cff\"><a id='xsellbutton%d'>", entries) + linkText +
                           "</a></font></u>";
          text->SetLabel(description);
        }
        // Games past the seventh keep their description but get no link; slot 0 stays free for the
        // site.
        if (entries <= kCrossSellGameLinks)
          m_links[size_t(entries)] = child->GetAttribute("link");
        else
          LogPrintf("ERROR: %s: game %d has no link slot (at most %d)", kCrossSellFile, entries, kCrossSellGameLinks);
      } else if (name == "sitelink") {
        siteLink = true;
        // A later sitelink element replaces an earlier one.
        m_links[0] = child->GetAttribute("link");
      } else if (name == "centertext") {
        if (TText* text = TText::Cast(FindChildWindow("centertext1", -1))) text->SetLabel(child->GetAttribute("text1"));
        if (TText* text = TText::Cast(FindChildWindow("centertext2", -1))) text->SetLabel(child->GetAttribute("text2"));
      }
    }
  } else if (read) {
    LogPrintf("ERROR: %s has no \"xsell\" element", kCrossSellFile);
  } else {
    LogPrintf("ERROR: can't read %s", kCrossSellFile);
  }
  if (!siteLink) HideWindow("gamesite");
  // With 3 entries, descrip4 to descrip8 and xsellbutton4 to xsellbutton8 are hidden; with 8 or
  // more entries, nothing is hidden.
  for (int n = entries + 1; n <= kCrossSellSlots; ++n) {
    HideWindow(str::Format("descrip%d", n));
    HideWindow(str::Format("xsellbutton%d", n));
  }
  for (const char* name : kCentredWindows) CentreOnCorner(name);
}

void TXSellWindow::LaunchGameLink(int index) {
  // Index 0 opens the site link. A slot no entry filled is passed on as its default string.
  if (index < 0 || index > kCrossSellGameLinks) return;
  if (TPlatform* platform = TPlatform::Get()) platform->OpenUrl(m_links[size_t(index)]);
}

void InstallCrossSellWindow() { SetCrossSellCreator(TXSellWindow::ClassCreator()); }
