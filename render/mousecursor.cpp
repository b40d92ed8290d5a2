/*
 * Draws a software mouse cursor into the display's surfaces for TDXContext, or hands the image to
 * the host window as its own pointer when the host accepts it. SetMouseTexture copies a texture's
 * pixels, and SetMouseImage turns them into per-row runs of premultiplied colour plus inverse
 * alpha and makes two background copies and one work surface of the cursor's size. UpdateMouse
 * saves the screen under the new spot into the unused copy, blends the runs over it in the work
 * surface, puts back the old background, blits the result and swaps copies. The frame path
 * (EndFrame) and the cursor thread both do this under the recursive mouse mutex.
 */
#include "render/mousecursor.h"

#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/host.h"
#include "render/texture.h"
#include "render/windowlink.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace platform::dx;

namespace {
// Source tag passed to every LogDxError call in this file.
constexpr const char* kSourceName = "directx";

TPlatformHost* Host() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetHost() : nullptr;
}

using windowlink::InvalidateWindows;
using windowlink::IsMoviePlaying;

// The window is hidden or changing state: no cursor is drawn into it now.
bool IsWindowBusy() {
  TPlatformHost* host = Host();
  // With no host the window does not count as busy.
  return host && (!host->IsWindowShown() || host->IsShownChangePending() || host->IsDeactivatedFullscreen());
}

// Counts set bits by clearing the lowest one each pass: 0xF800 gives 5.
int FieldBits(uint32_t mask) {
  int bits = 0;
  for (; mask; mask &= mask - 1) ++bits;
  return bits;
}

// Returns the position of the lowest set bit: 0x07E0 gives 5; a zero mask gives 0 rather than
// looping forever.
int FieldShift(uint32_t mask) {
  int shift = 0;
  if (!mask) return 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Polls instead of a timed lock: the timed wait's clock-based lock call escapes the thread
// checker, which then reports every later unlock and access under this mutex.
bool TryLockBriefly(std::unique_lock<std::recursive_timed_mutex>& lock) {
  // Gives up after kCursorMutexWait and sleeps kCursorMutexPoll between tries; only a true result
  // leaves the lock held.
  auto deadline = std::chrono::steady_clock::now() + kCursorMutexWait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kCursorMutexPoll);
  }
  return true;
}

// Intersects two rectangles. Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10} and true; edges
// that only touch give false.
bool Overlap(const Rect& a, const Rect& b, Rect& out) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  return out.left < out.right && out.top < out.bottom;
}
}

MouseTextureListener::~MouseTextureListener() {
  if (m_context) m_context->ForgetListener();
}

// Runs as a platform restore task after the device comes back; without a context there is nothing
// to restore.
bool MouseTextureListener::DoTask() {
  if (!m_context) return false;
  m_context->RestoreMouseImage();
  return true;
}

void TDXContext::ReadPointer(int& x, int& y) const {
  // Both coordinates are atomics written by the other thread, so each read sees a whole value.
  x = m_pointerX.load();
  y = m_pointerY.load();
}

