// Fakes the text tests draw through: a pixel canvas that can be locked, a device that records
// line lists and, for calibration, lights pixels the way a simple line rasteriser would.
#pragma once

#include "core/services.h"
#include "render/vecdraw.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

namespace texttest {

class Canvas : public TPixelTarget {
 public:
  Canvas(int width, int height, uint32_t fill = 0) : m_width(width), m_height(height), m_pixels(width * height, fill) {}
  bool Lock(TLockedPixels& out) override {
    ++m_locks;
    out = TLockedPixels{m_pixels.data(), m_width, m_width, m_height};
    return true;
  }
  void Unlock() override { ++m_unlocks; }

  uint32_t At(int x, int y) const { return m_pixels[y * m_width + x]; }
  uint8_t Alpha(int x, int y) const { return uint8_t(At(x, y) >> 24); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Locks() const { return m_locks; }
  int Unlocks() const { return m_unlocks; }
  std::vector<uint32_t>& Pixels() { return m_pixels; }
  // Rows of characters for the alpha: '.' none, '#' full, '+' partial; handy in failure messages.
  std::string Picture(int x0, int y0, int x1, int y1) const {
    std::string s;
    for (int y = y0; y < y1; ++y, s += '\n') {
      for (int x = x0; x < x1; ++x) s += Alpha(x, y) == 0 ? '.' : Alpha(x, y) >= 250 ? '#' : '+';
    }
    return s;
  }
  // An RGBA PNG of the pixels over an opaque background, to look at.
  void WritePng(const std::string& path, uint32_t background = 0xFFFFFFFF) const;

 private:
  int m_width, m_height;
  std::vector<uint32_t> m_pixels;
  int m_locks = 0, m_unlocks = 0;
};

// Lights, for a horizontal line from x0 to x1 on y, the pixels whose centres lie in [x0, x1) on
// row floor(y); any device rule would do, this one is easy to reason about.
class RecordingDevice : public TVecDrawDevice {
 public:
  bool drawsLines = true;
  bool canCreateTarget = true;
  std::vector<int> batches;
  std::vector<TVecVertex> vertices;
  int unbinds = 0, passes = 0, fills = 0, releases = 0;

  void UnbindTexture() override { ++unbinds; }
  void DrawLineList(const TVecVertex* v, int count) override {
    batches.push_back(count);
    vertices.insert(vertices.end(), v, v + count);
    if (!m_inPass || !drawsLines) return;
    for (int i = 0; i + 1 < count; i += 2) {
      int y = int(std::floor(v[i].y));
      int from = int(std::ceil(v[i].x - 0.5f)), to = int(std::ceil(v[i + 1].x - 0.5f));
      for (int x = from; x < to; ++x) Put(x, y, v[i].diffuse);
    }
  }
  bool CreateCalibrationTarget(int width, int height) override {
    if (!canCreateTarget) return false;
    m_target = Canvas(width, height, 0xFF123456);
    return true;
  }
  bool BeginCalibrationPass() override { return ++passes, m_inPass = true; }
  void EndCalibrationPass() override { m_inPass = false; }
  void FillCalibrationTarget(const TRect& r, const TColor& c) override {
    ++fills;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) Put(x, y, uint32_t(TColor32(c)));
    }
  }
  bool LockCalibrationTarget(TLockedPixels& out) override { return m_target.Lock(out); }
  void UnlockCalibrationTarget() override { m_target.Unlock(); }
  void ReleaseCalibrationTarget() override { ++releases; }
  const Canvas& Target() const { return m_target; }

 private:
  void Put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < m_target.Width() && y < m_target.Height())
      m_target.Pixels()[y * m_target.Width() + x] = c;
  }
  Canvas m_target{1, 1};
  bool m_inPass = false;
};

// Counts the window manager's redraw requests while alive.
class InvalidateCounter {
 public:
  InvalidateCounter() : m_saved(WindowServices()) {
    s_count = 0;
    TWindowServices services = m_saved;
    services.Invalidate = [](TWindowManager*) { ++s_count; };
    RegisterWindowServices(services);
  }
  ~InvalidateCounter() { RegisterWindowServices(m_saved); }
  int Count() const { return s_count; }

 private:
  TWindowServices m_saved;
  static inline int s_count = 0;
};

inline void Canvas::WritePng(const std::string& path, uint32_t background) const {
  std::string raw;
  for (int y = 0; y < m_height; ++y) {
    raw += char(0);
    for (int x = 0; x < m_width; ++x) {
      uint32_t p = At(x, y), a = p >> 24;
      for (int shift : {16, 8, 0}) {
        uint32_t c = (p >> shift & 0xFF) * a + (background >> shift & 0xFF) * (255 - a);
        raw += char(c / 255);
      }
      raw += char(0xFF);
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  packed.resize(size);
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](const char* type, const std::string& body) {
    std::string typed = std::string(type) + body;
    return be32(uint32_t(body.size())) + typed +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
  };
  std::string header = be32(uint32_t(m_width)) + be32(uint32_t(m_height)) + std::string{8, 6, 0, 0, 0};
  std::string png =
      std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
}

}  // namespace texttest
