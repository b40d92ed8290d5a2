/*
 * Gives messages their class token; a TWindowRef returns its window only while the window's serial
 * still finds that same window.
 */
#include "windows/message.h"

#include "windows/window.h"

namespace {
const char g_messageToken = 0;
}  // namespace

TClassToken TMessage::ClassToken() { return &g_messageToken; }

TWindowRef& TWindowRef::operator=(TWindow* window) {
  m_window = window;
  m_serial = window ? window->GetSerial() : -1;
  return *this;
}

TWindow* TWindowRef::Get() const {
  if (!m_window) return nullptr;
  return TWindow::FindBySerial(m_serial) == m_window ? m_window : nullptr;
}
