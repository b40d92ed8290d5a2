/*
 * Checks at compile time that each neutral key constant equals the windowing library's key code,
 * so a constant that drifts stops the build instead of mistranslating keys at run time.
 */
#include "platform/keys.h"

#include <SDL.h>

// The neutral key names must stay the windowing library's own values, because the host
// passes its key codes through untouched.
namespace platform::keys {
// FromScancode(0) is just kNonPrintable (1 << 30), so this proves that flag is the library's own
// scancode flag, which every FromScancode value below relies on.
static_assert(FromScancode(0) == SDL_SCANCODE_TO_KEYCODE(0));
static_assert(Return == SDLK_RETURN && Escape == SDLK_ESCAPE && Backspace == SDLK_BACKSPACE);
static_assert(Tab == SDLK_TAB && Space == SDLK_SPACE && Delete == SDLK_DELETE);
static_assert(CapsLock == SDLK_CAPSLOCK && F1 == SDLK_F1 && F12 == SDLK_F12);
static_assert(PrintScreen == SDLK_PRINTSCREEN && ScrollLock == SDLK_SCROLLLOCK && Pause == SDLK_PAUSE);
static_assert(Insert == SDLK_INSERT && Home == SDLK_HOME && PageUp == SDLK_PAGEUP);
static_assert(End == SDLK_END && PageDown == SDLK_PAGEDOWN);
static_assert(Right == SDLK_RIGHT && Left == SDLK_LEFT && Down == SDLK_DOWN && Up == SDLK_UP);
static_assert(NumLock == SDLK_NUMLOCKCLEAR && KpDivide == SDLK_KP_DIVIDE && KpMultiply == SDLK_KP_MULTIPLY);
static_assert(KpMinus == SDLK_KP_MINUS && KpPlus == SDLK_KP_PLUS && KpEnter == SDLK_KP_ENTER);
// Only the ends of Kp1..Kp9 are checked; the keys between match because both sides number them
// consecutively.
static_assert(Kp1 == SDLK_KP_1 && Kp9 == SDLK_KP_9 && Kp0 == SDLK_KP_0 && KpPeriod == SDLK_KP_PERIOD);
static_assert(Application == SDLK_APPLICATION && KpComma == SDLK_KP_COMMA && Separator == SDLK_SEPARATOR);
static_assert(LCtrl == SDLK_LCTRL && LShift == SDLK_LSHIFT && LAlt == SDLK_LALT && LGui == SDLK_LGUI);
static_assert(RCtrl == SDLK_RCTRL && RShift == SDLK_RSHIFT && RAlt == SDLK_RALT && RGui == SDLK_RGUI);
}  // namespace platform::keys