void TDXContext::BuildRuns(const uint32_t* pixels, int width, int height, int pitch,
                           std::vector<TCursorRun>& runs) const {
  runs.clear();
  const PixelFormat& format = m_displayMode.pixelFormat;
  // Only 15- and 16-bit modes pack channels into narrow fields; in 24- and 32-bit modes the loss
  // stays 0.
  bool fields = format.bitCount == 15 || format.bitCount == 16;
  // The loss is how many bits a channel field lacks. With a 5-bit red field the loss is 3, so red
  // 255 at alpha 255 stores 65025 >> 3 = 8128, and BlendRuns' division by 256 brings it to 31, the
  // field's maximum.
  int redLoss = fields ? 8 - FieldBits(format.redMask) : 0;
  int greenLoss = fields ? 8 - FieldBits(format.greenMask) : 0;
  int blueLoss = fields ? 8 - FieldBits(format.blueMask) : 0;
  // Pixels with alpha 0 are skipped. Each run covers one unbroken stretch of visible pixels in a
  // row and stores four uint16 values per pixel.
  for (int y = 0; y < height; ++y) {
    // Here the pitch counts uint32 pixels, not bytes.
    const uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
    int x = 0;
    while (x < width) {
      if ((row[x] >> 24) == 0) {
        ++x;
        continue;
      }
      TCursorRun run;
      run.x = static_cast<uint16_t>(x);
      run.y = static_cast<uint16_t>(y);
      for (; x < width && (row[x] >> 24) != 0; ++x) {
        uint32_t argb = row[x];
        uint32_t alpha = argb >> 24;
        uint32_t red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
        run.pixels.push_back(static_cast<uint16_t>((red * alpha) >> redLoss));
        run.pixels.push_back(static_cast<uint16_t>((green * alpha) >> greenLoss));
        run.pixels.push_back(static_cast<uint16_t>((blue * alpha) >> blueLoss));
        // The inverse alpha is the share of background kept: 0 for an opaque pixel. Because
        // colours are premultiplied, BlendRuns needs one multiply-add per channel.
        run.pixels.push_back(static_cast<uint16_t>(255 - alpha));
      }
      runs.push_back(std::move(run));
    }
  }
}

// Drops all three surfaces and the broken flag first. A cursor with no size, or no DirectDraw,
// leaves them empty and counts as success. Any failure sets m_cursorSurfacesBroken, which makes
// UpdateMouse stop drawing and EndFrame call this again.
bool TDXContext::CreateCursorSurfaces() {
  m_saved[0].reset();
  m_saved[1].reset();
  m_work.reset();
  m_cursorSurfacesBroken = false;
  if (m_cursorWidth <= 0 || m_cursorHeight <= 0 || !m_display.GetDirectDraw()) return true;
  // Fills m_saved[0], m_saved[1] and m_work in that order; a failure leaves the later ones empty.
  std::shared_ptr<Surface>* targets[] = {&m_saved[0], &m_saved[1], &m_work};
  for (std::shared_ptr<Surface>* target : targets) {
    Result result = m_display.CreateSurface(*target, m_cursorWidth, m_cursorHeight);
    // When video memory runs out, managed textures are evicted and the surface is tried once more.
    if (result == Result::OutOfVideoMemory) {
      m_display.GetDirectDraw()->EvictManagedTextures();
      result = m_display.CreateSurface(*target, m_cursorWidth, m_cursorHeight);
      if (Failed(result)) {
        m_cursorSurfacesBroken = true;
        return false;
      }
    }
    if (LogDxError(result, kSourceName, 1468)) {
      m_cursorSurfacesBroken = true;
      return false;
    }
  }
  return true;
}

// A null texture clears the image. Otherwise the locked pixels are copied into a tightly packed
// width-by-height buffer, and SetMouseImage receives it with a pitch equal to the width.
bool TDXContext::SetMouseTexture(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, bool systemCursor) {
  if (!texture) return SetMouseImage(nullptr, 0, 0, 0, hotX, hotY, systemCursor);
  uint32_t width = 0, height = 0;
  texture->GetSurfaceSize(width, height);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (!texture->Lock(pixels, pitch)) {
    LogPrintf("ERROR: TDXContext::SetMouseTexture: cannot read the cursor image");
    return false;
  }
  // Copy out: the texture stays locked only while its pixels are read. The padded size rounds
  // odd sides up, past what a surface of one or three pixels holds: the rest stays clear.
  const TTextureData* data = texture->GetData();
  // Each row copies no more than the requested width, the pitch and the surface's own width. For
  // example, width 3 over a surface 2 wide copies 2 pixels, and the third column stays 0, which
  // BuildRuns treats as transparent.
  const uint32_t heldWidth = std::min({width, pitch, data->surfaceWidth});
  const uint32_t heldHeight = std::min(height, data->surfaceHeight);
  std::vector<uint32_t> copy(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < heldHeight; ++y)
    std::copy(pixels + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * pitch + heldWidth,
              copy.begin() + static_cast<size_t>(y) * width);
  // The texture is unlocked before SetMouseImage, so it is not held while surfaces are created.
  texture->Unlock();
  return SetMouseImage(copy.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width), hotX,
                       hotY, systemCursor, texture);
}

