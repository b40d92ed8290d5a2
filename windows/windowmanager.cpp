/*
 * Keeps the stack of pages shown on screen, with the front of the stack as the top page. Each page
 * pushed is also made a child of the page below it. Every input event, queued message and frame
 * goes through it. Windows leave through a deferred list, which is deleted at the start of the
 * next event. This way no handler still on the call stack loses its window, and queued messages
 * and captures that point at a leaving window are cleared first. The bound window script is told
 * which page is current, and it receives the messages that nobody else claims.
 */
#include "windows/windowmanager.h"

#include "core/eventpump.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "render/renderer.h"
#include "script/lua.h"
#include "windows/message.h"
#include "windows/modalwindow.h"
#include "windows/spider.h"
#include "windows/window.h"
#include "windows/windowlibrary.h"
#include "windows/windowscript.h"

#include <algorithm>

namespace {

// Returns null for a null window and for any window that is not a TModalWindow.
TModalWindow* AsPage(TWindow* window) {
  return window && window->IsKindOf(TModalWindow::ClassToken()) ? static_cast<TModalWindow*>(window) : nullptr;
}

// In this mouse mode, event coordinates are not kept as the pointer position, and mouse moves are
// not converted to local coordinates.
constexpr int kRelativeMouseMode = 1;

// A hidden or minimised main window shows nothing, so nothing is drawn for it.
bool IsDisplayShown() {
  TPlatform* platform = TPlatform::Get();
  return platform && platform->GetHost() && platform->GetHost()->IsWindowShown();
}

}  // namespace

TWindowManager::TWindowManager() = default;

// Listeners go first. Popping each page then queues it for deletion, and the flush that follows
// deletes them all.
TWindowManager::~TWindowManager() {
  for (TMessageListener* listener : m_listeners) delete listener;
  m_listeners.clear();
  while (!m_modalStack.empty()) PopModal();
  FlushDeferredDeletes();
  std::vector<TWindow*> overlays;
  // The overlays are moved out before they are deleted, so the loop's vector cannot change while
  // the destructors run.
  overlays.swap(m_overlays);
  for (TWindow* overlay : overlays) delete overlay;
  // Destructors above may have queued more (a page says it is gone).
  while (!m_messages.empty()) {
    TMessage* message = m_messages.front();
    m_messages.pop_front();
    delete message;
  }
  m_renderTarget.reset();
  m_root = nullptr;
  // Once bound into the host task list, the list owns the window script.
  if (!m_scriptInTaskList) delete m_windowScript;
  m_windowScript = nullptr;
}

// Null when there is no platform. Callers throughout check for this.
TWindowManager* TWindowManager::Get() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

// ---- Window script ---------------------------------------------------------------------

namespace {

// "SetTopModalOnly"(flag): the manager is the closure's upvalue.
int SetTopModalOnlyFunction(lua_State* state) {
  // The upvalue is the address of the manager that bound the script, compared against the live
  // manager before it is used.
  auto* manager = static_cast<TWindowManager*>(lua_touserdata(state, lua_upvalueindex(1)));
  // The script may outlive the manager that registered the function.
  if (manager && manager == TWindowManager::Get()) manager->SetTopModalOnly(lua_toboolean(state, 1) != 0);
  return 0;
}

}  // namespace

// Binding a different script removes the old one from the task list, when it is there, and deletes
// it. Binding the same script again only re-registers the type and re-pushes the top page. The
// task is added once, thanks to m_scriptInTaskList.
void TWindowManager::BindWindowScript(TWindowScript* script) {
  if (m_windowScript != script) {
    TPlatform* platform = TPlatform::Get();
    if (m_scriptInTaskList && platform && m_windowScript) platform->RemoveTask(m_windowScript);
    delete m_windowScript;
    m_scriptInTaskList = false;
  }
  m_windowScript = script;
  if (!script) return;
  script->RegisterType("XSellWindow", GetCrossSellCreator());
  // Makes the top page the script's current window, so windows the script creates land on that
  // page.
  if (TWindow* top = GetTopModal()) script->PushWindow(top);
  if (lua_State* state = script->GetState()) {
    lua_pushstring(state, kTopModalOnlyFunction);
    lua_pushlightuserdata(state, this);
    lua_pushcclosure(state, &SetTopModalOnlyFunction, 1);
    lua_settable(state, LUA_GLOBALSINDEX);
  }
  // From here on the host task list owns the script: the host deletes the manager first, then
  // its tasks.
  if (TPlatform* platform = TPlatform::Get(); platform && !m_scriptInTaskList) {
    platform->AddTask(script);
    m_scriptInTaskList = true;
  }
}

