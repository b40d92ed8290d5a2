/*
 * Implements the manager's stack pages. Hot keys are stored and looked up in the one form
 * NormalizeHotKey gives, so "alt-ctrl-x" added by a script matches the "ctrl-alt-X" that OnKeyDown
 * builds from its modifier bits. Return and Escape find their buttons with a FindDefault walk over
 * the page's windows at the moment of the key. The page's focus window is kept in m_focus and
 * handed to the manager whenever the page itself gets the focus.
 */
#include "windows/modalwindow.h"

#include "core/eventpump.h"
#include "core/log.h"
#include "windows/button.h"
#include "windows/windowmanager.h"

#include <cctype>

namespace {

// Its own address is what ClassToken hands out, so the token is unique to this class.
TWindow* ModalToken() { return reinterpret_cast<TWindow*>(&ModalToken); }

bool Contains(const str& text, const char* part) {
  return std::string_view(text.c_str()).find(part) != std::string_view::npos;
}

}  // namespace

str NormalizeHotKey(const str& text) {
  if (text.empty()) return str();
  str result;
  // A lone "@" takes the other branch and comes back as "@"; "@x" or "@alt-x" keeps only "@" and
  // the last character, "@X".
  if (text.length() != 1 && text.c_str()[0] == '@') {
    result = "@";
  } else {
    // Modifiers are found as substrings anywhere in the text, so "alt-shift-k" becomes
    // "shift-alt-K".
    if (Contains(text, "shift-")) result += "shift-";
    if (Contains(text, "ctrl-") || Contains(text, "control-")) result += "ctrl-";
    if (Contains(text, "alt-")) result += "alt-";
  }
  // Only the last character is kept as the key; the text before it counts only through the
  // modifier words it contains.
  unsigned char last = static_cast<unsigned char>(text.c_str()[text.length() - 1]);
  if (last >= 'a' && last <= 'z') last = static_cast<unsigned char>(last - 'a' + 'A');
  result += static_cast<char>(last);
  return result;
}

TClassToken TModalWindow::ClassToken() { return reinterpret_cast<TClassToken>(&ModalToken); }

TModalWindow::TModalWindow() : m_tasks(std::make_unique<TTaskList>()) { AddFlags(kWindowModal | kWindowFocusable); }

TModalWindow::~TModalWindow() {
  // The message has no target and carries the page's id string, so its consumer learns which page
  // went after the window is gone.
  if (TWindowManager* manager = TWindowManager::Get())
    manager->QueueMessage(new TMessage(kMessageModalGone, GetIdString(), nullptr));
  m_tasks->DeleteAll();
  m_tasks.reset();
}

bool TModalWindow::OnAttach() {
  m_clock.Start();
  return true;
}

void TModalWindow::PostInit(const TWindowStyle& style) {
  FitToChildren();
  TWindow::PostInit(style);
}

bool TModalWindow::OnMessage(TMessage* message) {
  if (message->GetType() != kMessageClose) return false;
  // A close message is claimed even without a name, so it goes no further; only a named one pops
  // pages.
  if (!message->GetName().empty())
    if (TWindowManager* manager = TWindowManager::Get()) manager->DoPopModal(message->GetName());
  return true;
}

bool TModalWindow::OnChar(uint8_t character) {
  if (character != kKeyEnter && character != kKeyEscape) return false;
  TWindowManager* manager = TWindowManager::Get();
  TWindow* focus = manager ? manager->GetFocus() : nullptr;
  // The serial is taken before the button runs, because the focus pointer may dangle afterwards;
  // FindBySerial then tells whether that serial still names the same window.
  int32_t focusSerial = focus ? focus->GetSerial() : -1;
  FindDefault finder;
  WalkSpider(finder, false);
  // With no such button, or a press that returns false, the key goes on as an unclaimed-key
  // message; Enter and Escape are consumed either way.
  TButton* button = character == kKeyEnter ? finder.GetDefault() : finder.GetCancel();
  if (button && button->Press()) return true;
  // The focus window may have gone while the button ran.
  if (focus && TWindow::FindBySerial(focusSerial) != focus) focus = nullptr;
  (focus ? focus : this)->SendMessage(new TMessage(kMessageUnclaimedKey, str(), nullptr));
  return true;
}

