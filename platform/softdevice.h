#pragma once
// The software display device: a graphics card made of memory, shaped like the DirectDraw /
// Direct3D calls the display code makes, so that code keeps its call order, its result codes
// and its fall-backs while every pixel is drawn here on the CPU.
//
// How a caller uses it:
//   1. Display::Create(0, display)            the "DirectDraw object" of adapter 0
//   2. display->SetCooperativeLevel(...)      kCoopNormal (windowed) or kCoopExclusive|kCoopFullScreen
//      full screen: display->SetDisplayMode(w, h, bits)
//   3. display->CreateSurface(desc, primary)  kCapsPrimarySurface (|kCapsFlip|kCapsComplex with
//      backBufferCount 1 for full screen, then GetAttachedSurface(kCapsBackBuffer)); windowed: a
//      kCapsOffscreenPlain|kCaps3dDevice back buffer of the window's size. The primary is what the
//      main window shows (windowed: sized to the host window's client area when it is made):
//      every Flip, and every Blt/BltFast into the primary, hands it to platform::Host::PresentFrame.
//   4. display->EnumDevices / EnumZBufferFormats, a kCapsZBuffer surface attached to the back
//      buffer (AddAttachedSurface), then display->CreateDevice(index, backBuffer, device).
//   5. Per frame: device->BeginScene(), SetRenderState/SetTextureStageState/SetTexture/SetTransform/
//      SetViewport, DrawPrimitive/DrawIndexedPrimitive, device->EndScene(), then Flip (full screen)
//      or primary->Blt(&screenRect, back, nullptr, kBltWait) (windowed).
//   6. Textures: CreateTexture + LoadTextureFromMemory (the "utility library" pair), or plain
//      CreateSurface with kCapsTexture; Lock/Unlock give the surface's own pixel layout and pitch.
//   7. Loss: after LoseAllSurfaces() (tests) every surface answers kSurfaceLost until Restore or
//      display->RestoreAllSurfaces(); TestCooperativeLevel tells whether the display may restore.
//
// Drawing: pixel centres on integers, the top-left fill rule, lines lighting one pixel per step
// of their longer axis without their far end, everything clipped to the viewport. Untextured,
// a stage's texture argument reads as opaque white. A texture's texels are sampled at
// (u * width, v * height), so a 2-D projection offset by half a pixel draws pictures texel-exact.
//
// Objects are shared_ptr owned; a device keeps its display alive. Main thread, except that the
// cursor thread may Lock/Blt surfaces while the caller's own mutex keeps the main thread off
// them; the fault table and the surface lists lock themselves.
//
// Tests shape the pretend card through Card() (video memory, texture limits, identifier, modes,
// device caps) and make any call answer a chosen code through InjectFault.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::dx {

// ---- result codes: the values the display code logs as "DX Error: %s (0x%x)" ----
enum class Result : uint32_t {
  Ok = 0,                                 // DD_OK / D3D_OK
  Fail = 0x80004005,                      // E_FAIL / DDERR_GENERIC
  InvalidParams = 0x80070057,             // DDERR_INVALIDPARAMS
  OutOfMemory = 0x8007000E,               // DDERR_OUTOFMEMORY
  Unsupported = 0x80004001,               // DDERR_UNSUPPORTED
  CurrentlyNotAvail = 0x88760028,         // DDERR_CURRENTLYNOTAVAIL
  NoExclusiveMode = 0x887600E1,           // DDERR_NOEXCLUSIVEMODE
  OutOfVideoMemory = 0x8876017C,          // DDERR_OUTOFVIDEOMEMORY
  SurfaceLost = 0x887601C2,               // DDERR_SURFACELOST
  SurfaceBusy = 0x887601AE,               // DDERR_SURFACEBUSY
  NotLocked = 0x887601E8,                 // DDERR_NOTLOCKED
  WasStillDrawing = 0x8876021C,           // DDERR_WASSTILLDRAWING
  ExclusiveModeAlreadySet = 0x88760245,   // DDERR_EXCLUSIVEMODEALREADYSET
  WrongMode = 0x8876024B,                 // DDERR_WRONGMODE
  UnsupportedMode = 0x8876024E,           // DDERR_UNSUPPORTEDMODE
  InvalidPixelFormat = 0x88760091,        // DDERR_INVALIDPIXELFORMAT
  SceneInScene = 0x887602DA,              // D3DERR_SCENE_IN_SCENE
  SceneNotInScene = 0x887602DB,           // D3DERR_SCENE_NOT_IN_SCENE
  SceneEndFailed = 0x887602DD,            // D3DERR_SCENE_END_FAILED
  DeviceBackBufferRejected = 0x887602EB,  // device creation refused over the back buffer's placement
  DeviceDesktopRejected = 0x8876023C,     // device creation refused over the desktop's colours
};
// The DirectX name of a code ("DDERR_SURFACELOST"), or "0x%08X" text for codes without one.
const char* ResultName(Result result);
inline bool Failed(Result result) { return result != Result::Ok; }

