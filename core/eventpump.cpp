#include "core/eventpump.h"

#include "core/gamestate.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/utf.h"

int KeyCodeDown(int virtualKey) {
  switch (virtualKey) {
    case kVkPrior: return kKeyPageUp;
    case kVkNext: return kKeyPageDown;
    case kVkLeft: return kKeyLeft;
    case kVkUp: return kKeyUp;
    case kVkRight: return kKeyRight;
    case kVkDown: return kKeyDown;
    case kVkInsert: return kKeyInsert;
    case kVkDelete: return kKeyDelete;
    // Keypad and punctuation keys report the character on their cap (US layout).
    case kVkMultiply: return '*';
    case kVkAdd: return '+';
    case kVkSeparator: return '\n';
    case kVkSubtract: return '-';
    case kVkDecimal: return '.';
    case kVkDivide: return '/';
    case kVkOem1: return ';';
    case kVkOemPlus: return '+';
    case kVkOemComma: return ',';
    case kVkOemMinus: return '-';
    case kVkOemPeriod: return '.';
    case kVkOem2: return '/';
    case kVkOem3: return '`';
    case kVkOem4: return '[';
    case kVkOem5: return '\\';
    case kVkOem6: return ']';
    case kVkOem7: return '\'';
    default: break;
  }
  if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad9) return '0' + (virtualKey - kVkNumpad0);
  return virtualKey;
}

namespace {
constexpr int kKeyUpCodeMask = 0xFFFF;
}

int KeyCodeUp(int virtualKey) {
  int code = KeyCodeDown(virtualKey);
  if (code < 0) return code & kKeyUpCodeMask;
  return code;
}

TInputEvent MakeEvent(int32_t type, int32_t x, int32_t y, int32_t parameter, int32_t modifiers) {
  TInputEvent event;
  event.type = type;
  event.parameter = parameter;
  event.x = static_cast<int16_t>(x);
  event.y = static_cast<int16_t>(y);
  event.modifiers = modifiers;
  return event;
}

// ---------------------------------------------------------------------------
// Native keys -> virtual keys

namespace {
namespace keys = platform::keys;

struct TVirtualKey {
  int code = 0;
  bool extended = false;
};

TVirtualKey Vk(int code, bool extended = false) {
  TVirtualKey key;
  key.code = code;
  key.extended = extended;
  return key;
}

// Keypad digits without Num Lock act as the navigation keys, as the keyboard driver
// has always reported them (not extended, unlike the keys of the arrow block).
TVirtualKey KeypadWithoutNumLock(int32_t key) {
  if (key == keys::Kp0) return Vk(kVkInsert);
  if (key == keys::KpPeriod) return Vk(kVkDelete);
  static const int kNavigation[9] = {kVkEnd, kVkDown, kVkNext, kVkLeft, kVkClear, kVkRight, kVkHome, kVkUp, kVkPrior};
  return Vk(kNavigation[key - keys::Kp1]);
}
}

