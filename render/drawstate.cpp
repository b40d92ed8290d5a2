// The display handler's drawing calls: frames, 2-D and 3-D device state, blend modes with
// their texture-stage set-up, viewports and clipping, the 2-D projection with its calibrated
// texel offset, render-target passes, fills and vertex draws.
#include "render/drawstate.h"
#include "render/windowlink.h"

#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/settingkeys.h"
#include "render/drawspec.h"
#include "render/dxcontext.h"
#include "render/matrix.h"
#include "render/platformdata.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dx = platform::dx;
using dx::Result;

namespace {
// Unit name that LogDxError reports failures under.
constexpr const char* kUnit = "dxdisplayhandler";
constexpr uint32_t kWhiteFactor = 0xFFFFFFFFu;
constexpr uint32_t kFlipPollMs = 1;

// The host's view scale, set aside while a render-target pass draws at the texture's own size.
float gSavedViewScale = 1.0f;

TPlatformHost* Host() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetHost() : nullptr;
}

// Remembers the host's horizontal view scale in the one saved slot and sets it to 1, so the pass
// draws at the texture's own size. A second pass started before RestoreViewScale would overwrite
// the saved value.
void SetViewScaleForPass() {
  if (TPlatformHost* host = Host()) {
    float y = 1.0f;
    host->GetViewportScale(gSavedViewScale, y);
    host->SetViewportScaleX(1.0f);
  }
}

void RestoreViewScale() {
  if (TPlatformHost* host = Host()) host->SetViewportScaleX(gSavedViewScale);
}

// True when LogDxError finds nothing to report for the result. A failure is logged with its source
// position, and the caller decides what follows.
bool Check(Result result, int line) { return !LogDxError(result, kUnit, line); }

// Copied entry by entry in the same row and column order.
dx::Matrix ToDx(const TMat4& m) {
  dx::Matrix out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = m.m[i][j];
  return out;
}

using windowlink::InvalidateWindows;
using windowlink::IsPresentSuppressed;

bool IsForeground() {
  TPlatform* platform = TPlatform::Get();
  return platform && platform->IsForeground();
}

// Casts the texture's data to the DirectX kind without checking; an empty texture gives null.
dx::Surface* SurfaceOf(const std::shared_ptr<TTexture>& texture) {
  if (!texture) return nullptr;
  return static_cast<TDxTextureData*>(texture->GetData())->GetSurface().get();
}

TRect Intersection(TRect a, const TRect& b) {
  a.Intersect(b);
  a.Validate();
  return a;
}

// Each channel is scaled by its mask and then masked: red 1.0 with a 0xF800 mask gives 0xF800, and
// a format with an alpha mask of 0 drops the alpha.
uint32_t FillValue(const dx::PixelFormat& format, const TColor& color) {
  auto channel = [](float c, uint32_t mask) { return uint32_t(int64_t(double(c) * double(mask))) & mask; };
  return channel(color.r, format.redMask) | channel(color.g, format.greenMask) | channel(color.b, format.blueMask) |
         channel(color.a, format.alphaMask);
}

// A colour-fill blit of the rectangle, cut to the surface's area.
void ColorFill(dx::Surface& surface, TRect rect, const TRect& area, const TColor& color, float scale, bool scaled) {
  // The cut happens in unscaled units, then the edges are scaled with rounding: (10,10,20,20) at
  // scale 1.5 becomes (15,15,30,30).
  rect.Intersect(area);
  if (rect.IsEmpty()) return;
  if (scaled) {
    rect = TRect(int32_t(float(rect.left) * scale + 0.5f), int32_t(float(rect.top) * scale + 0.5f),
                 int32_t(float(rect.right) * scale + 0.5f), int32_t(float(rect.bottom) * scale + 0.5f));
  }
  dx::SurfaceDesc desc;
  if (!Check(surface.GetSurfaceDesc(desc), __LINE__)) return;
  dx::BltFx fx;
  fx.fillColor = FillValue(desc.pixelFormat, color);
  dx::Rect dest{rect.left, rect.top, rect.right, rect.bottom};
  Check(surface.Blt(&dest, nullptr, nullptr, dx::kBltColorFill | dx::kBltWait, &fx), __LINE__);
}

// Sets every pixel's alpha to 255: render targets drawn in an opaque mode carry whatever
// alpha the back buffer held.
void MakeTextureOpaque(const std::shared_ptr<TTexture>& texture) {
  // The lock's pitch is counted in 32-bit pixels, as the indexing shows. Setting the top byte
  // makes each pixel's alpha 255 and keeps its colour.
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (!texture->Lock(pixels, pitch)) return;
  TTextureData* data = texture->GetData();
  for (uint32_t y = 0; y < data->surfaceHeight; ++y)
    for (uint32_t x = 0; x < std::min(pitch, data->surfaceWidth); ++x) pixels[size_t(y) * pitch + x] |= 0xFF000000u;
  texture->Unlock();
}

// The back buffer's rectangle into the texture through locks, converting its pixel format.
void CopyScreenToTexture(dx::Surface& back, const std::shared_ptr<TTexture>& texture, const TRect& rect) {
  dx::Surface* surface = SurfaceOf(texture);
  if (!surface) return;
  dx::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  if (!CopySurfaceConverted(back, r, *surface, r)) LogPrintf("CopyScreenToTexture: the copy failed");
}
}  // namespace

