// The panel of a game dialog: it slides in from the left when it is created and slides out again
// before its dialog closes, and can close the dialog at once.
#pragma once

#include "core/types.h"
#include "game/screens/windowbase.h"

#include <cstdint>

enum tTransitionState : int32_t {
  kTransitionIn = 0,
  kTransitionInPlace = 1,
  kTransitionOut = 2,
  kTransitionIdle = 3,
  kTransitionCloseNow = 4,
};

inline constexpr uint32_t kTransitionTimerMs = 16;
inline constexpr float kTransitionDefaultSpeed = 50.0f;
inline constexpr float kTransitionDefaultAccel = 3.0f;
inline constexpr const char* kWindowInSound = "audio/sfx/window_in";

class tTransitionWindow : public dfWindow {
 public:
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static tTransitionWindow* Cast(TWindow* window);
  const char* GetClassName() const override { return "tTransitionWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  bool OnTimer() override;

  // 0 aims at (0, 0) with the way in's motion, 2 at (-width, 0) with the way out's.
  void SetState(int32_t state);
  int32_t GetState() const { return m_state; }
  TVec2 GetCurrent() const { return m_current; }
  TVec2 GetTarget() const { return m_target; }

 private:
  void QueueParentClose();

  int32_t m_state = kTransitionIdle;
  TVec2 m_target{0.0f, 0.0f};
  TVec2 m_current{0.0f, 0.0f};
  float m_speed = 1.0f;
  float m_accel = 0.0f;
  float m_speedIn = kTransitionDefaultSpeed;
  float m_accelIn = kTransitionDefaultAccel;
  float m_speedOut = kTransitionDefaultSpeed;
  float m_accelOut = kTransitionDefaultAccel;
};
