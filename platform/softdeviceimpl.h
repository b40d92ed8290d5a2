#pragma once
// Inside the software display device: what the surface, display and rasteriser files share.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/softdevice.h"

namespace platform::dx {

// One answer of the fault table, counted; Ok when the call should go ahead.
Result CheckFault(Call call);

// Pixel words of every format as 0xAARRGGBB with each channel widened to 8 bits (top bits
// repeated into the low ones, so 0x1F becomes 0xFF); formats without alpha read as opaque.
uint32_t ReadArgb(Format format, const uint8_t* pixel);
// The nearest pixel value of the format (channels cut to their top bits).
uint32_t PackArgb(Format format, uint32_t argb);
void WriteRaw(Format format, uint8_t* pixel, uint32_t raw);

struct DisplayState;

struct Surface::Impl {
  std::shared_ptr<DisplayState> display;  // keeps the display's shared state alive
  SurfaceDesc desc;
  Format format = Format::Unknown;
  std::vector<uint8_t> pixels;    // rows of desc.pitch bytes
  std::vector<float> depth;       // Z buffers: one float per pixel, 1.0 = far
  uint32_t videoBytes = 0;        // what this surface takes from the card's video memory
  std::atomic<bool> lost{false};  // set by LoseAllSurfaces from any thread
  bool locked = false;
  bool primary = false;
  std::shared_ptr<Surface> backBuffer;  // flipping primary: the attached back buffer
  std::shared_ptr<Surface> zbuffer;     // attached depth buffer
  std::shared_ptr<Surface> nextMip;     // mip chain: the next smaller level
  Surface* owner = nullptr;

  uint8_t* Row(int32_t y) { return pixels.data() + size_t(y) * size_t(desc.pitch); }
  int32_t Width() const { return int32_t(desc.width); }
  int32_t Height() const { return int32_t(desc.height); }
  void ClearContents();
  // Hands the primary's picture to the host (after a flip or a blit into it).
  void Present();
};

struct DisplayState {
  std::mutex mutex;  // guards the surface list
  std::vector<Surface::Impl*> surfaces;
  uint32_t cooperativeFlags = 0;
  bool modeSet = false;
  DisplayMode mode;
};

std::shared_ptr<Display> DisplayOf(Device& device);
DeviceDesc DescribeDevice();

// A vertex after transformation: screen position, 1/w, colour and texture coordinates.
struct ScreenVertex {
  float x, y, z, rhw;
  float r, g, b, a;  // 0..255
  float u, v;
};

}  // namespace platform::dx