namespace {
TVirtualKey ToVirtualKeyImpl(int32_t key, uint32_t nativeModifiers) {
  if (!(key & keys::kNonPrintable)) {
    if (key >= 'a' && key <= 'z') return Vk(key - 'a' + 'A');
    if (key >= 'A' && key <= 'Z') return Vk(key);
    if (key >= '0' && key <= '9') return Vk(key);
    switch (key) {
      case keys::Return: return Vk(kVkReturn);
      case keys::Escape: return Vk(kVkEscape);
      case keys::Backspace: return Vk(kVkBack);
      case keys::Tab: return Vk(kVkTab);
      case keys::Space: return Vk(kVkSpace);
      case keys::Delete: return Vk(kVkDelete, true);
      case ';': return Vk(kVkOem1);
      case '=': return Vk(kVkOemPlus);
      case ',': return Vk(kVkOemComma);
      case '-': return Vk(kVkOemMinus);
      case '.': return Vk(kVkOemPeriod);
      case '/': return Vk(kVkOem2);
      case '`': return Vk(kVkOem3);
      case '[': return Vk(kVkOem4);
      case '\\': return Vk(kVkOem5);
      case ']': return Vk(kVkOem6);
      case '\'': return Vk(kVkOem7);
      default: return Vk(0);
    }
  }
  if (key >= keys::F1 && key <= keys::F12) return Vk(kVkF1 + (key - keys::F1));
  if (key >= keys::Kp1 && key <= keys::Kp9) {
    if (!(nativeModifiers & platform::kModNumLock)) return KeypadWithoutNumLock(key);
    return Vk(kVkNumpad0 + 1 + (key - keys::Kp1));
  }
  if (key == keys::Kp0 || key == keys::KpPeriod) {
    if (!(nativeModifiers & platform::kModNumLock)) return KeypadWithoutNumLock(key);
    return Vk(key == keys::Kp0 ? kVkNumpad0 : kVkDecimal);
  }
  switch (key) {
    case keys::Insert: return Vk(kVkInsert, true);
    case keys::Home: return Vk(kVkHome, true);
    case keys::PageUp: return Vk(kVkPrior, true);
    case keys::End: return Vk(kVkEnd, true);
    case keys::PageDown: return Vk(kVkNext, true);
    case keys::Right: return Vk(kVkRight, true);
    case keys::Left: return Vk(kVkLeft, true);
    case keys::Down: return Vk(kVkDown, true);
    case keys::Up: return Vk(kVkUp, true);
    case keys::KpDivide: return Vk(kVkDivide, true);
    case keys::KpMultiply: return Vk(kVkMultiply);
    case keys::KpMinus: return Vk(kVkSubtract);
    case keys::KpPlus: return Vk(kVkAdd);
    case keys::KpEnter: return Vk(kVkReturn, true);
    case keys::KpComma: return Vk(kVkSeparator);
    case keys::Separator: return Vk(kVkSeparator);
    case keys::NumLock: return Vk(kVkNumLock, true);
    case keys::CapsLock: return Vk(kVkCapital);
    case keys::PrintScreen: return Vk(kVkSnapshot, true);
    case keys::ScrollLock: return Vk(kVkScroll);
    case keys::Pause: return Vk(kVkPause);
    case keys::Application: return Vk(kVkApps, true);
    case keys::LCtrl: return Vk(kVkControl);
    case keys::RCtrl: return Vk(kVkControl, true);
    case keys::LShift: return Vk(kVkShift);
    case keys::RShift: return Vk(kVkShift);
    case keys::LAlt: return Vk(kVkMenu);
    case keys::RAlt: return Vk(kVkMenu, true);
    case keys::LGui: return Vk(kVkLWin, true);
    case keys::RGui: return Vk(kVkRWin, true);
    default: return Vk(0);
  }
}
}

int ToVirtualKey(int32_t key, uint32_t nativeModifiers, bool& extended) {
  TVirtualKey vk = ToVirtualKeyImpl(key, nativeModifiers);
  extended = vk.extended;
  return vk.code;
}

// ---------------------------------------------------------------------------
// The pump

namespace {
using platform::Message;
using platform::MessageType;
using platform::MouseButton;

// A press into a window that was just activated belongs to the activation, not to
// the game: presses and the first release within this time report nothing.
constexpr uint32_t kActivationGuardMs = 400;
// The pointer resting this long makes a hover event.
constexpr uint32_t kHoverDelayMs = 400;
// The first pump call gives portal hosts time to see the load broadcast.
constexpr uint32_t kFirstCallPauseMs = 500;
constexpr uint32_t kIdleWaitMs = 1;
constexpr uint32_t kInactiveFullscreenPauseMs = 50;
constexpr const char* kQuitWithoutDisplayLine = "Quitting: the display could not be made";
constexpr const char* kWindowGoneLine = "Quitting: the main window was destroyed from outside";

// A narrow window's character events carry single bytes.
constexpr uint32_t kLastNarrowCharacter = 0xFF;

int MouseModifiers(const Message& message) {
  int modifiers = 0;
  if (message.modifiers & platform::kModShift) modifiers |= kModShift;
  if (message.modifiers & platform::kModCtrl) modifiers |= kModControl;
  return modifiers;
}

bool IsPointerMessage(MessageType type) {
  return type == MessageType::MouseMove || type == MessageType::ButtonDown || type == MessageType::ButtonUp ||
         type == MessageType::Wheel;
}

Message UserMessageFrom(const platform::UserMessage& record) {
  Message message;
  message.type = MessageType::User;
  message.user = record;
  return message;
}

TGameState* GameState() { return TPlatform::Get() ? TGameState::Get() : nullptr; }
}

