#include "windows/windowmanager.h"

#include "core/eventpump.h"
#include "core/host.h"
#include "core/platform.h"
#include "render/renderer.h"
#include "windows/window.h"
#include "windows/windowscript.h"

#include <algorithm>

TWindowManager::TWindowManager() = default;

TWindowManager::~TWindowManager() {
  // Pages delete their children; the stack holds each page once, as a child of the one
  // below it or, for the root, of nobody.
  while (!m_modalStack.empty()) {
    TWindow* top = m_modalStack.front();
    m_modalStack.pop_front();
    if (top->GetParent()) top->GetParent()->RemoveChild(top);
    delete top;
  }
  m_root = nullptr;
  delete m_windowScript;
}

TWindowManager* TWindowManager::Get() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

void TWindowManager::SetRootWindow(TWindow* root) {
  m_root = root;
  if (root && std::find(m_modalStack.begin(), m_modalStack.end(), root) == m_modalStack.end())
    m_modalStack.push_front(root);
  if (TRenderer* renderer = TRenderer::Get(); root && renderer) {
    TRect viewport;
    renderer->GetViewport(viewport);
    root->SetSize(viewport.Width(), viewport.Height());
  }
  m_redraw = true;
}

void TWindowManager::ForgetWindow(TWindow* window) {
  m_modalStack.erase(std::remove(m_modalStack.begin(), m_modalStack.end(), window), m_modalStack.end());
  if (m_root == window) m_root = nullptr;
}

void TWindowManager::UpdateAndDraw() {
  TPlatform* platform = TPlatform::Get();
  if (!m_redraw || !platform || !platform->IsFrameDone()) return;
  bool fast = platform->IsForeground() || HasPqOption() || platform->IsHosted();
  uint32_t interval = fast ? kForegroundFrameMs : kBackgroundFrameMs;
  uint32_t now = TPlatform::GetTimer();
  if (now < m_lastFrame + interval) return;
  m_lastFrame = now;

  if (m_root) {
    for (TWindow* page : m_modalStack) page->ClearFlags(kWindowDrawnToTarget);
  }
  if (!GetTopModal()) return;
  if (platform->IsFrameDone()) platform->GetTaskList()->Run(1);

  TRenderer* renderer = TRenderer::Get();
  if (!renderer || !renderer->BeginDraw(false)) return;
  m_redraw = false;
  DrawModalStack(kDrawFrame);
  renderer->EndDraw(true);
}

void TWindowManager::DrawModalStack(int kind) {
  if (m_modalStack.empty() || !TPlatform::Get()) return;
  if (kind == kDrawAfterRenderTarget) {
    m_modalStack.front()->DrawTree(static_cast<TDrawKind>(kind));
    return;
  }
  // Pages under an opaque full-screen page cannot show: start drawing there.
  auto start = m_modalStack.end() - 1;
  for (auto page = m_modalStack.begin(); page != m_modalStack.end(); ++page) {
    if ((*page)->HasFlags(kWindowOpaque) && m_root && (*page)->GetWidth() == m_root->GetWidth() &&
        (*page)->GetHeight() == m_root->GetHeight()) {
      start = page;
      break;
    }
  }
  for (auto page = start;; --page) {
    if (!(kind == kDrawRenderTarget && page == m_modalStack.begin())) (*page)->DrawTree(static_cast<TDrawKind>(kind));
    if (page == m_modalStack.begin()) break;
  }
}

bool TWindowManager::HandleEvent(const TInputEvent& event) {
  if (m_modalStack.empty()) return false;
  if (event.type == kEventTick || event.type == kEventPaint) {
    if (event.type == kEventPaint) m_redraw = true;
    UpdateAndDraw();
  }
  return false;
}

void TWindowManager::BindWindowScript(TWindowScript* script) {
  if (m_windowScript != script) delete m_windowScript;
  m_windowScript = script;
}

bool TWindowManager::SetLabelLookup(bool lookup) {
  if (!m_windowScript) return false;
  bool previous = m_windowScript->GetLabelLookup();
  m_windowScript->SetLabelLookup(lookup);
  return previous;
}