// Returns the previous setting so a caller can restore it. It returns false, and changes nothing,
// when no script is bound.
bool TWindowManager::SetLabelLookup(bool lookup) {
  if (!m_windowScript) return false;
  bool previous = m_windowScript->GetLabelLookup();
  m_windowScript->SetLabelLookup(lookup);
  return previous;
}

void TWindowManager::RunScriptString(TWindow* window, const str& text) {
  if (!m_windowScript) return;
  m_windowScript->PushWindow(window);
  m_windowScript->DoLuaString(text);
  // The pointer is read again here, because running the text can rebind or clear the window
  // script.
  if (m_windowScript) m_windowScript->PopWindow();
}

// The message is owned by the call. The script keeps it only when DeliverMessage accepts it;
// otherwise it is deleted.
void TWindowManager::RunScriptAction(TLuaFunction* function, TMessage* message) {
  if (!m_windowScript || !m_windowScript->DeliverMessage(message, function)) delete message;
}

// A null window also makes the script forget all its windows. PopModal uses this when the last
// page leaves.
void TWindowManager::ResetScriptWindows(TWindow* window) {
  if (!m_windowScript) return;
  m_windowScript->SetCurrentWindow(window);
  if (!window) m_windowScript->ForgetWindow(nullptr);
}

void TWindowManager::ForgetScriptWindows(TWindow* window) {
  if (m_windowScript) m_windowScript->ForgetWindow(window);
}

void TWindowManager::DeliverToScript(TMessage* message) {
  // A message the script does not take is deleted here.
  if (!m_windowScript || !m_windowScript->DeliverMessage(message, nullptr)) delete message;
}

// ---- Pages -----------------------------------------------------------------------------

bool TWindowManager::SetRootWindow(TWindow* root) {
  if (!root) return false;
  m_root = root;
  if (std::find(m_modalStack.begin(), m_modalStack.end(), root) == m_modalStack.end()) PushModal(root);
  if (TRenderer* renderer = TRenderer::Get()) {
    TRect viewport;
    renderer->GetViewport(viewport);
    root->SetSize(viewport.Width(), viewport.Height());
  }
  m_redraw = true;
  return root->OnAttach();
}

// A page already on the stack is ignored. Before the push, the pointer window is cleared. Each
// capture gets OnMouseLeave after the list is emptied, so a handler that releases its capture
// finds nothing to remove.
void TWindowManager::PushModal(TWindow* window) {
  if (!window || std::find(m_modalStack.begin(), m_modalStack.end(), window) != m_modalStack.end()) return;
  SetPointerWindow(nullptr);
  if (!m_captures.empty()) {
    std::vector<TWindow*> former;
    former.swap(m_captures);
    for (TWindow* capture : former) capture->OnMouseLeave();
  }
  TWindow* below = GetTopModal();
  m_modalStack.push_front(window);
  if (below) {
    if (!below->AddChild(window, false)) {
      // Too deep: the page never shows and goes with the next event.
      m_modalStack.pop_front();
      QueueDeletion(window);
      return;
    }
    // The page below stops its clock while it is covered. PopModal does not restart it; DoPopModal
    // resumes the page left on top.
    if (TModalWindow* page = AsPage(below)) page->GetClock()->Pause();
  }
  SetFocus(window);
  ResetScriptWindows(window);
  // OnAttach's answer is ignored here. A width of 0 then means the page has not been placed, so it
  // takes its parent's full size.
  window->OnAttach();
  if (window->GetWidth() == 0 && window->GetParent())
    window->SetSize(window->GetParent()->GetWidth(), window->GetParent()->GetHeight());
  m_redraw = true;
}