void TPlatformHost::PointerPosition(int& x, int& y) const {
  x = m_pointerX;
  y = m_pointerY;
}

int TPlatformHost::KeyModifiers(const Message& message, bool extended) const {
  int modifiers = 0;
  if (message.modifiers & platform::kModCtrl) modifiers |= kModControl;
  if (message.modifiers & platform::kModShift) modifiers |= kModShift;
  if (extended) modifiers |= kModExtended;
  return modifiers;
}

bool TPlatformHost::ButtonGuard(bool disarm) {
  bool armed = m_guardArmed;
  if (disarm) m_guardArmed = false;
  bool movie = m_windowManager && WindowServices().IsMoviePlaying && WindowServices().IsMoviePlaying(m_windowManager);
  if (armed && !movie && TPlatform::GetTimer() - m_guardStart < kActivationGuardMs) return true;
  return m_windowManager && WindowServices().IsMouseBlocked && WindowServices().IsMouseBlocked(m_windowManager);
}

void TPlatformHost::ShownChange(bool shown, bool force) {
  if (!TPlatform::Get() || m_shown == shown) return;
  if (m_soundManager && SoundServices().SetActive) SoundServices().SetActive(m_soundManager, shown);
  if (IsFullscreen() && !force) return;
  m_shownChangePending = !m_shownChangePending;
  m_shown = shown;
}

void TPlatformHost::ActivationChange(bool active) {
  m_seenActivation = true;
  if (m_appActive == active) return;
  ShownChange(active, true);
  m_appActive = active;
  m_activationPending = true;
  if (m_soundManager && SoundServices().SetActive) SoundServices().SetActive(m_soundManager, active);
  if (active)
    m_deactivatedFullscreen = false;
  else if (IsFullscreen())
    m_deactivatedFullscreen = true;
}

void TPlatformHost::WindowProc(const Message& message) {
  if (!TPlatform::Get()) return;
  switch (message.type) {
    case MessageType::Close: m_closeRequest = true; break;
    case MessageType::Show: ShownChange(message.shown, true); break;
    case MessageType::Size: ShownChange(true, true); break;
    case MessageType::Activate:
      ActivationChange(message.active);
      // Clicking into the inactive window activates it: that click is not the game's.
      if (message.active && !m_hosted) {
        m_guardArmed = true;
        m_guardStart = TPlatform::GetTimer();
      }
      break;
    case MessageType::Paint:
      if (m_windowManager && WindowServices().Invalidate) WindowServices().Invalidate(m_windowManager);
      m_paintPending = true;
      break;
    case MessageType::MouseMove:
      if (DisplayServices().MoveMouse) DisplayServices().MoveMouse(message.x, message.y);
      break;
    case MessageType::Raise:
      // What a second copy of the program asked for before it left.
      platform::GetHost().ShowWindow();
      platform::GetHost().RaiseWindow();
      break;
    case MessageType::DisplayChange:
      // A hidden or minimised window builds no display until it is back, and the checks on the
      // way back (may it run in a window?) must see the desktop as it is now. A shown window's
      // display reads the desktop itself whenever it is built again.
      if (!m_shown && DisplayServices().UpdateDesktopMode) DisplayServices().UpdateDesktopMode();
      break;
    case MessageType::MouseLeave:
      if (DisplayServices().EraseMouse) DisplayServices().EraseMouse();
      m_hoverArmed = false;
      m_leaveArmed = false;
      m_pointerLeftPending = true;
      break;
    case MessageType::User:
      if (message.user.message == kWmUser) {
        if (TGameState* state = GameState()) state->SetStateInt("windowmessage", static_cast<int>(message.user.wparam));
      } else if (message.user.message == kWmUserForward && m_hasExternalParent) {
        SendToParent(message.user);
      }
      break;
    default: break;
  }
}

