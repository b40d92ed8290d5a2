/*
 * Builds the window tree that all other windows derive from. Each window gets a serial number and
 * is listed in a map of live windows, which is how queued work can tell a live target from a
 * destroyed one. AddChild and RemoveChild keep parent pointers, child order and the page's record
 * of opaque children consistent. The front of the child list is the topmost window: hit tests go
 * front to back and DrawTree draws back to front inside a clip rectangle. OnEvent bubbles input
 * from the hit window up to its page, and SendMessage bubbles messages up to the page, its focus
 * and then the script. Timers are animation tasks run by the owning page's clock.
 */
#include "windows/window.h"

#include "core/eventpump.h"
#include "core/log.h"
#include "core/platform.h"
#include "render/renderer.h"
#include "windows/modalwindow.h"
#include "windows/placement.h"
#include "windows/spider.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

// Serials are handed out in construction order, starting at 0.
int32_t g_nextSerial = 0;

// Live windows by serial number: how a message tells a live target from a destroyed one.
std::unordered_map<int32_t, TWindow*>& LiveWindows() {
  // A function-local static, so the map exists before the first window is constructed.
  static std::unordered_map<int32_t, TWindow*> windows;
  return windows;
}

TWindow* CreatePlainWindow() { return new TWindow(); }

// Mouse events carry a point that must be moved into each window's coordinates as the event
// bubbles; other events do not.
bool IsMouseEvent(int32_t type) {
  return type == kEventLeftDown || type == kEventButton || type == kEventLeftUp || type == kEventMouseMove ||
         type == kEventHover;
}

// The UTF-8 text of one code point (invalid ones become U+FFFD).
str Utf8Of(uint32_t code) {
  char buffer[5] = {};
  // Values past U+10FFFF and surrogates become U+FFFD. Example: U+00E9 gives 0xC0|3 and 0x80|0x29,
  // that is C3 A9.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    buffer[0] = static_cast<char>(code);
    return str(buffer, 1);
  }
  if (code < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (code >> 6));
    buffer[1] = static_cast<char>(0x80 | (code & 0x3F));
    return str(buffer, 2);
  }
  if (code < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (code >> 12));
    buffer[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (code & 0x3F));
    return str(buffer, 3);
  }
  buffer[0] = static_cast<char>(0xF0 | (code >> 18));
  buffer[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  buffer[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  buffer[3] = static_cast<char>(0x80 | (code & 0x3F));
  return str(buffer, 4);
}

bool CallHandler(TWindow* window, const TInputEvent& event) {
  switch (event.type) {
    case kEventLeftDown: return window->OnMouseDown(event.x, event.y);
    case kEventButton: return window->OnMouseButton(event.x, event.y, event.parameter);
    case kEventLeftUp: return window->OnMouseUp(event.x, event.y);
    case kEventMouseMove: return window->OnMouseMove(event.x, event.y);
    case kEventHover: return window->OnMouseHover(event.x, event.y);
    case kEventKeyDown: return window->OnKeyDown(static_cast<uint8_t>(event.parameter), event.modifiers);
    case kEventKeyUp: return window->OnKeyUp(static_cast<uint8_t>(event.parameter));
    case kEventChar: return window->OnChar(static_cast<uint8_t>(event.parameter));
    case kEventWideChar: {
      str text = Utf8Of(static_cast<uint32_t>(event.parameter));
      if (window->OnText(text)) return true;
      // A wide character goes to OnText as UTF-8 first. Only a one-byte (ASCII) result is also
      // offered to OnChar.
      return text.length() == 1 && window->OnChar(static_cast<uint8_t>(event.parameter));
    }
    default: return false;
  }
}

}  // namespace

TWindow::TWindow() : m_serial(g_nextSerial++) { LiveWindows()[m_serial] = this; }

TWindow::~TWindow() {
  if (m_timer) {
    // The timer task is detached so it cannot call back into a destroyed window.
    m_timer->ClearWindow();
    m_timer = nullptr;
  }
  TWindowManager* manager = TWindowManager::Get();
  if (manager) manager->Invalidate();
  // A window deleted while still listed leaves its parent first, so the list never dangles.
  if (m_parent) m_parent->RemoveChild(this);
  while (!m_children.empty()) {
    TWindow* child = m_children.front();
    m_children.erase(m_children.begin());
    // Each child's parent is cleared before it is deleted, so its destructor does not call
    // RemoveChild on this half-destroyed window.
    child->m_parent = nullptr;
    delete child;
  }
  manager = TWindowManager::Get();
  if (manager) manager->ForgetWindow(this);
  // From here on, FindBySerial returns null for this serial.
  LiveWindows().erase(m_serial);
}

