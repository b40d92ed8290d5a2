// Rooms loaded from their scene scripts: backgrounds in every form the scripts write them, tiles
// of large pictures, the room rectangle, the failure lines, and what unloading leaves behind.
#include "game/actors/actor.h"
#include "game/binding/binding.h"
#include "game/state/gamestate.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "render/sprite.h"
#include "render/texture.h"
#include "script/lauxlib.h"
#include "tests/game/support/scenefixture.h"
#include "tools/walkwriter.h"

#include <string>
#include <vector>

namespace sceneloadtest {

using scenetest::SceneLoadTest;

// Each case pairs a bg_image value written as Lua with the records it should give: resolved path,
// depth and blend mode for each.
struct BackgroundCase {
  const char* spec;
  std::vector<std::tuple<std::string, int, int>> expected;  // resolved name, depth, blend
};

// A bare name or list entry takes its position as its depth: 1, then 2. An explicit depth of 7 is
// kept, and the next plain entry still gets 2. A depth of -1 becomes 600 and -2 becomes 0.
TEST_F(SceneLoadTest, BackgroundFormsGiveTheirDepthsAndBlendModes) {
  const BackgroundCase cases[] = {
      {"'a.png'", {{"quest/a.png", 1, 0}}},
      {"{'a.png', 'b.png'}", {{"quest/a.png", 1, 0}, {"quest/b.png", 2, 0}}},
      {"{{'a.png', -1, blend = 2}}", {{"quest/a.png", 600, 2}}},
      {"{{'a.png', -2}}", {{"quest/a.png", 0, 0}}},
      {"{{'a.png', 7}, 'b.png'}", {{"quest/a.png", 7, 0}, {"quest/b.png", 2, 0}}},
      // The walk stops at the first entry that is neither a name nor an image table...
      {"{'a.png', 5, 'b.png'}", {{"quest/a.png", 1, 0}}},
      // ...and at an image table without a name.
      {"{{'', 3}, 'b.png'}", {}},
      {"{'./a.png', 'common/b.png'}", {{"quest/a.png", 1, 0}, {"common/b.png", 2, 0}}},
  };
  Run([&] {
    PublishImage("quest/a.png", 16, 8, 0xFF3060A0);
    PublishImage("quest/b.png", 8, 16, 0xFF60A030);
    // common/b.png has the same content as quest/b.png. Only the path shows which folder the name
    // resolved to.
    PublishImage("common/b.png", 8, 16, 0xFF60A030);
    for (const BackgroundCase& c : cases) {
      SCOPED_TRACE(c.spec);
      tScene scene;
      ASSERT_TRUE(LoadRoom(scene, std::string("scene_spec = { bg_image = ") + c.spec + " }"));
      const auto& records = scene.GetBackgrounds();
      ASSERT_EQ(records.size(), c.expected.size());
      for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(std::string(records[i].name.c_str()), std::get<0>(c.expected[i]));
        EXPECT_EQ(records[i].depth, std::get<1>(c.expected[i]));
        EXPECT_EQ(records[i].blendMode, std::get<2>(c.expected[i]));
        // Each picture here is small enough for a single sprite. The sprite carries the record's
        // depth as its layer and its blend mode, and hangs under the room layer.
        ASSERT_EQ(records[i].sprites.size(), 1u);
        EXPECT_EQ(records[i].sprites[0]->GetLayer(), std::get<1>(c.expected[i]));
        EXPECT_EQ(records[i].sprites[0]->m_spec.blendMode, std::get<2>(c.expected[i]));
        EXPECT_EQ(records[i].sprites[0]->GetParent(), scene.GetLayer(kRoomLayer).get());
      }
    }
  });
}

// A tile is its texture size plus its offset inside the whole picture.
struct Tile {
  int width, height, x, y;
};
struct TileCase {
  int width, height;
  bool tiled;
  std::vector<Tile> tiles;  // column by column, top to bottom
};

