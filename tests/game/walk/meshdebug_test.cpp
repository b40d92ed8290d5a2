/*
 * Renders tMesh's debug drawing and planned walk paths through the render fixture and checks pixel
 * colours, then walks a demo room read from a package from end to end. MeshDrawing's Load writes a
 * room's vertex and poly files as memory files, loads both, then registers the paths again with no
 * data. Frame clears to black and draws the mesh at an offset, and optionally the planned path
 * moved by the same offset. The demo test builds its room as text, parses and packs it, plans a
 * path and steps a walker along it, replanning at waypoints and poly changes.
 */
#include "core/package.h"
#include "game/walk/mesh.h"
#include "game/walk/planner.h"
#include "tests/core/file_testutil.h"
#include "tests/render/renderfixture.h"
#include "tools/walkwriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace meshdebugtest {

using walkwriter::Room;

class MeshDrawing : public rendertest::RenderFixture {
 protected:
  void Load(tMesh& mesh, const Room& room) {
    std::string verts = walkwriter::VertexFile(room), polys = walkwriter::PolyFile(room);
    RegisterMemoryFile("draw/room.dverts", verts.data(), uint32_t(verts.size()));
    RegisterMemoryFile("draw/room.dmesh", polys.data(), uint32_t(polys.size()));
    ASSERT_EQ(mesh.LoadVerts("draw/room.dverts"), 0);
    ASSERT_EQ(mesh.LoadMesh("draw/room.dmesh"), 0);
    RegisterMemoryFile("draw/room.dverts", nullptr, 0);
    RegisterMemoryFile("draw/room.dmesh", nullptr, 0);
  }
  void Frame(const tMesh& mesh, float x, float y, bool path) {
    ASSERT_TRUE(m_renderer->BeginDraw(false));
    ASSERT_TRUE(m_renderer->Begin2d());
    m_renderer->FillRect(Screen(), TColor(0, 0, 0, 1));
    mesh.DrawDebug(x, y);
    // The path gets the mesh's offset so both move together.
    if (path) DrawPlannedPath([&](const TVec2& p) { return TVec2(p.x + x, p.y + y); });
    m_renderer->End2d();
    m_renderer->EndDraw(false);
  }
  // Only pure red counts as the path colour.
  static bool Red(uint32_t rgb) { return rgb == 0xFF0000u; }
};

// Poly fills are checked by colour, labelled vertices as white 3 by 3 boxes; the box at (799, 599)
// is cut by the screen edge and the vertices at (-30, 10) and (32767, -32768) lie off screen.
TEST_F(MeshDrawing, PolysInTheirColoursAndLabelBoxesClippedToTheScreen) {
  Room room;
  room.AddRect(100, 100, 300, 300);
  room.AddRect(400, 100, 600, 300, "shut");
  room.AddVertex(50, 400, "box");
  room.AddVertex(799, 599, "corner");
  room.AddVertex(-30, 10, "gone");
  room.AddVertex(32767, -32768, "far");
  tMesh mesh;
  Load(mesh, room);
  mesh.SetPolyState("shut", false);
  Frame(mesh, 0, 0, false);
  SavePng("walkmesh_debug");
  // Half of (255, 0, 255) and half of (0, 0, 255) over black.
  uint32_t on = Rgb(200, 150), off = Rgb(500, 150);
  EXPECT_NEAR(int(on >> 16), 128, 2);
  EXPECT_EQ(on >> 8 & 0xFF, 0u);
  EXPECT_NEAR(int(on & 0xFF), 128, 2);
  EXPECT_EQ(off >> 8 & 0xFFFF00, 0u);
  EXPECT_NEAR(int(off & 0xFF), 128, 2);
  // The gap between the two squares stays black.
  EXPECT_EQ(Rgb(350, 150), 0u);
  // The box covers x - 1 to x + 2, right and bottom open.
  for (int y = 398; y <= 403; ++y)
    for (int x = 48; x <= 53; ++x)
      EXPECT_EQ(Rgb(x, y), (x >= 49 && x <= 51 && y >= 399 && y <= 401) ? 0xFFFFFFu : 0u) << x << "," << y;
  // The box at (799, 599) would span 798 to 800; 798 and 799 are drawn, 797 stays black.
  EXPECT_EQ(Rgb(798, 598), 0xFFFFFFu);
  EXPECT_EQ(Rgb(799, 599), 0xFFFFFFu);
  EXPECT_EQ(Rgb(797, 597), 0u);

  // Moved by the offset: the box follows.
  Frame(mesh, -40, 10, false);
  // The offset (-40, 10) moves the box from (50, 400) to (10, 410).
  EXPECT_EQ(Rgb(10, 410), 0xFFFFFFu);
  EXPECT_EQ(Rgb(50, 400), 0u);
}

