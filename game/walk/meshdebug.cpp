// Developer drawing of the walk mesh and of the last planned path, drawn by the scene when
// "cheatmode" and its developer toggles are on.
#include "game/walk/mesh.h"
#include "game/walk/planner.h"
#include "render/drawspec.h"
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Packed as ARGB with alpha in the top byte. ColourOf reads them that way, and so does the vertex
// diffuse. Both poly colours share the same half alpha, so only their hue tells enabled and
// disabled polys apart.
constexpr uint32_t kEnabledPolyColour = 0x80FF00FFu;   // (255, 0, 255, 128)
constexpr uint32_t kDisabledPolyColour = 0x800000FFu;  // (0, 0, 255, 128)
constexpr uint32_t kPathColour = 0xFFFF0000u;          // opaque red
// Label squares are clipped to this area. The range test before clipping keeps the float-to-int
// conversion of far-off positions in range.
constexpr int32_t kDebugScreenWidth = 800;
constexpr int32_t kDebugScreenHeight = 600;

// Set by SetDeveloperClick and drawn by DrawPlannedPath as one extra line from the click to its
// nearest point. Both stay (0, 0) until first set.
TVec2 g_developerClick;
TVec2 g_developerClickNearest;

// Builds a screen-space vertex for the transformed vertex sets drawn here, with w fixed at 1.
TVertex Corner(float x, float y, uint32_t colour) {
  TVertex v;
  v.x = x;
  v.y = y;
  v.w = 1;
  v.diffuse = colour;
  return v;
}

// For example, kPathColour 0xFFFF0000 splits into red 255, green 0, blue 0 and alpha 255.
TColor ColourOf(uint32_t argb) {
  TColor c;
  c.SetBytes(int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF), int(argb >> 24));
  return c;
}

// Takes the vertices in pairs as a line list, untextured. An empty list never reaches the
// renderer.
void DrawLines(std::vector<TVertex>& lines) {
  if (lines.empty()) return;
  TRenderer* renderer = TRenderer::Get();
  renderer->SetTexture(nullptr);
  renderer->SetBlendMode(0);
  TVertexSet set(kVertexSetTransformed, lines.data(), int32_t(lines.size()));
  renderer->DrawVertices(kPrimitiveLineList, set);
}

}  // namespace

// Draws every poly, disabled ones too, as one triangle list in scene coordinates shifted by (x,
// y). Then a small white square marks each labelled vertex.
void tMesh::DrawDebug(float x, float y) const {
  TRenderer* renderer = TRenderer::Get();
  std::vector<TVertex> corners;
  corners.reserve(m_polys.size() * 3);
  for (const tPoly& poly : m_polys) {
    uint32_t colour = poly.enabled ? kEnabledPolyColour : kDisabledPolyColour;
    // A vertex index past the list reads as Vert's (0, 0), so a bad poly is still drawn, with that
    // corner at the placement's origin.
    for (uint32_t v : poly.vertices) {
      TVec2 p = ToScene(Vert(v));
      corners.push_back(Corner(p.x + x, p.y + y, colour));
    }
  }
  if (!corners.empty()) {
    renderer->SetTexture(nullptr);
    renderer->SetBlendMode(0);
    TVertexSet set(kVertexSetTransformed, corners.data(), int32_t(corners.size()));
    renderer->DrawVertices(kPrimitiveTriangleList, set);
  }
  for (const auto& [label, index] : m_vertLabels) {
    TVec2 p = ToScene(Vert(uint32_t(index)));
    float px = std::floor(p.x + x), py = std::floor(p.y + y);
    // Far-off labels must not overflow the integer box.
    if (!(px > -4 && px < kDebugScreenWidth + 4 && py > -4 && py < kDebugScreenHeight + 4)) continue;
    // A 3-pixel square: px = 10 gives left 9 and right 12. It is clipped to the screen, and one
    // clipped to nothing is skipped.
    TRect box(int32_t(px) - 1, int32_t(py) - 1, int32_t(px) + 2, int32_t(py) + 2);
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, kDebugScreenWidth);
    box.bottom = std::min(box.bottom, kDebugScreenHeight);
    if (box.left >= box.right || box.top >= box.bottom) continue;
    renderer->FillRect(box, TColor(1, 1, 1, 1));
  }
}

void SetDeveloperClick(const TVec2& click, const TVec2& nearest) {
  g_developerClick = click;
  g_developerClickNearest = nearest;
}

void DrawPlannedPath(const std::function<TVec2(const TVec2&)>& toScreen) {
  const std::vector<TVec2>& path = GetPlannedPath();
  std::vector<TVertex> lines;
  auto corner = [&](const TVec2& room) {
    const TVec2 p = toScreen(room);
    lines.push_back(Corner(p.x, p.y, kPathColour));
  };
  // A path of n points gives n - 1 segments, each pushed as its two ends.
  for (size_t i = 1; i < path.size(); ++i) {
    corner(path[i - 1]);
    corner(path[i]);
  }
  // The click line is drawn only when there is a path line as well.
  if (path.size() >= 2) {
    corner(g_developerClick);
    corner(g_developerClickNearest);
  }
  DrawLines(lines);
  const TVec2 target = toScreen(GetLastPlannedTarget());
  const float tx = target.x, ty = target.y;
  // A target off by a million pixels or more, or not a number (NaN fails both comparisons), gets
  // no marker, keeping the int conversion in range.
  if (!(std::fabs(tx) < 1e6f && std::fabs(ty) < 1e6f)) return;
  TRenderer::Get()->FillRect(TRect(int32_t(tx) - 1, int32_t(ty) - 1, int32_t(tx) + 1, int32_t(ty) + 1),
                             ColourOf(kPathColour));
}
