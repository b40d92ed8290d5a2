// Actors as the scene makes them from spec tables: their starting values, what their tables
// carry, names and duplicates, zones and hot spots, depth modes and layers, and what goes with
// an actor that is removed; and the scene's depth scale, light map and script libraries.
#include "render/animsprite.h"
#include "render/sprite.h"
#include "tests/game/support/actorfixture.h"
#include "tests/support/memoryfile.h"

#include <list>

namespace actormodeltest {

using actortest::ActorTest;
using walktest::Room;

// A 40 x 20 zone with its "walkto" point at (10, 20) and a "lookat" point.
Room Zone() {
  Room room;
  room.AddVertex(0, 0);
  room.AddVertex(40, 0, "lookat");
  room.AddVertex(40, 20);
  room.AddVertex(10, 20, "walkto");
  room.AddVertex(0, 20);
  // Three triangles fanned from vertex 0 cover the 40 x 20 rectangle. The walkto vertex splits the
  // bottom edge, so it is a mesh vertex that can be found by name.
  room.AddTriangle(0, 1, 2);
  room.AddTriangle(0, 2, 3);
  room.AddTriangle(0, 3, 4);
  return room;
}

// The fixture keeps zone files in a list so that they stay published, at fixed addresses, for the
// whole test.
class ActorModel : public ActorTest {
 protected:
  // These write the vertex and poly files under one base path, which a spec names as its halo; the
  // zone takes the last part of the path ("box") as its name.
  void PublishZone(const std::string& base) {
    m_files.emplace_back(base + ".dverts", walkwriter::VertexFile(Zone()));
    m_files.emplace_back(base + ".dmesh", walkwriter::PolyFile(Zone()));
  }
  std::list<testsupport::MemoryFile> m_files;
};

TEST_F(ActorModel, ASpawnedActorStartsFromTheSpecAndTheDefaults) {
  tGirl* a = Spawn(
      "{name = 'heron', on_arrive = function() end, on_use_inv = 1, point_at_name = 'Heron', cantuse = 'no',"
      " on_collide = 2, on_click = 3, point_at_fn = 4, point_at = 5, on_misuse_inv = 6, on_hit_edge = 7,"
      " point_at_color = {}, point_at_color_outline = {}, unknown = 8}",
      TVec2(30, 40));
  ASSERT_NE(a, nullptr);
  // This makes the actor's table reachable as the Lua global a for the Eval cases.
  Global(*a, "a");
  EXPECT_EQ(a->GetFacing(), DIR_S);
  EXPECT_EQ(a->GetDesiredFacing(), DIR_S);
  EXPECT_EQ(a->GetMotion(), MOTION_SPECIAL);
  // A new actor stands at depth 600 in fixed mode, the same value DEPTH_FRONTMOST sets in the
  // depth test.
  EXPECT_EQ(a->GetDepthValue(), 600);
  EXPECT_EQ(a->GetDepthMode(), DEPTH_FIXED);
  EXPECT_EQ(a->GetMode(), MODE_NONE);
  EXPECT_EQ(a->GetCurrentPoly(), -1);
  EXPECT_EQ(a->GetWalkSpeed(), 1.0f);
  EXPECT_EQ(a->GetFlags(), 0u);
  EXPECT_FALSE(a->IsExpired());
  EXPECT_EQ(a->GetPosition(), TVec2(30, 40));
  EXPECT_TRUE(a->AtTarget());
  EXPECT_EQ(a->GetScene(), &m_scene);
  struct Case {
    const char* expression;
    const char* value;
  } cases[] = {
      {"a.name", "heron"},
      {"type(a.thread)", "thread"},
      {"a.actorspec.name", "heron"},
      {"type(a.on_arrive)", "function"},
      // Every pointer and handler key comes over, not only the pointer's name.
      {"a.point_at_name", "Heron"},
      {"a.cantuse", "no"},
      {"a.on_use_inv", "1"},
      {"a.on_collide", "2"},
      {"a.on_click", "3"},
      {"a.point_at_fn", "4"},
      {"a.point_at", "5"},
      {"a.on_misuse_inv", "6"},
      {"a.on_hit_edge", "7"},
      {"type(a.point_at_color)", "table"},
      {"type(a.point_at_color_outline)", "table"},
      {"a.unknown", "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
  // Handler keys holding non-function values produce no report.
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(ActorModel, NamesAreFoundInListOrderAndDuplicatesAreReported) {
  tGirl* first = Spawn("{name = 'twin'}");
  tGirl* second = Spawn("{name = 'twin'}");
  tGirl* nameless = Spawn("{}");
  ASSERT_TRUE(first && second && nameless);
  // The second twin is still spawned and listed, and reported. The nameless actor is reported by
  // its place in the spawn order, #3.
  ASSERT_EQ(m_reports.size(), 2u);
  EXPECT_EQ(m_reports[0].rfind("Attempt to spawn duplicate actor: twin\n", 0), 0u) << m_reports[0];
  EXPECT_EQ(m_reports[1].rfind("Spawn: No name provided for actor #3\n", 0), 0u) << m_reports[1];
  // Lookup goes in list order, so the first twin wins. The str and plain-string overloads agree,
  // and an unknown name gives null.
  EXPECT_EQ(m_scene.FindActor(str("twin")), first);
  EXPECT_EQ(m_scene.FindActor("twin"), first);
  EXPECT_EQ(m_scene.FindActor("nobody"), nullptr);
  EXPECT_EQ(m_scene.GetActors().size(), 3u);
}

TEST_F(ActorModel, TheZoneWalkToPointFollowsTheActorUnlessFixed) {
  PublishZone("zones/box");
  tGirl* a = Spawn("{name = 'box', halo = 'zones/box'}", TVec2(100, 50));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->GetZone(), nullptr);
  EXPECT_EQ(a->GetZone()->GetName(), str("box"));
  struct Case {
    bool fixed;
    TVec2 at;
    TVec2 walkTo;
  } cases[] = {
      {false, {100, 50}, {110, 70}},
      {false, {0, 0}, {10, 20}},
      {true, {100, 50}, {10, 20}},
      {true, {300, 300}, {10, 20}},
  };
  for (const Case& c : cases) {
    if (c.fixed)
      a->AddFlag(AFLAG_FIXED_HALO);
    else
      a->ClearFlag(AFLAG_FIXED_HALO);
    a->JumpToPoint(c.at);
    EXPECT_EQ(a->GetZoneWalkToPoint(), c.walkTo) << c.fixed << " at " << c.at.x;
  }
  tGirl* plain = Spawn("{name = 'plain'}", TVec2(7, 8));
  // An actor without a zone uses its own position as the walk-to point.
  EXPECT_EQ(plain->GetZoneWalkToPoint(), TVec2(7, 8));
}

TEST_F(ActorModel, ZonesAreHitAtMinusTheHotspotAndTheActorsScale) {
  PublishZone("zones/box");
  tGirl* a = Spawn("{name = 'box', halo = 'zones/box'}", TVec2(100, 100));
  ASSERT_NE(a, nullptr);
  // At y 100 the room scale is 0.5 + (100/200) x 0.5 = 0.75.
  m_scene.SetRoomScale(0, 200, 0.5f, 1.0f);  // 0.75 at y 100
  struct Case {
    const char* what;
    TVec2 hotspot;
    float scale;
    uint32_t flags;
    TVec2 point;
    bool hit;
  } cases[] = {
      // The 40 x 20 box from minus the hotspot, twice as large: (-20, -10) .. (60, 30) around the feet.
      {"inside the placed box's corner", {10, 5}, 2, 0, {81, 91}, true},
      {"left of it", {10, 5}, 2, 0, {79, 95}, false},
      {"inside its far corner", {10, 5}, 2, 0, {159, 129}, true},
      {"right of it", {10, 5}, 2, 0, {161, 100}, false},
      {"plain box", {0, 0}, 1, 0, {139, 119}, true},
      {"plain box, past its far corner", {0, 0}, 1, 0, {141, 119}, false},
      // Scaled by the room at the feet too: (0 .. 60) x (0 .. 30) around them.
      {"by y", {0, 0}, 2, AFLAG_SCALE_BY_Y, {159, 129}, true},
      {"by y, beyond", {0, 0}, 2, AFLAG_SCALE_BY_Y, {161, 129}, false},
      // Fixed zones stay at the room's origin.
      {"fixed", {0, 0}, 1, AFLAG_FIXED_HALO, {39, 19}, true},
      {"fixed, at the feet", {0, 0}, 1, AFLAG_FIXED_HALO, {101, 101}, false},
      // Zones only for use need an item in use.
      {"only for use", {0, 0}, 1, AFLAG_HALO_FOR_USE_ONLY, {101, 101}, false},
  };
  for (const Case& c : cases) {
    a->ClearFlag(0xFFFFFFFFu);
    a->AddFlag(c.flags);
    a->SetHotspot(c.hotspot);
    a->SetScale(c.scale, c.scale);
    // Update runs before each hit test so that the case's hotspot, scale and flags are in effect.
    a->Update();
    EXPECT_EQ(m_scene.ActorAt(c.point) == a, c.hit) << c.what;
  }
}

TEST_F(ActorModel, HotspotsComeFromAPointOrANamedGroundVertex) {
  // The named hotspot is looked up among the ground mesh's named vertices, so the Zone room is
  // loaded as ground first.
  walktest::LoadRoom(m_scene.GetGround(), Zone());
  tGirl* point = Spawn("{name = 'p', hotspot = {x = 3, y = 4}}");
  tGirl* named = Spawn("{name = 'n', hotspot = 'walkto'}");
  tGirl* missing = Spawn("{name = 'm', hotspot = 'nowhere'}");
  EXPECT_EQ(point->GetHotspot(), TVec2(3, 4));
  EXPECT_EQ(named->GetHotspot(), TVec2(10, 20));
  // An unknown vertex name leaves the hotspot at (0, 0) and logs a message instead of reporting an
  // error.
  EXPECT_EQ(missing->GetHotspot(), TVec2(0, 0));
  EXPECT_NE(Log().find("named hotspot [nowhere] with no actor zone"), std::string::npos);
}

TEST_F(ActorModel, DepthModesSetTheDepthAndChooseTheLayer) {
  tGirl* a = Spawn("{name = 'a'}");
  // A missing animation file still leaves the actor its sprite, in the room layer.
  a->SelectAnimFile("missing.xml");
  ASSERT_NE(a->GetAnimSprite(), nullptr);
  const auto& room = m_scene.GetLayer(kRoomLayer);
  const auto& overHud = m_scene.GetLayer(kOverHudLayer);
  ASSERT_EQ(a->GetAnimSprite()->GetParent(), room.get());
  struct Case {
    int mode;
    int depthBefore;
    int depth;
    TSprite* layer;
    bool logged;
  } cases[] = {
      {DEPTH_BACKMOST, 600, 0, room.get(), false},      {DEPTH_FRONTMOST, 0, 600, room.get(), false},
      {DEPTH_OVER_HUD, 250, 250, overHud.get(), false}, {DEPTH_BY_Y, 250, 250, room.get(), false},
      {DEPTH_OVER_HUD, 250, 250, overHud.get(), false}, {7, 250, 250, room.get(), true},
      {DEPTH_BY_POLY, 33, 33, room.get(), false},       {-7, 33, 33, room.get(), true},
      {DEPTH_FIXED, 33, 33, room.get(), false},
  };
  for (const Case& c : cases) {
    a->SetDepthValue(c.depthBefore);
    ClearLog();
    a->SetDepthMode(c.mode);
    EXPECT_EQ(a->GetDepthMode(), c.mode);
    EXPECT_EQ(a->GetDepthValue(), c.depth) << c.mode;
    // The sprite's layer number always equals the actor's depth value.
    EXPECT_EQ(a->GetAnimSprite()->GetLayer(), c.depth) << c.mode;
    EXPECT_EQ(a->GetAnimSprite()->GetParent(), c.layer) << c.mode;
    EXPECT_EQ(Log().find("Unknown depthmode " + std::to_string(c.mode)) != std::string::npos, c.logged) << c.mode;
  }
}

TEST_F(ActorModel, ExpiredActorsLeaveNoReferenceAndNoSprite) {
  tGirl* a = Spawn("{name = 'gone'}");
  tGirl* b = Spawn("{name = 'stays'}");
  a->SelectAnimFile("missing.xml");
  m_scene.SetFollowActor(a);
  m_scene.SetHoverActor(a);
  m_scene.SetConversationMode(true, a);
  // Only a has a sprite, because b never selected an animation file, so the room layer holds
  // exactly one child.
  ASSERT_EQ(m_scene.GetLayer(kRoomLayer)->GetChildren().size(), 1u);
  Global(*a, "gone");
  a->Expire();
  // The removal happens within one tick, and it clears every scene reference to the actor: follow,
  // hover and conversation.
  Tick();
  EXPECT_EQ(m_scene.GetActors(), std::vector<tGirl*>{b});
  EXPECT_EQ(m_scene.GetFollowActor(), nullptr);
  EXPECT_EQ(m_scene.GetHoverActor(), nullptr);
  EXPECT_EQ(m_scene.GetConversationActor(), nullptr);
  EXPECT_TRUE(m_scene.GetLayer(kRoomLayer)->GetChildren().empty());
  EXPECT_EQ(m_scene.FindActor("gone"), nullptr);
  // The table stays with the script, without its object.
  EXPECT_EQ(Eval("gone.this"), "nil");
  // The removal must not log the message that the scene lacked the actor.
  EXPECT_EQ(Log().find("SCENE DIDN'T HAVE ACTOR"), std::string::npos);
}

TEST_F(ActorModel, ActorsSpawnedDuringATickJoinTheListSafely) {
  // Each wake spawns two children: the list grows under the tick's loop many times over.
  ASSERT_EQ(Run("function breed(self) while true do coroutine.yield(RESUME.NOW) self:Spawn{name = 'kid'} "
                "self:Spawn{name = 'kid', command = breed} end end"),
            "");
  Spawn("{name = 'root', command = breed}");
  Tick(4);
  // Every breeder adds a kid and a breeder per tick, from the tick after its birth: 1, 3, 7, 15, 31.
  size_t count = 0;
  // The null check counts only real actors; the next line then shows that the list holds no null
  // slots.
  for (tGirl* actor : m_scene.GetActors()) count += actor != nullptr;
  EXPECT_EQ(count, 31u);
  EXPECT_EQ(m_scene.GetActors().size(), count);
}

TEST_F(ActorModel, TheDepthScaleRunsAlongYAndIsClamped) {
  struct Case {
    float y0, y1, s0, s1, y, scale;
    bool logged;
  } cases[] = {
      {100, 500, 0.5f, 1.0f, 300, 0.75f, false}, {100, 500, 0.5f, 1.0f, 50, 0.5f, false},
      {100, 500, 0.5f, 1.0f, 700, 1.0f, false},  {100, 500, 0.5f, 1.0f, 100, 0.5f, false},
      {100, 500, 0.5f, 1.0f, 500, 1.0f, false},  {200, 200, 0.5f, 1.0f, 10, 0.75f, true},
  };
  for (const Case& c : cases) {
    ClearLog();
    m_scene.SetRoomScale(c.y0, c.y1, c.s0, c.s1);
    EXPECT_FLOAT_EQ(m_scene.ComputeRoomScale(c.y), c.scale) << c.y;
    EXPECT_EQ(Log().find("bad inv_flerp(200") != std::string::npos, c.logged) << c.y;
  }
  tGirl* a = Spawn("{name = 'a'}", TVec2(0, 300));
  m_scene.SetRoomScale(100, 500, 0.5f, 1.0f);
  // Without AFLAG_SCALE_BY_Y an actor's background scale stays 1 wherever it stands.
  EXPECT_EQ(a->GetBGScale(), 1.0f);
  a->AddFlag(AFLAG_SCALE_BY_Y);
  EXPECT_FLOAT_EQ(a->GetBGScale(), 0.75f);
}

TEST_F(ActorModel, TheLightMapIsSampledAtTheClampedPixel) {
  // With no light map set, every sample returns all bits set.
  EXPECT_EQ(m_scene.SampleLightmap(5, 5), 0xFFFFFFFFu);
  std::vector<uint32_t> pixels(3 * 2);
  // Each pixel carries its own index in the low bits, so a sample shows which pixel was read; the
  // index is row x 3 + column.
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | i;
  m_scene.SetLightmap(pixels, 3, 2);
  struct Case {
    float x, y;
    uint32_t index;
  } cases[] = {
      {0, 0, 0},   {2.9f, 0, 2}, {3, 0, 2},      {-1, -1, 0},       {1.5f, 1.5f, 4},
      {99, 99, 5}, {1, 2, 4},    {-1e30f, 0, 0}, {1e30f, 1e30f, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(m_scene.SampleLightmap(c.x, c.y), 0xFF000000u | c.index) << c.x << "," << c.y;
}

TEST_F(ActorModel, SceneScriptsHaveNoShellAndNoFileWriting) {
  struct Case {
    const char* expression;
    const char* value;
  } cases[] = {
      {"os.execute", "nil"},
      {"os.exit", "nil"},
      {"os.remove", "nil"},
      {"os.rename", "nil"},
      {"os.tmpname", "nil"},
      {"io.write", "nil"},
      {"io.output", "nil"},
      {"io.popen", "nil"},
      {"io.tmpfile", "nil"},
      {"type(os.time)", "function"},
      {"io.open('x.txt', 'w')", "nil"},
      {"io.open('x.txt', 'a+')", "nil"},
      {"type(io.read)", "function"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
}

}  // namespace actormodeltest
