#include "windows/window.h"

#include "windows/windowmanager.h"

#include <algorithm>

TWindow::TWindow() = default;

TWindow::~TWindow() {
  if (TWindowManager* manager = TWindowManager::Get()) {
    manager->Invalidate();
    manager->ForgetWindow(this);
  }
  for (TWindow* child : m_children) {
    child->m_parent = nullptr;
    delete child;
  }
  m_children.clear();
}

void TWindow::SetSize(int32_t width, int32_t height) {
  m_rect.right = m_rect.left + width;
  m_rect.bottom = m_rect.top + height;
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

void TWindow::AddChild(TWindow* child) {
  if (!child || child == this) return;
  if (child->m_parent) child->m_parent->RemoveChild(child);
  child->m_parent = this;
  m_children.insert(m_children.begin(), child);
}

void TWindow::RemoveChild(TWindow* child) {
  auto found = std::find(m_children.begin(), m_children.end(), child);
  if (found == m_children.end()) return;
  m_children.erase(found);
  child->m_parent = nullptr;
}

void TWindow::DrawTree(TDrawKind kind) {
  if (!HasFlags(kWindowVisible)) return;
  if (kind == kDrawRenderTarget) {
    if (!HasFlags(kWindowRenderTargetMember) || !m_parent || !m_parent->HasFlags(kWindowDrawnToTarget)) return;
    m_flags |= kWindowDrawnToTarget;
  } else if (kind == kDrawAfterRenderTarget && HasFlags(kWindowDrawnToTarget)) {
    return;
  }
  Draw();
  // Back of the list first, so the front child ends on top; modal pages are drawn by the stack.
  for (auto child = m_children.rbegin(); child != m_children.rend(); ++child)
    if (!(*child)->HasFlags(kWindowModal)) (*child)->DrawTree(kind);
}

TModalWindow::TModalWindow() { AddFlags(kWindowModal | kWindowFocusable); }