// The page is detached and queued, not deleted, so a handler running on it survives until the next
// event. Its tasks are dropped. Setting m_abortDraw stops any draw pass that is still walking the
// stack.
void TWindowManager::PopModal() {
  if (m_modalStack.empty()) return;
  TWindow* page = m_modalStack.front();
  if (page->GetParent()) page->GetParent()->RemoveChild(page);
  QueueDeletion(page);
  m_modalStack.pop_front();
  if (TModalWindow* modal = AsPage(page)) modal->GetTaskList()->DeleteAll();
  if (TWindow* top = GetTopModal()) {
    ResetScriptWindows(top);
    SetFocus(top);
  } else {
    ResetScriptWindows(nullptr);
  }
  TModalPoppedSpider popped;
  page->WalkSpider(popped, false);
  m_redraw = true;
  m_abortDraw = true;
}

// The loop walks from the top page up through its parents and accepts only a page that is on the
// stack. For example, with a stack of C, B, A (top first), a name matching B pops C and then B,
// and A is resumed. When the name is not found, nothing is popped, but the top page's clock is
// still resumed.
void TWindowManager::DoPopModal(const str& name) {
  SetPointerWindow(nullptr);
  bool found = false;
  for (TWindow* window = GetTopModal(); window; window = window->GetParent()) {
    // Only pages of the stack can be popped down to.
    if (window->IsNamed(name) && std::find(m_modalStack.begin(), m_modalStack.end(), window) != m_modalStack.end()) {
      found = true;
      break;
    }
  }
  if (found) {
    while (!m_modalStack.empty()) {
      TWindow* page = m_modalStack.front();
      PopModal();
      if (page->IsNamed(name)) break;
    }
  }
  if (TModalWindow* top = AsPage(GetTopModal())) top->GetClock()->Resume();
}

// ---- Focus and captures ------------------------------------------------------------------

void TWindowManager::SetFocus(TWindow* window) {
  TWindow* previous = m_focus;
  m_focus = window;
  if (window) window->OnFocus(previous);
}

// Each window is listed at most once. Captures are served in the order they were taken.
void TWindowManager::SetCapture(TWindow* window) {
  if (window && !HasCapture(window)) m_captures.push_back(window);
}

// The flag records that a release happened. HandleMouseEvent clears it after serving the captures.
void TWindowManager::ReleaseCapture(TWindow* window) {
  auto found = std::find(m_captures.begin(), m_captures.end(), window);
  if (found == m_captures.end()) return;
  m_captures.erase(found);
  m_captureListChanged = true;
}

bool TWindowManager::HasCapture(const TWindow* window) const {
  return std::find(m_captures.begin(), m_captures.end(), window) != m_captures.end();
}

// A redraw is asked for only while the outline is shown and the pointer moves to a different,
// non-null window.
void TWindowManager::SetPointerWindow(TWindow* window) {
  if (window && m_outline && window != m_pointerWindow) m_redraw = true;
  m_pointerWindow = window;
}

// ---- Messages ----------------------------------------------------------------------------

void TWindowManager::QueueMessage(TMessage* message) {
  if (message) m_messages.push_back(message);
}

// Messages queued while others are being dispatched are handled in the same call, since the loop
// runs until the queue is empty.
void TWindowManager::FlushMessages() {
  while (!m_messages.empty()) {
    TMessage* message = m_messages.front();
    m_messages.pop_front();
    DispatchMessage(message);
  }
}

