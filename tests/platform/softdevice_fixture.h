/*
 * Sets up a pretend graphics card behind a scripted host and gives tests helpers that draw
 * screen-space quads into a small off-screen target and read its pixels back. SetUp resets the
 * card, installs a ScriptedHost with a 32 x 32 window and opens a Display at the normal
 * cooperative level. A test then calls MakeTarget to get a surface with a device on it, already
 * inside a scene. It draws with Quad, perhaps with textures from MakeTexture, and checks results
 * through Pixel or Coverage. TearDown releases device, target and display in that order before
 * clearing the host and resetting the card again.
 */
#pragma once
// A scripted window, a fresh pretend card, and helpers to draw screen-space quads into a small
// off-screen target and read pixels back.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/softdevice.h"
#include "platform/testhost.h"

namespace softdevicetest {

using namespace platform::dx;

// Screen-space vertex (kFvfTlVertex).
struct Tl {
  // rhw is the reciprocal-w of a pre-transformed vertex; V always sets it to 1.
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
// Pins the layout at 32 bytes with no padding, so an array of Tl has the spacing the vertex format
// passed to DrawPrimitive describes.
static_assert(sizeof(Tl) == 32);

// Untransformed coloured vertex (kFvfLVertex).
struct Lv {
  float x, y, z;
  uint32_t reserved, diffuse, specular;
  float u, v;
};
static_assert(sizeof(Lv) == 32);

// Gives specular 0 and rhw 1; by default the vertex is opaque white at depth 0.5, so a quad drawn
// without arguments leaves a texture's colours unchanged under Modulate.
inline Tl V(float x, float y, uint32_t diffuse = 0xFFFFFFFF, float u = 0, float v = 0, float z = 0.5f) {
  return Tl{x, y, z, 1.0f, diffuse, 0, u, v};
}

// Writes 0xAARRGGBB pixels as an RGBA PNG, for looking at frames.
inline bool WritePng(const std::string& path, const uint32_t* pixels, int w, int h, int pitch) {
  // Each row is one filter byte of 0 followed by four bytes per pixel, reordered from 0xAARRGGBB
  // to R, G, B, A; rows are read at y * pitch, so pitch counts pixels, not bytes.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) {
      uint32_t c = pixels[y * pitch + x];
      raw.push_back(char(c >> 16));
      raw.push_back(char(c >> 8));
      raw.push_back(char(c));
      raw.push_back(char(c >> 24));
    }
  }
  // compressBound leaves room for the worst case; compress rewrites size to the real length, which
  // resize then keeps.
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               uLong(raw.size())) != Z_OK)
    return false;
  z.resize(size);
  auto be32 = [](std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // A chunk is the data length, then the type and data, then a CRC-32 over type plus data, all
  // big-endian.
  auto chunk = [&](const char* type, const std::string& data) {
    be32(png, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string header;
  be32(header, uint32_t(w));
  be32(header, uint32_t(h));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", z);
  chunk("IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  // False when compression failed or the file could not be written; an existing file at path is
  // replaced.
  return bool(out);
}

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The card is reset before each test as well as after it, so no surfaces or states from an
    // earlier test can leak in.
    ResetCard();
    platform::SetHost(&m_host);
    m_host.CreateMainWindow("device", 32, 32);
    ASSERT_EQ(Display::Create(0, m_display), Result::Ok);
    ASSERT_EQ(m_display->SetCooperativeLevel(kCoopNormal), Result::Ok);
  }
  void TearDown() override {
    // The device goes first, then the surface it draws on, then the display that created both.
    m_device.reset();
    m_target.reset();
    m_display.reset();
    platform::SetHost(nullptr);
    ResetCard();
  }

  std::shared_ptr<Surface> MakeSurface(uint32_t w, uint32_t h, Format f, uint32_t caps = kCapsOffscreenPlain) {
    SurfaceDesc desc;
    desc.width = w;
    desc.height = h;
    desc.pixelFormat = DescribeFormat(f);
    desc.caps = caps;
    std::shared_ptr<Surface> s;
    EXPECT_EQ(m_display->CreateSurface(desc, s), Result::Ok);
    return s;
  }

  // A w x h target with a device on it, in the 2-D state the engine uses, inside a scene.
  void MakeTarget(uint32_t w, uint32_t h, Format f = Format::A8R8G8B8, bool depth = false) {
    m_target = MakeSurface(w, h, f, kCapsOffscreenPlain | kCaps3dDevice);
    if (depth) {
      SurfaceDesc zd;
      zd.width = w;
      zd.height = h;
      zd.caps = kCapsZBuffer;
      zd.pixelFormat = DescribeFormat(Format::Z16);
      std::shared_ptr<Surface> z;
      ASSERT_EQ(m_display->CreateSurface(zd, z), Result::Ok);
      ASSERT_EQ(m_target->AddAttachedSurface(z), Result::Ok);
    }
    ASSERT_EQ(m_display->CreateDevice(0, m_target, m_device), Result::Ok);
    // No culling, so quads of either winding are drawn; colour and alpha are both texture times
    // diffuse, with clamped addressing.
    Rs(RenderState::CullMode, uint32_t(Cull::None));
    Rs(RenderState::Lighting, 0);
    Rs(RenderState::AlphaBlendEnable, 0);
    Ts(StageState::AddressU, uint32_t(Address::Clamp));
    Ts(StageState::AddressV, uint32_t(Address::Clamp));
    Ts(StageState::ColorOp, uint32_t(TexOp::Modulate));
    Ts(StageState::ColorArg1, kTaTexture);
    Ts(StageState::ColorArg2, kTaDiffuse);
    Ts(StageState::AlphaOp, uint32_t(TexOp::Modulate));
    Ts(StageState::AlphaArg1, kTaTexture);
    Ts(StageState::AlphaArg2, kTaDiffuse);
    ASSERT_EQ(m_device->BeginScene(), Result::Ok);
  }

  // Like MakeTarget, a failed ASSERT in these helpers returns from the helper, not from the test.
  void Rs(RenderState s, uint32_t v) { ASSERT_EQ(m_device->SetRenderState(s, v), Result::Ok); }
  void Ts(StageState s, uint32_t v) { ASSERT_EQ(m_device->SetTextureStageState(0, s, v), Result::Ok); }
  void SetBlend(Blend src, Blend dst) {
    Rs(RenderState::AlphaBlendEnable, 1);
    Rs(RenderState::SrcBlend, uint32_t(src));
    Rs(RenderState::DestBlend, uint32_t(dst));
  }

  // Clears only the colour target; the depth value 1.0 is passed but kClearTarget selects no depth
  // clear.
  void Fill(uint32_t argb) { ASSERT_EQ(m_device->Clear(kClearTarget, argb, 1.0f), Result::Ok); }

  // A texture of w x h A8R8G8B8 pixels (row-major), without mip levels.
  std::shared_ptr<Surface> MakeTexture(uint32_t w, uint32_t h, const std::vector<uint32_t>& pixels,
                                       Format f = Format::A8R8G8B8, bool mips = false) {
    uint32_t tw = w, th = h;
    Format tf = f;
    std::shared_ptr<Surface> t;
    // Without mips the texture is made with kTextureNoMipMap and loaded at level 0; with mips the
    // count 0 and level -1 are passed instead.
    EXPECT_EQ(CreateTexture(*m_device, mips ? 0 : kTextureNoMipMap, tw, th, tf, t), Result::Ok);
    EXPECT_EQ(LoadTextureFromMemory(*m_device, *t, mips ? -1 : 0, pixels.data(), w, Rect{0, 0, int32_t(w), int32_t(h)},
                                    TextureFilter::Linear),
              Result::Ok);
    return t;
  }

  // Axis-aligned quad [x0,x1) x [y0,y1) as a fan, texture coordinates 0..1 unless given.
  Result Quad(float x0, float y0, float x1, float y1, uint32_t diffuse = 0xFFFFFFFF, float u0 = 0, float v0 = 0,
              float u1 = 1, float v1 = 1, float z = 0.5f) {
    // Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1), so the fan is two triangles sharing the
    // diagonal from (x0,y0) to (x1,y1).
    Tl v[4] = {V(x0, y0, diffuse, u0, v0, z), V(x1, y0, diffuse, u1, v0, z), V(x1, y1, diffuse, u1, v1, z),
               V(x0, y1, diffuse, u0, v1, z)};
    return m_device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, v, 4);
  }

  // The target's pixel as 0xAARRGGBB (channels widened for 16-bit formats).
  uint32_t Pixel(int32_t x, int32_t y) {
    LockedRect lr;
    EXPECT_EQ(m_target->Lock(nullptr, lr), Result::Ok);
    SurfaceDesc d;
    m_target->GetSurfaceDesc(d);
    Format f = FormatOf(d.pixelFormat);
    // A null rect locks the whole target, so the pixel's address is the row offset y * pitch plus
    // x times the format's byte size.
    const uint8_t* p = static_cast<const uint8_t*>(lr.bits) + y * lr.pitch + x * BytesPerPixel(f);
    // Bytes are assembled little-endian: four bytes for 32-bit formats, two for the 16-bit ones.
    uint32_t raw = BytesPerPixel(f) == 4 ? (uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                                         : (uint32_t(p[0]) | p[1] << 8);
    m_target->Unlock();
    if (f == Format::A8R8G8B8 || f == Format::X8R8G8B8) return raw;
    // Widen like the device does, for readable expectations.
    uint32_t out = 0;
    PixelFormat pf = d.pixelFormat;
    // Repeats the channel's bits downwards to fill 8 bits: for a 5-bit channel, 31 gives 248 | 7 =
    // 255 and 16 gives 128 | 4 = 132; a channel without a mask reads as 255.
    auto widen = [&](uint32_t mask) -> uint32_t {
      if (!mask) return 255;
      int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
      uint32_t v = (raw & mask) >> shift;
      uint32_t w = v << (8 - bits);
      for (int got = bits; got < 8; got += bits) w |= w >> bits;
      return w & 255;
    };
    out = widen(pf.alphaMask) << 24 | widen(pf.redMask) << 16 | widen(pf.greenMask) << 8 | widen(pf.blueMask);
    return out;
  }

  // Pixels of the target row by row as "#" (changed from `background`) and "." characters.
  std::vector<std::string> Coverage(uint32_t background) {
    SurfaceDesc d;
    m_target->GetSurfaceDesc(d);
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < d.height; ++y) {
      std::string row;
      // The comparison uses the widened value, so for 16-bit targets background must be given as
      // Pixel returns it; each pixel locks and unlocks the target once.
      for (uint32_t x = 0; x < d.width; ++x) row += Pixel(int32_t(x), int32_t(y)) == background ? '.' : '#';
      rows.push_back(row);
    }
    return rows;
  }

  platform::ScriptedHost m_host;
  std::shared_ptr<Display> m_display;
  std::shared_ptr<Surface> m_target;
  std::shared_ptr<Device> m_device;
};

}  // namespace softdevicetest