// ---- pixel formats ----
enum class Format : uint8_t { Unknown, A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A4R4G4B4, Z16, Z32 };

constexpr uint32_t kPfAlphaPixels = 0x1;  // DDPF_ALPHAPIXELS
constexpr uint32_t kPfRgb = 0x40;         // DDPF_RGB
constexpr uint32_t kPfZBuffer = 0x400;    // DDPF_ZBUFFER
constexpr uint32_t kPfLuminance = 0x20000;

struct PixelFormat {
  uint32_t flags = 0;  // kPf* bits
  uint32_t bitCount = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;  // zero for Z formats
};
PixelFormat DescribeFormat(Format format);
// The format whose bit count and masks match exactly, else Format::Unknown.
Format FormatOf(const PixelFormat& pixelFormat);
int BytesPerPixel(Format format);

// ---- rectangles, surface descriptions ----
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

constexpr uint32_t kCapsPrimarySurface = 0x200;
constexpr uint32_t kCapsBackBuffer = 0x4;
constexpr uint32_t kCapsFlip = 0x10;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsOffscreenPlain = 0x40;
constexpr uint32_t kCaps3dDevice = 0x2000;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipMap = 0x400000;
constexpr uint32_t kCapsZBuffer = 0x20000;
constexpr uint32_t kCapsSystemMemory = 0x800;
constexpr uint32_t kCapsVideoMemory = 0x4000;
constexpr uint32_t kCaps2HintAntialiasing = 0x100;  // caps2: accepted and ignored
constexpr uint32_t kCaps2TextureStage0 = 0x1;       // caps2: "separate texture memories" placement

struct SurfaceDesc {
  uint32_t width = 0, height = 0;  // 0 for the primary: it takes the display's size
  int32_t pitch = 0;               // bytes per row (out only)
  PixelFormat pixelFormat;         // bitCount 0 = the display's format
  uint32_t caps = 0, caps2 = 0;    // kCaps*
  uint32_t backBufferCount = 0;    // 1 with kCapsPrimarySurface|kCapsFlip|kCapsComplex
  uint32_t mipCount = 1;           // out: levels in the chain, this one included
};

struct LockedRect {
  void* bits = nullptr;
  int32_t pitch = 0;  // bytes
};

// Blt flags.
constexpr uint32_t kBltWait = 0x1000000;
constexpr uint32_t kBltColorFill = 0x400;
constexpr uint32_t kBltDdFx = 0x800;  // fx.noTearing: accepted
constexpr uint32_t kBltFastWait = 0x10;
struct BltFx {
  uint32_t fillColor = 0;  // raw pixel value in the destination's format
  bool noTearing = false;
};
// Flip / blit status questions.
constexpr uint32_t kStatusCanFlip = 0x1, kStatusIsFlipDone = 0x2;
constexpr uint32_t kStatusCanBlt = 0x1, kStatusIsBltDone = 0x2;

class Display;

class Surface {
 public:
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  Result GetSurfaceDesc(SurfaceDesc& out) const;
  // Locks the whole surface (rect null) or a part; the memory stays valid until Unlock.
  // Z-buffer surfaces cannot be locked (kUnsupported).
  Result Lock(const Rect* rect, LockedRect& out);
  Result Unlock();
  // Copies src (null rect = whole) into dest rect (null = whole), stretching with point
  // sampling when the sizes differ. Source and destination must have the same bit count
  // (kInvalidPixelFormat otherwise; the display code takes its locked-copy fall-back then).
  // kBltColorFill fills dest with fx->fillColor and ignores src.
  Result Blt(const Rect* dest, Surface* src, const Rect* srcRect, uint32_t flags, const BltFx* fx = nullptr);
  Result BltFast(int32_t x, int32_t y, Surface* src, const Rect* srcRect, uint32_t flags);
  // Primary of a flipping chain only: exchanges the front and back contents and presents.
  Result Flip(uint32_t flags);
  Result GetFlipStatus(uint32_t flags) const;  // kWasStillDrawing only when injected
  Result GetBltStatus(uint32_t flags) const;
  Result IsLost() const;
  // Gives a lost surface memory again; its contents are undefined (cleared to zero here).
  Result Restore();
  // kCapsBackBuffer (of a flipping primary), kCapsZBuffer, kCapsMipMap (next smaller level).
  Result GetAttachedSurface(uint32_t caps, std::shared_ptr<Surface>& out) const;
  Result AddAttachedSurface(const std::shared_ptr<Surface>& zbuffer);
  Result DeleteAttachedSurface(Surface* attached);