// Writes only the texture's alpha, taken from the grey level of the back buffer's pixels, because
// an alpha-only pass draws its mask as grey there. The area is cut to both surfaces, and the
// texture's colour bytes are kept.
bool CopyScreenToTextureWithAlpha(const std::shared_ptr<TTexture>& texture, const TRect& rect) {
  TPlatformData* display = TPlatformData::Get();
  if (!display || !texture || !display->State().renderTarget) return false;
  dx::Surface& back = *display->State().renderTarget;
  dx::SurfaceDesc desc;
  if (!Check(back.GetSurfaceDesc(desc), __LINE__)) return false;
  TRect area = Intersection(rect, TRect(0, 0, int32_t(desc.width), int32_t(desc.height)));
  area = Intersection(
      area, TRect(0, 0, int32_t(texture->GetData()->surfaceWidth), int32_t(texture->GetData()->surfaceHeight)));
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  if (!texture->Lock(pixels, pitch)) return false;
  dx::LockedRect locked;
  if (!Check(back.Lock(nullptr, locked), __LINE__)) {
    texture->Unlock();
    return false;
  }
  // Bytes per pixel, rounded up: 15 bits take 2, 24 take 3, 32 take 4.
  int bytes = int((desc.pixelFormat.bitCount + 7) / 8);
  for (int32_t y = area.top; y < area.bottom; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + int64_t(y) * locked.pitch;
    for (int32_t x = area.left; x < area.right; ++x) {
      uint32_t screen = UnpackPixel(desc.pixelFormat, row + x * bytes, false);
      // Mean of red, green and blue, rounded: (255,0,0) gives 256/3 = 85, and white gives 766/3 =
      // 255.
      uint32_t grey = (((screen >> 16) & 0xFF) + ((screen >> 8) & 0xFF) + (screen & 0xFF) + 1) / 3;
      uint32_t& pixel = pixels[size_t(y) * pitch + size_t(x)];
      pixel = (pixel & 0x00FFFFFFu) | grey << 24;
    }
  }
  back.Unlock();
  texture->Unlock();
  return true;
}

// ---- frames ----

bool TPlatformData::BeginDraw(bool prepare) {
  TPlatformDataState& s = m_state;
  // Each failed check returns false so the caller skips the frame; only some of them also mark the
  // device broken.
  if (!s.device || s.directXBroken) return false;
  CDisplay* screen = s.context ? &s.context->GetDisplay() : nullptr;
  const std::shared_ptr<dx::Surface>* front = screen && screen->GetFront() ? &screen->GetFront() : nullptr;
  // A lost front buffer breaks the device only while the application is in the foreground; in the
  // background the frame is just skipped.
  if (front && (*front)->IsLost() == Result::SurfaceLost) {
    if (IsForeground()) MarkDirectXBroken();
    return false;
  }
  if (s.renderTarget && s.renderTarget->IsLost() == Result::SurfaceLost) return false;
  // A flip that is still pending skips this frame rather than waiting for it.
  if (front && (*front)->GetFlipStatus(dx::kStatusIsFlipDone) == Result::WasStillDrawing) return false;
  if (prepare && !s.context) {
    MarkDirectXBroken();
    return false;
  }
  // Every frame of the screen begins from the picture shown: in full screen the back buffer
  // otherwise holds the frame before last, its cursor included. A render-target pass keeps the
  // region it prepared, and the frame capture's pass the finished frame.
  if ((prepare || !s.renderTargetTexture) && s.context && !s.context->BeginFrame()) {
    if (prepare) MarkDirectXBroken();
    return false;
  }
  // A lost surface at BeginScene gets one Restore and one retry. When the code is already inside a
  // Restore (inRestore), the device is marked broken instead.
  Result result = s.device->BeginScene();
  if (result == Result::SurfaceLost) {
    LogPrintf("TRenderer::BeginDraw: DDERR_SURFACELOST on BeginScene");
    if (s.inRestore) {
      MarkDirectXBroken();
      return false;
    }
    Restore();
    if (s.directXBroken || !s.device) return false;
    result = s.device->BeginScene();
    if (!Check(result, __LINE__)) {
      MarkDirectXBroken();
      return false;
    }
  } else if (!Check(result, __LINE__)) {
    return false;
  }
  ++s.workingFrameCount;
  // The full-screen viewport is applied for the depth clear below, so the clear covers the whole
  // screen. The fields are put back at once and applied again after the clear.
  TRect viewport = s.viewport, clip = s.clipRect;
  s.viewport = s.clipRect = s.screenRect;
  ApplyViewport();
  s.viewport = viewport;
  s.clipRect = clip;
  // Depth from the last frame must not hide this one.
  if (s.context && s.context->HasDevice()) s.context->Clear(dx::kClearZBuffer);
  ApplyViewport();
  // EndDraw acts only while this is set.
  s.inScene = true;
  return true;
}

bool TPlatformData::EndDraw(bool present) {
  TPlatformDataState& s = m_state;
  // Without a successful BeginDraw, this touches nothing and returns false.
  if (!s.inScene) return false;
  s.inScene = false;
  Result result = s.device->EndScene();
  if (result == Result::SceneEndFailed) {
    MarkDirectXBroken();
    return false;
  }
  bool sceneEnded = Check(result, __LINE__);
  // The capture belongs to the finished frame. A render-target pass ends through here too, and
  // starting the capture's own pass inside it would take over the pass's texture.
  TRenderer* renderer = s.renderTargetTexture ? nullptr : TRenderer::Peek();
  // The capture target is cleared before its pass and put back when the pass cannot begin, so the
  // capture is tried again at the next frame.
  if (renderer) {
    if (std::shared_ptr<TTexture> capture = renderer->GetFrameCaptureTarget()) {
      renderer->SetFrameCaptureTarget(nullptr);
      if (BeginRenderTarget(capture, kTargetPlain))
        EndRenderTarget();
      else
        renderer->SetFrameCaptureTarget(capture);
    }
  }
  // Without presenting, the result stays the one from EndScene, so only a failure there triggers
  // the Restore below.
  if (present && !IsPresentSuppressed() && sceneEnded && s.context) result = s.context->EndFrame();
  if (result == Result::SurfaceLost) {
    LogPrintf("TPlatform::EndDraw: DDERR_SURFACELOST on UpdateFrame or EndScene");
    Restore();
  } else if (dx::Failed(result)) {
    LogDxError(result, kUnit, __LINE__);
    LogPrintf("TPlatform::EndDraw: Unexpected error (see above) on UpdateFrame or EndScene");
    Restore();
  }
  return !dx::Failed(result);
}

// Polls the front buffer's flip status with a 1 ms sleep between polls and no time limit.
void TPlatformData::WaitForFlip() {
  if (!m_state.context) return;
  const std::shared_ptr<dx::Surface>& front = m_state.context->GetDisplay().GetFront();
  while (front && front->GetFlipStatus(dx::kStatusIsFlipDone) == Result::WasStillDrawing) TPlatform::Sleep(kFlipPollMs);
}

