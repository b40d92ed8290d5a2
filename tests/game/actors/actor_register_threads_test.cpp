// An actor's picture and its click area in a running game: the pixels the player sees are the
// pixels a click on the actor answers to, for an actor at its own size and for one scaled up
// with a hot spot, evenly and in height alone. Clicks go through the event pump, the picture through the presented
// frame.
#include "tests/game/support/playthroughfixture.h"
#include "tests/support/imagewriters.h"
#include "tools/walkwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace actorregisterthreadstest {

using namespace playthrough;

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kPlainColour = 0xFFFF0000u;
constexpr uint32_t kScaledColour = 0xFF0000FFu;
constexpr uint32_t kTallColour = 0xFF00FF00u;

// Each actor writes where it was clicked into the story's text "hits".
const char* const kRoomScript = R"(
local function hero_start(me)
  me:JumpToPoint({x = 700, y = 560})
  me:SetMode(MODE.FOLLOWCLICKS)
end
local function note(name)
  return function(player, me)
    local p = scene:GetClickedAtScreen()
    game:SetString("hits", game:GetString("hits") .. name .. "@" .. p.x .. "," .. p.y .. " ")
    return RESPONSE.IGNORE
  end
end
local function plain_start(me)
  me:JumpToPoint({x = 200, y = 300})
end
local function scaled_start(me)
  me:JumpToPoint({x = 500, y = 300})
  me:SetScale(2)
end
local function tall_start(me)
  me:JumpToPoint({x = 350, y = 150})
  me:SetScaleX(1)
  me:SetScaleY(3)
end
scene_spec = {
  bg_image = "quest/reg/back.png",
  ground = "quest/reg/ground",
  actorlist = {
    {name = "HERO", command = hero_start},
    {name = "plain", image = "quest/reg/plain.png", halo = "quest/reg/halo_plain", on_click = note("plain"),
     command = plain_start},
    {name = "scaled", image = "quest/reg/scaled.png", halo = "quest/reg/halo_scaled", hotspot = {x = 5, y = 10},
     on_click = note("scaled"), command = scaled_start},
    {name = "tall", image = "quest/reg/tall.png", halo = "quest/reg/halo_tall", hotspot = {x = 5, y = 4},
     on_click = note("tall"), command = tall_start},
  },
}
)";

const char* const kRoomPage = R"(
MakeDialog{ TGame{ name = "game", x = 0, y = 0, w = 800, h = 600 } }
)";

// The pixels that show one colour, as inclusive columns and rows: those whose channel of that
// colour stands clearly above the others. A scaled picture's edge pixels are blended with what
// lies under them; they count.
struct tLitBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  bool Empty() const { return right < left; }
};

// The colours are pure red, green or blue; the background is grey.
bool Shows(uint32_t pixel, uint32_t colour) {
  const int shift = (colour & 0xFF0000) ? 16 : (colour & 0xFF00) ? 8 : 0;
  const int mine = int(pixel >> shift & 0xFF);
  for (int other : {0, 8, 16})
    if (other != shift && mine <= int(pixel >> other & 0xFF) + 32) return false;
  return true;
}

