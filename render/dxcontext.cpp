/*
 * Brings up a DirectX display and 3-D device, in a window or full screen, and remembers certain
 * failures so that the next attempt behaves differently. Create releases any earlier objects and
 * rereads the desktop mode. It then builds the display through m_display, picks a device that
 * suits the display's pixel depth, attaches a depth surface when a format allows, and creates the
 * device on the back buffer. Failure flags (m_windowedOutOfVideoMemory, m_backBufferRejected,
 * m_tooFewColors, m_desktopColors) change later Create calls. Create, Release, BeginFrame and
 * PresentOnce hold the recursive m_mouseMutex, and Create adds identity and capability text to
 * m_deviceInformation.
 */
#include "render/dxcontext.h"

#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "platform/host.h"

#include <cstring>

using namespace platform::dx;

namespace {
constexpr const char* kSourceName = "directx";

// Returns null when no platform instance exists, so callers check the result before using it.
TPlatformHost* Host() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetHost() : nullptr;
}

// Maps the display's bits per pixel to the flag tested against each device's renderBitDepths; any
// value other than 8, 16 or 24 is treated as 32.
uint32_t RenderDepthBit(uint32_t bits) {
  switch (bits) {
    case 8: return 0x800;
    case 16: return kDepth16;
    case 24: return kDepth24;
    default: return kDepth32;
  }
}

// Appends the value lowest byte first, so 0x01020304 adds the bytes 04 03 02 01.
void AppendWord(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The capability records as the bytes the log shows.
std::string CapsBytes(const DisplayCaps& caps) {
  std::string bytes;
  AppendWord(bytes, caps.totalVideoMemory);
  AppendWord(bytes, caps.freeVideoMemory);
  AppendWord(bytes, caps.colorKeyCaps);
  return bytes;
}

// Packs the eight description words in this fixed order, 32 bytes in all, for the hex dump in
// m_deviceInformation.
std::string DeviceBytes(const DeviceDesc& desc) {
  std::string bytes;
  for (uint32_t value : {desc.devCaps, desc.shadeCaps, desc.textureCaps, desc.renderBitDepths, desc.zBufferBitDepths,
                         desc.maxTextureWidth, desc.maxTextureHeight, desc.maxTextureAspectRatio})
    AppendWord(bytes, value);
  return bytes;
}

// Driver descriptions whose indexed draws are known to be broken.
constexpr const char* kBrokenIndexedChips[] = {"82810E", "82845", " 965 "};
// Compared with the whole description, whereas the chip names are searched for as substrings.
constexpr const char kBrokenDrawDriver[] = "SiS Mirage 3 Graphics";
}

// Writes two uppercase hex digits per byte, high nibble first, so the bytes {0x4A, 0x05} give
// "4A05"; a size of zero gives empty text.
str HexText(const void* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return str(text.c_str());
}

// The desktop mode is read at construction, so the size and colour checks have values before the
// first Create.
TDXContext::TDXContext() { ReadDesktopMode(); }

// Detaches the listener before the device and display objects are released, then empties both
// cursor-run lists.
TDXContext::~TDXContext() {
  if (m_listener) m_listener->Detach();
  m_listener = nullptr;
  Release();
  m_cursorRuns.clear();
  m_systemCursorRuns.clear();
}

void TDXContext::ReadDesktopMode() {
  platform::DesktopMode desktop = platform::GetHost().GetDesktopMode();
  m_desktopWidth = desktop.width;
  m_desktopHeight = desktop.height;
  m_desktopColors = desktop.colors;
}

// Drops the device, both saved surfaces and the work surface before the display objects are
// destroyed, and clears m_positionKnown, all while holding the mouse lock.
void TDXContext::Release() {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  m_device.reset();
  m_saved[0].reset();
  m_saved[1].reset();
  m_work.reset();
  m_display.DestroyObjects();
  m_positionKnown = false;
}

