// The names of the drawing state the display handler keeps: blend modes, render-target pass
// modes, filters and the limits of the vertex draws. The operations are TPlatformData's
// (render/platformdata.h); they live in drawstate.cpp.
#pragma once

#include <cstdint>
#include <memory>

class TTexture;
struct TRect;

// Blend modes (the scripts' BLENDMODE values).
constexpr int kBlendNormal = 0;
constexpr int kBlendOpaque = 1;
constexpr int kBlendAdd = 2;
constexpr int kBlendSubtract = 3;
constexpr int kBlendMultiply = 4;

// Render-target pass modes.
constexpr int kTargetPlain = 0;         // result forced opaque
constexpr int kTargetKeepAlpha = 1;     // the alpha of what was drawn stays
constexpr int kTargetOverContent = 2;   // starts from the texture's content, result opaque
constexpr int kTargetOverContent2 = 3;  // the same
constexpr int kTargetAlphaOnly = 4;     // starts transparent; the pass's grey level becomes alpha

constexpr int kFilterPoint = 0;
constexpr int kFilterLinear = 1;

constexpr int kCullNone = 1;
constexpr int kCullCw = 2;
constexpr int kCullCcw = 3;

// 16-bit indices reach this many vertices at most.
constexpr int32_t kMaxIndexedVertices = 65535;

// Calibration of the 2-D texel offset: the test picture, the target it is drawn into, and the
// ten offsets tried from -0.5 in steps of 0.1.
constexpr uint32_t kCalibrationTileSize = 16;
constexpr uint32_t kCalibrationTargetWidth = 1024;
constexpr uint32_t kCalibrationTargetHeight = 512;
constexpr int kCalibrationSteps = 10;
constexpr int32_t kCalibrationRowEnd = 784;
constexpr int32_t kCalibrationColumnEnd = 496;

// Copies a rectangle of the back buffer into a texture so that the texture's alpha becomes
// the grey level the pass wrote (the mean of red, green and blue); its colour stays.
bool CopyScreenToTextureWithAlpha(const std::shared_ptr<TTexture>& texture, const TRect& rect);