bool TDXContext::SetMouseImage(const uint32_t* pixels, int width, int height, int pitch, int hotX, int hotY,
                               bool systemCursor, const std::shared_ptr<TTexture>& texture) {
  if (!m_device) return false;
  // The hot spot is a point of the picture: anything else would put the picture off the pointer, and
  // its negation below must stay in range.
  hotX = std::clamp(hotX, 0, pixels && width > 0 ? width - 1 : 0);
  hotY = std::clamp(hotY, 0, pixels && height > 0 ? height - 1 : 0);
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  // Records whether a cursor was on screen, so it can be redrawn after the swap (see the end of
  // this method).
  bool wasVisible = m_backgroundSaved && m_drawnX != -1;
  // Erasing must come before the size and surfaces change, because the saved background has the
  // old cursor's size.
  EraseMouseLocked();

  // A real window shows the image as its own pointer: nothing is drawn into the frame then.
  if (pixels && platform::GetHost().SetCursorImage(pixels, width, height, hotX, hotY)) {
    m_iconCursor = true;
    (systemCursor ? m_systemCursorTexture : m_cursorTexture) = texture;
    platform::GetHost().ShowSystemCursor(m_cursorShown.load());
    return true;
  }
  m_iconCursor = false;

  // The system and game cursors keep separate runs. m_activeRuns points at the one set last, and
  // RestoreMouseImage uses that pointer to tell which kind to rebuild.
  std::vector<TCursorRun>& runs = systemCursor ? m_systemCursorRuns : m_cursorRuns;
  (systemCursor ? m_systemCursorTexture : m_cursorTexture) = texture;
  if (pixels)
    BuildRuns(pixels, width, height, pitch, runs);
  else
    runs.clear();
  m_cursorWidth = pixels ? width : 0;
  m_cursorHeight = pixels ? height : 0;
  // The hot offsets are stored negated so drawing adds them: pointer (100,50) with hot spot (3,2)
  // puts the corner at (97,48).
  m_hotX = -hotX;
  m_hotY = -hotY;
  m_activeRuns = &runs;
  // The result is ignored here; a failure shows up as m_cursorSurfacesBroken.
  CreateCursorSurfaces();

  // The listener is made once and registered as a restore task. Without a platform it is deleted,
  // and a later call tries again.
  if (!m_listener) {
    m_listener = new MouseTextureListener(this);
    if (TPlatform* platform = TPlatform::Get()) {
      platform->AddRestoreTask(m_listener);
    } else {
      delete m_listener;
      m_listener = nullptr;
    }
  }
  if (wasVisible) {
    int x = -1, y = -1;
    // x = -1 asks UpdateMouse to read the pointer. The forced draw goes into the back buffer.
    UpdateMouse(x, y, true);
  }
  return true;
}

std::shared_ptr<TTexture> TDXContext::GetMouseTexture() const {
  // Returns only the game cursor's texture, and null while the drawn image has no size.
  return m_cursorWidth > 0 && m_cursorHeight > 0 ? m_cursorTexture : nullptr;
}