// With no context or front buffer there is nothing in flight, so presenting counts as done.
bool TPlatformData::IsPresentDone() {
  if (!m_state.context) return true;
  const std::shared_ptr<dx::Surface>& front = m_state.context->GetDisplay().GetFront();
  if (!front) return true;
  // Full screen presents by flip and a window by blit, so the matching status is asked.
  Result status =
      m_state.fullScreen ? front->GetFlipStatus(dx::kStatusIsFlipDone) : front->GetBltStatus(dx::kStatusIsBltDone);
  return status != Result::WasStillDrawing;
}

// ---- 2-D and 3-D device state ----

namespace {
// Failures of single state calls are logged and otherwise ignored. Texture stage states always go
// to stage 0.
void RenderState(dx::Device& device, dx::RenderState state, uint32_t value) {
  Check(device.SetRenderState(state, value), __LINE__);
}
void StageState(dx::Device& device, dx::StageState state, uint32_t value) {
  Check(device.SetTextureStageState(0, state, value), __LINE__);
}
}  // namespace

// Without a device it reports success so callers continue. Address 0 selects clamping, and the
// dirty projection makes the next 2-D vertex draw build the orthographic projection in
// SetVertexMode.
bool TPlatformData::Begin2d() {
  if (!m_state.device) return true;
  dx::Device& device = *m_state.device;
  RenderState(device, dx::RenderState::SpecularEnable, 0);
  RenderState(device, dx::RenderState::Clipping, 0);
  SetTextureAddress(0, 0);
  SetBlendMode(kBlendNormal);
  SetTextureFilter(kFilterLinear);
  SetDepthTest(false);
  SetDepthWrite(false);
  SetCullMode(kCullNone);
  SetWorldTransform(dx::IdentityMatrix());
  SetViewTransform(dx::IdentityMatrix());
  m_state.projectionDirty = true;
  return true;
}

// Leaves the projection alone: 3-D draws use whatever SetPerspective or SetProjectionTransform
// last set. Address 1 selects wrapping.
bool TPlatformData::Begin3d() {
  if (!m_state.device) return true;
  dx::Device& device = *m_state.device;
  RenderState(device, dx::RenderState::SpecularEnable, m_state.noSpecularGouraud ? 0 : 1);
  RenderState(device, dx::RenderState::Clipping, 1);
  SetDepthTest(true);
  SetDepthWrite(true);
  SetBlendMode(kBlendNormal);
  SetTextureFilter(kFilterLinear);
  SetTextureAddress(1, 1);
  SetCullMode(kCullCcw);
  return true;
}

void TPlatformData::End2d() {
  // The texture is unbound through the renderer even when there is no device.
  if (TRenderer* renderer = TRenderer::Peek()) renderer->SetTexture(nullptr);
  if (!m_state.device) return;
  SetWorldTransform(dx::IdentityMatrix());
  SetViewTransform(dx::IdentityMatrix());
}

void TPlatformData::SetTexture(const std::shared_ptr<TTexture>& texture) {
  if (!CheckDevice()) return;
  std::shared_ptr<dx::Surface> surface;
  if (texture) surface = static_cast<TDxTextureData*>(texture->GetData())->GetSurface();
  Check(m_state.device->SetTexture(0, surface), __LINE__);
  // Stage set-up is rerun because in an alpha-only pass it depends on whether a texture is bound.
  SetStageMode(m_state.blendMode);
}

void TPlatformData::SetBlendMode(int mode) {
  // Stored before the device check so EndRenderTarget can reapply the mode after a pass.
  m_state.blendMode = mode;
  if (!m_state.device) return;
  dx::Device& device = *m_state.device;
  // In an alpha-only pass the blends build up coverage: normal blending adds into the destination
  // (One) instead of covering it.
  bool special = m_state.renderTargetTexture && m_state.renderTargetMode == kTargetAlphaOnly;
  auto blend = [&](dx::Blend source, dx::Blend dest) {
    RenderState(device, dx::RenderState::SrcBlend, uint32_t(source));
    RenderState(device, dx::RenderState::DestBlend, uint32_t(dest));
    RenderState(device, dx::RenderState::AlphaBlendEnable, 1);
  };
  switch (mode) {
    // Normal blending gives src * a + dst * (1 - a): with a = 0.25, source 0 and destination 1.0,
    // the result is 0.75.
    case kBlendNormal: blend(dx::Blend::SrcAlpha, special ? dx::Blend::One : dx::Blend::InvSrcAlpha); break;
    case kBlendOpaque: RenderState(device, dx::RenderState::AlphaBlendEnable, 0); break;
    case kBlendAdd: blend(dx::Blend::SrcAlpha, dx::Blend::One); break;
    case kBlendSubtract:
      // Outside a pass, subtract gives dst * (1 - src): a white source turns the destination
      // black, and a black source leaves it unchanged.
      if (!special)
        blend(dx::Blend::Zero, dx::Blend::InvSrcColor);
      else if (m_state.newSubtractive)
        blend(dx::Blend::One, dx::Blend::One);
      else
        blend(dx::Blend::SrcAlpha, dx::Blend::InvSrcAlpha);
      break;
    case kBlendMultiply: blend(dx::Blend::Zero, dx::Blend::SrcColor); break;
    // Unknown modes change no blend state but still reach SetStageMode.
    default: break;
  }
  SetStageMode(mode);
}