bool TPlatformHost::MapMessage(const Message& message, TInputEvent& event) {
  int x = m_pointerX;
  int y = m_pointerY;
  platform::Host& host = platform::GetHost();
  event = MakeEvent(kEventNone, 0, 0, 0, 0);
  switch (message.type) {
    case MessageType::Paint:
      event = MakeEvent(kEventPaint, 0, 0, 0, 0);
      m_hoverArmed = false;
      return true;
    case MessageType::Quit: event = MakeEvent(kEventQuit, 0, 0, 0, 0); return true;
    case MessageType::WindowGone:
      // Nothing is left to ask whether to quit in: the program ends as a "yes" to the close
      // question ends it, everything saved.
      LogPrintf("%s", kWindowGoneLine);
      event = MakeEvent(kEventQuit, 0, 0, 0, 0);
      return true;
    case MessageType::KeyDown: {
      bool extended = false;
      int vk = ToVirtualKey(message.key, message.modifiers, extended);
      if (vk == 0) return true;
      if (message.modifiers & platform::kModAlt) {
        if (vk == kVkReturn) {
          if (m_hosted && !HasPqOption()) return true;
          // The display handler switches (and may refuse); the window follows it.
          SetFullscreen(HasPqOption() ? !m_parentFullscreen : !IsFullscreen());
          event = MakeEvent(kEventFullscreen, 0, 0, IsFullscreen() ? 1 : 0, 0);
          return true;
        }
        if (vk == kVkF1) {
          if (DisplayServices().ToggleStatistics) DisplayServices().ToggleStatistics();
          // Frames are drawn on demand: on a screen at rest the overlay would wait for something else.
          if (m_windowManager && WindowServices().Invalidate) WindowServices().Invalidate(m_windowManager);
          return true;
        }
        event = MakeEvent(kEventKeyDown, 0, 0, vk, kModAlt | KeyModifiers(message, extended));
        return true;
      }
      int modifiers = KeyModifiers(message, extended);
      // Insert alone is swallowed: only Shift+Insert (paste) reaches the game.
      if (vk == kVkInsert && (modifiers & ~kModExtended) != kModShift) return true;
      event = MakeEvent(kEventKeyDown, 0, 0, KeyCodeDown(vk), modifiers);
      return true;
    }
    case MessageType::KeyUp: {
      bool extended = false;
      int vk = ToVirtualKey(message.key, message.modifiers, extended);
      if (vk == 0 || (message.modifiers & platform::kModAlt)) return true;
      event = MakeEvent(kEventKeyUp, 0, 0, KeyCodeUp(vk), KeyModifiers(message, extended));
      return true;
    }
    case MessageType::Text: {
      uint32_t code = message.codepoint;
      if (!m_wideWindow) {
        // A narrow window sees single bytes only.
        if (code > kLastNarrowCharacter) return true;
        event = MakeEvent(kEventChar, 0, 0, static_cast<int32_t>(code), KeyModifiers(message, false));
        return true;
      }
      if (platform::utf::IsHighSurrogate(code)) {
        m_pendingHighSurrogate = code;
        return true;
      }
      if (platform::utf::IsLowSurrogate(code)) {
        if (!m_pendingHighSurrogate) return true;
        code = platform::utf::CombineSurrogates(m_pendingHighSurrogate, code);
        m_pendingHighSurrogate = 0;
      }
      event = MakeEvent(kEventWideChar, 0, 0, static_cast<int32_t>(code), 0);
      return true;
    }
    case MessageType::MouseMove:
      event = MakeEvent(kEventMouseMove, x, y, 0, 0);
      // Every move restarts the rest that makes a hover.
      m_hoverArmed = true;
      m_hoverStart = TPlatform::GetTimer();
      m_leaveArmed = true;
      return true;
    case MessageType::ButtonDown: {
      if (ButtonGuard(false)) return true;
      if (message.button == MouseButton::X1 || message.button == MouseButton::X2) {
        host.SetMouseCapture(true);
        event = MakeEvent(kEventButton, x, y, message.button == MouseButton::X1 ? kButtonX1Down : kButtonX2Down, 0);
        return true;
      }
      host.SetMouseCapture(true);
      if (message.button == MouseButton::Left)
        event = MakeEvent(kEventLeftDown, x, y, 0, MouseModifiers(message));
      else if (message.button == MouseButton::Right)
        event = MakeEvent(kEventButton, x, y, kButtonRightDown, MouseModifiers(message));
      else
        event = MakeEvent(kEventButton, x, y, kButtonMiddleDown, MouseModifiers(message));
      return true;
    }
    case MessageType::Wheel:
      if (ButtonGuard(false)) return true;
      event =
          MakeEvent(kEventButton, x, y, message.wheel > 0 ? kButtonWheelUp : kButtonWheelDown, MouseModifiers(message));
      return true;
    case MessageType::ButtonUp: {
      if (message.button == MouseButton::X1 || message.button == MouseButton::X2) return true;
      if (ButtonGuard(true)) return true;
      host.SetMouseCapture(false);
      if (message.button == MouseButton::Left)
        event = MakeEvent(kEventLeftUp, x, y, 0, 0);
      else if (message.button == MouseButton::Right)
        event = MakeEvent(kEventButton, x, y, kButtonRightUp, 0);
      else
        event = MakeEvent(kEventButton, x, y, kButtonMiddleUp, 0);
      return true;
    }
    default: return true;
  }
}