// The order is: quit, then the explicit target, then each listener in turn (one that accepts has
// the message deleted here), then the focus or the top page. When none of these exists, the
// message is deleted.
void TWindowManager::DispatchMessage(TMessage* message) {
  if (!message) return;
  if (message->GetType() == kMessageQuit) {
    delete message;
    if (TPlatform* platform = TPlatform::Get()) platform->PostQuit(0);
    return;
  }
  if (TWindow* target = message->GetTarget()) {
    target->SendMessage(message);
    return;
  }
  for (size_t i = 0; i < m_listeners.size(); ++i) {
    if (m_listeners[i]->Accept(message)) {
      delete message;
      return;
    }
  }
  if (TWindow* from = m_focus ? m_focus : GetTopModal()) {
    from->SendMessage(message);
  } else {
    delete message;
  }
}

void TWindowManager::AddMessageListener(TMessageListener* listener) {
  if (listener) m_listeners.push_back(listener);
}

// ---- Leaving the screen ------------------------------------------------------------------

void TWindowManager::DeferDelete(TWindow* window) {
  if (!window || IsDeferred(window)) return;
  // A page of the stack, or a window holding one, leaves by popping, so the stack never
  // points at a deleted page.
  auto holds = [&](TWindow* page) { return page == window || window->IsAncestorOf(page); };
  if (std::any_of(m_modalStack.begin(), m_modalStack.end(), holds)) {
    while (!m_modalStack.empty() && std::any_of(m_modalStack.begin(), m_modalStack.end(), holds)) PopModal();
    if (IsDeferred(window)) return;
  }
  if (window->GetParent()) window->GetParent()->RemoveChild(window);
  QueueDeletion(window);
}

// Queued messages aimed at the window or at anything inside it lose their target, so dispatch
// routes them the untargeted way instead of into a deleted window. Only a capture held by the
// window itself is released.
void TWindowManager::QueueDeletion(TWindow* window) {
  if (IsDeferred(window)) return;
  m_deferred.push_back(window);
  SetPointerWindow(nullptr);
  for (TMessage* message : m_messages) {
    TWindow* target = message->GetTarget();
    if (target && (target == window || window->IsAncestorOf(target))) message->SetTarget(nullptr);
  }
  std::vector<TWindow*> captures = m_captures;
  for (TWindow* capture : captures)
    if (capture == window) ReleaseCapture(capture);
}

bool TWindowManager::IsDeferred(const TWindow* window) const {
  return std::find(m_deferred.begin(), m_deferred.end(), window) != m_deferred.end();
}

// The list is moved out first, so deletions that queue further windows add to a fresh list that
// the next flush handles.
void TWindowManager::FlushDeferredDeletes() {
  if (m_deferred.empty()) return;
  SetPointerWindow(nullptr);
  std::vector<TWindow*> doomed;
  doomed.swap(m_deferred);
  for (TWindow* window : doomed) delete window;
  m_redraw = true;
}

// Clears every reference the manager and the pages hold to this one window, including a page's own
// focus. Its children are not covered.
void TWindowManager::ForgetWindow(TWindow* window) {
  if (m_pointerWindow == window) m_pointerWindow = nullptr;
  if (m_focus == window) m_focus = nullptr;
  ReleaseCapture(window);
  for (TWindow* page : m_modalStack)
    if (TModalWindow* modal = AsPage(page); modal && modal->GetFocus() == window) modal->SetFocus(nullptr);
  // A window deleted outside the manager's paths still leaves every list.
  m_modalStack.erase(std::remove(m_modalStack.begin(), m_modalStack.end(), window), m_modalStack.end());
  m_deferred.erase(std::remove(m_deferred.begin(), m_deferred.end(), window), m_deferred.end());
  m_overlays.erase(std::remove(m_overlays.begin(), m_overlays.end(), window), m_overlays.end());
  if (m_root == window) m_root = nullptr;
  ForgetScriptWindows(window);
}

// Duplicates are ignored. Overlays are drawn after the pages, in list order.
void TWindowManager::AddOverlay(TWindow* window) {
  if (window && std::find(m_overlays.begin(), m_overlays.end(), window) == m_overlays.end()) {
    m_overlays.push_back(window);
    m_redraw = true;
  }
}

