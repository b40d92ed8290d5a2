#include "windows/windowmanager.h"

#include "core/eventpump.h"
#include "core/platform.h"
#include "windows/windowscript.h"

TWindowManager::TWindowManager() = default;

TWindowManager::~TWindowManager() { delete mWindowScript; }

TWindowManager* TWindowManager::Get() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

void TWindowManager::UpdateAndDraw() {
  // Nothing draws yet: a frame step only settles the redraw request.
  mRedraw = false;
  mLastFrame = TPlatform::GetTimer();
}

bool TWindowManager::HandleEvent(const TInputEvent& event) {
  if (event.type == kEventTick) UpdateAndDraw();
  return false;
}

void TWindowManager::BindWindowScript(TWindowScript* script) {
  if (mWindowScript != script) delete mWindowScript;
  mWindowScript = script;
}

bool TWindowManager::SetLabelLookup(bool lookup) {
  if (!mWindowScript) return false;
  bool previous = mWindowScript->GetLabelLookup();
  mWindowScript->SetLabelLookup(lookup);
  return previous;
}
