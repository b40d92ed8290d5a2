// The walk mesh as scripts see it: the five "tMesh" methods called from a script on a room built
// here, through the game's binding layer.
#include "game/binding/binding.h"
#include "game/walk/mesh.h"
#include "script/lauxlib.h"
#include "tests/game/support/luachunk.h"
#include "tests/game/support/walkfixture.h"

#include <gtest/gtest.h>

#include <string>

namespace meshbindingtest {

using walktest::Room;

// Two squares side by side: the left one a labelled and an unlabelled poly, the right one two
// polys sharing the label "door".
Room TwoSquares() {
  Room room;
  room.AddVertex(0, 0, "corner");
  room.AddVertex(100, 0);
  room.AddVertex(100, 100, "walkto");
  room.AddVertex(0, 100);
  room.AddVertex(200, 0);
  room.AddVertex(200, 100);
  room.AddTriangle(0, 1, 2, "floor");
  room.AddTriangle(0, 2, 3);
  room.AddTriangle(1, 4, 5, "door");
  room.AddTriangle(1, 5, 2, "door");
  return room;
}

class MeshBinding : public walktest::WalkTest {
 protected:
  void SetUp() override {
    lua.open();
    lua.openlibs();
    RegisterScriptClasses(lua);
    walktest::LoadRoom(mesh, TwoSquares());
    mesh.CreateLuaObj(lua);
    mesh.GetLuaObj(lua.state())->Push();
    lua.setfield(LUA_GLOBALSINDEX, "mesh");
    // How many results a call gave.
    Eval("function n(...) return arg.n end");
  }
  void TearDown() override { lua.close(); }

  // Runs the chunk and answers tostring(r), or the error message.
  std::string Eval(const std::string& code) {
    const std::string error = luachunk::Run(lua.state(), code + " r = tostring(r)");
    return error.empty() ? luachunk::GlobalText(lua.state(), "r") : "error: " + error;
  }

  dfLua lua;
  tMesh mesh;
};

TEST_F(MeshBinding, ScriptsCallTheFiveMethods) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"r = mesh:PolyCollide({x = 75, y = 25})", "0"},
      {"r = mesh:PolyCollide({x = 25, y = 75})", "1"},
      {"r = mesh:PolyCollide({x = 150, y = 10})", "2"},
      {"r = mesh:PolyCollide({x = -5, y = 5})", "-1"},
      {"r = mesh:PolyCollide(nil)", "0"},  // no table reads as (0, 0), a corner of poly 0
      {"r = mesh:LookupPolyLabelByIndex(0)", "floor"},
      {"r = mesh:LookupPolyLabelByIndex(3)", "door"},
      // nil, not false, and exactly one result
      {"r = type(mesh:LookupPolyLabelByIndex(1)) .. n(mesh:LookupPolyLabelByIndex(1))", "nil1"},
      {"r = type(mesh:LookupPolyLabelByIndex(-1))", "nil"},
      {"r = type(mesh:LookupPolyLabelByIndex(4))", "nil"},
      {"r = mesh:LookupPolyLabelByIndex(2.9)", "door"},
      {"local p = mesh:LookupVertByLabel('walkto') r = p.x .. ',' .. p.y", "100,100"},
      {"local p = mesh:LookupVertByLabel('nowhere') r = p.x .. ',' .. p.y", "0,0"},
      {"r = mesh:VertExists('corner')", "true"},
      {"r = mesh:VertExists('nowhere')", "false"},
      {"r = mesh:VertExists('')", "false"},
      {"r = n(mesh:SetPolyState('door', true))", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.code), c.expected) << c.code;
    EXPECT_EQ(lua.gettop(), 0) << c.code;
  }
}