bool TDXContext::Create(bool fullScreen, int width, int height, int bits, int flags) {
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  (void)IsEnabled(kVerboseDebugSetting);
  TPlatformHost* host = Host();
  bool hosted = host && host->IsHosted();
  // Under an external parent, full screen is never used and an earlier out-of-video-memory refusal
  // is forgotten, so windowed creation is tried again.
  if (host && host->HasExternalParent()) {
    fullScreen = false;
    m_windowedOutOfVideoMemory = false;
  }
  Release();
  ReadDesktopMode();

  // On a paletted desktop, Create fails and sets m_tooFewColors at or below kMinDesktopColors;
  // above that limit only full screen can go on.
  if (!fullScreen && !hosted && IsDesktopTooSmall(width, height)) return false;
  if (IsDesktopPaletted()) {
    if (m_desktopColors <= kMinDesktopColors) {
      m_tooFewColors = true;
      return false;
    }
    if (!fullScreen) return false;
  }

  Result result;
  if (fullScreen) {
    result = m_display.CreateFullScreenDisplay(width, height, bits, flags);
  } else {
    if (m_windowedOutOfVideoMemory) return false;
    float scale = 1.0f, scaleY = 1.0f;
    if (host) host->GetViewportScale(scale, scaleY);
    // Both sizes use the horizontal factor and are rounded to the nearest integer, so 640x480 at
    // 1.25 gives 800x600.
    int scaledWidth = static_cast<int>(width * scale + 0.5f);
    int scaledHeight = static_cast<int>(height * scale + 0.5f);
    result = m_display.CreateWindowedDisplay(scaledWidth, scaledHeight, !m_backBufferRejected, flags);
    // Once this flag is set, each later windowed Create returns false early, until an external
    // parent clears it.
    if (result == Result::OutOfVideoMemory) {
      m_windowedOutOfVideoMemory = true;
      if (TPlatformData* display = TPlatformData::Get()) display->OnOutOfVideoMemory();
    }
  }
  if (LogDxError(result, kSourceName, __LINE__)) return false;

  Display* directDraw = m_display.GetDirectDraw().get();
  if (LogDxError(directDraw->GetDisplayMode(m_displayMode), kSourceName, __LINE__)) return false;

  std::vector<DeviceDesc> devices;
  if (LogDxError(directDraw->EnumDevices(devices), kSourceName, __LINE__)) return false;
  int chosen = -1;
  m_hardwareDeviceFound = false;
  uint32_t depthBit = RenderDepthBit(m_displayMode.pixelFormat.bitCount);
  // Only devices that render at this depth with Gouraud RGB shading qualify. The first hardware
  // device wins and ends the search; otherwise the first software device is kept, but only when
  // hosted. For [software, hardware] the result is index 1 either way; for [software] alone,
  // creation fails unless hosted.
  for (size_t i = 0; i < devices.size(); ++i) {
    const DeviceDesc& desc = devices[i];
    bool hardware = (desc.devCaps & kDevCapsHwRasterization) != 0;
    if (!(desc.renderBitDepths & depthBit) || !(desc.shadeCaps & kShadeCapsColorGouraudRgb)) continue;
    if (!hardware && !hosted) continue;
    if (chosen < 0 || hardware) chosen = static_cast<int>(i);
    if (hardware) {
      m_hardwareDeviceFound = true;
      break;
    }
  }
  if (chosen < 0) {
    LogPrintf("TDXContext::Create failed! Could not find a hardware renderer.");
    return false;
  }

  std::vector<PixelFormat> depthFormats;
  // A failed enumeration is only logged. The first format whose flags are exactly kPfZBuffer with
  // at least 16 bits is used, and if none exists the device gets no depth surface.
  LogDxError(directDraw->EnumZBufferFormats(static_cast<uint32_t>(chosen), depthFormats), kSourceName, __LINE__);
  const PixelFormat* depthFormat = nullptr;
  for (const PixelFormat& format : depthFormats) {
    if (format.flags == kPfZBuffer && format.bitCount >= 16) {
      depthFormat = &format;
      break;
    }
  }
  SurfaceDesc backDesc;
  m_display.GetBack()->GetSurfaceDesc(backDesc);
  if (depthFormat) {
    SurfaceDesc depthDesc;
    depthDesc.width = backDesc.width;
    depthDesc.height = backDesc.height;
    depthDesc.pixelFormat = *depthFormat;
    // The depth surface matches the back buffer's size and goes in video memory for a hardware
    // device, system memory otherwise; a failed creation or attachment is only logged.
    depthDesc.caps = kCapsZBuffer | (m_hardwareDeviceFound ? kCapsVideoMemory : kCapsSystemMemory);
    std::shared_ptr<Surface> depth;
    if (!LogDxError(directDraw->CreateSurface(depthDesc, depth), kSourceName, __LINE__))
      LogDxError(m_display.GetBack()->AddAttachedSurface(depth), kSourceName, 449);
  }
  result = directDraw->CreateDevice(static_cast<uint32_t>(chosen), m_display.GetBack(), m_device);
  // Remembering the rejection makes later windowed displays stop requesting a back buffer.
  if (result == Result::DeviceBackBufferRejected) {
    m_backBufferRejected = true;
    LogDxError(result, kSourceName, __LINE__);
    return false;
  }
  if (result == Result::DeviceDesktopRejected) {
    // The next attempt treats the desktop as paletted.
    m_desktopColors = 32;
    LogDxError(result, kSourceName, __LINE__);
    return false;
  }
  if (LogDxError(result, kSourceName, 466)) return false;

  ResetMouseLocked();

  DeviceDesc deviceDesc;
  LogDxError(m_device->GetCaps(deviceDesc), kSourceName, __LINE__);
  // A device that cannot take kRequiredTextureSize textures in both dimensions is released, and
  // Create fails.
  if (deviceDesc.maxTextureWidth < kRequiredTextureSize || deviceDesc.maxTextureHeight < kRequiredTextureSize) {
    LogPrintf("TDXContext::Create - context does not support 1024x1024 textures! Failing!");
    m_device.reset();
    return false;
  }
  DisplayCaps displayCaps;
  LogDxError(directDraw->GetCaps(displayCaps), kSourceName, __LINE__);
  m_sourceColorKey = (displayCaps.colorKeyCaps & kColorKeySrcBlt) != 0;

  DeviceIdentifier id;
  LogDxError(directDraw->GetDeviceIdentifier(id), kSourceName, __LINE__);
  str identity = str::Format(
      "Device identifier:  \n  Driver: '%s'\n  Description: '%s'\n  Version: %x:%x\n  Vendor ID: %x (%d)\n  Device "
      "ID: %x (%d)\n  SubSys:  : %x (%d)\n  Revision:  %x (%d)\n  GUID:      %x:%x:%x:%x\n",
      id.driver.c_str(), id.description.c_str(), id.versionHigh, id.versionLow, id.vendorId, id.vendorId, id.deviceId,
      id.deviceId, id.subSysId, id.subSysId, id.revision, id.revision, id.guid[0], id.guid[1], id.guid[2], id.guid[3]);
  LogPrintf("%s", identity.c_str());
  m_deviceInformation += identity;

  const std::string& description = id.description;
  // Any listed chip found in an Intel description sets the broken-indexed-vertices config, so
  // indexed draws can be avoided.
  if (description.find("Intel") != std::string::npos) {
    for (const char* chip : kBrokenIndexedChips)
      if (description.find(chip) != std::string::npos) TPlatform::SetConfig(kBrokenIndexedVertsSetting, "1");
  }
  if (description == kBrokenDrawDriver) {
    if (TPlatformData* display = TPlatformData::Get()) display->State().brokenIndexedDraws = true;
  }

  std::string caps = CapsBytes(displayCaps);
  std::string device = DeviceBytes(deviceDesc);
  m_deviceInformation += str::Format("DDCAPS: %s\n", HexText(caps.data(), caps.size()).c_str());
  m_deviceInformation += str::Format("D3DDESC: %s\n", HexText(device.data(), device.size()).c_str());
  return true;
}

bool TDXContext::BeginFrame() {
  // Windowed displays return at once without taking the lock. In full screen the shown front
  // buffer is copied onto the back buffer, and a saved background is then restored onto it.
  if (m_display.IsWindowed()) return true;
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  Surface* back = m_display.GetBack().get();
  Surface* front = m_display.GetFront().get();
  if (!back || !front) return false;
  // A frame that redraws only part of the screen starts from what is shown.
  if (LogDxError(back->BltFast(0, 0, front, nullptr, kBltFastWait), kSourceName, 2007)) return false;
  if (m_backgroundSaved) RestoreBackground(back);
  return true;
}

bool TDXContext::Clear(uint32_t flags) {
  if (!m_device) return false;
  // Clears to colour 0 and depth 1.0; returns false when there is no device or the clear fails.
  return !LogDxError(m_device->Clear(flags, 0, 1.0f), kSourceName, 607);
}

Result TDXContext::PresentOnce() {
  // Presents while holding the mouse lock and returns the result unlogged to the caller.
  std::lock_guard<std::recursive_timed_mutex> lock(m_mouseMutex);
  return m_display.Present();
}