// ---- Events ------------------------------------------------------------------------------

bool TWindowManager::HandleEvent(const TInputEvent& event) {
  if (event.type == kEventNone) return false;
  if (event.type == kEventDisplayChanged) m_renderTarget.reset();
  FlushDeferredDeletes();
  if (event.type == kEventActivate) return false;
  if (m_modalStack.empty()) return false;
  bool handled = false;
  switch (event.type) {
    case kEventTick:
      // On a tick, only the top page runs its tasks, with argument 0. Pages below it are paused.
      if (TModalWindow* top = AsPage(GetTopModal())) top->RunTasks(0);
      FlushMessages();
      UpdateAndDraw();
      break;
    case kEventLeftDown:
    case kEventButton:
    case kEventLeftUp:
    case kEventMouseMove:
    case kEventHover: handled = HandleMouseEvent(event); break;
    case kEventMouseLeave:
      // The pointer left the screen: nothing lies under it until it comes back.
      m_mouseKnown = false;
      // The captures are kept and each one is told the pointer has left; HandleCaptureChanged
      // stops early if that changes the top page.
      HandleCaptureChanged();
      break;
    case kEventKeyDown:
    case kEventKeyUp:
    case kEventChar:
    case kEventWideChar: {
      if (IsTopPageLeaving()) {
        // The answered page keeps the keys until it is gone and takes none of them: a key pressed
        // after the answer could answer it again, the other way. Nothing is kept for the page
        // that comes next; it has the keys once it is on top.
        handled = true;
        break;
      }
      // Keys go to the focus window, or to the top page when nothing has focus.
      TWindow* to = m_focus ? m_focus : GetTopModal();
      handled = to && to->OnEvent(event, false);
      break;
    }
    case kEventPaint:
      m_redraw = true;
      FlushMessages();
      UpdateAndDraw();
      break;
    default:
      FlushMessages();
      // Any other event is passed to the top page once the queued messages are flushed.
      if (TWindow* top = GetTopModal()) return top->OnEvent(event, false);
      return false;
  }
  FlushMessages();
  return handled;
}

bool TWindowManager::IsTopPageLeaving() const {
  TModalWindow* top = AsPage(GetTopModal());
  return top && top->IsLeaving();
}

// Each capture still held when its turn comes hears OnMouseLeave. The list itself is not cleared.
// The walk stops as soon as a handler changes the top page.
void TWindowManager::HandleCaptureChanged() {
  if (m_captures.empty()) return;
  TWindow* top = GetTopModal();
  std::vector<TWindow*> captures = m_captures;
  for (TWindow* capture : captures) {
    if (!HasCapture(capture)) continue;
    capture->OnMouseLeave();
    if (GetTopModal() != top) break;
  }
}

// The event copy is converted from screen coordinates to the window's own.
bool TWindowManager::RouteMouseTo(TWindow* window, const TInputEvent& screenEvent) {
  TInputEvent event = screenEvent;
  window->ScreenToLocal(event.x, event.y);
  return window->OnEvent(event, false);
}

// False while the pointer is off the screen, or before any absolute mouse event has been seen.
bool TWindowManager::GetMousePosition(int32_t& x, int32_t& y) const {
  if (!m_mouseKnown) return false;
  x = m_mouseX;
  y = m_mouseY;
  return true;
}

// Returns the deepest window under the screen point on the top page, or the page itself when no
// child is hit there.
TWindow* TWindowManager::FindWindowAt(int32_t x, int32_t y) const {
  TWindow* top = GetTopModal();
  if (!top) return nullptr;
  top->ScreenToLocal(x, y);
  TWindow* under = top->FindChildAt(x, y, -1);
  return under ? under : top;
}