  struct Impl;
  Impl& GetImpl() { return *m_impl; }

 private:
  friend class Display;
  explicit Surface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// ---- the 3-D device ----
enum class PrimitiveType : uint32_t { LineList = 2, TriangleList = 4, TriangleFan = 6 };

// Vertex kinds (flexible-vertex-format codes), all 32 bytes.
constexpr uint32_t kFvfVertex = 0x112;    // x y z, nx ny nz, u v: lit from the material and ambient
constexpr uint32_t kFvfLVertex = 0x1E2;   // x y z, reserved, diffuse, specular, u v: transformed
constexpr uint32_t kFvfTlVertex = 0x1C4;  // sx sy sz, rhw, diffuse, specular, u v: screen space

enum class RenderState : uint32_t {
  Antialias = 2,
  TextureAddress = 3,
  ZEnable = 7,
  ShadeMode = 9,
  ZWriteEnable = 14,
  AlphaTestEnable = 15,
  SrcBlend = 19,
  DestBlend = 20,
  CullMode = 22,
  ZFunc = 23,
  AlphaRef = 24,
  AlphaFunc = 25,
  DitherEnable = 26,
  AlphaBlendEnable = 27,
  SpecularEnable = 29,
  TextureFactor = 60,
  Wrap0 = 128,
  Clipping = 136,
  Lighting = 137,
  Ambient = 139,
  ColorVertex = 141,
  NormalizeNormals = 143,
  DiffuseMaterialSource = 145,
  SpecularMaterialSource = 146,
  AmbientMaterialSource = 147,
  EmissiveMaterialSource = 148,
};
constexpr uint32_t kRenderStateCount = 256;

enum class Blend : uint32_t { Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6 };
enum class Cull : uint32_t { None = 1, Cw = 2, Ccw = 3 };
enum class Shade : uint32_t { Flat = 1, Gouraud = 2 };
enum class Compare : uint32_t { Never = 1, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
constexpr uint32_t kAntialiasNone = 0, kAntialiasSortIndependent = 2;

enum class StageState : uint32_t {
  ColorOp = 1,
  ColorArg1 = 2,
  ColorArg2 = 3,
  AlphaOp = 4,
  AlphaArg1 = 5,
  AlphaArg2 = 6,
  AddressU = 13,
  AddressV = 14,
  MagFilter = 16,
  MinFilter = 17,
  MipFilter = 18,
};
constexpr uint32_t kStageStateCount = 32;
enum class TexOp : uint32_t { Disable = 1, SelectArg1 = 2, SelectArg2 = 3, Modulate = 4 };
// Texture arguments, optionally with kTaAlphaReplicate.
constexpr uint32_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3, kTaAlphaReplicate = 0x20;
enum class Address : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3 };
enum class MagFilter : uint32_t { Point = 1, Linear = 2 };
enum class MinFilter : uint32_t { Point = 1, Linear = 2 };
enum class MipFilter : uint32_t { None = 1, Point = 2, Linear = 3 };

enum class TransformType : uint32_t { World = 1, View = 2, Projection = 3 };
// Row vectors: p' = p * m, translation in the last row (m[3][0..2]).
using Matrix = std::array<std::array<float, 4>, 4>;
Matrix IdentityMatrix();
Matrix MultiplyMatrix(const Matrix& a, const Matrix& b);  // a then b
// The left-handed off-centre orthographic projection of the utility library.
Matrix OrthoOffCenterMatrix(float left, float right, float bottom, float top, float zNear, float zFar);

struct Viewport {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.0f, maxZ = 1.0f;
};
struct ColorValue {
  float r = 0, g = 0, b = 0, a = 0;
};
struct Material {
  ColorValue diffuse, ambient, specular, emissive;
  float power = 0;
};

constexpr uint32_t kClearTarget = 0x1, kClearZBuffer = 0x2;

// Device capabilities (the fields the display code reads).
constexpr uint32_t kDevCapsHwRasterization = 0x80000;
constexpr uint32_t kDevCapsSeparateTextureMemories = 0x4000;
constexpr uint32_t kShadeCapsColorGouraudRgb = 0x8;
constexpr uint32_t kShadeCapsSpecularGouraudRgb = 0x200;
constexpr uint32_t kTextureCapsSquareOnly = 0x20;
constexpr uint32_t kDepth16 = 0x400, kDepth24 = 0x200, kDepth32 = 0x100;  // DDBD_* render depths
struct DeviceDesc {
  std::string name;
  uint32_t devCaps = 0;
  uint32_t shadeCaps = 0;    // triangle shading caps
  uint32_t textureCaps = 0;  // triangle texture caps
  uint32_t renderBitDepths = 0;
  uint32_t zBufferBitDepths = 0;
  uint32_t maxTextureWidth = 0, maxTextureHeight = 0, maxTextureAspectRatio = 0;
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Result GetCaps(DeviceDesc& out) const;
  Result EnumTextureFormats(std::vector<PixelFormat>& out) const;
  Result BeginScene();
  Result EndScene();
  // Clears the viewport: kClearTarget with the ARGB colour, kClearZBuffer with z.
  Result Clear(uint32_t flags, uint32_t argb, float z);
  Result SetRenderState(RenderState state, uint32_t value);
  Result GetRenderState(RenderState state, uint32_t& value) const;
  Result SetTextureStageState(uint32_t stage, StageState state, uint32_t value);
  Result GetTextureStageState(uint32_t stage, StageState state, uint32_t& value) const;
  // Stage 0 only; null unbinds. A texture must have kCapsTexture.
  Result SetTexture(uint32_t stage, const std::shared_ptr<Surface>& texture);
  Result SetTransform(TransformType type, const Matrix& matrix);
  Result GetTransform(TransformType type, Matrix& out) const;
  // Fails (kInvalidParams) when the rectangle leaves the render target.
  Result SetViewport(const Viewport& viewport);
  Result GetViewport(Viewport& out) const;
  Result SetMaterial(const Material& material);
  // Also resets the viewport to the whole new target; depth comes from the target's attached Z.
  Result SetRenderTarget(const std::shared_ptr<Surface>& target);
  Result GetRenderTarget(std::shared_ptr<Surface>& out) const;
  // Outside BeginScene/EndScene: kSceneNotInScene. Vertices are 32-byte records of the fvf kind.
  Result DrawPrimitive(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount);
  Result DrawIndexedPrimitive(PrimitiveType type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                              const uint16_t* indices, uint32_t indexCount);