// Clips the cursor rectangle to the target. cut is in target coordinates and inCopy is the same
// area relative to the cursor's corner. Example: a 16x16 cursor at (-4,10) on 640x480 gives cut
// {0,10,12,26} and inCopy {4,0,16,16}.
bool TDXContext::CursorRect(Surface* target, int x, int y, Rect& cut, Rect& inCopy) const {
  SurfaceDesc desc;
  target->GetSurfaceDesc(desc);
  Rect full{x + m_hotX, y + m_hotY, x + m_hotX + m_cursorWidth, y + m_hotY + m_cursorHeight};
  Rect bounds{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
  if (!Overlap(full, bounds, cut)) return false;
  inCopy = Rect{cut.left - full.left, cut.top - full.top, cut.right - full.left, cut.bottom - full.top};
  return true;
}

bool TDXContext::RestoreBackground(Surface* target) {
  // Having nothing saved counts as success; only a missing copy or a failed blit returns false.
  if (!m_backgroundSaved || !target) return true;
  Surface* copy = m_saved[m_saveIndex].get();
  if (!copy) return false;
  return !LogDxError(target->Blt(&m_savedRect, copy, &m_savedInCopy, kBltWait), kSourceName, 1222);
}

// The work surface already holds the background. Each channel becomes (background * inverse +
// premultiplied colour) / 256.
void TDXContext::BlendRuns(Surface* work) {
  if (!m_activeRuns) return;
  LockedRect locked;
  if (LogDxError(work->Lock(nullptr, locked), kSourceName, 1198)) return;
  const PixelFormat& format = m_displayMode.pixelFormat;
  uint8_t* base = static_cast<uint8_t*>(locked.bits);
  if (format.bitCount == 15 || format.bitCount == 16) {
    uint32_t masks[3] = {format.redMask, format.greenMask, format.blueMask};
    for (const TCursorRun& run : *m_activeRuns) {
      // Run coordinates are image coordinates, because the work surface has the cursor's size.
      uint16_t* pixel = reinterpret_cast<uint16_t*>(base + static_cast<size_t>(run.y) * locked.pitch) + run.x;
      for (size_t i = 0; i < run.pixels.size(); i += 4, ++pixel) {
        uint32_t inverse = run.pixels[i + 3];
        uint32_t value = 0;
        for (int c = 0; c < 3; ++c) {
          // Each channel is pulled out by its mask and shift; for 5-6-5 green the mask is 0x07E0
          // and the shift is 5.
          int shift = FieldShift(masks[c]);
          uint32_t field = (*pixel & masks[c]) >> shift;
          // Masking keeps a result from spilling into the next field.
          value |= (((field * inverse + run.pixels[i + c]) / 256) << shift) & masks[c];
        }
        *pixel = static_cast<uint16_t>(value);
      }
    }
  } else {
    // 24-bit pixels take 3 bytes; any other depth is treated as 4 bytes with the fourth left
    // alone.
    int bytes = format.bitCount == 24 ? 3 : 4;
    for (const TCursorRun& run : *m_activeRuns) {
      uint8_t* pixel = base + static_cast<size_t>(run.y) * locked.pitch + static_cast<size_t>(run.x) * bytes;
      for (size_t i = 0; i < run.pixels.size(); i += 4, pixel += bytes) {
        uint32_t inverse = run.pixels[i + 3];
        // Bytes are blue, green, red (and a kept fourth byte).
        pixel[2] = static_cast<uint8_t>((pixel[2] * inverse + run.pixels[i]) / 256);
        pixel[1] = static_cast<uint8_t>((pixel[1] * inverse + run.pixels[i + 1]) / 256);
        pixel[0] = static_cast<uint8_t>((pixel[0] * inverse + run.pixels[i + 2]) / 256);
      }
    }
  }
  work->Unlock();
}

void TDXContext::UpdateMouse(int& x, int& y, bool forced) {
  // x = -1 on entry means "use the stored pointer"; any other x is a new position, stored before
  // locking.
  bool explicitPosition = x != -1;
  if (explicitPosition) {
    m_pointerX = x;
    m_pointerY = y;
  }
  // Everything below reads state the other thread writes: the mouse mutex guards it. The
  // cursor thread waits only briefly, so it never holds up a frame.
  std::unique_lock<std::recursive_timed_mutex> lock(m_mouseMutex, std::defer_lock);
  // Forced draws from the frame path and mouse messages block on the mutex. Plain refreshes from
  // the cursor thread give up after a short wait and report the last drawn spot.
  if (forced || explicitPosition) {
    lock.lock();
  } else if (!TryLockBriefly(lock)) {
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // Nothing is drawn while the device is lost or the window is busy.
  if (m_deviceLost || IsWindowBusy()) {
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // The host draws an icon cursor itself, so only the pointer position is reported.
  if (m_iconCursor) {
    ReadPointer(x, y);
    return;
  }
  if (!m_cursorShown.load()) {
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // With no image there is nothing to draw; x and y come back as passed in.
  if (m_cursorWidth == 0 || m_cursorHeight == 0) return;

  if (!forced) {
    int px = x, py = y;
    // Until the first explicit position arrives, cursor-thread refreshes draw nothing.
    if (!m_positionKnown) {
      if (!explicitPosition) {
        x = m_drawnX;
        y = m_drawnY;
        return;
      }
      m_positionKnown = true;
    }
    if (!explicitPosition) {
      ReadPointer(px, py);
      // Refreshes closer than kCursorMinIntervalMs to the last draw are skipped.
      if (TPlatform::GetTimer() - m_lastCursorTime < kCursorMinIntervalMs) {
        x = m_drawnX;
        y = m_drawnY;
        return;
      }
    }
    // The cursor is drawn this way only when it lies wholly inside the desktop. If it sticks out,
    // or the surfaces are broken, the windows are invalidated and the last drawn spot is reported.
    int left = px + m_hotX, top = py + m_hotY;
    bool inside =
        left >= 0 && left + m_cursorWidth <= m_desktopWidth && top >= 0 && top + m_cursorHeight <= m_desktopHeight;
    if (!inside || m_cursorSurfacesBroken) {
      InvalidateWindows();
      x = m_drawnX;
      y = m_drawnY;
      return;
    }
    // Mouse messages draw only in full screen; the cursor thread keeps a window's cursor.
    if (explicitPosition && m_display.IsWindowed()) {
      x = m_drawnX;
      y = m_drawnY;
      return;
    }
  }

  // Forced calls arrive with x = -1 and take the stored pointer; if that is still -1, no position
  // was ever set.
  if (x == -1) ReadPointer(x, y);
  if (x == -1) return;
  m_positionKnown = true;
  // A forced draw goes into the back buffer before it is presented, and its background was just
  // redrawn, so no saved copy applies. Other draws go straight onto the front surface.
  Surface* target = forced ? m_display.GetBack().get() : m_display.GetFront().get();
  if (forced) m_backgroundSaved = false;
  // All three cursor surfaces must exist.
  if (!target || !m_work || !m_saved[0] || !m_saved[1]) {
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // If the position has not changed and the background is saved, the cursor is already on screen.
  if (x == m_drawnX && y == m_drawnY && m_backgroundSaved && m_positionKnown && !forced) return;

  Rect cut, inCopy;
  // A cursor wholly off the target is erased, and the pointer is reported.
  if (!CursorRect(target, x, y, cut, inCopy)) {
    EraseMouseLocked();
    ReadPointer(x, y);
    return;
  }
  // The two copies alternate: with m_saveIndex 0, the new background goes into copy 1, and copy 0
  // keeps the old one until the swap below.
  int next = 1 - m_saveIndex;
  Surface* nextCopy = m_saved[next].get();
  // A lost surface sets m_deviceLost, and EndFrame then calls RestoreMouseImage.
  Result result = nextCopy->Blt(&inCopy, target, &cut, kBltWait);
  if (result == Result::SurfaceLost) {
    m_deviceLost = true;
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  if (LogDxError(result, kSourceName, 1129)) {
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // The screen under the new rectangle may still show the old cursor where they overlap:
  // the old copy holds the true background there.
  Rect shared;
  // Example: old area {100,100,116,116}, new cut {104,100,120,116}, and both inCopy {0,0,16,16}.
  // The shared area is {104,100,116,116}, so fromOld is {4,0,16,16} in the old copy and intoNew is
  // {0,0,12,16} in the new one.
  if (m_backgroundSaved && m_savedOn == target && Overlap(m_savedRect, cut, shared)) {
    Rect fromOld{shared.left - m_savedRect.left + m_savedInCopy.left, shared.top - m_savedRect.top + m_savedInCopy.top,
                 shared.right - m_savedRect.left + m_savedInCopy.left,
                 shared.bottom - m_savedRect.top + m_savedInCopy.top};
    Rect intoNew{shared.left - cut.left + inCopy.left, shared.top - cut.top + inCopy.top,
                 shared.right - cut.left + inCopy.left, shared.bottom - cut.top + inCopy.top};
    LogDxError(nextCopy->Blt(&intoNew, m_saved[m_saveIndex].get(), &fromOld, kBltWait), kSourceName, 1176);
  }
  // The work surface gets the clean background before the runs are blended onto it.
  LogDxError(m_work->Blt(&inCopy, nextCopy, &inCopy, kBltWait), kSourceName, 1176);
  BlendRuns(m_work.get());

  // The old cursor is removed from the target before the new one is drawn; if that fails, nothing
  // is recorded and the windows are invalidated.
  if (m_backgroundSaved && m_savedOn == target && !RestoreBackground(target)) {
    InvalidateWindows();
    x = m_drawnX;
    y = m_drawnY;
    return;
  }
  // The blended cursor goes on screen.
  LogDxError(target->Blt(&cut, m_work.get(), &inCopy, kBltWait), kSourceName, 1233);

  m_drawnX = x;
  m_drawnY = y;
  m_saveIndex = next;
  m_savedRect = cut;
  m_savedInCopy = inCopy;
  m_savedOn = target;
  // While the surfaces are broken, nothing counts as saved, so the next erase does not read the
  // copies.
  m_backgroundSaved = !m_cursorSurfacesBroken;
  // Timestamp for the refresh rate limit above.
  m_lastCursorTime = TPlatform::GetTimer();
}

void TDXContext::GetMousePosition(int& x, int& y) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  ReadPointer(x, y);
}

// When the display reports moved bounds, the saved background no longer lines up with the screen,
// so it is dropped and the pointer read again.
void TDXContext::RefreshMouse() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  if (m_display.UpdateBounds()) {
    m_backgroundSaved = false;
    ReadPointer(m_cursorX, m_cursorY);
  }
}

// The caller holds the mouse mutex. The background goes back first; if a position was known, the
// position is also forgotten and the windows are told to repaint.
void TDXContext::EraseMouseLocked() {
  if (m_backgroundSaved && m_savedOn) RestoreBackground(m_savedOn);
  m_backgroundSaved = false;
  if (m_positionKnown) {
    ResetMouseLocked();
    InvalidateWindows();
  }
}

void TDXContext::EraseMouse() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  EraseMouseLocked();
}

// -1 marks "no position" for both the pointer and the drawn spot.
void TDXContext::ResetMouseLocked() {
  m_cursorX = m_cursorY = -1;
  m_drawnX = m_drawnY = -1;
  m_positionKnown = false;
  m_backgroundSaved = false;
  m_savedOn = nullptr;
  m_saveIndex = 0;
  m_display.UpdateBounds();
}

void TDXContext::ResetMouse() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  ResetMouseLocked();
}

// An icon cursor only toggles the host pointer. The software cursor always hides the host pointer,
// then draws or erases only when the state changes.
void TDXContext::ShowMouse(bool shown) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  if (m_iconCursor) {
    m_cursorShown = shown;
    platform::GetHost().ShowSystemCursor(shown);
    return;
  }
  platform::GetHost().ShowSystemCursor(false);
  if (m_cursorShown.load() == shown) return;
  m_cursorShown = shown;
  if (shown) {
    int x = -1, y = -1;
    UpdateMouse(x, y, true);
  } else {
    // EraseMouse locks again; the mutex is recursive.
    EraseMouse();
  }
}

// The host pointer is shown only for an icon cursor. The return value tells the caller which kind
// is in use.
bool TDXContext::RefreshSystemCursor(bool shown) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  platform::GetHost().ShowSystemCursor(shown && m_iconCursor);
  return m_iconCursor;
}

// Runs as the restore task and from EndFrame when the device is lost; the flag turns a nested call
// into a log line.
void TDXContext::RestoreMouseImage() {
  if (m_inRestoreMouseImage) {
    LogPrintf("Second concurrent call to RestoreMouseImage");
    return;
  }
  m_inRestoreMouseImage = true;
  // While a movie plays, the saved background is only dropped.
  if (IsMoviePlaying()) {
    m_backgroundSaved = false;
  } else if (!m_iconCursor) {
    // Re-making the image re-makes the cursor surfaces on the new device.
    bool system = m_activeRuns == &m_systemCursorRuns;
    std::shared_ptr<TTexture> texture = system ? m_systemCursorTexture : m_cursorTexture;
    if (texture) {
      // Negating back recovers the hot spot: m_hotX -3 gives 3.
      SetMouseTexture(texture, -m_hotX, -m_hotY, system);
    } else {
      std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
      CreateCursorSurfaces();
    }
  }
  // The lost state is cleared in every branch, the movie case included.
  m_deviceLost = false;
  m_inRestoreMouseImage = false;
}

// Called once per frame under the mouse mutex. It recovers lost or broken cursor state, draws the
// cursor into the back buffer, optionally waits for vertical blank when windowed, presents, and
// then moves the saved-background bookkeeping to the surface that now shows the cursor.
Result TDXContext::EndFrame() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  if (m_deviceLost) RestoreMouseImage();
  if (m_cursorSurfacesBroken) CreateCursorSurfaces();
  // While the device is lost or the surfaces are broken, the frame is not presented and Ok is
  // returned.
  if (m_deviceLost || m_cursorSurfacesBroken) return Result::Ok;

  // The back buffer holds a fresh frame without a cursor, so nothing counts as saved until the
  // forced draw below saves the new background.
  m_backgroundSaved = false;
  int x = -1, y = -1;
  if (m_cursorShown.load() && !m_iconCursor) UpdateMouse(x, y, true);
  if (m_display.IsWindowed() && m_vsync && m_display.GetDirectDraw())
    LogDxError(m_display.GetDirectDraw()->WaitForVerticalBlank(), kSourceName, __LINE__);
  Result result = m_display.Present();
  if (m_display.IsWindowed()) {
    // The back buffer keeps no cursor for the next frame.
    m_backSelected = true;
    if (m_backgroundSaved) RestoreBackground(m_display.GetBack().get());
    m_backSelected = false;
    // After a blit the window shows the cursor: its background now belongs to the front.
    if (m_backgroundSaved) m_savedOn = m_display.GetFront().get();
  } else {
    m_backSelected = false;
    // After the flip the cursor and its background are on the displayed surface.
    if (m_backgroundSaved) m_savedOn = m_display.GetFront().get();
  }
  return result;
}

// Fills a 12 x 18 ARGB picture: '#' becomes opaque black, '.' opaque white, and any other
// character stays 0, which BuildRuns skips as transparent.
void BuiltInArrow(std::vector<uint32_t>& pixels, int& width, int& height) {
  // '#' outline, '.' fill, ' ' transparent.
  static const char* const kRows[] = {
      "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ", "#....#      ",
      "#.....#     ", "#......#    ", "#.......#   ", "#........#  ", "#.........# ", "#......#####",
      "#...#..#    ", "#..# #..#   ", "#.#  #..#   ", "##    #..#  ", "#     #..#  ", "       ##   ",
  };
  // The height comes from the row table, 18 rows here.
  height = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
  width = 12;
  pixels.assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      char c = kRows[y][x];
      if (c == '#') pixels[static_cast<size_t>(y) * width + x] = 0xFF000000;
      if (c == '.') pixels[static_cast<size_t>(y) * width + x] = 0xFFFFFFFF;
    }
}
