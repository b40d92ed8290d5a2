// Named click areas a room's script lists: which of them load, in which order, what a bad entry
// leaves in the log, and which one a click inside two of them walks to.
#include "game/actors/actor.h"
#include "game/actors/actorclick.h"
#include "game/scenes/scene.h"
#include "tests/game/support/scenefixture.h"
#include "tests/game/support/walkfixture.h"
#include "tools/walkwriter.h"

#include <string>
#include <vector>

namespace scenezonestest {

using scenetest::SceneLoadTest;

class ZoneLoadTest : public SceneLoadTest {
 protected:
  // A rectangular zone mesh with its "walkto" vertex, under its own folder from the game's root.
  void PublishZone(const std::string& base, int x0, int y0, int x1, int y1, int walkX, int walkY) {
    walkwriter::Room room;
    room.AddRect(x0, y0, x1, y1);
    room.AddVertex(walkX, walkY, "walkto");
    Publish(base + ".dverts", walkwriter::VertexFile(room));
    Publish(base + ".dmesh", walkwriter::PolyFile(room));
  }
  // Also the shared script, which the fixture publishes only once.
  void PublishZones() {
    Publish("quest/shared.lua", "shared_ran = true\n");
    PublishZone("zones/pond", 20, 20, 60, 60, 30, 70);
    PublishZone("zones/gate", 40, 20, 80, 60, 70, 70);
    // Only the vertex file: the zone cannot be clicked.
    walkwriter::Room half;
    half.AddRect(0, 0, 10, 10);
    Publish("zones/half.dverts", walkwriter::VertexFile(half));
  }
  static std::vector<std::string> Names(tScene& scene) {
    std::vector<std::string> names;
    for (const auto& zone : scene.GetZones()) names.push_back(zone ? zone->GetName().c_str() : "(null)");
    return names;
  }
};

struct ZoneCase {
  const char* what;
  const char* zones;  // the spec's "zones" value, or null for none
  std::vector<std::string> names;
  const char* line;  // an error line the load logs, or null for none
};

TEST_F(ZoneLoadTest, ListedZonesLoadInOrderAndBadEntriesAreSkipped) {
  const ZoneCase cases[] = {
      {"no zones", nullptr, {}, nullptr},
      {"two zones", "{{'pond', 'zones/pond'}, {'gate', 'zones/gate'}}", {"pond", "gate"}, nullptr},
      {"spec order kept", "{{'gate', 'zones/gate'}, {'pond', 'zones/pond'}}", {"gate", "pond"}, nullptr},
      {"the name is the entry's", "{{'well', 'zones/pond'}}", {"well"}, nullptr},
      {"entry not a table", "{'pond', {'gate', 'zones/gate'}}", {"gate"}, "ERROR: scene room: zone #1 needs a name"},
      {"no mesh", "{{'pond'}, {'gate', 'zones/gate'}}", {"gate"}, "ERROR: scene room: zone #1 needs a name"},
      {"no name", "{{'gate', 'zones/gate'}, {nil, 'zones/pond'}}", {"gate"}, "ERROR: scene room: zone #2 needs a name"},
      {"name not a text", "{{7, 'zones/pond'}, {'gate', 'zones/gate'}}", {"gate"}, "zone #1 needs a name"},
      {"empty name", "{{'', 'zones/pond'}}", {}, "ERROR: scene room: zone #1 needs a name"},
      {"missing files",
       "{{'ghost', 'zones/none'}, {'pond', 'zones/pond'}}",
       {"pond"},
       "ERROR: scene room: zone ghost did not load from zones/none"},
      {"missing poly file",
       "{{'half', 'zones/half'}, {'pond', 'zones/pond'}}",
       {"pond"},
       "ERROR: scene room: zone half did not load from zones/half"},
      {"not a table", "'zones/pond'", {}, "ERROR: scene room: zones is not a table"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    Run([&] {
      PublishZones();
      tScene scene;
      const std::string spec = c.zones ? std::string("zones = ") + c.zones : std::string();
      ASSERT_TRUE(LoadRoom(scene, "scene_spec = { " + spec + " }"));
      EXPECT_EQ(Names(scene), c.names);
      if (c.line)
        EXPECT_TRUE(Logged(c.line)) << Log();
      else
        EXPECT_FALSE(Logged("ERROR:")) << Log();
      // A loaded zone is the whole mesh, its "walkto" point included; unloading forgets it.
      for (const auto& zone : scene.GetZones()) {
        TVec2 walkto;
        EXPECT_TRUE(zone->LookupVertPosition("walkto", walkto));
        EXPECT_NE(zone->PolyCollide(TVec2(50, 40)), -1);
      }
      scene.Unload();
      EXPECT_TRUE(scene.GetZones().empty());
    });
    files.clear();
  }
}

struct OverlapCase {
  const char* what;
  const char* zones;
  TVec2 click;
  const char* label;
  TVec2 target;
};

TEST_F(ZoneLoadTest, AClickInsideOverlappingZonesWalksToTheLaterOne) {
  const OverlapCase cases[] = {
      {"both, gate listed last", "{{'pond', 'zones/pond'}, {'gate', 'zones/gate'}}", {50, 40}, "gate", {70, 70}},
      {"both, pond listed last", "{{'gate', 'zones/gate'}, {'pond', 'zones/pond'}}", {50, 40}, "pond", {30, 70}},
      {"pond alone", "{{'pond', 'zones/pond'}, {'gate', 'zones/gate'}}", {30, 40}, "pond", {30, 70}},
      {"gate alone", "{{'gate', 'zones/gate'}, {'pond', 'zones/pond'}}", {70, 40}, "gate", {70, 70}},
      {"outside both", "{{'pond', 'zones/pond'}, {'gate', 'zones/gate'}}", {90, 90}, "", {90, 90}},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.what);
    Run([&] {
      PublishZones();
      walkwriter::Room ground = walktest::GridRoom();
      Publish("walk/floor.dverts", walkwriter::VertexFile(ground));
      Publish("walk/floor.dmesh", walkwriter::PolyFile(ground));
      tScene scene;
      ASSERT_TRUE(LoadRoom(scene, std::string("scene_spec = { ground = 'walk/floor', zones = ") + c.zones +
                                      ", actorlist = {{name = 'hero'}} }"));
      tGirl* hero = scene.FindActor("hero");
      ASSERT_NE(hero, nullptr);
      hero->SetMode(MODE_FOLLOWCLICKS);
      hero->JumpToPoint(TVec2(10, 10));
      EXPECT_EQ(HandleClick(*hero, c.click), kClickGround);
      EXPECT_STREQ(hero->GetWalkLabel().c_str(), c.label);
      EXPECT_EQ(hero->GetTarget(), c.target);
    });
    files.clear();
  }
}

}  // namespace scenezonestest