void TPlatformData::SetStageMode(int mode) {
  if (!m_state.device) return;
  dx::Device& device = *m_state.device;
  // A white texture factor makes every factor argument read as 1, so alpha taken from the factor
  // is fully opaque.
  RenderState(device, dx::RenderState::TextureFactor, kWhiteFactor);
  bool special = m_state.renderTargetTexture && m_state.renderTargetMode == kTargetAlphaOnly;
  bool newBlend = m_state.newRenderBlend;
  auto alphaFromFactor = [&] {
    StageState(device, dx::StageState::AlphaArg1, dx::kTaTFactor);
    StageState(device, dx::StageState::AlphaOp, uint32_t(dx::TexOp::SelectArg1));
  };
  if (!special) {
    StageState(device, dx::StageState::ColorArg1, dx::kTaTexture);
    StageState(device, dx::StageState::ColorOp, uint32_t(dx::TexOp::Modulate));
    if (newBlend) StageState(device, dx::StageState::ColorArg2, dx::kTaCurrent);
    // Opaque and the new subtractive mode take alpha from the factor; the other modes modulate the
    // texture's alpha.
    if (mode == kBlendOpaque || (mode == kBlendSubtract && m_state.newSubtractive)) {
      alphaFromFactor();
    } else {
      StageState(device, dx::StageState::AlphaArg1, dx::kTaTexture);
      StageState(device, dx::StageState::AlphaOp, uint32_t(dx::TexOp::Modulate));
    }
    return;
  }
  // An alpha-only pass replicates alpha into the colour channels, so the target receives a grey
  // mask that CopyScreenToTextureWithAlpha turns back into alpha.
  TRenderer* renderer = TRenderer::Peek();
  bool textured = renderer && renderer->GetTexture();
  if (mode == kBlendSubtract && m_state.newSubtractive) {
    StageState(device, dx::StageState::ColorArg1, dx::kTaTFactor);
    if (!newBlend) StageState(device, dx::StageState::ColorOp, uint32_t(dx::TexOp::SelectArg1));
  } else if (textured) {
    StageState(device, dx::StageState::ColorArg1, dx::kTaTexture | dx::kTaAlphaReplicate);
    if (newBlend) {
      StageState(device, dx::StageState::ColorArg2, dx::kTaDiffuse | dx::kTaAlphaReplicate);
      StageState(device, dx::StageState::ColorOp, uint32_t(dx::TexOp::Modulate));
    } else {
      StageState(device, dx::StageState::ColorOp, uint32_t(dx::TexOp::SelectArg1));
    }
  } else {
    StageState(device, dx::StageState::ColorArg1, dx::kTaDiffuse | dx::kTaAlphaReplicate);
    StageState(device, dx::StageState::ColorOp, uint32_t(dx::TexOp::SelectArg1));
  }
  alphaFromFactor();
}

void TPlatformData::SetCullMode(int mode) {
  if (!m_state.device) return;
  // Any mode other than the two named ones turns culling off.
  dx::Cull cull = mode == kCullCw ? dx::Cull::Cw : (mode == kCullCcw ? dx::Cull::Ccw : dx::Cull::None);
  RenderState(*m_state.device, dx::RenderState::CullMode, uint32_t(cull));
}

void TPlatformData::SetTextureFilter(int mode) {
  // Modes other than point and linear are ignored; the mip filter follows the same choice.
  if (!m_state.device || (mode != kFilterPoint && mode != kFilterLinear)) return;
  bool linear = mode == kFilterLinear;
  dx::Device& device = *m_state.device;
  StageState(device, dx::StageState::MinFilter, uint32_t(linear ? dx::MinFilter::Linear : dx::MinFilter::Point));
  StageState(device, dx::StageState::MagFilter, uint32_t(linear ? dx::MagFilter::Linear : dx::MagFilter::Point));
  StageState(device, dx::StageState::MipFilter, uint32_t(linear ? dx::MipFilter::Linear : dx::MipFilter::Point));
}

void TPlatformData::SetTextureAddress(int u, int v) {
  if (!m_state.device) return;
  auto address = [](int mode) {
    // 1 wraps, 2 mirrors, and anything else clamps.
    return uint32_t(mode == 1 ? dx::Address::Wrap : (mode == 2 ? dx::Address::Mirror : dx::Address::Clamp));
  };
  StageState(*m_state.device, dx::StageState::AddressU, address(u));
  StageState(*m_state.device, dx::StageState::AddressV, address(v));
}

void TPlatformData::SetShadeMode(int mode) {
  if (!m_state.device) return;
  // 2 selects Gouraud shading; any other value selects flat.
  RenderState(*m_state.device, dx::RenderState::ShadeMode, uint32_t(mode == 2 ? dx::Shade::Gouraud : dx::Shade::Flat));
}

void TPlatformData::SetDepthTest(bool on) {
  // Recorded even without a device.
  m_state.depthTest = on;
  if (m_state.device) RenderState(*m_state.device, dx::RenderState::ZEnable, on ? 1 : 0);
}

void TPlatformData::SetDepthWrite(bool on) {
  m_state.depthWrite = on;
  if (m_state.device) RenderState(*m_state.device, dx::RenderState::ZWriteEnable, on ? 1 : 0);
}

void TPlatformData::SetWorldTransform(const dx::Matrix& matrix) {
  if (m_state.device) Check(m_state.device->SetTransform(dx::TransformType::World, matrix), __LINE__);
}

void TPlatformData::SetViewTransform(const dx::Matrix& matrix) {
  if (m_state.device) Check(m_state.device->SetTransform(dx::TransformType::View, matrix), __LINE__);
}

void TPlatformData::SetProjectionTransform(const dx::Matrix& matrix) {
  m_state.projection = matrix;
  // Marking it dirty means a later 2-D vertex draw replaces this projection with the orthographic
  // one.
  m_state.projectionDirty = true;
  if (m_state.device) Check(m_state.device->SetTransform(dx::TransformType::Projection, matrix), __LINE__);
}

void TPlatformData::SetPerspective(float nearPlane, float farPlane, float fieldOfView, float aspect) {
  if (!m_state.device) return;
  m_state.nearPlane = nearPlane;
  m_state.farPlane = farPlane;
  const TRect& v = m_state.viewport;
  // The visible part is the viewport cut by the screen and the clip rectangle. With aspect 0, the
  // visible part's height over its width is used.
  TRect r = Intersection(Intersection(v, m_state.screenRect), m_state.clipRect);
  if (aspect == 0 && r.Width() != 0) aspect = float(r.Height()) / float(r.Width());
  if (v.Height() != 0) {
    // The field of view shrinks with the visible share of the viewport: k = 0.5 turns 90 degrees
    // into 2 * atan(0.5), about 53.13 degrees.
    float k = float(r.Height()) / float(v.Height());
    if (k != 1.0f) fieldOfView = 2 * std::atan(std::tan(fieldOfView / 2) * k);
  }
  // The centre shift is a share of the viewport: a viewport from 0 to 800 seen from 100 to 800
  // gives ox = (0 + 100) / 800 = 0.125.
  float ox = v.Width() ? float((r.right - v.right) + (r.left - v.left)) / float(v.Width()) : 0;
  float oy = v.Height() ? float((r.bottom - v.bottom) + (r.top - v.top)) / float(v.Height()) : 0;
  TMat4 projection;
  projection.SetPerspective(nearPlane, farPlane, fieldOfView, aspect, ox, oy);
  SetProjectionTransform(ToDx(projection));
}

