/*
 * Registers tAwardsWindow in the window class registry during static initialisation and lets the
 * layout's Lua page through awards by SendAwardMessage or by key. Index moves and names both end
 * in the name overload of SetActiveItem, which stores the name, invalidates the manager and
 * relabels the parent's "item_title" and "item_body" texts. The body shows the award's body text
 * once IsAwardEarned holds against the settings' high scores, else its teaser, each falling back
 * to a generic key.
 */
#include "game/screens/awardswindow.h"

#include "core/log.h"
#include "core/stringtable.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "game/binding/textlookup.h"
#include "game/screens/windowfunction.h"
#include "script/lua.h"
#include "windows/modalwindow.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kNoAward = "oops";

TWindow* CreateAwardsWindow() { return new tAwardsWindow; }

const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"tAwardsWindow", tAwardsWindow::ClassCreator()});
  return true;
}();

// The text of the key, or that of the generic key when the table marks it missing.
str TextOr(const str& key, const char* generic) {
  str text = GlobalLookup(key);
  // Compares contents with kMissingString: if the lookup of "x_title" yields that marker, the text
  // of "award_title_generic" is used instead.
  if (std::strcmp(text.c_str(), kMissingString) == 0) text = GlobalLookup(generic);
  return text;
}

}  // namespace

tAwardsWindow::tAwardsWindow() { DebugPrint("tAwardsWindow::tAwardsWindow(%p)\n", static_cast<void*>(this)); }

tAwardsWindow::~tAwardsWindow() { DebugPrint("tAwardsWindow::~tAwardsWindow(%p)\n", static_cast<void*>(this)); }

TWindowCreator tAwardsWindow::ClassCreator() { return &CreateAwardsWindow; }

// Binds SendAwardMessage to this window and sets count and index before the base Init; the first
// award is shown in PostInit, after TWindow::PostInit has run.
void tAwardsWindow::Init(const TWindowStyle& style) {
  if (TWindowManager* manager = TWindowManager::Get())
    if (TWindowScript* script = manager->GetWindowScript())
      RegisterWindowFunction<tAwardsWindow, &tAwardsWindow::LuaSendAwardMessage>(script->GetState(), "SendAwardMessage",
                                                                                 this);
  StartTimer(kAwardsTimerMs, true, true, false);
  if (TModalWindow* page = GetModalWindow()) page->SetFocus(this);
  m_count = kAwardCount;
  m_activeIndex = 0;
  TWindow::Init(style);
}

void tAwardsWindow::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  SetActiveItem(m_activeIndex);
}

bool tAwardsWindow::OnMouseDown(int32_t, int32_t) { return false; }

bool tAwardsWindow::OnKeyDown(uint8_t key, int32_t) {
  const int8_t code = int8_t(key);
  DebugPrint("tAwardsWindow::OnKeyDown(%d)\n", int(code));
  if (code == kAwardKeyPrevious) {
    SetActiveItem(m_activeIndex - 1);
    return true;
  }
  if (code == kAwardKeyNext) {
    SetActiveItem(m_activeIndex + 1);
    return true;
  }
  return false;
}

void tAwardsWindow::SetActiveItem(int index) {
  DebugPrint("tAwardsWindow::SetActiveItem(%d)\n", index);
  // Clamps rather than wraps: with 12 awards, index -1 stays 0 and 12 becomes 11; with no count
  // the index is 0.
  m_activeIndex = m_count > 0 ? std::clamp(index, 0, m_count - 1) : 0;
  const tAwardDesc* award = GetAward(m_activeIndex);
  // An index with no award behind it shows the kNoAward name, which falls back to the generic
  // texts.
  SetActiveItem(award ? award->identifier : str(kNoAward));
}

void tAwardsWindow::SetActiveItem(const str& name) {
  DebugPrint("tAwardsWindow::SetActiveItem(%s)\n", name.c_str());
  m_activeName = name;
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
  TWindow* parent = GetParent();
  if (!parent) return;
  TText* body = TText::Cast(parent->FindChildWindow("item_body", -1));
  TText* title = TText::Cast(parent->FindChildWindow("item_title", -1));
  const str titleText = TextOr(name + "_title", "award_title_generic");
  TSettings* settings = TSettings::Get();
  // Without settings every award counts as unearned and shows its teaser.
  const bool earned = settings && IsAwardEarned(name, settings->GetHiscores());
  const str bodyText =
      earned ? TextOr(name + "_body", "award_body_generic") : TextOr(name + "_teaser", "award_teaser_generic");
  if (body) body->SetLabel(bodyText);
  if (title) title->SetLabel(titleText);
}

int tAwardsWindow::LuaSendAwardMessage(lua_State* L) {
  // Any other word, including "" for a non-string argument, is taken as an award name and shown
  // with the index left unchanged.
  const char* word = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
  if (std::strcmp(word, "go_left") == 0)
    SetActiveItem(m_activeIndex - 1);
  else if (std::strcmp(word, "go_right") == 0)
    SetActiveItem(m_activeIndex + 1);
  else
    SetActiveItem(str(word));
  return 0;
}