TEST_F(MeshDrawing, PlannedPathIsARedStripWithTheTargetBoxed) {
  Room room;
  room.AddRect(0, 0, 400, 400);
  tMesh mesh;
  Load(mesh, room);
  TVec2 next;
  // In one open square the plan from (50, 100) to (350, 100) is a straight line.
  ASSERT_TRUE(PlanWalkPath(&mesh, TVec2(50, 100), TVec2(350, 100), false, next));
  // Marks the target so its box is drawn.
  SetDeveloperClick(TVec2(350, 100), TVec2(350, 100));
  Frame(mesh, 0, 0, true);
  SavePng("walkmesh_path");
  for (int x : {60, 200, 340}) EXPECT_TRUE(Red(Rgb(x, 100))) << x;
  // The strip is thin: 10 pixels below it is not red.
  EXPECT_FALSE(Red(Rgb(200, 110)));
  EXPECT_TRUE(Red(Rgb(349, 99)));  // the target's box
  // The camera moves the strip.
  Frame(mesh, -20, 0, true);
  // Shifted 20 left, the strip starts near 30 and ends at 330, so 345 is clear.
  EXPECT_TRUE(Red(Rgb(40, 100)));
  EXPECT_FALSE(Red(Rgb(345, 100)));
}

// ---- the demo room, end to end ----

// Two rooms side by side joined by a doorway labelled "door", a pillar in the left one, all on
// 40-pixel squares, written in mkwalk's text form.
std::string DemoRoomText() {
  // 21 by 16 vertices for 20 by 15 cells; vertex (x, y) gets index y * 21 + x.
  const int cols = 20, rows = 15, cell = 40;
  auto inside = [](int cx, int cy) {
    bool left = cx >= 1 && cx <= 8 && cy >= 3 && cy <= 11;
    bool right = cx >= 11 && cx <= 18 && cy >= 3 && cy <= 11;
    // The doorway is cells 9 and 10 of row 7, joining the left room's last column 8 to the right
    // room's first column 11.
    bool door = (cx == 9 || cx == 10) && cy == 7;
    bool pillar = cx >= 4 && cx <= 5 && cy >= 6 && cy <= 8;
    return (left || right || door) && !pillar;
  };
  std::string text = "# demo room: two rooms, a doorway, a pillar\nversion 2\n";
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cols; ++x)
      text +=
          "v " + std::to_string(x * cell) + " " + std::to_string(y * cell) + (x == 2 && y == 7 ? " walkto" : "") + "\n";
  auto at = [&](int x, int y) { return std::to_string(y * (cols + 1) + x); };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (!inside(x, y)) continue;
      std::string label = ((x == 9 || x == 10) && y == 7) ? "door" : "-";
      text +=
          "t " + at(x, y) + " " + at(x + 1, y) + " " + at(x + 1, y + 1) + " " + label + " " + std::to_string(y) + "\n";
      text +=
          "t " + at(x, y) + " " + at(x + 1, y + 1) + " " + at(x, y + 1) + " " + label + " " + std::to_string(y) + "\n";
    }
  return text;
}

// Pixel bounds of pillar cells 4 to 5 by 6 to 8 at 40 pixels a cell.
constexpr int kPillarLeft = 160, kPillarTop = 240, kPillarRight = 240, kPillarBottom = 360;
constexpr float kStepPixels = 3;
constexpr uint32_t kTickMs = 20;