void TPlatformData::SetAmbient(const TColor& color) {
  if (m_state.device) RenderState(*m_state.device, dx::RenderState::Ambient, TColor32(color).argb);
}

void TPlatformData::SetMaterial(const dx::Material& material) {
  if (m_state.device) Check(m_state.device->SetMaterial(material), __LINE__);
}

// ---- viewports and clipping ----

bool TPlatformData::ApplyViewport() {
  TPlatformDataState& s = m_state;
  if (!s.device) return false;
  // The surface size comes from the render target when its description can be read, and from the
  // screen rectangle otherwise.
  int32_t surfaceWidth = s.screenRect.right, surfaceHeight = s.screenRect.bottom;
  dx::SurfaceDesc desc;
  if (s.renderTarget && s.renderTarget->GetSurfaceDesc(desc) == Result::Ok) {
    surfaceWidth = int32_t(desc.width);
    surfaceHeight = int32_t(desc.height);
  }
  TRect r = s.viewport;
  r.Intersect(s.clipRect);
  // Example: viewport (-10,-10,900,700) with a covering clip on an 800 x 600 surface becomes x 0,
  // y 0, width 800, height 600; the origin is kept inside the surface.
  int32_t x = std::max(r.left, 0), y = std::max(r.top, 0);
  int32_t right = std::max(r.right, x), bottom = std::max(r.bottom, y);
  x = std::min(x, surfaceWidth - 1);
  y = std::min(y, surfaceHeight - 1);
  int32_t width = std::min(surfaceWidth, right) - x, height = std::min(surfaceHeight, bottom) - y;
  float scale = 1.0f;
  TPlatform* platform = TPlatform::Get();
  // When the platform reports a viewport scale, both edges are scaled with rounding and the far
  // edges are held to the surface.
  if (platform && platform->GetViewportScale(scale)) {
    auto scaled = [scale](int32_t value) { return int32_t(float(value) * scale + 0.5f); };
    int32_t sx = scaled(x), sy = scaled(y);
    int32_t sr = std::min(scaled(x + width), surfaceWidth), sb = std::min(scaled(y + height), surfaceHeight);
    x = sx;
    y = sy;
    width = std::max(sr - sx, 0);
    height = std::max(sb - sy, 0);
  }
  dx::Viewport viewport;
  viewport.x = uint32_t(std::max(x, 0));
  viewport.y = uint32_t(std::max(y, 0));
  viewport.width = uint32_t(std::max(width, 0));
  viewport.height = uint32_t(std::max(height, 0));
  viewport.minZ = 0.0f;
  viewport.maxZ = 1.0f;
  // The device's answer is kept for SetDeviceRenderTarget, which reads it after a failed apply.
  m_lastViewportResult = s.device->SetViewport(viewport);
  return Check(m_lastViewportResult, __LINE__);
}

void TPlatformData::SetViewport(const TRect& viewport) {
  if (!m_state.device) return;
  m_state.projectionDirty = true;
  TRect previous = m_state.viewport;
  m_state.viewport = viewport;
  // A refused viewport is logged, and the previous one is applied again.
  if (!ApplyViewport()) {
    LogPrintf("Bad viewport: %d, %d, %d, %d", viewport.left, viewport.top, viewport.right, viewport.bottom);
    m_state.viewport = previous;
    ApplyViewport();
  }
}

void TPlatformData::PushViewport(const TRect& viewport) {
  // The previous viewport goes on the front of the list. PopViewport restores the most recent one
  // and does nothing when the list is empty.
  m_state.viewports.push_front(m_state.viewport);
  SetViewport(viewport);
}

void TPlatformData::PopViewport() {
  if (m_state.viewports.empty()) return;
  m_state.viewport = m_state.viewports.front();
  m_state.viewports.pop_front();
  ApplyViewport();
  m_state.projectionDirty = true;
}

void TPlatformData::SetClipRect(const TRect& rect) {
  m_state.clipRect = rect;
  // The clip rectangle also moves the 2-D projection's origin, hence the dirty flag.
  m_state.projectionDirty = true;
  ApplyViewport();
}

// ---- vertex draws ----

namespace {
uint32_t FormatOfKind(int32_t kind) {
  // Kinds 1 and 2 share the lit vertex format, kind 3 uses the transformed one, and any other kind
  // gets the plain format with lighting on.
  if (kind == kVertexSetLit || kind == kVertexSetVertices) return dx::kFvfLVertex;
  if (kind == kVertexSetTransformed) return dx::kFvfTlVertex;
  return dx::kFvfVertex;
}
}  // namespace