bool TModalWindow::OnKeyDown(uint8_t key, int32_t modifiers) {
  str text;
  // Modifier bits are 1 shift, 2 ctrl, 4 alt; modifiers 5 with key 'k' give "shift-alt-k",
  // normalised to "shift-alt-K".
  if (modifiers & 1) text += "shift-";
  if (modifiers & 2) text += "ctrl-";
  if (modifiers & 4) text += "alt-";
  text += static_cast<char>(key);
  str button = GetHotKeyButton(NormalizeHotKey(text));
  // An exact modifier match is tried first, then the "@" form that fires whatever the modifiers.
  if (button.empty()) {
    str any = "@";
    any += static_cast<char>(key);
    button = GetHotKeyButton(any);
    if (button.empty()) return false;
  }
  ClickHotKeyButton(button);
  return true;
}

void TModalWindow::ClickHotKeyButton(const str& buttonName) {
  // A name that finds no window, or a window that is not a button, is only logged.
  if (TButton* button = TButton::Cast(FindChildWindow(buttonName, -1))) {
    button->Click();
  } else {
    LogPrintf("ERROR: Hot key button not found. Button:'%s'\n", buttonName.c_str());
  }
}

void TModalWindow::OnFocus(TWindow* /*previous*/) {
  // A focus window that is itself a page hands the focus on again; a cycle must not loop.
  static int depth = 0;
  if (!m_focus || m_focus == this || depth > kMaxWindowDepth) return;
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return;
  // The counter is static and so shared by all pages: page A handing to page B handing back to A
  // stops once the nesting passes kMaxWindowDepth.
  ++depth;
  manager->SetFocus(m_focus);
  --depth;
}

void TModalWindow::AddHotKey(const str& key, const str& buttonName) {
  // A second mapping for the same normalised key replaces the first.
  str normalised = NormalizeHotKey(key);
  if (buttonName.empty()) {
    m_hotKeys.erase(normalised);
  } else {
    m_hotKeys[normalised] = buttonName;
  }
}

str TModalWindow::GetHotKeyButton(const str& normalisedKey) const {
  auto found = m_hotKeys.find(normalisedKey);
  return found == m_hotKeys.end() ? str() : found->second;
}

void TModalWindow::AddTask(TTask* task) {
  if (task) m_tasks->Add(task);
}

void TModalWindow::RunTasks(int pass) { m_tasks->Run(pass); }

void TModalWindow::SetFocus(TWindow* window) {
  m_focus = window;
  TWindowManager* manager = TWindowManager::Get();
  // The manager's focus moves only while this page holds it; otherwise m_focus waits for the
  // page's next OnFocus.
  if (window && manager && manager->GetFocus() == this) manager->SetFocus(window);
}

void TModalWindow::SetChildOpaque(TWindow* window, bool opaque) {
  // Adding a window twice or removing one not in the set changes nothing, so the flag is left
  // alone.
  bool changed = opaque ? m_opaqueChildren.insert(window).second : m_opaqueChildren.erase(window) != 0;
  // Only a change of the set moves the flag, so a page that is opaque by itself (the screen)
  // keeps it while windows come and go.
  if (!changed) return;
  uint32_t flags = GetFlags();
  SetFlags(m_opaqueChildren.empty() ? flags & ~kWindowOpaque : flags | kWindowOpaque);
}

bool FindDefault::Visit(TWindow* window) {
  // Pages stacked inside this one are walked like any other window: their shown buttons count.
  if (TButton* button = TButton::Cast(window); button && button->IsShown()) {
    if (button->GetButtonFlags() & kButtonDefault) m_default = button;
    if (button->GetButtonFlags() & kButtonCancel) m_cancel = button;
  }
  // Once both are found the walk stops without descending; until then a later shown button in walk
  // order replaces an earlier one.
  if (m_default && m_cancel) return false;
  // The children are walked with this same visitor, so buttons at any depth count.
  window->WalkSpider(*this, false);
  return !(m_default && m_cancel);
}
