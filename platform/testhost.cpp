/*
 * Implements the scripted test host, which a test drives and then inspects. Tests push messages
 * into a queue guarded by m_mutex. PeekMessage drains that queue first, then due timers, and then,
 * once the queue is dry, the idle hook and the first waiting checkpoint. WaitMessage sleeps once
 * on the installed clock between two peeks, so time passes only through GetClock. Window,
 * clipboard, URL, cursor and message-box calls just record their arguments in public fields.
 * Presented frames are copied under a separate m_frameMutex, so a present from another thread does
 * not wait on the message queue lock.
 */
#include "platform/testhost.h"

#include <cstring>

#include "platform/clock.h"

namespace platform {

void ScriptedHost::Push(const Message& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.push_back(message);
}

Message ScriptedHost::Make(MessageType type) {
  Message m;
  m.type = type;
  return m;
}

Message ScriptedHost::MouseAt(MessageType type, int32_t x, int32_t y, uint32_t modifiers) {
  Message m = Make(type);
  m.x = x;
  m.y = y;
  m.modifiers = modifiers;
  return m;
}

Message ScriptedHost::Button(MessageType type, MouseButton button, int32_t x, int32_t y, uint32_t modifiers) {
  Message m = MouseAt(type, x, y, modifiers);
  m.button = button;
  return m;
}

Message ScriptedHost::Key(MessageType type, int32_t key, uint32_t modifiers, bool repeat) {
  Message m = Make(type);
  m.key = key;
  // The scancode is the key with bit 30 cleared. For example, (1 << 30) | 0x3A gives 0x3A, and a
  // key without that bit keeps its value.
  m.scancode = key & ~(1 << 30);
  m.modifiers = modifiers;
  m.repeat = repeat;
  return m;
}

Message ScriptedHost::Text(uint32_t codepoint) {
  Message m = Make(MessageType::Text);
  m.codepoint = codepoint;
  return m;
}

Message ScriptedHost::User(uint32_t message, uint32_t wparam, uint32_t lparam) {
  Message m = Make(MessageType::User);
  m.user = {message, wparam, lparam};
  return m;
}

size_t ScriptedHost::Pending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

// Called only from TakeQueued with m_mutex held, since m_timers is read here without a lock. The
// unsigned subtraction survives counter wraparound: last 0xFFFFFFF0 and now 0x10 give 0x20. At
// most one timer fires per call, the first due in id order. last becomes now rather than last +
// period, so missed periods are not made up, and a period of 0 fires on every call.
bool ScriptedHost::TakeDueTimer(Message& out) {
  uint32_t now = GetClock().Milliseconds();
  for (auto& [id, timer] : m_timers) {
    if (now - timer.last >= timer.period) {
      timer.last = now;
      out = Make(MessageType::Timer);
      out.timerId = id;
      return true;
    }
  }
  return false;
}

void ScriptedHost::PushWhen(std::function<bool()> checkpoint, const Message& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiting.push_back({std::move(checkpoint), message});
}

size_t ScriptedHost::WaitingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting.size();
}

void ScriptedHost::SetIdleHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_idle = std::move(hook);
}

// Queued messages come before timers, so a due timer waits until scripted input is drained.
bool ScriptedHost::TakeQueued(Message& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_queue.empty()) {
    out = m_queue.front();
    m_queue.pop_front();
    return true;
  }
  return TakeDueTimer(out);
}

// The hook and the front checkpoint are copied under the lock and run without it, so they can Push
// or PushWhen without deadlocking. Only the front waiting entry is tested; while its checkpoint is
// false the later ones wait.
bool ScriptedHost::RunIdle() {
  std::function<void()> idle;
  std::function<bool()> checkpoint;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A hook that reads messages itself must not start the hooks again.
    if (m_inIdle) return false;
    m_inIdle = true;
    idle = m_idle;
    if (!m_waiting.empty()) checkpoint = m_waiting.front().checkpoint;
  }
  if (idle) idle();
  bool due = checkpoint && checkpoint();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inIdle = false;
  // due can only be true when a checkpoint was taken from a non-empty list, and PushWhen only
  // appends, so the entry popped here is the one whose checkpoint just held.
  if (due && !m_waiting.empty()) {
    m_queue.push_back(m_waiting.front().message);
    m_waiting.pop_front();
  }
  return !m_queue.empty();
}

bool ScriptedHost::PeekMessage(Message& out) {
  if (TakeQueued(out)) return true;
  // A second take happens only when the idle step left something queued, including messages the
  // hook pushed itself.
  return RunIdle() && TakeQueued(out);
}

// The sleep lasts the whole timeout and is not cut short by a Push. With a timer of period 100 and
// timeoutMs 100, the timer is due at the second peek.
bool ScriptedHost::WaitMessage(Message& out, uint32_t timeoutMs) {
  if (PeekMessage(out)) return true;
  GetClock().Sleep(timeoutMs);
  return PeekMessage(out);
}

// Removes only the first Quit; later Quits and the order of the other messages stay.
bool ScriptedHost::TakeQuitMessage(int32_t& exitCode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (it->type == MessageType::Quit) {
      exitCode = it->exitCode;
      m_queue.erase(it);
      return true;
    }
  }
  return false;
}

