// The device context behind the display handler: the display object, the 3-D device, the
// description of the desktop, the device identification text and the mouse cursor. The
// main thread and the cursor thread meet here; the mouse mutex serialises them.
#pragma once

#include "core/str.h"
#include "core/task.h"
#include "render/platformdata.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TDXContext;

// Smallest texture side a usable device must take.
inline constexpr uint32_t kRequiredTextureSize = 1024;
// Unforced cursor refreshes, and how long the cursor thread waits for the mouse mutex.
inline constexpr uint32_t kCursorMinIntervalMs = 16;
inline constexpr std::chrono::milliseconds kCursorMutexWait{5};
inline constexpr std::chrono::microseconds kCursorMutexPoll{200};
// A desktop with at most this many colours cannot run DirectX at all.
inline constexpr int32_t kMinDesktopColors = 16;

// Each byte as two upper-case hexadecimal digits, high nibble first.
str HexText(const void* data, size_t size);

// Re-makes the cursor surfaces after a device restore.
class MouseTextureListener : public TTask {
 public:
  explicit MouseTextureListener(TDXContext* context) : m_context(context) {}
  ~MouseTextureListener() override;
  bool DoTask() override;
  void Detach() { m_context = nullptr; }

 private:
  TDXContext* m_context;
};

// One stretch of non-transparent cursor pixels: premultiplied channels and 255 - alpha.
struct TCursorRun {
  uint16_t x = 0, y = 0;
  // Four values a pixel: red, green, blue (times alpha; for 15/16-bit surfaces already in the
  // surface's fields) and 255 - alpha.
  std::vector<uint16_t> pixels;
};

class TDXContext {
 public:
  TDXContext();
  virtual ~TDXContext();
  TDXContext(const TDXContext&) = delete;
  TDXContext& operator=(const TDXContext&) = delete;

  // --- device (dxcontext.cpp) ---
  bool Create(bool fullScreen, int width, int height, int bits, int flags);
  void Release();
  bool HasDevice() const { return m_device != nullptr; }
  void ReadDesktopMode();
  // Frame begin and end around a scene; EndFrame presents.
  bool BeginFrame();
  // Draws the cursor into the finished frame and presents it.
  platform::dx::Result EndFrame();
  platform::dx::Result PresentOnce();
  bool Clear(uint32_t flags);

  CDisplay& GetDisplay() { return m_display; }
  const std::shared_ptr<platform::dx::Device>& GetDevice() const { return m_device; }
  const str& GetDeviceInformation() const { return m_deviceInformation; }

  int32_t GetDesktopColors() const { return m_desktopColors; }
  int32_t GetDesktopWidth() const { return m_desktopWidth; }
  int32_t GetDesktopHeight() const { return m_desktopHeight; }
  bool IsDesktopPaletted() const { return m_desktopColors != -1; }
  // Creation found a desktop of 16 colours or fewer.
  bool HasTooFewColors() const { return m_tooFewColors; }
  // Windowed creation ran out of video memory: only full screen is built from then on.
  bool IsLowVideoMemory() const { return m_windowedOutOfVideoMemory; }
  bool HasBackBufferRejection() const { return m_backBufferRejected; }
  // The card cannot draw into a 16-bit surface: the next windowed creation places the back
  // buffer as after a refused device.
  void RejectBackBuffer() { m_backBufferRejected = true; }
  void SetVSync(bool on) { m_vsync = on; }

  // --- cursor (mousecursor.cpp) ---
  bool SetMouseTexture(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool systemCursor);
  // The same from 0xAARRGGBB pixels (pitch in pixels); the texture, when given, is kept.
  bool SetMouseImage(const uint32_t* pixels, int width, int height, int pitch, int hotX, int hotY, bool systemCursor,
                     const std::shared_ptr<TTexture>& texture = nullptr);
  std::shared_ptr<TTexture> GetMouseTexture() const;
  // Draws the cursor at (x, y) (x = -1: at the pointer); answers the drawn position.
  void UpdateMouse(int& x, int& y, bool forced);
  void GetMousePosition(int& x, int& y);
  void RefreshMouse();
  void EraseMouse();
  void ResetMouse();
  void ShowMouse(bool shown);
  bool RefreshSystemCursor(bool shown);
  void RestoreMouseImage();
  bool HasListener() const { return m_listener != nullptr; }
  void ForgetListener() { m_listener = nullptr; }
  std::recursive_timed_mutex& GetMouseMutex() { return m_mouseMutex; }

 private:
  friend class TCursorTestAccess;
  // Cursor internals; the mouse mutex is held.
  void ResetMouseLocked();
  void EraseMouseLocked();
  bool CreateCursorSurfaces();
  void BuildRuns(const uint32_t* pixels, int width, int height, int pitch, std::vector<TCursorRun>& runs) const;
  // Puts the saved background back at the drawn position of the target surface.
  bool RestoreBackground(platform::dx::Surface* target);
  void ReadPointer(int& x, int& y) const;
  // The cursor rectangle at a pointer position, cut to the surface; false when nothing is left.
  bool CursorRect(platform::dx::Surface* target, int x, int y, platform::dx::Rect& cut,
                  platform::dx::Rect& inCopy) const;
  void BlendRuns(platform::dx::Surface* work);

  str m_deviceInformation;
  CDisplay m_display;
  std::shared_ptr<platform::dx::Device> m_device;
  bool m_hardwareDeviceFound = false;
  bool m_tooFewColors = false;
  bool m_windowedOutOfVideoMemory = false;
  bool m_backBufferRejected = false;
  bool m_sourceColorKey = false;
  int32_t m_desktopColors = -1;
  int32_t m_desktopWidth = 0;
  int32_t m_desktopHeight = 0;
  platform::dx::SurfaceDesc m_displayMode;

  MouseTextureListener* m_listener = nullptr;
  int m_saveIndex = 0;
  uint32_t m_lastCursorTime = 0;
  bool m_backSelected = false;
  std::shared_ptr<platform::dx::Surface> m_saved[2];
  std::shared_ptr<platform::dx::Surface> m_work;
  bool m_cursorSurfacesBroken = false;
  bool m_deviceLost = false;
  bool m_backgroundSaved = false;
  // The last pointer position the main thread saw; the cursor thread reads it, never the window.
  std::atomic<int> m_pointerX{-1}, m_pointerY{-1};
  int m_cursorX = -1, m_cursorY = -1;
  // Where the saved background lies in its copy (the cursor may be cut at the screen's edge).
  platform::dx::Rect m_savedRect, m_savedInCopy;
  platform::dx::Surface* m_savedOn = nullptr;
  // Read without the mutex when a refresh is skipped.
  std::atomic<int> m_drawnX{-1}, m_drawnY{-1};
  int m_hotX = 0, m_hotY = 0;
  int m_cursorWidth = 0, m_cursorHeight = 0;
  bool m_positionKnown = false;
  bool m_vsync = false;
  std::shared_ptr<TTexture> m_cursorTexture;
  std::shared_ptr<TTexture> m_systemCursorTexture;
  std::vector<TCursorRun> m_cursorRuns;
  std::vector<TCursorRun> m_systemCursorRuns;
  // The runs of the image in use (game or system cursor).
  const std::vector<TCursorRun>* m_activeRuns = nullptr;
  std::atomic<bool> m_cursorShown{true};
  // The image went to the window system as its own pointer (a real window).
  bool m_iconCursor = false;
  bool m_inRestoreMouseImage = false;
  std::recursive_timed_mutex m_mouseMutex;
};