void TPlatformData::SetVertexMode(int32_t kind) {
  TPlatformDataState& s = m_state;
  bool lit = kind != kVertexSetLit && kind != kVertexSetVertices && kind != kVertexSetTransformed;
  // Uses the device without checking it; its callers return early when there is none.
  RenderState(*s.device, dx::RenderState::Lighting, lit ? 1 : 0);
  if (kind == kVertexSetTransformed) return;
  TRenderer* renderer = TRenderer::Peek();
  // The orthographic projection is rebuilt only when something marked it dirty and the renderer is
  // in 2-D. Transformed vertices need no projection.
  if (!s.projectionDirty || !renderer || !renderer->IsIn2d()) return;
  s.projectionDirty = false;
  const TRect& v = s.viewport;
  const TRect& clip = s.clipRect;
  // The device viewport is already cut to the clip rectangle, so the projection starts where the
  // clip starts: viewport left 100 and clip left 150 give dx0 = 50, which maps x = 50 to the
  // device viewport's left edge.
  float dx0 = float(std::max(0, clip.left - v.left)), dy0 = float(std::max(0, clip.top - v.top));
  TRect r = Intersection(Intersection(v, s.screenRect), clip);
  float w = float(r.Width()), h = float(r.Height());
  float t = s.texelOffset;
  // Bottom and top come swapped so that y grows downward. The texel offset moves the whole grid by
  // a fraction of a pixel.
  TMat4 ortho = Mat4OrthoOffCenter(dx0 - t, dx0 + w - t, dy0 + h - t, dy0 - t, s.nearPlane, s.farPlane);
  // z passes through unchanged; the x and y translation stays.
  ortho.m[2][2] = 1;
  ortho.m[2][3] = 0;
  ortho.m[3][2] = 0;
  ortho.m[3][3] = 1;
  // Set on the device directly: going through SetProjectionTransform would mark it dirty again.
  s.projection = ToDx(ortho);
  Check(s.device->SetTransform(dx::TransformType::Projection, s.projection), __LINE__);
}

void TPlatformData::DrawVertices(int primitive, TVertexSet& set) {
  TPlatformDataState& s = m_state;
  if (s.directXBroken || !s.device) return;
  // The setting object is made once; its value is read on every draw.
  static TSettingFlag brokenIndexed(kBrokenIndexedVertsSetting);
  if (brokenIndexed.Get()) {
    // Indexed drawing uses an identity index list 0..n-1, cut to kMaxIndexedVertices vertices.
    int32_t n = std::min(set.GetCount(), kMaxIndexedVertices);
    if (n <= 0) return;
    if (s.indexCapacity < n) {
      // The list grows by doubling from its current size (at least 1) up to the cap: capacity 0
      // with 5 vertices goes 1, 2, 4, 8. The list is kept for later draws.
      int32_t capacity = std::max(s.indexCapacity, 1);
      while (capacity < n) capacity = std::min(capacity * 2, kMaxIndexedVertices);
      s.indexList = std::make_unique<uint16_t[]>(size_t(capacity));
      for (int32_t i = 0; i < capacity; ++i) s.indexList[size_t(i)] = uint16_t(i);
      s.indexCapacity = capacity;
    }
    DrawIndexedVertices(primitive, set, s.indexList.get(), n);
    return;
  }
  SetVertexMode(set.GetKind());
  Result result = s.device->DrawPrimitive(dx::PrimitiveType(primitive), FormatOfKind(set.GetKind()), set.GetData(),
                                          uint32_t(std::max(set.GetCount(), 0)));
  // Running out of video memory goes to OnOutOfVideoMemory; any other failure marks the device
  // broken.
  if (result == Result::OutOfVideoMemory) {
    LogPrintf("DrawVertices out of video memory");
    OnOutOfVideoMemory();
  } else if (!Check(result, __LINE__)) {
    MarkDirectXBroken();
  }
}

void TPlatformData::DrawIndexedVertices(int primitive, TVertexSet& set, const uint16_t* indices, int count) {
  TPlatformDataState& s = m_state;
  if (s.directXBroken || !s.device) return;
  SetVertexMode(set.GetKind());
  // Here a failure is only logged.
  Check(s.device->DrawIndexedPrimitive(dx::PrimitiveType(primitive), FormatOfKind(set.GetKind()), set.GetData(),
                                       uint32_t(std::max(set.GetCount(), 0)), indices, uint32_t(std::max(count, 0))),
        __LINE__);
}

// ---- fills ----

void TPlatformData::FillRect(const TRect& rect, const TColor& color, const std::shared_ptr<TTexture>& target) {
  TPlatformDataState& s = m_state;
  TRenderer* renderer = TRenderer::Peek();
  // While a frame is being drawn to the screen, the fill is drawn as an untextured quad instead of
  // a blit. It leaves 3-D and enters 2-D as needed and puts both back afterwards.
  if (!target && renderer && renderer->IsDrawing()) {
    bool was3d = renderer->IsIn3d();
    if (was3d) renderer->End3d();
    bool entered = false;
    if (!renderer->IsIn2d()) entered = renderer->Begin2d();
    // Corners are made relative to the viewport, which is the origin of the 2-D projection.
    float ox = float(s.viewport.left), oy = float(s.viewport.top);
    TVec2 corners[4] = {
        TVec2(float(rect.left) - ox, float(rect.top) - oy), TVec2(float(rect.right) - ox, float(rect.top) - oy),
        TVec2(float(rect.right) - ox, float(rect.bottom) - oy), TVec2(float(rect.left) - ox, float(rect.bottom) - oy)};
    // Outside an alpha-only pass the quad is drawn with alpha 1, so it covers the rectangle fully.
    bool alphaPass = s.renderTargetTexture && s.renderTargetMode == kTargetAlphaOnly;
    TVertex vertices[4];
    BuildQuadVertices(TVec2(0, 0), vertices, corners, TUvRect(), TMat3(), alphaPass ? color.a : 1.0f, color);
    std::shared_ptr<TTexture> bound = renderer->GetTexture();
    renderer->SetTexture(nullptr);
    SetBlendMode(kBlendNormal);
    TVertexSet set(vertices, 4);
    DrawVertices(kPrimitiveTriangleFan, set);
    renderer->SetTexture(bound);
    if (entered) renderer->End2d();
    if (was3d) renderer->Begin3d();
    return;
  }
  float scale = 1.0f;
  TPlatform* platform = TPlatform::Get();
  bool hosted = platform && platform->GetViewportScale(scale);
  // A texture target is filled by a blit in its own pixel space, unscaled.
  if (target) {
    dx::Surface* surface = SurfaceOf(target);
    if (!surface) return;
    ColorFill(*surface, rect, TRect(0, 0, int32_t(target->GetWidth()), int32_t(target->GetHeight())), color, 1.0f,
              false);
    return;
  }
  if (!s.renderTarget) return;
  // Outside a frame the back buffer is filled directly, cut to the renderer's clip and the screen,
  // and scaled when the platform has a viewport scale.
  TRect area = renderer ? renderer->GetClipRect() : s.screenRect;
  area = Intersection(area, s.screenRect);
  ColorFill(*s.renderTarget, rect, area, color, scale, hosted);
}