TWindowCreator TWindow::ClassCreator() { return &CreatePlainWindow; }

str TWindow::MakeIdString(int32_t serial) {
  char buffer[16];
  // "%8x" pads the hex serial to eight characters with spaces: serial 26 gives "      1a".
  std::snprintf(buffer, sizeof buffer, "%8x", static_cast<unsigned>(serial));
  return str(buffer);
}

str TWindow::GetIdString() const { return MakeIdString(m_serial); }

TWindow* TWindow::FindBySerial(int32_t serial) {
  auto found = LiveWindows().find(serial);
  return found == LiveWindows().end() ? nullptr : found->second;
}

void TWindow::Init(const TWindowStyle& style) {
  m_name = style.GetString("name", str());
  ApplyPlacement(style);
}

void TWindow::PostInit(const TWindowStyle& style) {
  // Runs after the children exist, so fit can size the window to them before placement is applied
  // again.
  if (style.GetBool("fit", false)) FitToChildren();
  ApplyPlacement(style);
}

void TWindow::ApplyPlacement(const TWindowStyle& style) {
  TPlacementInput input;
  input.x = style.GetInt("x", 0);
  input.y = style.GetInt("y", 0);
  // Width and height default to the current size.
  input.w = style.GetInt("w", GetWidth());
  input.h = style.GetInt("h", GetHeight());
  input.align = style.GetInt("align", kAlignAbsent);
  input.hasParent = m_parent != nullptr;
  if (m_parent) {
    input.parentWidth = m_parent->GetWidth();
    input.parentHeight = m_parent->GetHeight();
  }
  TPlacementResult result = ComputePlacement(input);
  if (!result.placed) return;
  int32_t left = m_rect.left, top = m_rect.top;
  // Position and size are filled only where they are still 0, so a value already set wins.
  // Example: left 0 and width 0 with x 10 and w 50 give left 10 and width 50. A left of 5 stays 5.
  // Both width and height follow their axis flags.
  if (result.xApplied && left == 0) left = result.x;
  if (result.yApplied && top == 0) top = result.y;
  SetPosition(left, top);
  int32_t width = GetWidth(), height = GetHeight();
  if (result.xApplied && width == 0) width = result.w;
  if (result.yApplied && height == 0) height = result.h;
  SetSize(width, height);
}

bool TWindow::OnMouseHover(int32_t x, int32_t y) {
  TWindowManager* manager = TWindowManager::Get();
  THoverHandler* handler = manager ? manager->GetHoverHandler() : nullptr;
  // Hovering is handled only by the manager's hover handler; without one it returns false.
  return handler && handler->OnHover(this, x, y);
}

void TWindow::SetFlags(uint32_t flags) {
  // Fixed bits are kept, settable bits come from the argument, and bits in neither mask end up
  // cleared.
  uint32_t next = (m_flags & kWindowFixedFlagsMask) | (flags & kWindowSettableFlagsMask);
  bool visibilityChanged = ((next ^ m_flags) & kWindowVisible) != 0;
  m_flags = next;
  if (visibilityChanged)
    if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
  UpdateOpaqueState(GetModalWindow());
}

void TWindow::UpdateOpaqueState(const TWindow* sizeOf) {
  TModalWindow* page = GetModalWindow();
  if (!page) return;
  bool covers =
      HasFlags(kWindowOpaque) && sizeOf && GetWidth() == sizeOf->GetWidth() && GetHeight() == sizeOf->GetHeight();
  page->SetChildOpaque(this, covers);
}

TRect TWindow::GetScreenRect() const {
  TRect rect = m_rect;
  // Adds each ancestor's left and top, because every rect is relative to its parent.
  for (const TWindow* up = m_parent; up; up = up->m_parent) {
    rect.left += up->m_rect.left;
    rect.right += up->m_rect.left;
    rect.top += up->m_rect.top;
    rect.bottom += up->m_rect.top;
  }
  return rect;
}

void TWindow::LocalToScreen(int32_t& x, int32_t& y) const {
  TRect screen = GetScreenRect();
  x += screen.left;
  y += screen.top;
}

void TWindow::ScreenToLocal(int32_t& x, int32_t& y) const {
  TRect screen = GetScreenRect();
  x -= screen.left;
  y -= screen.top;
}

void TWindow::ParentToLocal(int32_t& x, int32_t& y) const {
  // Moves only one level, from the parent's space into this window's space.
  x -= m_rect.left;
  y -= m_rect.top;
}

