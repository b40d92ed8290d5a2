#include "game/screens/transition.h"

#include "game/actors/sounddirector.h"
#include "windows/message.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <cmath>

namespace {

TWindow* CreateTransitionWindow() { return new tTransitionWindow; }

}  // namespace

TWindowCreator tTransitionWindow::ClassCreator() { return &CreateTransitionWindow; }

tTransitionWindow* tTransitionWindow::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<tTransitionWindow*>(window) : nullptr;
}

void tTransitionWindow::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  // Dialogs find their panel by this name, whatever the layout called it.
  SetName(kTransitionWindowName);
  m_speedIn = float(style.GetNumber("speed_in", kTransitionDefaultSpeed));
  m_speedOut = float(style.GetNumber("speed_out", kTransitionDefaultSpeed));
  m_accelIn = float(style.GetNumber("accel_in", kTransitionDefaultAccel));
  m_accelOut = float(style.GetNumber("accel_out", kTransitionDefaultAccel));
  m_current = TVec2(-float(Width(this)), 0.0f);
  SetPosition(int32_t(m_current.x), int32_t(m_current.y));
  m_target = TVec2(0.0f, 0.0f);
  tSFXManager::Get().PlaySFX(kWindowInSound, false);
  SetState(kTransitionIn);
  StartTimer(kTransitionTimerMs, true, true, false);
}

void tTransitionWindow::PostInit(const TWindowStyle& style) {
  dfWindow::PostInit(style);
  // The layout names its windows after creating them; the panel keeps the name dialogs look for.
  SetName(kTransitionWindowName);
}

void tTransitionWindow::SetState(int32_t state) {
  m_state = state;
  if (state == kTransitionIn) {
    m_target = TVec2(0.0f, 0.0f);
    m_speed = m_speedIn;
    m_accel = m_accelIn;
  } else if (state == kTransitionOut) {
    m_target = TVec2(-float(Width(this)), 0.0f);
    m_speed = m_speedOut;
    m_accel = m_accelOut;
  }
}

void tTransitionWindow::QueueParentClose() {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager || !GetParent()) return;
  manager->QueueMessage(new TMessage(kMessageClose, GetParent()->GetIdString(), this));
}

bool tTransitionWindow::OnTimer() {
  m_speed += m_accel;
  float dx = m_target.x - m_current.x;
  float dy = m_target.y - m_current.y;
  if (dx != 0.0f || dy != 0.0f) {
    float length = std::sqrt(dx * dx + dy * dy);
    // A shorter step stays whole so the panel lands exactly on its target.
    if (length >= m_speed) {
      dx *= m_speed / length;
      dy *= m_speed / length;
    }
    m_current.x += dx;
    m_current.y += dy;
  }
  // A panel at rest stands where it was put: putting it there again would ask for a frame every
  // tick, and an idle menu would draw the same picture sixty times a second.
  const int32_t x = int32_t(m_current.x), y = int32_t(m_current.y);
  if (dx != 0.0f || dy != 0.0f || x != GetRect().left || y != GetRect().top) SetPosition(x, y);
  bool reached = m_current.x == m_target.x && m_current.y == m_target.y;
  TWindowManager* manager = TWindowManager::Get();
  switch (m_state) {
    case kTransitionIn:
      if (manager) manager->Invalidate();
      if (reached) m_state = kTransitionInPlace;
      break;
    case kTransitionOut:
      if (manager) manager->Invalidate();
      if (reached) {
        m_state = kTransitionIdle;
        QueueParentClose();
      }
      break;
    case kTransitionCloseNow:
      if (manager) manager->Invalidate();
      m_state = kTransitionIdle;
      QueueParentClose();
      break;
    default: break;
  }
  return true;
}