  struct Impl;
  Impl& GetImpl() { return *m_impl; }

 private:
  friend class Display;
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// ---- the display object ----
constexpr uint32_t kCoopNormal = 0x8;
constexpr uint32_t kCoopFullScreen = 0x1;
constexpr uint32_t kCoopExclusive = 0x10;
constexpr uint32_t kCoopFpuPreserve = 0x2000;

struct DisplayMode {
  uint32_t width = 0, height = 0, bitCount = 0, refreshRate = 0;
};
struct DisplayCaps {
  uint32_t totalVideoMemory = 0, freeVideoMemory = 0;
  uint32_t colorKeyCaps = 0;  // kColorKeySrcBlt when the card has it
};
constexpr uint32_t kColorKeySrcBlt = 0x200;
struct DeviceIdentifier {
  std::string driver, description;
  uint32_t versionHigh = 0, versionLow = 0;
  uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
  std::array<uint32_t, 4> guid{};
};
struct AdapterInfo {
  std::string name;
  bool hasGuid = false;  // false only for the primary display
};

class Display : public std::enable_shared_from_this<Display> {
 public:
  // Adapter 0 is the primary display; others come from EnumAdapters.
  static Result Create(uint32_t adapter, std::shared_ptr<Display>& out);
  static std::vector<AdapterInfo> EnumAdapters();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  Result SetCooperativeLevel(uint32_t flags);
  Result TestCooperativeLevel();
  Result GetCaps(DisplayCaps& out) const;
  Result EnumDisplayModes(std::vector<DisplayMode>& out) const;
  // Exclusive full-screen level only.
  Result SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitCount);
  Result RestoreDisplayMode();
  // The mode in force: the set one in full screen, else the desktop's (pixel format included).
  Result GetDisplayMode(SurfaceDesc& out) const;
  Result GetMonitorFrequency(uint32_t& hertz) const;
  Result GetDeviceIdentifier(DeviceIdentifier& out) const;
  Result CreateSurface(const SurfaceDesc& desc, std::shared_ptr<Surface>& out);
  Result RestoreAllSurfaces();
  Result WaitForVerticalBlank();
  Result FlipToGDISurface();
  Result EvictManagedTextures();

