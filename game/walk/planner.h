// Path planning on the ground mesh: the straight segment when it stays on the mesh, otherwise
// an A* search over a visibility graph of start, goal and the boundary vertices. The walker
// only needs the first waypoint; it plans again on reaching it and whenever it steps onto
// another poly.
#pragma once

#include "core/types.h"
#include "game/walk/mesh.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr int32_t kStartVertex = -1;
constexpr int32_t kGoalVertex = -2;
// The open node's key must come below this to be picked.
constexpr float kOpenKeyLimit = 2147483648.0f;

// Sight tests from one point. What blocked earlier tests from the point is tried first, since
// what hides one vertex tends to hide its neighbours too: edges that were crossed, and stretches
// that left the mesh between two touched vertices, kept with the few edges near them. A crossed
// edge makes a segment not clear whatever else it meets; a stretch is taken only where it lies
// between two touches with nothing but the kept edges near, so the full test would look at the
// same stretch. The answers are those of IsSegmentClearLocal.
class TSightFrom {
 public:
  void Reset(const tMesh& mesh, const TVec2& from);
  bool Sees(const TVec2& to);

 private:
  struct Stretch {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<int32_t> edges;
    bool Holds(const TVec2& v) const;
    bool Meets(const TVec2& p, const TVec2& q) const;
  };
  bool StretchBlocks(const Stretch& stretch, const TVec2& to);
  void KeepStretch(const TVec2& to, float a, float b);
  void KeepBlocker(int32_t edge);

  static constexpr int kRecentBlockers = 4;
  static constexpr int kRecentStretches = 2;
  const tMesh* m_mesh = nullptr;
  TVec2 m_from;
  int32_t m_recent[kRecentBlockers] = {};
  int m_count = 0;
  Stretch m_stretches[kRecentStretches];
  int m_stretchCount = 0;
  std::vector<float> m_cuts;
};

struct WalkNode {
  int32_t number = 0;
  int32_t parent = -1;
  int32_t vertex = 0;
  float x = 0, y = 0;
  float f = 0, g = 0, h = 0;
};

// One search at a time; Setup starts the next in the same buffers.
class WalkPlanner {
 public:
  void Setup(const tMesh& mesh, const TVec2& start, const TVec2& goal);
  // On success appends the goal and the waypoints from the last back to the first to `path`.
  bool Search(std::vector<TVec2>& path);
  TVec2 GetFirstWaypoint() const { return m_firstWaypoint; }

 private:
  void Relax(int32_t k, int32_t c);
  // Whether the goal sees boundary node k; tested when k is expanded, the only time it matters.
  bool GoalSees(int32_t k);
  // Whether the start sees boundary node k, tested when k's entry from the start reaches the
  // top, or sooner when a link offers k a way strictly below the start's; a node the start sees
  // then takes the place it would have had from the start's expansion, so the order of
  // expansion stays that of testing them all.
  void ResolveStartSight(int32_t k);
  // After the start's expansion, until k's sight from the start is tested.
  bool StartPending(int32_t k) const;

  enum : uint8_t { kUnseen, kOpen, kClosed };
  const tMesh* m_mesh = nullptr;
  std::vector<WalkNode> m_nodes;
  std::vector<uint8_t> m_state;
  // Goal visibility per node: 0 untested, 1 clear, 2 blocked.
  std::vector<uint8_t> m_goalSight;
  std::vector<uint8_t> m_startSight;
  TSightFrom m_fromStart;
  TSightFrom m_fromGoal;
  // What the start's link gives each boundary node, kept until its sight is tested.
  std::vector<float> m_startG;
  bool m_startExpanded = false;
  TVec2 m_firstWaypoint;
  // Open entries as (f, node) in one integer, lowest first: keys are never negative, and the
  // bits of a non-negative float order as the float does (a NaN key sorts last).
  std::vector<uint64_t> m_heap;
};

// Plans from `position` to `target` on the ground mesh (null: no mesh). True when a path was
// found; `next` gets the first waypoint, or the target when the segment is clear or nothing was
// found. Replaces the planned-path list and the last planned target.
bool PlanWalkPath(const tMesh* ground, const TVec2& position, const TVec2& target, bool ignoreGroundMesh, TVec2& next);

// The last plan of any walker: the goal, the waypoints from the last back to the first, then
// the start. Read only by the developer drawing.
const std::vector<TVec2>& GetPlannedPath();
const TVec2& GetLastPlannedTarget();
// The scene records the last developer click and its nearest mesh point for the drawing.
void SetDeveloperClick(const TVec2& click, const TVec2& nearest);
// Room points reach the screen through toScreen, the scene's own conversion.
void DrawPlannedPath(const std::function<TVec2(const TVec2&)>& toScreen);