// Captures take the event before anything else. Overlays come next, when the overlay-mouse setting
// is on. Last is the window under the pointer on the top page.
bool TWindowManager::HandleMouseEvent(const TInputEvent& event) {
  TPlatform* platform = TPlatform::Get();
  bool relative = platform && platform->GetMouseMode() == kRelativeMouseMode;
  if (!relative) {
    m_mouseX = event.x;
    m_mouseY = event.y;
    m_mouseKnown = true;
  }
  if (IsTopPageLeaving()) {
    // Nothing on it stays pressed or lit, and nothing beneath it is reached through it.
    HandleCaptureChanged();
    m_captures.clear();
    SetPointerWindow(nullptr);
    FlushMessages();
    return true;
  }
  if (!m_captures.empty()) {
    TWindow* top = GetTopModal();
    bool handled = false;
    std::vector<TWindow*> captures = m_captures;
    for (TWindow* capture : captures) {
      // An earlier capture's handler may have released this one.
      if (!HasCapture(capture)) continue;
      // With an absolute pointer, a capture the pointer has left first hears OnMouseLeave, but it
      // still receives the event unless that handler released it.
      if (!capture->GetScreenRect().Contains(event.x, event.y) && !relative) {
        capture->OnMouseLeave();
        if (GetTopModal() != top) break;
        if (!HasCapture(capture)) continue;
      }
      TInputEvent local = event;
      if (!(relative && event.type == kEventMouseMove)) capture->ScreenToLocal(local.x, local.y);
      handled = capture->OnEvent(local, false) || handled;
      // Once a handler changes the top page, the remaining captures belong to a different page and
      // are skipped.
      if (GetTopModal() != top) break;
    }
    m_captureListChanged = false;
    FlushMessages();
    return handled;
  }
  // A relative move with no capture has no position to hit-test, so it goes unhandled.
  if (relative && event.type == kEventMouseMove) return false;
  bool overlayMouse = IsEnabled(kOverlayMouseSetting);
  if (overlayMouse) {
    std::vector<TWindow*> overlays = m_overlays;
    for (TWindow* overlay : overlays) {
      int32_t x = event.x - overlay->GetRect().left, y = event.y - overlay->GetRect().top;
      // The hit test answers the overlay itself for any point, even outside it or while it is
      // hidden: without this check the first overlay would take every click on the screen.
      if (!overlay->IsVisible() || !overlay->GetLocalRect().Contains(x, y)) continue;
      TWindow* under = overlay->FindChildAt(x, y, -1);
      // An overlay claims the event only when the window hit inside it handles it. Otherwise the
      // next overlay, and then the page, are tried.
      if (under && RouteMouseTo(under, event)) {
        SetPointerWindow(under);
        FlushMessages();
        return true;
      }
    }
  }
  TWindow* top = GetTopModal();
  if (!top) return false;
  int32_t x = event.x, y = event.y;
  top->ScreenToLocal(x, y);
  TWindow* under = top->FindChildAt(x, y, -1);
  if (!under) under = top;
  SetPointerWindow(under);
  bool handled = RouteMouseTo(under, event);
  // A left-up that nobody handled, with overlays taking the mouse, is reported as a raw-input
  // message.
  if (!handled && overlayMouse && event.type == kEventLeftUp)
    QueueMessage(new TMessage(kMessageRawInput, kMouseUpMessageText, nullptr));
  return handled;
}

// ---- Drawing -----------------------------------------------------------------------------