// ---- render-target passes ----

bool TPlatformData::BeginRenderTarget(const std::shared_ptr<TTexture>& texture, int mode) {
  TPlatformDataState& s = m_state;
  if (!s.device || s.directXBroken) return false;
  // A texture without a surface marks the device broken.
  dx::Surface* surface = SurfaceOf(texture);
  if (!surface) {
    MarkDirectXBroken();
    return false;
  }
  // Mode and texture are set first because SetBlendMode, FillRect and BeginDraw read them during
  // the pass.
  s.renderTargetMode = mode;
  s.renderTargetTexture = texture;
  // The back buffer is not touched while a flip is pending.
  WaitForFlip();
  SetViewScaleForPass();
  int32_t width = int32_t(texture->GetWidth()), height = int32_t(texture->GetHeight());
  PushViewport(TRect(0, 0, width, height));
  // The viewport as actually applied is remembered; EndRenderTarget copies that area back.
  s.savedViewport = s.viewport;
  InvalidateWindows();
  TRect region = Intersection(TRect(0, 0, width, height), s.screenRect);
  if (s.renderTarget && !region.IsEmpty()) {
    dx::Rect r{region.left, region.top, region.right, region.bottom};
    // Over-content modes first copy the texture into the back buffer so drawing lands over its
    // content, and a failed fast blit falls back to a converted copy. Alpha-only starts from
    // transparent black.
    if (mode == kTargetOverContent || mode == kTargetOverContent2) {
      if (dx::Failed(s.renderTarget->BltFast(0, 0, surface, &r, dx::kBltFastWait)))
        CopySurfaceConverted(*surface, r, *s.renderTarget, r);
    } else if (mode == kTargetAlphaOnly) {
      ColorFill(*s.renderTarget, region, s.screenRect, TColor(0, 0, 0, 0), 1.0f, false);
    }
  }
  WaitForFlip();
  // Inside a pass, BeginDraw skips BeginFrame and keeps the prepared region. On failure the
  // texture, viewport and view scale are undone.
  if (!BeginDraw(false)) {
    s.renderTargetTexture.reset();
    PopViewport();
    RestoreViewScale();
    return false;
  }
  return true;
}

void TPlatformData::EndRenderTarget() {
  TPlatformDataState& s = m_state;
  // A local copy keeps the texture alive after the field is reset.
  std::shared_ptr<TTexture> texture = s.renderTargetTexture;
  if (!texture) return;
  RestoreViewScale();
  // EndDraw neither presents nor starts the frame capture here: present is false and the texture
  // field is still set.
  EndDraw(false);
  PopViewport();
  TRect copy = Intersection(s.savedViewport, s.screenRect);
  dx::Surface* surface = SurfaceOf(texture);
  if (surface && s.renderTarget && !copy.IsEmpty()) {
    if (s.renderTargetMode == kTargetAlphaOnly) {
      CopyScreenToTextureWithAlpha(texture, copy);
    } else {
      dx::SurfaceDesc desc;
      dx::Rect r{copy.left, copy.top, copy.right, copy.bottom};
      // A direct blit is tried only from a 32-bit back buffer. Otherwise, or when the blit fails,
      // the pixels are converted through locks.
      bool copied = s.renderTarget->GetSurfaceDesc(desc) == Result::Ok && desc.pixelFormat.bitCount == 32 &&
                    surface->Blt(&r, s.renderTarget.get(), &r, dx::kBltWait) == Result::Ok;
      if (!copied) CopyScreenToTexture(*s.renderTarget, texture, copy);
      if (s.renderTargetMode != kTargetKeepAlpha) MakeTextureOpaque(texture);
    }
  }
  // Resetting before SetBlendMode makes it choose the normal, non-alpha-only set-up.
  s.renderTargetTexture.reset();
  // Blend and stage set-up leave the alpha-only form with the pass.
  SetBlendMode(s.blendMode);
}

bool TPlatformData::SetDeviceRenderTarget(const std::shared_ptr<dx::Surface>& surface) {
  TPlatformDataState& s = m_state;
  // Nothing to do without a device, without a surface, or when the surface is already the target.
  if (!s.device || !surface || surface == s.renderTarget) return true;
  const TRect previousScreen = s.screenRect, previousViewport = s.viewport;
  Result result = s.device->SetRenderTarget(surface);
  if (!dx::Failed(result)) {
    s.renderTarget = surface;
    dx::SurfaceDesc desc;
    surface->GetSurfaceDesc(desc);
    float scale = 1.0f;
    TPlatform* platform = TPlatform::Get();
    if (!platform || !platform->GetViewportScale(scale) || scale <= 0.0f) scale = 1.0f;
    // Sizes are kept in unscaled units: a 1600-pixel-wide surface at scale 2 gives a screen 800
    // wide.
    const TRect whole(0, 0, int32_t(float(desc.width) / scale + 0.5f), int32_t(float(desc.height) / scale + 0.5f));
    s.screenRect = s.viewport = whole;
    s.projectionDirty = true;
    if (ApplyViewport()) return true;
    // After a refused viewport the old sizes are put back and tried again; that result feeds the
    // check below.
    result = m_lastViewportResult;
    s.screenRect = previousScreen;
    s.viewport = previousViewport;
    // ApplyViewport has logged the device's answer.
    LogPrintf("Bad viewport in switching render target!");
    if (ApplyViewport()) return true;
    result = m_lastViewportResult;
  } else {
    // The device stays on its old target: nothing of the screen's sizes changes.
    LogDxError(result, kUnit, __LINE__);
  }
  // Every path returns true. Only CurrentlyNotAvail goes on to the depth-dependent handling: a
  // 16-bit surface rejects the back buffer and breaks the device, while other depths are logged
  // once.
  if (result != Result::CurrentlyNotAvail) return true;
  dx::SurfaceDesc desc;
  surface->GetSurfaceDesc(desc);
  if (desc.pixelFormat.bitCount == 16) {
    LogPrintf("Failed to SetRenderTarget with bit depth 16");
    if (s.context) s.context->RejectBackBuffer();
    MarkDirectXBroken();
  } else {
    if (!s.alphaTargetFailureLogged)
      LogPrintf("Failed to SetRenderTarget with alpha bit depth %d", int(desc.pixelFormat.bitCount));
    s.alphaTargetFailureLogged = true;
  }
  return true;
}

