/*
 * Segment tests for the walk mesh: a crossing test solving both segments' parameters over one
 * determinant, a clamped projection onto a segment, and the nearest of a triangle's three edge
 * points.
 */
#include "game/walk/geometry.h"

#include <cmath>

bool SegmentsCross(const TVec2& p, const TVec2& q, const TVec2& a, const TVec2& b) {
  // Shared ends are compared exactly, before any tolerance applies.
  if (p == a || p == b || q == a || q == b) return false;
  float det = (q.x - p.x) * (b.y - a.y) - (q.y - p.y) * (b.x - a.x);
  if (std::fabs(det) < kParallelTolerance) return false;
  // t runs along P-Q and u along A-B. For P(0,0), Q(2,0), A(1,-1), B(1,1): det is 4, and t and u
  // are both 0.5, so the segments cross.
  float t = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / det;
  float u = ((q.x - p.x) * (p.y - a.y) - (q.y - p.y) * (p.x - a.x)) / det;
  return t > kCrossEndMargin && t < 1 - kCrossEndMargin && u > kCrossEndMargin && u < 1 - kCrossEndMargin;
}

TVec2 ClosestPointOnSegment(const TVec2& p, const TVec2& a, const TVec2& b) {
  if (a == b) return a;
  // Projection of P-A onto B-A over its squared length, clamped to the segment's ends.
  float t =
      ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / ((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return TVec2(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
}

TVec2 ClosestPointOnTriangleEdges(const TVec2& p, const TVec2& v0, const TVec2& v1, const TVec2& v2) {
  TVec2 e0 = ClosestPointOnSegment(p, v0, v1);
  TVec2 e1 = ClosestPointOnSegment(p, v1, v2);
  TVec2 e2 = ClosestPointOnSegment(p, v2, v0);
  float a = DistanceSq(e0, p), b = DistanceSq(e1, p), c = DistanceSq(e2, p);
  TVec2 best = b <= a ? e1 : e0;
  float bestD = b <= a ? b : a;
  return c <= bestD ? e2 : best;
}
