// A notice posted when something happened that an owner window or a script may act on. The
// holder owns it: the queue until dispatch, then whoever consumes it.
#pragma once

#include "core/str.h"

#include <cstdint>

class TWindow;

// Message types.
inline constexpr int32_t kMessageClose = 1;
inline constexpr int32_t kMessageUnclaimedKey = 2;
inline constexpr int32_t kMessageButtonPressed = 3;
inline constexpr int32_t kMessageRawInput = 4;
inline constexpr int32_t kMessageQuit = 5;
inline constexpr int32_t kMessageModalGone = 6;
inline constexpr int32_t kMessageTextEntered = 7;
inline constexpr int32_t kMessageScriptAction = 8;
inline constexpr int32_t kMessageSliderMoved = 9;
inline constexpr int32_t kMessageSliderReleased = 10;
inline constexpr int32_t kMessagePageBack = 11;
inline constexpr int32_t kMessagePageForward = 12;

// Identifies a message class for IsKindOf: the address of one object per class.
using TClassToken = const void*;

// A message's hold on its target window: the pointer with the window's serial number, so a
// message kept after its window is gone (scripts may re-post one) finds no target instead of
// a dangling one.
class TWindowRef {
 public:
  TWindowRef(TWindow* window) { *this = window; }  // NOLINT: assigned like a pointer
  TWindowRef& operator=(TWindow* window);
  // The window while it lives, else null.
  TWindow* Get() const;

 private:
  TWindow* m_window = nullptr;
  int32_t m_serial = -1;
};

class TMessage {
 public:
  TMessage(int32_t type, const str& name, TWindow* target) : m_type(type), m_name(name), m_target(target) {}
  virtual ~TMessage() = default;
  TMessage(const TMessage&) = delete;
  TMessage& operator=(const TMessage&) = delete;

  virtual const char* GetClassName() const { return "TMessage"; }
  virtual bool IsKindOf(TClassToken token) const { return token == ClassToken(); }
  static TClassToken ClassToken();

  int32_t GetType() const { return m_type; }
  const str& GetName() const { return m_name; }
  // The target while it lives, else null.
  TWindow* GetTarget() const { return m_target.Get(); }
  // Deferred window deletion drops the target so delivery never reaches a dead window.
  void SetTarget(TWindow* target) { m_target = target; }

 protected:
  int32_t m_type;
  str m_name;
  TWindowRef m_target;
};