void TWindow::LocalToParent(int32_t& x, int32_t& y) const {
  x += m_rect.left;
  y += m_rect.top;
}

void TWindow::SetPosition(int32_t x, int32_t y) {
  int32_t width = GetWidth(), height = GetHeight();
  // Keeps the current size.
  m_rect = TRect::FromPositionAndSize(x, y, width, height);
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

void TWindow::SetSize(int32_t width, int32_t height) {
  // Keeps left and top and moves only right and bottom.
  m_rect.right = m_rect.left + width;
  m_rect.bottom = m_rect.top + height;
  TWindowManager* manager = TWindowManager::Get();
  if (manager) manager->Invalidate();
  UpdateOpaqueState(manager ? manager->GetRootWindow() : nullptr);
}

void TWindow::FitToChildren() {
  // A GetLargest spider is given the current size and walked over the children. Its right and
  // bottom become the new size.
  GetLargest largest(GetWidth(), GetHeight());
  WalkSpider(largest, false);
  SetSize(largest.GetRight(), largest.GetBottom());
}

bool TWindow::HasChild(const TWindow* child) const {
  return std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

int TWindow::GetDepth() const {
  // A root window has depth 1.
  int depth = 1;
  for (const TWindow* up = m_parent; up; up = up->m_parent) ++depth;
  return depth;
}

int TWindow::GetSubtreeDepth() const {
  // A window with no children counts 1.
  int deepest = 0;
  for (const TWindow* child : m_children) deepest = std::max(deepest, child->GetSubtreeDepth());
  return deepest + 1;
}

bool TWindow::IsAncestorOf(const TWindow* window) const {
  // Strict: a window is not its own ancestor, and a null window has none.
  for (const TWindow* up = window ? window->m_parent : nullptr; up; up = up->m_parent)
    if (up == this) return true;
  return false;
}

TModalWindow* TWindow::GetModalWindow() const {
  for (TWindow* up = m_parent; up; up = up->m_parent) {
    if (up->HasFlags(kWindowModal))
      return up->IsKindOf(TModalWindow::ClassToken()) ? static_cast<TModalWindow*>(up) : nullptr;
  }
  return nullptr;
}

TModalWindow* TWindow::GetOwnPage() {
  if (IsKindOf(TModalWindow::ClassToken())) return static_cast<TModalWindow*>(this);
  return GetModalWindow();
}

bool TWindow::AddChild(TWindow* child, bool init) {
  // Adding self or an ancestor would make a cycle, so it is refused.
  if (!child || child == this || child->IsAncestorOf(this)) return false;
  if (!HasChild(child)) {
    // Example: a parent at depth 3 taking a child whose subtree is 2 deep makes 5 levels, which
    // must not exceed kMaxWindowDepth.
    if (GetDepth() + child->GetSubtreeDepth() > kMaxWindowDepth) {
      LogPrintf("ERROR: Window tree deeper than %d levels; '%s' not added to '%s'\n", kMaxWindowDepth,
                child->m_name.c_str(), m_name.c_str());
      return false;
    }
    // A child listed elsewhere leaves that list first: a window has one owner.
    if (child->m_parent) child->m_parent->RemoveChild(child);
    // New children go to the front, which makes them topmost for hit tests and last to be drawn.
    // Adding a child already listed keeps its place.
    m_children.insert(m_children.begin(), child);
  }
  child->m_parent = this;
  if (!init) return true;
  if (child->OnAttach()) return true;
  auto found = std::find(m_children.begin(), m_children.end(), child);
  if (found != m_children.end()) m_children.erase(found);
  child->m_parent = nullptr;
  // A child whose OnAttach fails is unlisted and parentless. SetSize then re-evaluates its opacity
  // against the root window.
  child->SetSize(child->GetWidth(), child->GetHeight());
  return false;
}

void TWindow::RemoveChild(TWindow* child) {
  if (!child) return;
  auto found = std::find(m_children.begin(), m_children.end(), child);
  if (found != m_children.end()) {
    if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
    m_children.erase(found);
  }
  // The page is looked up through child->m_parent, so this has to run before that pointer is
  // cleared below.
  if (child->m_parent == this || found != m_children.end()) {
    if (TModalWindow* page = child->GetModalWindow()) {
      // The child and everything inside it stop covering the page.
      page->SetChildOpaque(child, false);
      std::vector<TWindow*> inside(child->m_children.begin(), child->m_children.end());
      while (!inside.empty()) {
        TWindow* window = inside.back();
        inside.pop_back();
        page->SetChildOpaque(window, false);
        // Nested pages keep their own opaque records, so the walk does not go into them.
        if (!window->HasFlags(kWindowModal))
          inside.insert(inside.end(), window->m_children.begin(), window->m_children.end());
      }
    }
  }
  if (child->m_parent == this) child->m_parent = nullptr;
}

TWindow* TWindow::FindChildWindow(const str& name, int depth) {
  // The depth counts this window as one level: 1 checks only itself, and a negative depth never
  // reaches 0 and so has no limit. The search is pre-order, front child first.
  if (depth == 0) return nullptr;
  if (m_name == name) return this;
  for (size_t i = 0; i < m_children.size(); ++i)
    if (TWindow* found = m_children[i]->FindChildWindow(name, depth - 1)) return found;
  return nullptr;
}

TWindow* TWindow::HitTestChildren(int32_t x, int32_t y, size_t start) {
  for (size_t i = start; i < m_children.size(); ++i) {
    TWindow* child = m_children[i];
    // Child rects are in this window's coordinates, so (x, y) must be local here.
    if (!child->m_rect.Contains(x, y)) continue;
    bool shown = true;
    for (const TWindow* up = child; up; up = up->m_parent) {
      if (!up->IsVisible()) {
        shown = false;
        break;
      }
      // Visibility is checked up to the nearest page only. The first hit from start onward wins;
      // with no hit, this window is returned.
      if (up->HasFlags(kWindowModal)) break;
    }
    if (shown) return child;
  }
  return this;
}

TWindow* TWindow::FindChildAt(int32_t x, int32_t y, int depth) {
  if (depth == 0) return nullptr;
  TWindow* window = this;
  while (depth != 0) {
    TWindow* hit = window->HitTestChildren(x, y, 0);
    if (hit == window) return window;
    // Each level moves the point into the hit child's space. Depth -1 descends until nothing
    // deeper is hit, and depth 0 returns null.
    hit->ParentToLocal(x, y);
    window = hit;
    --depth;
  }
  return window;
}

void TWindow::WalkSpider(TWindowSpider& spider, bool reverse) {
  // Walks a copy of the list, because a visit may remove children.
  std::vector<TWindow*> children = m_children;
  if (reverse) std::reverse(children.begin(), children.end());
  for (TWindow* child : children) {
    // A visit may take later children away too; only those still listed are visited.
    if (child->m_parent != this || !HasChild(child)) continue;
    if (!spider.Visit(child)) break;
  }
}

void TWindow::DeleteChildren() {
  ChildrenDelete spider(this, TWindowManager::Get());
  WalkSpider(spider, false);
}

bool TWindow::DrawTree(TDrawKind kind) {
  if (!IsVisible()) return false;
  if (kind == kDrawRenderTarget) {
    // In the render-target pass, only members whose parent is already marked drawn-to-target are
    // drawn. They mark themselves, so the later pass skips them.
    if (!HasFlags(kWindowRenderTargetMember) || !m_parent || !m_parent->HasFlags(kWindowDrawnToTarget)) return false;
    m_flags |= kWindowDrawnToTarget;
  } else if (kind == kDrawAfterRenderTarget && HasFlags(kWindowDrawnToTarget)) {
    return false;
  }
  TRenderer* renderer = TRenderer::Peek();
  TRect screen = GetScreenRect();
  bool pushedViewport = false;
  if (renderer) {
    TRect clip = renderer->GetClipRect();
    TRect cut(std::max(clip.left, screen.left), std::max(clip.top, screen.top), std::min(clip.right, screen.right),
              std::min(clip.bottom, screen.bottom));
    // When nothing is left after clipping, true is returned and the children are skipped too.
    if (cut.left >= cut.right || cut.top >= cut.bottom) return true;
    if (screen.right != 0) {
      renderer->PushViewport(screen);
      pushedViewport = true;
    }
    renderer->PushClipRect(cut);
  }
  Draw();
  // Back of the list first, so the front child ends on top; pages are drawn by the stack. A
  // draw may change the list: indexes are checked on every step.
  for (size_t i = m_children.size(); i-- > 0;) {
    if (i >= m_children.size()) continue;
    TWindow* child = m_children[i];
    if (!child->HasFlags(kWindowModal)) child->DrawTree(kind);
  }
  PostDraw();
  if (renderer) {
    if (pushedViewport) renderer->PopViewport();
    renderer->PopClipRect();
  }
  return true;
}

bool TWindow::OnEvent(const TInputEvent& incoming, bool focusDone) {
  TInputEvent event = incoming;
  bool mouse = IsMouseEvent(event.type);
  TWindow* window = this;
  for (;;) {
    bool handled = CallHandler(window, event);
    // Only the first left press in the chain moves the focus, to the nearest focusable window at
    // or above the hit window.
    if (event.type == kEventLeftDown && !focusDone) {
      for (TWindow* up = window; up; up = up->m_parent) {
        if (up->HasFlags(kWindowFocusable)) {
          if (TWindowManager* manager = TWindowManager::Get()) manager->SetFocus(up);
          focusDone = true;
          break;
        }
      }
    }
    if (handled) return true;
    if (window->HasFlags(kWindowModal)) {
      TWindowManager* manager = TWindowManager::Get();
      // A page stops the bubble. Unless the overlay mouse setting is on, a left release or a key
      // press there is turned into a raw-input message.
      if (manager && !IsEnabled(kOverlayMouseSetting)) {
        if (event.type == kEventLeftUp) {
          manager->QueueMessage(new TMessage(kMessageRawInput, kMouseUpMessageText, nullptr));
        } else if (event.type == kEventKeyDown) {
          str text = kRawKeyMessagePrefix;
          text += static_cast<char>(static_cast<uint8_t>(event.parameter));
          manager->QueueMessage(new TMessage(kMessageRawInput, text, nullptr));
        }
      }
      return false;
    }
    TWindow* parent = window->m_parent;
    if (mouse) window->LocalToParent(event.x, event.y);
    if (!parent) return false;
    // A key belongs to the focus chain: a window beneath under the key's meaningless point
    // (0, 0) would take keys meant for the focused field.
    if (!mouse) {
      window = parent;
      continue;
    }
    auto self = std::find(parent->m_children.begin(), parent->m_children.end(), window);
    size_t start = self == parent->m_children.end() ? parent->m_children.size()
                                                    : static_cast<size_t>(self - parent->m_children.begin()) + 1;
    TWindow* sibling = parent->HitTestChildren(event.x, event.y, start);
    if (sibling != parent) {
      int32_t x = event.x, y = event.y;
      parent->LocalToScreen(x, y);
      int32_t sx = x, sy = y;
      sibling->ScreenToLocal(sx, sy);
      // The event goes to the deepest window under the point in the sibling behind, with the point
      // moved into that window's coordinates.
      TWindow* deepest = sibling->FindChildAt(sx, sy, -1);
      if (!deepest) deepest = sibling;
      if (mouse) {
        deepest->ScreenToLocal(x, y);
        event.x = x;
        event.y = y;
      }
      window = deepest;
      continue;
    }
    window = parent;
  }
}

void TWindow::SendMessage(TMessage* message) {
  if (!message) return;
  TWindow* window = this;
  while (window) {
    // A window that handles the message takes it, and the message is deleted here. Bubbling stops
    // at the first page.
    if (window->OnMessage(message)) {
      delete message;
      return;
    }
    if (window->HasFlags(kWindowModal)) break;
    window = window->m_parent;
  }
  // Without a page above, the message is dropped.
  if (!window) {
    delete message;
    return;
  }
  if (window->IsKindOf(TModalWindow::ClassToken())) {
    // A script's own message object carries the same fields as its wrapper, so the wrapper
    // stands for it here.
    if (TWindow* focus = static_cast<TModalWindow*>(window)->GetFocus(); focus && focus->OnMessage(message)) {
      delete message;
      return;
    }
  }
  TWindowManager* manager = TWindowManager::Get();
  if (manager) {
    // The manager receives the message when nothing in the tree handled it.
    manager->DeliverToScript(message);
  } else {
    delete message;
  }
}

void TWindow::StartTimer(uint32_t delay, bool repeat, bool fromNow, bool catchUp) {
  TModalWindow* page = GetOwnPage();
  // Outside any page there is no task list to run a timer.
  if (!page) return;
  // One task per window, created on the first call on the page's clock. Later calls only
  // reschedule it.
  if (!m_timer) {
    m_timer = new TWindowAnim(this, page->GetClock());
    page->AddTask(m_timer);
  }
  m_timer->SetTimer(delay, repeat, fromNow, catchUp);
}

void TWindow::StopTimer() {
  if (!m_timer) return;
  // Only unlinks the task from this window; afterwards the task's Animate returns false.
  m_timer->ClearWindow();
  m_timer = nullptr;
}

TWindowAnim::TWindowAnim(TWindow* window, TClock* clock) : TAnimTask(clock), m_window(window) {}

TWindowAnim::~TWindowAnim() {
  // The back pointer is cleared only if the window still points to this task.
  if (m_window && m_window->m_timer == this) m_window->m_timer = nullptr;
}

bool TWindowAnim::Animate() { return m_window && m_window->OnTimer(); }
