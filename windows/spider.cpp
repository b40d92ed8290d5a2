#include "windows/spider.h"

#include "windows/windowmanager.h"

#include <algorithm>

bool GetLargest::Visit(TWindow* window) {
  m_right = std::max(m_right, window->GetRect().right);
  m_bottom = std::max(m_bottom, window->GetRect().bottom);
  return true;
}

bool ChildrenDelete::Visit(TWindow* window) {
  // Without a manager (shutdown) the children stay where they are and go with their parent:
  // deleting here could free a window whose handler is still running.
  if (!m_manager) return false;
  if (window->GetParent() != m_parent) return true;
  // The manager unlinks the window, or pops it when it is or holds a page of the stack.
  m_manager->DeferDelete(window);
  return true;
}

bool TWindowClearFlags::Visit(TWindow* window) {
  window->SetFlags(window->GetFlags() & m_mask);
  if (m_recursive) window->WalkSpider(*this, false);
  return true;
}

bool TModalPoppedSpider::Visit(TWindow* window) {
  window->WalkSpider(*this, false);
  window->OnModalPopped();
  return true;
}