// Removes every Close at once and reports whether there was at least one.
bool ScriptedHost::TakeCloseMessage() {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t before = m_queue.size();
  std::erase_if(m_queue, [](const Message& m) { return m.type == MessageType::Close; });
  return m_queue.size() != before;
}

// Only button presses and releases go; moves, keys and text stay queued. Returns how many were
// removed.
int ScriptedHost::DropWaitingClicks() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return int(std::erase_if(
      m_queue, [](const Message& m) { return m.type == MessageType::ButtonDown || m.type == MessageType::ButtonUp; }));
}

void ScriptedHost::PostQuit(int32_t exitCode) {
  Message m = Make(MessageType::Quit);
  m.exitCode = exitCode;
  Push(m);
}

void ScriptedHost::PostMessage(const Message& message) { Push(message); }

// Setting an existing id replaces its period and restarts its count from now.
void ScriptedHost::SetTimer(uint32_t timerId, uint32_t periodMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timers[timerId] = Timer{periodMs, GetClock().Milliseconds()};
}

void ScriptedHost::KillTimer(uint32_t timerId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timers.erase(timerId);
}

// The requested size fills both the window and the logical size. On a scripted failure no field
// changes; only m_lastError is set.
bool ScriptedHost::CreateMainWindow(const std::string& text, int32_t w, int32_t h) {
  if (failCreateWindow) {
    m_lastError = "window creation refused by the test";
    return false;
  }
  windowExists = true;
  title = text;
  width = logicalWidth = w;
  height = logicalHeight = h;
  return true;
}

// Clears full screen as well, so a later window starts windowed.
void ScriptedHost::DestroyMainWindow() {
  windowExists = false;
  fullScreen = false;
}

void ScriptedHost::SetWindowSize(int32_t w, int32_t h) {
  width = w;
  height = h;
}

void ScriptedHost::GetWindowSize(int32_t& w, int32_t& h) const {
  w = width;
  h = height;
}

void ScriptedHost::SetLogicalSize(int32_t w, int32_t h) {
  logicalWidth = w;
  logicalHeight = h;
}

bool ScriptedHost::SetFullScreen(bool on) {
  if (!windowExists || failFullScreen) {
    m_lastError = windowExists ? "full screen refused by the test" : "no main window";
    return false;
  }
  fullScreen = on;
  return true;
}

void ScriptedHost::RaiseWindow() {
  ++raiseCount;
  shown = true;
  foreground = true;
}

void ScriptedHost::GetScreenSize(int32_t& w, int32_t& h) const {
  w = screenWidth;
  h = screenHeight;
}

bool ScriptedHost::SetClipboardText(const std::string& utf8) {
  clipboard = utf8;
  return true;
}

bool ScriptedHost::OpenUrl(const std::string& url) {
  // A rejected address is not added to openedUrls.
  if (!IsWebAddress(url)) {
    m_lastError = "not a web address: " + url;
    return false;
  }
  openedUrls.push_back(url);
  return true;
}

// pitch counts pixels, not bytes, since row y starts at pixels + y * pitch. For w 3, h 2 and pitch
// 4, entries 0..2 and 4..6 are copied into 6 tightly packed pixels. A tight frame is copied in one
// assign.
bool ScriptedHost::PresentFrame(const uint32_t* pixels, int32_t w, int32_t h, int32_t pitch) {
  if (!windowExists || !pixels || w <= 0 || h <= 0 || pitch < w) return false;
  std::lock_guard<std::mutex> lock(m_frameMutex);
  m_lastFrame.width = w;
  m_lastFrame.height = h;
  // Kept as given; the alpha is forced only when a test reads the frame, since most frames are
  // presented and replaced without anyone looking.
  if (pitch == w) {
    m_lastFrame.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
  } else {
    m_lastFrame.pixels.resize(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
      memcpy(m_lastFrame.pixels.data() + size_t(y) * size_t(w), pixels + size_t(y) * size_t(pitch),
             size_t(w) * sizeof(uint32_t));
  }
  ++m_presentCount;
  return true;
}

ScriptedHost::Image ScriptedHost::LastFrame() const {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  Image frame;
  frame.width = m_lastFrame.width;
  frame.height = m_lastFrame.height;
  frame.pixels.resize(m_lastFrame.pixels.size());
  // Each copied pixel gets its top byte set to 0xFF; the stored frame keeps the values as
  // presented.
  for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = m_lastFrame.pixels[i] | 0xFF000000u;
  return frame;
}

uint32_t ScriptedHost::PresentCount() const {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  return m_presentCount;
}

bool ScriptedHost::SetCursorImage(const uint32_t* pixels, int32_t w, int32_t h, int32_t hotX, int32_t hotY) {
  Image image;
  // Null pixels or a non-positive size record an empty image, which still keeps the hot spot.
  if (pixels && w > 0 && h > 0) {
    image.width = w;
    image.height = h;
    image.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
  }
  image.hotX = hotX;
  image.hotY = hotY;
  cursorImages.push_back(std::move(image));
  // Returns the test's systemCursor setting, whatever the image.
  return systemCursor;
}

void ScriptedHost::ShowMessageBox(const std::string& boxTitle, const std::string& text, BoxIcon icon) {
  boxes.push_back({boxTitle, text, icon});
}

}  // namespace platform