// Tiling starts at 1024 in either direction: 1024x600 is flagged tiled even though it has one
// tile, while 1023x1023 is not. 1100x1030 is cut column by column. The first column is 1024x1024
// at (0, 0), then 1024x6 at (0, 1024). The next column is 76 wide at x 1024, with the same two
// heights.
TEST_F(SceneLoadTest, LargePicturesAreCutIntoTilesOfAtMost1024) {
  const TileCase cases[] = {
      {1023, 1023, false, {{1023, 1023, 0, 0}}},
      {1024, 600, true, {{1024, 600, 0, 0}}},
      {600, 1024, true, {{600, 1024, 0, 0}}},
      {1025, 10, true, {{1024, 10, 0, 0}, {1, 10, 1024, 0}}},
      {2000, 700, true, {{1024, 700, 0, 0}, {976, 700, 1024, 0}}},
      {1100, 1030, true, {{1024, 1024, 0, 0}, {1024, 6, 0, 1024}, {76, 1024, 1024, 0}, {76, 6, 1024, 1024}}},
  };
  Run([&] {
    for (const TileCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
      const std::string name = "quest/big" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
      // A marker pixel at the last tile's corner shows where the copy came from.
      Publish(name, testsupport::WritePng(testsupport::RgbaPng(c.width, c.height, [&](uint32_t x, uint32_t y) {
                // Only the picture's bottom-right pixel holds the marker value. It can only land
                // in the last tile, at that tile's own bottom-right corner.
                return (x + 1 == uint32_t(c.width) && y + 1 == uint32_t(c.height)) ? 0xFFFF0000u : 0xFF204060u;
              })));
      tScene scene;
      ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = '" + name + "' }"));
      ASSERT_EQ(scene.GetBackgrounds().size(), 1u);
      const tBackgroundImage& record = scene.GetBackgrounds()[0];
      EXPECT_EQ(record.tiled, c.tiled);
      EXPECT_EQ(record.rect.right, c.width);
      EXPECT_EQ(record.rect.bottom, c.height);
      ASSERT_EQ(record.sprites.size(), c.tiles.size());
      for (size_t i = 0; i < c.tiles.size(); ++i) {
        const auto& sprite = record.sprites[i];
        ASSERT_TRUE(sprite->GetTexture());
        EXPECT_EQ(int(sprite->GetTexture()->GetWidth()), c.tiles[i].width) << i;
        EXPECT_EQ(int(sprite->GetTexture()->GetHeight()), c.tiles[i].height) << i;
        // The anchor is the negated tile offset, and kDrawAnchor makes each tile draw at its place
        // in the picture.
        EXPECT_EQ(sprite->m_spec.anchor.x, float(-c.tiles[i].x)) << i;
        EXPECT_EQ(sprite->m_spec.anchor.y, float(-c.tiles[i].y)) << i;
        EXPECT_TRUE(sprite->m_spec.flags & kDrawAnchor);
      }
      if (c.tiled) {
        // The last tile's bottom-right pixel is the picture's.
        const auto& last = record.sprites.back()->GetTexture();
        uint32_t* pixels = nullptr;
        uint32_t pitch = 0;
        ASSERT_TRUE(last->Lock(pixels, pitch));
        // pixels is a uint32_t pointer, so pitch counts pixels and the index is (height - 1) *
        // pitch + width - 1. The mask drops the top byte before comparing with the marker's low 24
        // bits.
        EXPECT_EQ(pixels[size_t(last->GetHeight() - 1) * pitch + last->GetWidth() - 1] & 0xFFFFFF, 0xFF0000u);
        last->Unlock();
      }
    }
  });
}

// The listed order puts the small picture first. The rectangle is still the union of both pictures
// and the origin: 0, 0, 640, 480.
TEST_F(SceneLoadTest, TheRoomRectangleHoldsEveryPictureAndTheOrigin) {
  Run([&] {
    PublishImage("quest/wide.png", 640, 480, 0xFF808080);
    PublishImage("quest/small.png", 20, 10, 0xFF808080);
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = {'small.png', 'wide.png'} }"));
    const TRect room = scene.GetRoomRect();
    EXPECT_EQ(room.left, 0);
    EXPECT_EQ(room.top, 0);
    EXPECT_EQ(room.right, 640);
    EXPECT_EQ(room.bottom, 480);
  });
}

