// What the host calls in the subsystems above it. Core may not look up the layers,
// so each higher subsystem fills in its table at process entry (the game's main
// wires them all) and the host calls through the table. A service that nobody has
// registered does the least: nothing, false or null.
#pragma once

#include "core/str.h"

#include <cstdint>

#include <memory>

class TAssetManager;
class TWindowManager;
class TSoundManager;
class TGameStateHandler;
class TTexture;
struct TRect;

// The window toolkit: the manager the host owns and its main window script.
struct TWindowServices {
  TWindowManager* (*Create)() = nullptr;
  void (*Delete)(TWindowManager* manager) = nullptr;
  // Redraw everything on the next frame step.
  void (*Invalidate)(TWindowManager* manager) = nullptr;
  // True while a movie plays: the click guard is lifted and the cursor thread rests.
  bool (*IsMoviePlaying)(TWindowManager* manager) = nullptr;
  // While set, every button and wheel message reports nothing.
  bool (*IsMouseBlocked)(TWindowManager* manager) = nullptr;
  // Makes the main window script (its own script state) and binds it to the manager.
  void (*CreateWindowScript)(TWindowManager* manager) = nullptr;
  // Returns the previous value of the label-lookup flag.
  bool (*SetLabelLookup)(TWindowManager* manager, bool lookup) = nullptr;
  // Before a close request is reported: the window script stops a movie and gets one wake-up.
  void (*OnCloseRequest)(TWindowManager* manager) = nullptr;
  // The first display mode makes the root screen of this size.
  bool (*HasRootWindow)(TWindowManager* manager) = nullptr;
  void (*CreateRootWindow)(TWindowManager* manager, int width, int height) = nullptr;
  // While set, finished frames are not shown.
  bool (*IsPresentSuppressed)(TWindowManager* manager) = nullptr;
  // The root window's rectangle; false when there is none.
  bool (*GetRootRect)(TWindowManager* manager, TRect& rect) = nullptr;
};

// The audio subsystem.
struct TSoundServices {
  TSoundManager* (*Create)() = nullptr;
  bool (*Init)(TSoundManager* manager) = nullptr;
  void (*Delete)(TSoundManager* manager) = nullptr;
  // The main-thread step, on every idle pass of the pump.
  void (*DispatchNotifications)(TSoundManager* manager) = nullptr;
  // False pauses every stream (inactive or hidden), true resumes them.
  void (*SetActive)(TSoundManager* manager, bool active) = nullptr;
  void (*RegisterOggDataSource)() = nullptr;
};

// Portal hosts and game-state plug-ins.
struct THostIntegrationServices {
  void (*EnableMsnHandler)() = nullptr;
  void (*EnableZylomHandler)() = nullptr;
  bool (*IsZylomMode)() = nullptr;
  // Total milliseconds the portal kept the game suspended.
  uint32_t (*GetPortalPauseTime)() = nullptr;
  // Makes a plug-in handler for the library behind the virtual name and loads it;
  // null (with nothing left behind) when any step fails.
  TGameStateHandler* (*LoadPlugin)(const str& name) = nullptr;
};

// The display handler's part of the pump, the cursor thread and the facade.
struct TDisplayServices {
  // Makes the renderer (with its display handler) and the asset manager; Stop releases
  // them. Called once the sound manager is up, and where the application object ends.
  void (*Start)() = nullptr;
  void (*Stop)() = nullptr;
  TAssetManager* (*GetAssetManager)() = nullptr;
  // The device can draw (false while it is lost).
  bool (*CheckDevice)() = nullptr;
  bool (*Restore)() = nullptr;
  void (*ResetWorkingCount)() = nullptr;
  bool (*IsDisplayUsable)() = nullptr;
  // Reads the desktop's size and colours again after the desktop's display changed.
  void (*UpdateDesktopMode)() = nullptr;
  // Redraws the software cursor at (x, y), (-1, -1) = where it is; answers the drawn x, -1 for none.
  int (*MoveMouse)(int x, int y) = nullptr;
  void (*ToggleStatistics)() = nullptr;
  bool (*IsFrameDone)() = nullptr;
  // Sets the display (hosted: inside the parent window), and the clip stack to the screen.
  void (*SetDisplayMode)(int width, int height, bool fullscreen, bool embedded) = nullptr;
  // Windowed requests the desktop cannot hold answer false and change nothing.
  bool (*SetFullScreen)(bool fullscreen) = nullptr;
  bool (*IsFullScreen)() = nullptr;
  // The cursor image (empty: the built-in arrow) with its hot spot; false without a device.
  bool (*SetMouseTexture)(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) = nullptr;
  void (*ShowMouse)(bool shown) = nullptr;
  void (*EraseMouse)() = nullptr;
  void (*SetVSync)(bool on) = nullptr;
  void (*OnOutOfVideoMemory)() = nullptr;
};

void RegisterWindowServices(const TWindowServices& services);
void RegisterSoundServices(const TSoundServices& services);
void RegisterHostIntegrationServices(const THostIntegrationServices& services);
void RegisterDisplayServices(const TDisplayServices& services);

const TWindowServices& WindowServices();
const TSoundServices& SoundServices();
const THostIntegrationServices& HostIntegrationServices();
const TDisplayServices& DisplayServices();