  // The Direct3D side of the same object.
  Result EnumDevices(std::vector<DeviceDesc>& out) const;
  Result EnumZBufferFormats(uint32_t deviceIndex, std::vector<PixelFormat>& out) const;
  Result CreateDevice(uint32_t deviceIndex, const std::shared_ptr<Surface>& renderTarget, std::shared_ptr<Device>& out);

  struct Impl;
  Impl& GetImpl() { return *m_impl; }

 private:
  Display();
  std::unique_ptr<Impl> m_impl;
};

// ---- the texture utility pair ----
constexpr uint32_t kTextureNoMipMap = 0x100;
enum class TextureFilter : uint32_t { Point = 1, Linear = 2 };
// Creates a texture surface (with a full mip chain unless flags has kTextureNoMipMap). width,
// height and format are the request in and what was made out: sizes grow to powers of two
// (square on a square-only card) within the card's limit; the card may answer another format.
Result CreateTexture(Device& device, uint32_t flags, uint32_t& width, uint32_t& height, Format& format,
                     std::shared_ptr<Surface>& out);
// Loads A8R8G8B8 pixels (pitch in pixels) into rect of level mipLevel, or every level (-1),
// each smaller level filtered from the one above.
Result LoadTextureFromMemory(Device& device, Surface& texture, int32_t mipLevel, const uint32_t* pixels,
                             uint32_t pitchPixels, const Rect& rect, TextureFilter filter);

// ---- the pretend card, shaped by tests ----
struct CardConfig {
  // Bytes for kCapsVideoMemory surfaces and textures: generous, since running out switches the
  // game to 16-bit mode for good (and 16-bit textures take the slower per-pixel path).
  uint32_t videoMemory = 256u << 20;
  bool hardware = true;  // the device enumerates with kDevCapsHwRasterization
  // A card without an aspect limit reports its largest side; below 64 the display code treats
  // the card as taking square textures only.
  uint32_t maxTextureWidth = 2048, maxTextureHeight = 2048, maxTextureAspectRatio = 2048;
  bool squareTexturesOnly = false;
  bool separateTextureMemories = false;
  bool specularGouraud = true;
  bool sourceColorKey = true;
  // Texture creation answers this size / format instead of the request (0 / Unknown: off).
  uint32_t textureWidthAnswer = 0, textureHeightAnswer = 0;
  Format textureFormatAnswer = Format::Unknown;
  DeviceIdentifier identifier{"softdev.drv", "Marrowglen software device", 1, 0, 0x1234, 0x5678, 0, 1, {1, 2, 3, 4}};
  std::vector<DisplayMode> modes;  // full-screen modes; empty = the usual set at 16 and 32 bits
  std::vector<AdapterInfo> adapters{{"Primary display", false}};
  uint32_t monitorFrequency = 60;
};
CardConfig& Card();
void ResetCard();  // the defaults above, no faults, counters zeroed

enum class Call : uint8_t {
  DirectDrawCreate,
  SetCooperativeLevel,
  TestCooperativeLevel,
  SetDisplayMode,
  GetDisplayMode,
  CreateSurface,
  Lock,
  Blt,
  BltFast,
  Flip,
  GetFlipStatus,
  GetBltStatus,
  Restore,
  RestoreAllSurfaces,
  CreateDevice,
  BeginScene,
  EndScene,
  Clear,
  SetRenderState,
  SetTextureStageState,
  SetTexture,
  SetTransform,
  SetViewport,
  SetRenderTarget,
  DrawPrimitive,
  DrawIndexedPrimitive,
  CreateTexture,
  LoadTexture,
  GetCaps,  // the display's
  GetDeviceCaps,
  EnumDisplayModes,
  EnumDevices,
  EnumZBufferFormats,
  EnumTextureFormats,
  GetDeviceIdentifier,
  GetMonitorFrequency,
  GetSurfaceDesc,
  IsLost,
  Unlock,
  AddAttachedSurface,
  GetRenderTarget,
  SetMaterial,
  WaitForVerticalBlank,
  EvictManagedTextures,
  Count
};
// The next `times` calls of `call` (after `skip` good ones) answer `code` without acting;
// times < 0: until ClearFaults.
void InjectFault(Call call, Result code, int times = 1, int skip = 0);
void ClearFaults();
uint32_t CallCount(Call call);  // calls made since ResetCard, failed ones included
// Every surface of every display becomes lost (another program took the screen).
void LoseAllSurfaces();

}  // namespace platform::dx