// "./" and bare names go into the base folder. A name already under common/ is kept as it is. An
// empty name resolves to the folder itself.
TEST_F(SceneLoadTest, ScenePathsResolveInTheSceneFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"./table.xml", "quest/table.xml"},
      {"table.xml", "quest/table.xml"},
      {"common/table.xml", "common/table.xml"},
      {"./sub/a.png", "quest/sub/a.png"},
      {"", "quest/"},
  };
  tScene scene;
  scene.SetBaseFolder("quest/");
  for (const auto& [name, resolved] : cases) EXPECT_STREQ(scene.ResolveScenePath(name).c_str(), resolved) << name;
}

// One load failure: the shared script (null keeps the fixture's), the room script (null publishes
// none), and the expected result. It also holds the debug log line, and the start of the single
// player report, or null for none.
struct FailureCase {
  const char* what;
  const char* shared;  // null: the fixture's
  const char* script;  // null: no scene file
  bool loads;
  const char* line;    // in the debug log
  const char* report;  // shown to the player, or null
};

TEST_F(SceneLoadTest, EachFailureIsLoggedAndTheLoadAnswersAsItShould) {
  const FailureCase cases[] = {
      {"shared fails", "error('shared broke')", "scene_spec = {}", false,
       "SHARED.LUA failed: [string \"quest/shared.lua\"]:1: shared broke", "script execute"},
      {"syntax error", nullptr, "scene_spec = {", false,
       "FILENAME quest/room.lua failed: [string \"quest/room.lua\"]:1:", "script load"},
      {"run error", nullptr, "error('nope')", false,
       "FILENAME quest/room.lua failed: [string \"quest/room.lua\"]:1: nope", "script execute"},
      // The run again with the report gets through (what failed the first needed memory or time the second did
      // not): the first one's reason is shown.
      {"fails at its first run only", nullptr,
       "runs = (runs or 0) + 1 if runs == 1 then error('first run only') end scene_spec = {}", false,
       "FILENAME quest/room.lua failed", "script execute: [string \"quest/room.lua\"]:1: first run only"},
      {"shared fails at its first run only", "runs = (runs or 0) + 1 if runs == 1 then error('first run only') end",
       "scene_spec = {}", false, "SHARED.LUA failed",
       "script execute: [string \"quest/shared.lua\"]:1: first run only"},
      {"no file", nullptr, nullptr, false, "Couldn't open quest/room.lua", nullptr},
      {"no spec", nullptr, "x = 1", false, "scene_spec wasn't a table", nullptr},
      {"spec not a table", nullptr, "scene_spec = 'room'", false, "scene_spec wasn't a table", nullptr},
      {"missing picture", nullptr, "scene_spec = { bg_image = 'none.png' }", true, "Failed to load quest/none.png",
       nullptr},
      {"missing atlas", nullptr, "scene_spec = { atlas = 'none.xml' }", true, "Failed to load atlas quest/none.xml",
       nullptr},
      {"missing ground", nullptr, "scene_spec = { ground = 'walk/none' }", true, "LoadGround(walk/none) failed",
       nullptr},
      {"ground neither", nullptr, "scene_spec = { ground = 3 }", true, "No ground string or table detected", nullptr},
      {"missing verts", nullptr, "scene_spec = { ground = { verts = 'walk/none.dverts' } }", false, nullptr, nullptr},
      {"no actors", nullptr, "scene_spec = {}", true, "No actor defined in quest/room.lua", nullptr},
  };
  // reports is cleared before each case and files after it, so scripts and reports of one case
  // never reach the next.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/shared.lua", c.shared ? c.shared : "shared_ran = true\n");
      SceneList("'room'");
      if (c.script) Publish("quest/room.lua", c.script);
      tScene scene;
      EXPECT_EQ(scene.LoadSceneSpec("room"), c.loads);
      if (c.line) {
        EXPECT_TRUE(Logged(c.line)) << Log();
      }
      if (c.report) {
        ASSERT_EQ(reports.size(), 1u);
        // rfind with position 0 matches only at the start, so this checks the report begins with
        // the expected text.
        EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
      } else {
        // gtest evaluates the streamed reports[0] only when the expectation fails, which is when
        // the list has an entry.
        EXPECT_TRUE(reports.empty()) << reports[0];
      }
    });
    files.clear();
  }
}