tLitBox LitBox(const ScriptedHost::Image& frame, uint32_t colour) {
  tLitBox box;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t pixel = frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
      if (!Shows(pixel, colour)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

struct tProbe {
  int x, y;
  bool hits;
};

// Around a box of pixels whose area runs to the far edge of its last pixel: the first and last
// pixel of each side lie inside, the pixel before the first and the one past the far edge outside.
std::vector<tProbe> Probes(const tLitBox& b) {
  const int midX = (b.left + b.right) / 2, midY = (b.top + b.bottom) / 2;
  return {{b.left, midY, true}, {b.left - 1, midY, false}, {b.right, midY, true},  {b.right + 2, midY, false},
          {midX, b.top, true},  {midX, b.top - 1, false},  {midX, b.bottom, true}, {midX, b.bottom + 2, false}};
}

class ActorRegister : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    Install(kMainLoopScript, MainLoopScript("scripts/regmenu.lua", "scripts/reggame.lua"));
    Install("scripts/reggame.lua", kRoomPage);
    Install("scripts/regmenu.lua", NewGameMenuScript("Reg"));
    Install("quest/scenelist.lua",
            "scenelist = { 'reg' }\ncursorlist = { {'cursor', 'quest/reg/pointer', 0, 0}, "
            "{'cursor_inactive', 'quest/reg/pointer', 0, 0} }\n");
    for (const char* cursor : {"quest/reg/pointer.sw.png", "quest/reg/pointer.hw.png"})
      Install(cursor, Solid(8, 8, 0xFFFFFFFFu));
    Install("quest/shared.lua", "\n");
    Install("quest/reg.lua", kRoomScript);
    Install("quest/reg/back.png", Solid(800, 600, kBackground));
    Install("quest/reg/plain.png", Solid(30, 50, kPlainColour));
    Install("quest/reg/scaled.png", Solid(20, 20, kScaledColour));
    Install("quest/reg/tall.png", Solid(20, 10, kTallColour));
    Halo("quest/reg/ground", 0, 500, 800, 600);
    Halo("quest/reg/halo_plain", 0, 0, 30, 50);
    Halo("quest/reg/halo_scaled", 0, 0, 20, 20);
    Halo("quest/reg/halo_tall", 0, 0, 20, 10);
  }
  static std::string Solid(uint32_t w, uint32_t h, uint32_t argb) {
    return testsupport::WritePng(testsupport::RgbaPng(w, h, [argb](uint32_t, uint32_t) { return argb; }));
  }
  void Halo(const std::string& base, int x0, int y0, int x1, int y1) {
    walkwriter::Room room;
    room.AddRect(x0, y0, x1, y1);
    Install(base + ".dverts", walkwriter::VertexFile(room));
    Install(base + ".dmesh", walkwriter::PolyFile(room));
  }

  tFrameMark m_shown;
  ScriptedHost::Image m_frame;
  std::string m_expected;
};

TEST_F(ActorRegister, ClicksAnswerToThePixelsTheActorIsDrawnAt) {
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(120, 140), "", nullptr},
      // The pointer goes to a corner, away from the actors, before the frame is looked at.
      {"room", 5000, [] { return SceneShown("reg"); }, MoveTo(2, 2), "",
       [this] {
         m_shown = MarkFrame();
         return std::string();
       }},
      // A frame drawn wholly after the room was shown.
      {"looked",
       2000,
       [this] { return FrameDrawnSince(m_shown); },
       {},
       "",
       [this] {
         m_frame = host.LastFrame();
         return std::string();
       },
       [this] {
         std::vector<Message> clicks;
         std::ostringstream expected;
         for (const auto& [name, colour] :
              {std::pair{"plain", kPlainColour}, std::pair{"scaled", kScaledColour}, std::pair{"tall", kTallColour}}) {
           const tLitBox box = LitBox(m_frame, colour);
           if (box.Empty()) continue;
           for (const tProbe& p : Probes(box)) {
             for (const Message& m : Click(p.x, p.y)) clicks.push_back(m);
             if (p.hits) expected << name << "@" << p.x << "," << p.y << " ";
           }
         }
         m_expected = expected.str();
         return clicks;
       }},
      {"clicked", 2000, [] { return true; }, {}, "", nullptr},
  });
  testsupport::WriteFileBytes(ActualPath("actor_register"), FramePng(m_frame));
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  // Where each picture shows: the plain one from its point at its own size, the scaled one twice
  // its size from its point less twice its hot spot, the tall one three times its height (and its
  // hot spot's height) but its own width.
  const struct {
    uint32_t colour;
    int left, top, right, bottom;
  } drawn[] = {
      {kPlainColour, 200, 300, 229, 349}, {kScaledColour, 490, 280, 529, 319}, {kTallColour, 345, 138, 364, 167}};
  for (const auto& d : drawn) {
    const tLitBox box = LitBox(m_frame, d.colour);
    EXPECT_EQ(box.left, d.left) << std::hex << d.colour;
    EXPECT_EQ(box.top, d.top) << std::hex << d.colour;
    EXPECT_EQ(box.right, d.right) << std::hex << d.colour;
    EXPECT_EQ(box.bottom, d.bottom) << std::hex << d.colour;
  }
  ASSERT_EQ(run.records.size(), 4u);
  EXPECT_NE(run.records[3].find("strings: hits=" + m_expected + "\n"), std::string::npos)
      << run.records[3] << "expected " << m_expected;
}

}  // namespace actorregisterthreadstest