TEST_F(MeshBinding, SetPolyStateFromAScriptChangesWhereActorsWalk) {
  uint32_t rebuilds = mesh.GetRebuildCount();
  EXPECT_EQ(Eval("mesh:SetPolyState('door', false) r = mesh:PolyCollide({x = 150, y = 10})"), "-1");
  EXPECT_EQ(mesh.GetRebuildCount(), rebuilds + 1);
  EXPECT_EQ(mesh.GetPolys()[2].enabled, 0);
  EXPECT_EQ(mesh.GetPolys()[3].enabled, 0);
  EXPECT_EQ(mesh.GetPolys()[0].enabled, 1);
  // Only enabled polys are on the boundary: the left square alone has four edges.
  EXPECT_EQ(mesh.GetBoundaryEdges().size(), 4u);

  // 0 and a string are true to a script: only nil and false switch a poly off.
  EXPECT_EQ(Eval("mesh:SetPolyState('door', 0) r = mesh:PolyCollide({x = 150, y = 10})"), "2");
  EXPECT_EQ(mesh.GetBoundaryEdges().size(), 6u);
  EXPECT_EQ(Eval("mesh:SetPolyState('door') r = mesh:PolyCollide({x = 150, y = 10})"), "-1");
  // The label arrives as text even when the script passes a number; no poly has the label "7".
  rebuilds = mesh.GetRebuildCount();
  EXPECT_EQ(Eval("mesh:SetPolyState(7, true) r = mesh:PolyCollide({x = 150, y = 10})"), "-1");
  EXPECT_EQ(mesh.GetRebuildCount(), rebuilds);
}

TEST_F(MeshBinding, PlacedZoneMapsScriptPointsInAndVerticesOut) {
  mesh.SetOffset(10, 20);
  mesh.SetScale(2, 0.5f);
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      // Mesh point (75, 25) is scene ((75 + 10) * 2, (25 + 20) * 0.5).
      {"r = mesh:PolyCollide({x = 170, y = 22.5})", "0"},
      // Scene (75, 25) is mesh (27.5, 30): the other triangle of the square.
      {"r = mesh:PolyCollide({x = 75, y = 25})", "1"},
      // Scene (10, 10), inside poly 0 unplaced, is mesh (-5, 0): off the mesh.
      {"r = mesh:PolyCollide({x = 10, y = 10})", "-1"},
      {"local p = mesh:LookupVertByLabel('walkto') r = p.x .. ',' .. p.y", "220,60"},
      {"local p = mesh:LookupVertByLabel('corner') r = p.x .. ',' .. p.y", "20,10"},
      {"local p = mesh:LookupVertByLabel('nowhere') r = p.x .. ',' .. p.y", "0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
}

TEST_F(MeshBinding, EachMethodHasItsDispatchKind) {
  // Called without a mesh as "this", each method reports the dispatch function it went through.
  struct Case {
    const char* call;
    const char* kind;
  } cases[] = {
      {"mesh.SetPolyState({}, 'door', false)", "dispatch_method_P1P2"},
      {"mesh.PolyCollide({}, {x = 1, y = 1})", "dispatch_method_R1P1"},
      {"mesh.LookupPolyLabelByIndex({}, 0)", "dispatch_method_R1P1"},
      {"mesh.LookupVertByLabel({}, 'walkto')", "dispatch_method_R1P1"},
      {"mesh.VertExists({}, 'walkto')", "dispatch_method_R1P1"},
  };
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(Eval(std::string("r = n(") + c.call + ")"), "0") << c.call;
    std::string expected = std::string("Called ") + c.kind + " without a 'this' object";
    EXPECT_NE(Log().find(expected), std::string::npos) << c.call << "\n" << Log();
  }
  EXPECT_EQ(mesh.GetPolys()[2].enabled, 1);
}

TEST_F(MeshBinding, ADeadMeshsTableCallsNothing) {
  {
    tMesh zone;
    walktest::LoadRoom(zone, TwoSquares());
    zone.CreateLuaObj(lua);
    zone.GetLuaObj(lua.state())->Push();
    lua.setfield(LUA_GLOBALSINDEX, "zone");
    EXPECT_EQ(Eval("r = zone:PolyCollide({x = 75, y = 25})"), "0");
  }
  EXPECT_EQ(Eval("r = n(zone:PolyCollide({x = 75, y = 25}))"), "0");
}

}  // namespace meshbindingtest