// A room script that takes memory without end stops at the script memory ceiling with the
// script error report; measured before: the process grew by gigabytes.
TEST_F(SceneLoadTest, ARoomScriptPastTheMemoryCeilingStopsWithTheScriptErrorReport) {
  // The loop never ends by itself. Each pass keeps a new string of over 100000 characters, so only
  // a memory error stops it.
  const std::string hog = "local t, n = {}, 0 while true do n = n + 1 t[n] = string.rep('x', 100000) .. n end ";
  const struct {
    const char* what;
    std::string script;
    bool loads;
    const char* report;
  } cases[] = {
      {"the top level", hog + "scene_spec = {}", false, "script execute"},
      {"the top level keeps less",
       "local t = {} for n = 1, 10 do t[n] = string.rep('x', 100000) .. n end "
       "scene_spec = {}",
       true, nullptr},
      {"a start function", "scene_spec = { actorlist = { { name = 'a', command = function(self) " + hog + " end } } }",
       true, "ResumeHelper"},
  };
  // The guard puts the earlier ceiling back when the test body ends, even after a fatal assertion.
  // Later tests then run without the lowered ceiling.
  struct CeilingGuard {
    size_t before = lua_getmemceiling();
    ~CeilingGuard() { lua_setmemceiling(before); }
  } guard;
  // In the case that keeps less, ten strings of just over 100000 characters stay under 2000000.
  // The endless loop crosses it.
  lua_setmemceiling(2000000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Run([&] {
      Publish("quest/shared.lua", "shared_ran = true\n");
      tScene scene;
      EXPECT_EQ(LoadRoom(scene, c.script), c.loads);
      // This runs the actors' commands. In the third case the load itself succeeds, and the memory
      // error comes from the actor's command, reported through ResumeHelper.
      scene.UpdateActors();
      if (c.report) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        EXPECT_NE(reports[0].find("not enough memory"), std::string::npos) << reports[0];
      } else {
        EXPECT_TRUE(reports.empty()) << reports[0];
      }
    });
    files.clear();
  }
}

// A folder starting with "/" is refused before the script runs, and no Lua state is left.
TEST_F(SceneLoadTest, AnAbsoluteSceneFolderFailsTheLoad) {
  Run([&] {
    SceneList("{'Room', '/etc/', 'room'}");
    Publish("/etc/room.lua", "scene_spec = {}");
    tScene scene;
    EXPECT_FALSE(scene.LoadSceneSpec("room"));
    EXPECT_TRUE(Logged("ERROR: scene room: folder /etc/ is absolute")) << Log();
    EXPECT_EQ(scene.GetLuaState(), nullptr);
    // The same list entry with a relative folder loads.
    SceneList("{'Room', 'etc/', 'room'}");
    Publish("etc/room.lua", "scene_spec = {}");
    // The scene object that failed can load again, and the relative folder becomes its base
    // folder.
    EXPECT_TRUE(scene.LoadSceneSpec("room"));
    EXPECT_STREQ(scene.GetBaseFolder().c_str(), "etc/");
  });
}

// Only two/room.lua is published, so the load succeeds only if the later entry's folder is used.
TEST_F(SceneLoadTest, ALaterListEntryOfTheNameWins) {
  Run([&] {
    SceneList("{'A', 'one/', 'room'}, {'B', 'two/', 'room'}");
    Publish("two/room.lua", "scene_spec = { marker = 2 }");
    tScene scene;
    EXPECT_TRUE(scene.LoadSceneSpec("room"));
    EXPECT_STREQ(scene.GetScriptFile().c_str(), "two/room.lua");
  });
}