// Strict bounds, so walking along the pillar's edges is allowed.
bool InPillar(const TVec2& p) {
  return p.x > kPillarLeft && p.x < kPillarRight && p.y > kPillarTop && p.y < kPillarBottom;
}

TEST_F(MeshDrawing, DemoRoomFromAPackageIsWalkedAroundThePillarUntilTheDoorShuts) {
  Room room;
  std::string error;
  ASSERT_TRUE(walkwriter::ParseRoom(DemoRoomText(), room, error)) << error;
  filetest::TempTree tree;
  tree.Write("demo.zqp", filetest::PackageWriter()
                             .Add("rooms/demo.dverts", walkwriter::VertexFile(room))
                             .Add("rooms/demo.dmesh", walkwriter::PolyFile(room))
                             .Build());
  ASSERT_TRUE(ReadPackageIndex("::demo.zqp"));
  tMesh ground;
  ASSERT_EQ(ground.LoadVerts("rooms/demo.dverts"), 0);
  ASSERT_EQ(ground.LoadMesh("rooms/demo.dmesh"), 0);
  EXPECT_EQ(ground.LookupVertByLabel("walkto"), TVec2(80, 280));

  // A stand-in walker: 3 pixels a 20 ms tick, planning again at each waypoint and on each
  // change of the poly underfoot.
  TVec2 at(60, 300), target(720, 300), next;
  ASSERT_TRUE(PlanWalkPath(&ground, at, target, false, next));
  std::vector<TVec2> firstPlan = GetPlannedPath();
  EXPECT_GT(firstPlan.size(), 2u);
  Frame(ground, 0, 0, true);
  SavePng("walkmesh_demo_planned");
  // Leaving a 2-pixel margin, no red may be drawn inside the pillar.
  for (int y = kPillarTop + 2; y < kPillarBottom - 1; ++y)
    for (int x = kPillarLeft + 2; x < kPillarRight - 1; ++x) ASSERT_FALSE(Red(Rgb(x, y))) << x << "," << y;

  int poly = ground.PolyCollide(at);
  uint32_t startMs = m_clock.Milliseconds();
  int ticks = 0;
  // The 1000-tick cap ends a walk that never reaches the target.
  while (!(at == target) && ticks < 1000) {
    m_clock.Advance(kTickMs);
    ++ticks;
    float dx = next.x - at.x, dy = next.y - at.y, d = std::sqrt(dx * dx + dy * dy);
    // Moves 3 pixels toward next, or snaps onto it when within 3, so at == next can hold exactly.
    at = d <= kStepPixels ? next : TVec2(at.x + dx / d * kStepPixels, at.y + dy / d * kStepPixels);
    ASSERT_GE(ground.PolyCollide(at), 0) << at.x << "," << at.y;
    ASSERT_FALSE(InPillar(at)) << at.x << "," << at.y;
    int now = ground.PolyCollide(at);
    if (at == next || now != poly) {
      poly = now;
      if (!(at == target)) {
        ASSERT_TRUE(PlanWalkPath(&ground, at, target, false, next)) << at.x << "," << at.y;
      }
    }
  }
  EXPECT_EQ(at, target);
  // The straight way is 660 pixels; round the pillar it is a little longer.
  EXPECT_GT(ticks, 220);
  EXPECT_LT(ticks, 260);
  // The fixture clock advances exactly one tick per step.
  EXPECT_EQ(m_clock.Milliseconds() - startMs, uint32_t(ticks) * kTickMs);

  ground.SetPolyState("door", false);
  // With the doorway off, the right room is unreachable from the left, while points in the left
  // room still are.
  EXPECT_FALSE(PlanWalkPath(&ground, TVec2(300, 300), TVec2(520, 300), false, next));
  EXPECT_TRUE(PlanWalkPath(&ground, TVec2(300, 300), TVec2(100, 150), false, next));
  Frame(ground, 0, 0, true);
  SavePng("walkmesh_demo_door_shut");
  // The doorway cells at x 380 are drawn in the switched-off blue.
  EXPECT_NEAR(int(Rgb(380, 300) & 0xFF), 128, 2);  // the doorway drawn as switched off
  EXPECT_EQ(Rgb(380, 300) >> 16, 0u);
}

}  // namespace meshdebugtest
