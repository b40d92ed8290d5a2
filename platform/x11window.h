#pragma once
// What the X server itself says about an SDL window, for the cases where SDL's own idea of
// it is wrong: a full-screen request on a server without a window manager leaves the window
// as it was, while SDL takes the screen's size for it. Private to the platform; main thread.

struct SDL_Window;

namespace platform::x11 {

// The window's size as the X server has it; false when it is not an X window.
bool WindowSize(SDL_Window* window, int& width, int& height);
// True only for an X window on a server where no window manager (of the kind that carries
// out full-screen requests) runs.
bool WithoutWindowManager(SDL_Window* window);

}  // namespace platform::x11