void TWindowManager::UpdateAndDraw() {
  m_abortDraw = false;
  TPlatform* platform = TPlatform::Get();
  if (IsSuspended() || !m_redraw || !platform || !platform->IsFrameDone()) return;
  bool fast = platform->IsForeground() || HasPqOption() || platform->IsHosted();
  uint32_t interval = fast ? kForegroundFrameMs : kBackgroundFrameMs;
  uint32_t now = TPlatform::GetTimer();
  // Elapsed time, so the comparison survives the timer wrapping around.
  if (now - m_lastFrame < interval) return;
  m_lastFrame = now;

  if (!m_modalStack.empty()) {
    TWindowClearFlags clear(~kWindowDrawnToTarget, true);
    // The back of the stack is the first page pushed, and every later page is its descendant. A
    // visit from there therefore covers the whole stack.
    clear.Visit(m_modalStack.back());
  }
  if (!GetTopModal()) return;
  if (platform->IsFrameDone()) {
    // The platform's tasks and the top page's tasks run once per frame, before drawing. They can
    // pop pages or empty the stack, which is why the top is checked again.
    platform->GetTaskList()->Run(1);
    if (TModalWindow* top = AsPage(GetTopModal())) top->RunTasks(1);
    if (!GetTopModal()) return;
  }
  // A page popped by those tasks is already off the stack; nothing is being drawn yet.
  m_abortDraw = false;

  TRenderer* renderer = TRenderer::Get();
  if (!renderer) return;
  if (m_renderTarget && renderer->BeginRenderTarget(m_renderTarget, 0)) {
    DrawModalStack(kDrawRenderTarget);
    renderer->EndRenderTarget();
  }
  // m_redraw is cleared only after BeginDraw succeeds, so a frame that could not begin is tried
  // again on the next tick.
  if (!renderer->BeginDraw(false)) return;
  m_redraw = false;
  // After a render-target pre-pass, the root is drawn as a frame and then only the top page is
  // drawn again.
  if (m_renderTarget && m_root) {
    m_root->DrawTree(kDrawFrame);
    DrawModalStack(kDrawAfterRenderTarget);
  } else {
    DrawModalStack(kDrawFrame);
  }
  std::vector<TWindow*> overlays = m_overlays;
  for (TWindow* overlay : overlays) overlay->DrawTree(kDrawFrame);
  if (m_outline && m_pointerWindow && m_root) {
    TRect root = m_root->GetRect();
    renderer->PushClipRect(root);
    renderer->PushViewport(root);
    TRect r = m_pointerWindow->GetScreenRect();
    const TColor yellow(1, 1, 0, 1);
    const int32_t w = kPointerOutlineWidth;
    // Four strips of the outline width, drawn inside the pointer window's screen rectangle: top,
    // right, bottom, left.
    renderer->FillRect(TRect(r.left, r.top, r.right, r.top + w), yellow);
    renderer->FillRect(TRect(r.right - w, r.top, r.right, r.bottom), yellow);
    renderer->FillRect(TRect(r.left, r.bottom - w, r.right, r.bottom), yellow);
    renderer->FillRect(TRect(r.left, r.top, r.left + w, r.bottom), yellow);
    renderer->PopViewport();
    renderer->PopClipRect();
  }
  renderer->EndDraw(true);
}

// The pre-pass skips the top page, and the pass after the render target draws only the top page.
void TWindowManager::DrawModalStack(TDrawKind kind) {
  if (m_abortDraw || m_modalStack.empty() || !IsDisplayShown()) return;
  if (kind == kDrawAfterRenderTarget || m_topModalOnly) {
    m_modalStack.front()->DrawTree(kind);
    return;
  }
  // Pages under an opaque full-screen page cannot show: start drawing there.
  size_t start = m_modalStack.size() - 1;
  // The scan runs from the top page down. For example, with a stack of top, dialog, root, where
  // the dialog is opaque and root-sized, start is 1. The dialog is drawn, and then the top page
  // over it.
  for (size_t i = 0; i < m_modalStack.size(); ++i) {
    TWindow* page = m_modalStack[i];
    if (page->HasFlags(kWindowOpaque) && m_root && page->GetWidth() == m_root->GetWidth() &&
        page->GetHeight() == m_root->GetHeight()) {
      start = i;
      break;
    }
  }
  // Copied: a draw that pops a page changes the stack (and aborts the rest of the pass).
  std::vector<TWindow*> pages(m_modalStack.begin(), m_modalStack.begin() + static_cast<ptrdiff_t>(start) + 1);
  // The pages are drawn back to front, so the top page (index 0) is drawn last, over the rest.
  for (size_t i = pages.size(); i-- > 0;) {
    if (kind == kDrawRenderTarget && i == 0) continue;
    pages[i]->DrawTree(kind);
    if (m_abortDraw || !IsDisplayShown()) break;
  }
}
