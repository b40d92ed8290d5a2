// Neighbours found through shared vertices give the same slots as testing every pair in order, and a
// poly with more neighbours than slots is complained about once, with the count of dropped ones.
#include "tests/game/support/walkfixture.h"

#include <string>
#include <vector>

namespace meshadjacencytest {

using walktest::Room;
using walktest::WalkTest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(WalkTest, PolysOnOneEdgeFillTheirSlotsInOrderAndAreComplainedAboutOnce) {
  const struct {
    int polys;
    bool fifth;        // one more poly, beside poly 0 only
    const char* line;  // the one complaint, or null
  } cases[] = {{4, false, nullptr},
               {4, true, "Too many adjacent polygons\n"},
               {5, false, "Too many adjacent polygons (5 dropped)\n"},
               {600, false, "Too many adjacent polygons (357600 dropped)\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.polys);
    ClearLog();
    // Every triangle stands on the edge 0-1, so each has all the others as neighbours.
    Room room;
    room.AddVertex(0, 0);
    room.AddVertex(100, 0);
    for (int k = 0; k < c.polys; ++k) {
      room.AddVertex(k, 10 + k);
      room.AddTriangle(0, 1, 2 + k);
    }
    if (c.fifth) {
      room.AddVertex(-50, 5);
      room.AddTriangle(0, 2, 2 + c.polys);
    }
    tMesh mesh;
    walktest::LoadRoom(mesh, room);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Too many adjacent polygons"), c.line ? 1 : 0) << log.substr(0, 400);
    if (c.line) {
      EXPECT_EQ(Count(log, c.line), 1) << log.substr(0, 400);
    }
    const auto slots = [&](int i) {
      const tPoly& p = mesh.GetPolys()[size_t(i)];
      return std::vector<int>{p.adjacent[0], p.adjacent[1], p.adjacent[2]};
    };
    EXPECT_EQ(slots(0), (std::vector<int>{1, 2, 3}));
    if (!c.fifth) {
      EXPECT_EQ(slots(c.polys - 1), (std::vector<int>{0, 1, 2}));
    }
  }
}

}  // namespace meshadjacencytest
