#pragma once
// What the X server itself says about an SDL window, for the cases where SDL's own idea of
// it is wrong: a full-screen request on a server without a window manager leaves the window
// as it was, while SDL takes the screen's size for it. Private to the platform; main thread.

struct SDL_Window;
struct SDL_SysWMmsg;

namespace platform::x11 {

// The window's size as the X server has it; false when it is not an X window.
bool WindowSize(SDL_Window* window, int& width, int& height);
// True only for an X window on a server where no window manager (of the kind that carries
// out full-screen requests) runs.
bool WithoutWindowManager(SDL_Window* window);
// Sends the window a ConfigureNotify with the geometry it really has, as a window manager
// describes a window it did not resize, and waits until the server has delivered it. False when
// it is not an X window.
bool SendRealGeometry(SDL_Window* window);

// From here on, X errors no longer end the process (Xlib's own handler prints them and exits):
// calls on a window another program destroyed fail harmlessly. An error about `window` itself
// counts as its end (WindowDestroyed). False when it is not an X window.
bool WatchWindow(SDL_Window* window);
// After SDL may have put a new X window in place of the watched one (a GL renderer has it do so):
// the new one is watched, and the old one's end no longer counts. Nothing changes when it is the
// same window.
void FollowWindow(SDL_Window* window);
// After the window was destroyed: lets the server answer what is still pending about it, then
// stops counting errors as its end. The handler stays for the rest of the process.
void ForgetWindow();
// True once the watched window is known to be gone: its DestroyNotify was read (`message`, when
// given, is the system event to look at) or a request about it failed as about a window that
// does not exist.
bool WindowDestroyed(const SDL_SysWMmsg* message);

}  // namespace platform::x11
