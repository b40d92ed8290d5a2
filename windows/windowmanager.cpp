#include "windows/windowmanager.h"

#include "core/eventpump.h"
#include "core/platform.h"
#include "windows/windowscript.h"

TWindowManager::TWindowManager() = default;

TWindowManager::~TWindowManager() { delete m_windowScript; }

TWindowManager* TWindowManager::Get() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

void TWindowManager::UpdateAndDraw() {
  // Nothing draws yet: a frame step only settles the redraw request.
  m_redraw = false;
  m_lastFrame = TPlatform::GetTimer();
}

bool TWindowManager::HandleEvent(const TInputEvent& event) {
  if (event.type == kEventTick) UpdateAndDraw();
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
