/*
 * Turns a style's coordinates into a window rectangle, one axis at a time. ComputePlacement first
 * refuses styles whose relative codes cannot be resolved, then ResolveAxis applies the align shift
 * and resolves the codes against the parent's extent. Sums are kept in 64 bits and Saturate clamps
 * only the final values to 32 bits.
 */
#include "windows/placement.h"

#include <cstdint>
#include <limits>

namespace {

// Style values are 32-bit, so sums of a few of them stay far inside 64 bits; only the final
// values need bounding.
int32_t Saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int64_t ResolvePosition(int64_t position, int64_t size, int64_t parent, bool alignPresent) {
  // Parent 800 and size 100: position 159990 gives 790; position 80010 gives 400 - 50 + 10 = 360;
  // position -10 without align gives 790.
  if (position > kPlaceCentreCodeHigh) return position + parent - kPlaceFarEdge;
  if (position > kPlaceCentreCodeLow) return parent / 2 - size / 2 + position - kPlaceCentre;
  if (position < 0 && !alignPresent) return parent + position;
  return position;
}

// Resolves one axis; false when the axis stops.
bool ResolveAxis(int64_t& position, int64_t& size, bool centre, bool farEdge, const TPlacementInput& input,
                 int64_t parent) {
  bool alignPresent = input.align != kAlignAbsent;
  // Centre codes already place by the middle, so the align shift touches only plain positions and
  // far-edge codes: position 400, size 100 and the centre bit give 350.
  if (position < kPlaceCentreCodeLow || position > kPlaceCentreCodeHigh) {
    if (centre) {
      if (size == 0) return false;
      position -= size / 2;
    } else if (farEdge) {
      if (size == 0) return false;
      position -= size;
    }
  }
  // Without a parent no code is resolved; only the align shift applies.
  if (!input.hasParent) return true;
  if (size >= 0 && size <= kPlaceSizeCodeLow) {
    position = ResolvePosition(position, size, parent, alignPresent);
    return true;
  }
  if (size > kPlaceSizeCodeLow && position <= kPlaceCentreCodeLow) {
    position = ResolvePosition(position, size, parent, alignPresent);
    // The stretch code keeps a far margin of 160000 - size: parent 800, position 10, size 159980
    // give size 800 - 10 - 20 = 770.
    size = parent - position - (kPlaceFarEdge - size);
    return true;
  }
  if (size < 0) {
    size = -size;
    if (size <= kPlaceSizeCodeLow) {
      // The position named the far edge.
      position = ResolvePosition(position, size, parent, alignPresent);
      position -= size;
      return true;
    }
    if (position <= kPlaceCentreCodeLow) {
      position = ResolvePosition(position, size, parent, alignPresent);
      size = position;
      position = kPlaceFarEdge - position;
      return true;
    }
  }
  // A stretch code with a relative position: stretched about the centre by d.
  int64_t d = position > kPlaceCentreCodeHigh ? position + parent - kPlaceFarEdge : position - kPlaceCentre;
  if (d >= 0) {
    size = size + parent - 2 * d - kPlaceFarEdge;
    position = 2 * d;
  } else {
    size = size + parent + 2 * d - kPlaceFarEdge;
    position = 0;
  }
  return true;
}

bool Unplaceable(int64_t position, int64_t size, int64_t parent, bool hasParent) {
  bool relative = position < 0 || position > kPlaceCentreCodeLow || size < 0 || size > kPlaceSizeCodeLow;
  // A relative code against a parent of zero extent refuses the whole placement.
  if (hasParent && relative && parent == 0) return true;
  // A position code with size 0 is refused even without a parent; a plain position with size 0
  // passes here, though an align shift then stops that axis.
  return (position > kPlaceCentreCodeLow || position < 0) && size == 0;
}

}  // namespace

TPlacementResult ComputePlacement(const TPlacementInput& input) {
  TPlacementResult result;
  // Both axes are checked before either is resolved, so a refusal returns an all-zero result with
  // placed false.
  if (Unplaceable(input.x, input.w, input.parentWidth, input.hasParent) ||
      Unplaceable(input.y, input.h, input.parentHeight, input.hasParent))
    return result;
  // With align absent no bits are set, and only then does a negative position count back from the
  // far edge.
  int32_t bits = input.align == kAlignAbsent ? 0 : input.align;
  int64_t x = input.x, w = input.w, y = input.y, h = input.h;
  result.placed = true;
  result.xApplied = ResolveAxis(x, w, bits & kAlignCentreX, bits & kAlignRight, input, input.parentWidth);
  result.yApplied = ResolveAxis(y, h, bits & kAlignCentreY, bits & kAlignBottom, input, input.parentHeight);
  result.x = Saturate(x);
  result.w = Saturate(w);
  result.y = Saturate(y);
  result.h = Saturate(h);
  return result;
}