// tostring(nil) is "nil", so six "nil"s in a row mean each of the six functions is missing. The
// io.open call for writing must hand back nil.
TEST_F(SceneLoadTest, ScenesCannotRunCommandsOrWriteFiles) {
  Run([&] {
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene,
                         "scene_spec = {}\n"
                         "gone = tostring(os.execute) .. tostring(os.exit) .. tostring(os.remove) .. "
                         "tostring(os.rename) .. tostring(os.tmpname) .. tostring(io.popen)\n"
                         "local f, e = io.open('quest/out.txt', 'w') refused = (f == nil)\n"));
    lua_State* L = scene.GetLuaState();
    // 20 is the length of "return gone, refused", so the whole chunk is read.
    luaL_loadbuffer(L, "return gone, refused", 20, "=q");
    lua_pcall(L, 0, 2, 0);
    EXPECT_STREQ(lua_tostring(L, -2), "nilnilnilnilnilnil");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);
  });
}

TEST_F(SceneLoadTest, ActorsOfTheListSpawnAndTheFirstIsFollowed) {
  Run([&] {
    tScene scene;
    // The duplicate hero is reported once, yet the checks expect three actors, and the first
    // listed one is followed.
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { actorlist = { {name = 'hero'}, {name = 'cat'}, {name = 'hero'} } }"));
    ASSERT_EQ(scene.GetActors().size(), 3u);
    ASSERT_NE(scene.GetFollowActor(), nullptr);
    EXPECT_STREQ(scene.GetFollowActor()->GetName().c_str(), "hero");
    EXPECT_EQ(scene.GetFollowActor(), scene.GetActors()[0]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Attempt to spawn duplicate actor", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find("hero"), std::string::npos);
    // The scene and its ground are bound once the spec is read.
    lua_State* L = scene.GetLuaState();
    // 41 is the exact length of the chunk text.
    luaL_loadbuffer(L, "return scene ~= nil and scene.mesh ~= nil", 41, "=q");
    lua_pcall(L, 0, 1, 0);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);
  });
}

// A spec that is no table is refused with the assertion's text, and the room goes on with the rest.
TEST_F(SceneLoadTest, ASpecThatIsNoTableIsRefusedWithItsAssertion) {
  Run([&] {
    tScene scene;
    // The entry 42 fails the table assertion and is skipped, and the hero after it still spawns.
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { actorlist = { 42, {name = 'hero'} } }"));
    EXPECT_TRUE(Logged("ASSERT: luaSpec.istable()")) << Log();
    ASSERT_EQ(scene.GetActors().size(), 1u);
    EXPECT_STREQ(scene.GetActors()[0]->GetName().c_str(), "hero");
    // Nothing on the stack at all.
    lua_settop(scene.GetLuaState(), 0);
    EXPECT_EQ(scene.SpawnActor(TVec2(0, 0)), nullptr);
    EXPECT_TRUE(Logged("ASSERT: luaSpec.gettop() >= 1")) << Log();
    EXPECT_EQ(scene.GetActors().size(), 1u);
    EXPECT_EQ(lua_gettop(scene.GetLuaState()), 0);
  });
}