void TPlatformHost::SynthesiseCharacter(const Message& message) {
  if (message.type != MessageType::KeyDown || (message.modifiers & platform::kModAlt)) return;
  int32_t character = 0;
  int32_t key = message.key;
  if ((message.modifiers & platform::kModCtrl) && key >= 'a' && key <= 'z')
    character = key - 'a' + 1;
  else if (key == platform::keys::Backspace)
    character = kKeyBackspace;
  else if (key == platform::keys::Tab)
    character = kKeyTab;
  else if (key == platform::keys::Return || key == platform::keys::KpEnter)
    character = kKeyEnter;
  else if (key == platform::keys::Escape)
    character = kKeyEscape;
  if (!character) return;
  Message text;
  text.type = MessageType::Text;
  text.codepoint = static_cast<uint32_t>(character);
  text.modifiers = message.modifiers;
  m_synthetic.push_back(text);
}

bool TPlatformHost::TakeSynthetic(Message& message) {
  if (!m_synthetic.empty()) {
    message = m_synthetic.front();
    m_synthetic.pop_front();
    return true;
  }
  if (m_hoverArmed && TPlatform::GetTimer() - m_hoverStart >= kHoverDelayMs) {
    message = Message();
    message.type = MessageType::None;
    // Hover tracking re-arms itself: a pointer that keeps resting hovers again later.
    m_hoverStart = TPlatform::GetTimer();
    return true;
  }
  return false;
}

bool TPlatformHost::TakeParentMessage(Message& message) {
  // Window messages from the hosting program arrive in the same queue as the window's own.
  platform::UserMessage record;
  if (!m_hasExternalParent || m_externalParent.Receive(record) != platform::ReceiveResult::Record) return false;
  message = UserMessageFrom(record);
  return true;
}

void TPlatformHost::BringToTop() {
  if (m_deactivatedFullscreen) {
    TPlatform::Sleep(kInactiveFullscreenPauseMs);
    return;
  }
  platform::Host& host = platform::GetHost();
  if (!host.IsForeground()) host.RaiseWindow();
}

int TPlatformHost::DropWaitingClicks() { return platform::GetHost().DropWaitingClicks(); }

