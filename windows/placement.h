// Where a style places a window: plain numbers, or codes relative to the parent (40001 ...
// 106666 from the centre, above 106666 from the far edge, sizes above 80000 stretch). A pure
// function, so placement and the things that reuse it can be tested without windows.
#pragma once

#include <cstdint>

inline constexpr int64_t kPlaceCentreCodeLow = 40000;
inline constexpr int64_t kPlaceCentre = 80000;
inline constexpr int64_t kPlaceCentreCodeHigh = 106666;
inline constexpr int64_t kPlaceFarEdge = 160000;
inline constexpr int64_t kPlaceSizeCodeLow = 80000;

// "align" bits; -1 means no "align" was given.
inline constexpr int32_t kAlignCentreX = 1;
inline constexpr int32_t kAlignRight = 2;
inline constexpr int32_t kAlignCentreY = 4;
inline constexpr int32_t kAlignBottom = 8;
inline constexpr int32_t kAlignAbsent = -1;

struct TPlacementInput {
  int64_t x = 0, y = 0, w = 0, h = 0;
  int32_t align = kAlignAbsent;
  bool hasParent = false;
  int64_t parentWidth = 0, parentHeight = 0;
};

struct TPlacementResult {
  // False when placement stopped before anything was moved or sized.
  bool placed = false;
  // Per axis: false when the axis stopped (neither moved nor sized).
  bool xApplied = false, yApplied = false;
  // Saturated to 32 bits.
  int32_t x = 0, y = 0, w = 0, h = 0;
};

TPlacementResult ComputePlacement(const TPlacementInput& input);
