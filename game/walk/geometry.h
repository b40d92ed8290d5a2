// Flat geometry of the walk mesh. The tolerances are on raw cross products and segment
// parameters, not distances: points on an edge or a corner count as inside, and a path may run
// along or through the corners of the boundary.
#pragma once

#include "core/types.h"

#include <cmath>

// |cross| below this puts a point on an edge's line.
constexpr float kOnLineTolerance = 0.02f;
// |det| below this makes two segments parallel.
constexpr float kParallelTolerance = 0.01f;
// Crossings within this much of either segment's parameter ends are touches, not crossings.
constexpr float kCrossEndMargin = 0.0001f;
// Squared distance beyond which the nearest-point searches find nothing (about 3162 pixels).
constexpr float kNearestSearchLimitSq = 10000000.0f;

// Whether P-Q properly crosses A-B; segments sharing an end point never cross.
bool SegmentsCross(const TVec2& p, const TVec2& q, const TVec2& a, const TVec2& b);
// Whether P lies on R's side of the line A-B, or on the line.
inline bool SameSideOrOnLine(const TVec2& p, const TVec2& r, const TVec2& a, const TVec2& b) {
  float o = (p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x);
  if (std::fabs(o) < kOnLineTolerance) return true;
  float q = (b.x - a.x) * (r.y - a.y) - (b.y - a.y) * (r.x - a.x);
  return o * q >= 0;
}
// Any winding.
inline bool PointInTriangleTest(const TVec2& p, const TVec2& v0, const TVec2& v1, const TVec2& v2) {
  return SameSideOrOnLine(p, v0, v1, v2) && SameSideOrOnLine(p, v1, v2, v0) && SameSideOrOnLine(p, v2, v0, v1);
}
TVec2 ClosestPointOnSegment(const TVec2& p, const TVec2& a, const TVec2& b);
// Ties go to the later edge (V1-V2 over V0-V1, V2-V0 over the one taken).
TVec2 ClosestPointOnTriangleEdges(const TVec2& p, const TVec2& v0, const TVec2& v1, const TVec2& v2);

// Squares summed in single precision.
inline float DistanceSq(const TVec2& a, const TVec2& b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}
inline float Distance(const TVec2& a, const TVec2& b) { return std::sqrt(DistanceSq(a, b)); }

// Padding of the buckets around each poly and edge, beyond what the tolerances need; rounding
// in single precision stays far below it for coordinates under kGridTrustRange.
constexpr double kGridPolyPad = 0.5;
// The segment test pads the segment by twice as much and the edges by their touch reach only:
// the same reach in all, with each edge entered in as few cells as its own extent needs.
constexpr double kGridSegmentPad = 2 * kGridPolyPad;
constexpr double kGridMaxReach = 10000;
constexpr float kGridTrustRange = 1000000;
// Below this length the parallel-touch reach (0.02 / length) grows too wide for the buckets.
constexpr float kGridShortestSegment = 0.001f;