// The lightmap answers 0xFFFFFFFF once nothing is loaded. The room scale is 1 after the reset.
TEST_F(SceneLoadTest, UnloadResetsEveryField) {
  Run([&] {
    PublishImage("quest/a.png", 300, 200, 0xFF808080);
    PublishImage("quest/light.png", 4, 4, 0xFF102030);
    walkwriter::Room room;
    room.AddRect(0, 0, 100, 100);
    Publish("quest/walk.dverts", walkwriter::VertexFile(room));
    Publish("quest/walk.dmesh", walkwriter::PolyFile(room));
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene,
                         "scene_spec = { bg_image = 'a.png', lightmap = 'light.png', ground = 'quest/walk', "
                         "actorlist = { {name = 'hero'} } }"));
    scene.SetCameraPosition(TVec2(40, 30));
    scene.SetRoomScale(100, 200, 0.5f, 1.0f);
    ASSERT_FALSE(scene.GetBackgrounds().empty());
    ASSERT_FALSE(scene.GetGround().GetPolys().empty());
    ASSERT_NE(scene.SampleLightmap(1, 1), 0xFFFFFFFFu);
    // A copy of the first sprite's pointer outlives the unload, so the test can check that it was
    // detached from the room layer.
    auto background = scene.GetBackgrounds()[0].sprites[0];
    scene.Unload();
    EXPECT_TRUE(scene.GetName().empty());
    EXPECT_TRUE(scene.GetActors().empty());
    EXPECT_EQ(scene.GetFollowActor(), nullptr);
    EXPECT_EQ(scene.GetHoverActor(), nullptr);
    EXPECT_EQ(scene.GetConversationActor(), nullptr);
    EXPECT_TRUE(scene.GetBackgrounds().empty());
    EXPECT_EQ(background->GetParent(), nullptr);
    EXPECT_TRUE(scene.GetAtlases().empty());
    EXPECT_TRUE(scene.GetZones().empty());
    EXPECT_TRUE(scene.GetGround().GetPolys().empty());
    EXPECT_EQ(scene.GetLuaState(), nullptr);
    EXPECT_EQ(scene.SampleLightmap(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(scene.ComputeRoomScale(150), 1.0f);
    EXPECT_EQ(scene.GetCameraPosition().x, 0);
    EXPECT_EQ(scene.GetCameraPosition().y, 0);
    EXPECT_EQ(scene.GetCameraMargin().x, kDefaultCameraMargin);
    EXPECT_FALSE(scene.GetConversationMode());
    EXPECT_TRUE(scene.ChoicesEmpty());
  });
}

// Coordinates are truncated and clamped into the 4x3 map. (3.9, 2.9) reads pixel (3, 2), and so
// does (4, 3). (-1e30, 1e30) reads (0, 2), and (2.99, 1.01) reads (2, 1).
TEST_F(SceneLoadTest, TheLightMapIsSampledClampedToItsEdges) {
  Run([&] {
    // Each pixel's colour says where it is: red = x, green = y.
    Publish("quest/light.png", testsupport::WritePng(testsupport::RgbaPng(
                                   4, 3, [](uint32_t x, uint32_t y) { return 0xFF000000u | (x << 16) | (y << 8); })));
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { lightmap = 'light.png' }"));
    const struct {
      float x, y;
      uint32_t rgb;
    } cases[] = {{0, 0, 0x000000},      {3, 2, 0x030200},          {3.9f, 2.9f, 0x030200},    {4, 3, 0x030200},
                 {-0.5f, -7, 0x000000}, {-1e30f, 1e30f, 0x000200}, {1e30f, -1e30f, 0x030000}, {2.99f, 1.01f, 0x020100}};
    for (const auto& c : cases) EXPECT_EQ(scene.SampleLightmap(c.x, c.y) & 0xFFFFFF, c.rgb) << c.x << "," << c.y;
  });
}

TEST_F(SceneLoadTest, ReloadTexturesCutsTheTilesAgainWithoutReadingTheFile) {
  Run([&] {
    // 1500 is over 1024, so the picture is cut into two tiles, 1024 and 476 wide.
    PublishImage("quest/big.png", 1500, 100, 0xFF808080);
    tScene scene;
    ASSERT_TRUE(LoadRoom(scene, "scene_spec = { bg_image = 'big.png' }"));
    auto before = scene.GetBackgrounds()[0].sprites;
    ASSERT_EQ(before.size(), 2u);
    // With the file gone, the reload can only cut the tiles again from what the scene kept in
    // memory.
    files.clear();  // the picture's file is gone
    scene.ReloadTextures();
    EXPECT_TRUE(Logged("tScene::ReloadTextures()"));
    const auto& after = scene.GetBackgrounds()[0].sprites;
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // Each tile is a new sprite under the room layer, and the old one is detached.
      EXPECT_NE(after[i], before[i]);
      EXPECT_EQ(before[i]->GetParent(), nullptr);
      EXPECT_EQ(after[i]->GetParent(), scene.GetLayer(kRoomLayer).get());
    }
    // A room without pictures only logs.
    tScene empty;
    empty.ReloadTextures();
    EXPECT_TRUE(empty.GetBackgrounds().empty());
  });
}

}  // namespace sceneloadtest