void TPlatformHost::GetEvent(TInputEvent& event) {
  platform::Host& host = platform::GetHost();
  const TDisplayServices& display = DisplayServices();
  const THostIntegrationServices& portal = HostIntegrationServices();

  // A termination signal ends the program without asking, as the quit question's "yes" does.
  if (TakeTerminationRequest()) {
    event = MakeEvent(kEventQuit, 0, 0, 0, 0);
    return;
  }

  bool zylom = portal.IsZylomMode && portal.IsZylomMode();
  if ((zylom || HasPqOption()) && HasExternalParent()) {
    // The end of the host's stream shows only when it is read: look now. A record read here
    // is handled at once, before the end it may have come ahead of; queued instead, records
    // would pile up without bound while the calls return early (the display being retried)
    // under a host that keeps sending.
    platform::UserMessage record;
    if (m_hasExternalParent && m_externalParent.Receive(record) == platform::ReceiveResult::Record)
      WindowProc(UserMessageFrom(record));
    if (!IsExternalParentAlive()) {
      event = MakeEvent(kEventQuit, 0, 0, 0, 0);
      return;
    }
  }

  if (m_firstPumpCall) {
    m_firstPumpCall = false;
    if (TGameState* state = GameState()) state->SetStateInt("loadbroadcast", 0);
    TPlatform::Sleep(kFirstCallPauseMs);
    if (TGameState* state = GameState()) state->SetStateInt("sessionready", 0);
  }

  while (TGameState* state = GameState()) {
    if (!state->IsSuspended()) break;
    if (TakeTerminationRequest()) {
      event = MakeEvent(kEventQuit, 0, 0, 0, 0);
      return;
    }
    TPlatform::Sleep(1);
    Message message;
    if (host.PeekMessage(message)) {
      if (message.type == MessageType::Quit || message.type == MessageType::WindowGone) {
        MapMessage(message, event);
        return;
      }
      WindowProc(message);
    } else if (TakeParentMessage(message)) {
      // The host program's messages belong to the same queue: its resume code arrives here.
      WindowProc(message);
    }
  }

  if (m_shownChangePending) {
    m_shownChangePending = false;
    if (!m_shown && display.ResetWorkingCount) display.ResetWorkingCount();
    event = MakeEvent(kEventActivate, 0, 0, m_shown ? 1 : 0, 0);
    return;
  }

  bool deviceUsable = !display.CheckDevice || display.CheckDevice();
  if (!deviceUsable) {
    int32_t exitCode = 0;
    if (host.TakeQuitMessage(exitCode)) {
      LogPrintf("%s", kQuitWithoutDisplayLine);
      event = MakeEvent(kEventQuit, 0, 0, 0, 0);
      return;
    }
    if (m_shown && !m_deactivatedFullscreen) {
      // Only the restore below runs until a display is made, so no other message is read and
      // the game could not ask whether to quit: a close request ends the program as a quit does.
      if (m_closeRequest || host.TakeCloseMessage()) {
        m_closeRequest = false;
        LogPrintf("%s", kQuitWithoutDisplayLine);
        event = MakeEvent(kEventQuit, 0, 0, 0, 0);
        return;
      }
      if (display.Restore) display.Restore();
      // The retry waits as the idle tick does: a display that cannot be made yet is no reason
      // to spin at full speed.
      TPlatform::Sleep(kIdleWaitMs);
      event = MakeEvent(kEventNone, 0, 0, 0, 0);
      return;
    }
  }

  if (m_displayChanged) {
    m_displayChanged = false;
    event = MakeEvent(kEventDisplayChanged, 0, 0, 0, 0);
    return;
  }

  if (m_paintPending) {
    m_paintPending = false;
    event = MakeEvent(kEventPaint, 0, 0, 0, 0);
    if (!deviceUsable && !m_deactivatedFullscreen && display.Restore) display.Restore();
    return;
  }

  if (m_activationPending) {
    m_activationPending = false;
    event = MakeEvent(kEventActivate, 0, 0, m_appActive ? 1 : 0, 0);
    return;
  }

  if (m_closeRequest) {
    m_closeRequest = false;
    if (m_windowManager && WindowServices().OnCloseRequest) WindowServices().OnCloseRequest(m_windowManager);
    event = MakeEvent(kEventClose, 0, 0, 0, 0);
    return;
  }

  if (m_pointerLeftPending) {
    m_pointerLeftPending = false;
    int x, y;
    PointerPosition(x, y);
    event = MakeEvent(kEventMouseLeave, x, y, 0, 0);
    return;
  }

  Message message;
  bool have = TakeSynthetic(message);
  bool hover = have && message.type == MessageType::None;
  if (!have) have = host.PeekMessage(message);
  if (!have) have = TakeParentMessage(message);
  if (have) {
    if (hover) {
      int x, y;
      PointerPosition(x, y);
      event = MakeEvent(kEventHover, x, y, 0, 0);
      return;
    }
    if (IsPointerMessage(message.type)) {
      m_pointerX = message.x;
      m_pointerY = message.y;
      // Clicking into an inactive window activates it first.
      if (message.type == MessageType::ButtonDown && !m_appActive && !m_hosted) {
        m_guardArmed = true;
        m_guardStart = TPlatform::GetTimer();
      }
    }
    MapMessage(message, event);
    // A hosted game leaves right clicks to the host: no default handling for them.
    bool swallowed = m_hosted && message.button == MouseButton::Right &&
                     (message.type == MessageType::ButtonDown || message.type == MessageType::ButtonUp);
    if (!swallowed) {
      SynthesiseCharacter(message);
      WindowProc(message);
    }
    return;
  }

  if (IsFullscreen() && m_shown && !m_shownChangePending) BringToTop();
  if (m_soundManager && SoundServices().DispatchNotifications) SoundServices().DispatchNotifications(m_soundManager);
  m_tasks.Run(0);
  event = MakeEvent(kEventTick, 0, 0, 0, 0);
  TPlatform::Sleep(kIdleWaitMs);
}