// ---- options ----

void TPlatformData::SetOption(const str& key, const str& value) {
  // Values are read by atoi and count as on when above 0: "1" and "2" turn an option on, while
  // "0", "-1" and "yes" turn it off. Unknown keys are ignored, and hint_antialias is only stored.
  bool on = std::atoi(value.c_str()) > 0;
  if (key == "antialias") {
    m_state.antialias = on;
    if (m_state.device)
      RenderState(*m_state.device, dx::RenderState::Antialias, on ? dx::kAntialiasSortIndependent : dx::kAntialiasNone);
  } else if (key == "hint_antialias") {
    m_state.hintAntialias = on;
  } else if (key == "new_subtractive") {
    m_state.newSubtractive = on;
  } else if (key == "new_render_blend") {
    m_state.newRenderBlend = on;
  }
}

str TPlatformData::GetOption(const str& key) {
  auto flag = [](bool on) { return str(on ? "1" : "0"); };
  if (key == "antialias") return flag(m_state.antialias);
  if (key == "hint_antialias") return flag(m_state.hintAntialias);
  if (key == "new_subtractive") return flag(m_state.newSubtractive);
  // 16bitmode also answers 1 for low-memory video or a 15- or 16-bit depth. An unknown key gives
  // an empty string.
  if (key == "16bitmode") return flag(m_state.lowMemoryVideo || m_state.bitDepth == 15 || m_state.bitDepth == 16);
  return str();
}

// ---- texel offset calibration ----

void TPlatformData::CalibrateTexelOffset() {
  // Runs once; an early failure clears the flag again so a later call retries.
  if (m_state.texelOffsetCalibrated) return;
  m_state.texelOffsetCalibrated = true;
  TRenderer* renderer = TRenderer::Get();
  std::shared_ptr<TTexture> tile = TTexture::CreateRenderTarget(kCalibrationTileSize, kCalibrationTileSize, false);
  std::shared_ptr<TTexture> target =
      TTexture::CreateRenderTarget(kCalibrationTargetWidth, kCalibrationTargetHeight, true);
  if (!tile || !target) {
    m_state.texelOffsetCalibrated = false;
    return;
  }
  renderer->FillRect(TRect(0, 0, int32_t(kCalibrationTileSize), int32_t(kCalibrationTileSize)), TColor(1, 1, 1, 1),
                     tile);
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  // Two opposite corner texels of the white tile are made black, keeping their alpha; these are
  // the marks the search looks for.
  if (tile->Lock(pixels, pitch)) {
    const uint32_t last = kCalibrationTileSize - 1;
    pixels[0] &= 0xFF000000u;
    pixels[size_t(last) * pitch + last] &= 0xFF000000u;
    tile->Unlock();
  }
  int32_t half = int32_t(kCalibrationTargetHeight);
  // The target's area starts red, so a corner the tile missed reads red, not black.
  renderer->FillRect(TRect(0, 0, half, half), TColor(1, 0, 0, 1), target);
  if (!renderer->BeginRenderTarget(target, kTargetPlain)) {
    m_state.texelOffsetCalibrated = false;
    return;
  }
  auto offsetOf = [](int i) { return 0.1f * float(i) + kDefaultTexelOffset; };
  // The ten positions: left to right in steps of a tile, then the next row.
  int32_t xs[kCalibrationSteps], ys[kCalibrationSteps];
  int steps = 0;
  // Positions run along a row in tile steps until they pass kCalibrationRowEnd, then start the
  // next row. The walk stops after kCalibrationSteps or once past kCalibrationColumnEnd.
  for (int32_t x = 0, y = 0; steps < kCalibrationSteps && y <= kCalibrationColumnEnd; ++steps) {
    xs[steps] = x;
    ys[steps] = y;
    x += int32_t(kCalibrationTileSize);
    if (x > kCalibrationRowEnd) {
      x = 0;
      y += int32_t(kCalibrationTileSize);
    }
  }
  bool began = renderer->Begin2d();
  renderer->SetTextureFilter(kFilterPoint);
  const float centre = float(kCalibrationTileSize) / 2;
  // Step i draws the tile with offset default + 0.1 * i, centred so that its top-left lands at its
  // position; point filtering keeps texels whole.
  for (int i = 0; i < steps; ++i) {
    m_state.texelOffset = offsetOf(i);
    m_state.projectionDirty = true;
    tile->DrawAt(float(xs[i]) + centre, float(ys[i]) + centre, 1.0f, 1.0f, 0.0f, 0);
  }
  renderer->SetTextureFilter(kFilterLinear);
  if (began) renderer->End2d();
  renderer->EndRenderTarget();

  float found = kDefaultTexelOffset;
  if (target->Lock(pixels, pitch)) {
    const int32_t last = int32_t(kCalibrationTileSize) - 1;
    auto black = [&](int32_t x, int32_t y) { return (pixels[size_t(y) * pitch + size_t(x)] & 0x00FFFFFFu) == 0; };
    for (int i = 0; i < steps; ++i) {
      // The first step whose two marks both landed on the expected corner pixels gives the offset,
      // so step 3 gives default + 0.3. With no match the default stays.
      if (black(xs[i], ys[i]) && black(xs[i] + last, ys[i] + last)) {
        found = offsetOf(i);
        break;
      }
    }
    target->Unlock();
  }
  m_state.texelOffset = found;
  m_state.projectionDirty = true;
  // The screen is cleared to black afterwards, with the screen itself as the clip.
  renderer->PushClipRect(m_state.screenRect);
  renderer->FillRect(m_state.screenRect, TColor(0, 0, 0, 1));
  renderer->PopClipRect();
}
