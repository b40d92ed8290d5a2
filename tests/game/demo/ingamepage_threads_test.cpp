// The demo's own in-game page through GameMain: an actor a room puts over the HUD is drawn above
// the bar, a fade a room puts over the HUD covers the bar as well, the pointer still finds the
// room under the window that draws them, and a page's atlas image shows its frame from the room's
// atlas. The menu is a small one of this test's own; the in-game page and the rooms are the
// installation's.
#include "tests/game/support/playthroughfixture.h"

#include "game/actors/speech.h"
#include "game/scenes/imagecache.h"
#include "game/screens/windowbase.h"
#include "render/texture.h"

#include <string>
#include <vector>

namespace ingamepagethreadstest {

using namespace playthrough;

constexpr int kNewX = 120, kNewY = 140;
// The in-game page's bar begins here and runs to the bottom of the screen.
constexpr int kBarTop = 504;
// Where Vesna is put: her feet in the bar, her head above it (her picture is 48 x 96, its
// registration point at 24, 94), and her box on the screen with a margin for the scaling.
constexpr float kFeetX = 250, kFeetY = 545;
const TRect kVesnaBox(218, 445, 282, 551);
// The pointer is moved here, out of everything the test looks at; the box holds its picture.
constexpr int kPointerX = 700, kPointerY = 20;
const TRect kPointerBox(kPointerX - 20, kPointerY - 20, kPointerX + 40, kPointerY + 40);
// A room point on the heron by the pond.
constexpr float kHeronX = 872, kHeronY = 400;
// The pointer is looked at after the game has had this long to follow it.
constexpr uint32_t kSettleMs = 200;

using Frame = ScriptedHost::Image;

// Empty when the platform shows the demo's cursor of that picture and hot spot
// (assets/quest/scenelist.lua): its full picture, which the cursor table hands over last.
std::string PlatformCursorIs(const char* picture, int hotX, int hotY) {
  TPlatformHost* host = TPlatform::Get()->GetHost();
  const std::shared_ptr<TTexture>& image = host->GetCursorImage();
  int x = -1, y = -1;
  host->GetCursorHotSpot(x, y);
  if (image && image == LoadCachedImage(str(picture) + kSwCursorSuffix) && x == hotX && y == hotY) return {};
  return std::string(" the platform's cursor is ") + (image ? image->GetSourceName().c_str() : "none") + " at " +
         std::to_string(x) + "," + std::to_string(y) + ";";
}

uint32_t Pixel(const Frame& frame, int x, int y) { return frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)]; }

// Her dress: a strong red that neither the meadow, the bar nor the bar's windows have.
bool Dress(uint32_t p) {
  const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
  return r > 150 && g < 90 && b < 110 && r - g > 90;
}
bool Lit(uint32_t p) { return (p & 0xFFFFFF) != 0; }

// Pixels of the rectangle (inside the frame) for which the test holds; `outside` counts those of
// the whole frame outside it instead.
template <class Test>
int Count(const Frame& frame, const TRect& r, Test test, bool outside = false) {
  int n = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (r.Contains(x, y) != outside && test(Pixel(frame, x, y))) ++n;
  return n;
}

class DemoInGamePage : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    Install(kMainLoopScript, MainLoopScript("scripts/pagemenu.lua", "scripts/game.lua"));
    Install("scripts/pagemenu.lua", NewGameMenuScript("Mira"));
  }
  void TearDown() override {
    // The game state outlives the run: both scene names go, as for a process that never played.
    tGamestate::Get().SetScene("", true);
    tGamestate::Get().SetScene("", true);
    PlaythroughFixture::TearDown();
  }

  // Runs the text in the room's script and asks for a frame drawn after it.
  std::string Then(const std::string& code) {
    m_then = MarkFrame();
    return RunInSceneScript(code);
  }
  // The game drew a frame since the last Then, and it was shown.
  bool Drawn() { return FrameDrawnSince(m_then); }
  // Keeps the frame beside the test's build for looking at.
  Frame Keep(const char* name) {
    Frame frame = host.LastFrame();
    testsupport::WriteFileBytes(
        std::filesystem::path(MG_BINARY_DIR) / "tests" / "game" / (std::string("ingamepage_") + name + ".png"),
        FramePng(frame));
    return frame;
  }

  // From the menu to the meadow, once Vesna is quiet, the hero put at the lane's end by the heron; then `more`.
  std::vector<tCheckpoint> ToTheLanesEnd(std::vector<tCheckpoint> more) {
    std::vector<tCheckpoint> checkpoints = {
        {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kNewX, kNewY)},
        {"meadow", 20000,
         [] {
           tGirl* vesna = StandingActor("VESNA");
           return SceneShown("meadow") && vesna && !vesna->GetSpeechText();
         },
         MoveTo(kPointerX, kPointerY), "", [this] { return Then("hero:JumpToPoint({x = 1540, y = 440})"); }},
    };
    for (tCheckpoint& checkpoint : more) checkpoints.push_back(std::move(checkpoint));
    return checkpoints;
  }

  tFrameMark m_then;
};

TEST_F(DemoInGamePage, ARoomDrawsOverTheHudAndFadesOverIt) {
  const TRect bar(0, kBarTop, 800, 600), barUnderVesna(kVesnaBox.left, kBarTop, kVesnaBox.right, kVesnaBox.bottom);
  const TRect room(0, 0, 800, kBarTop), roomAboveVesna(kVesnaBox.left, kVesnaBox.top, kVesnaBox.right, kBarTop);
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kNewX, kNewY)},
      // Once her first line is over her feet are put in the bar: at her own depth the bar's windows
      // hide her lower half.
      {"meadow", 20000,
       [] {
         tGirl* vesna = StandingActor("VESNA");
         return SceneShown("meadow") && vesna && !vesna->GetSpeechText();
       },
       MoveTo(kPointerX, kPointerY), "",
       [&] {
         return Then("hero:JumpToPoint({x = " + std::to_string(kFeetX) + ", y = " + std::to_string(kFeetY) + "})");
       }},
      {"under the bar",
       2000,
       [&] { return Drawn(); },
       {},
       "",
       [&] {
         const Frame frame = Keep("under");
         std::string problem;
         if (Count(frame, roomAboveVesna, Dress) == 0) problem += " her upper half is not drawn;";
         if (int n = Count(frame, barUnderVesna, Dress)) problem += " " + std::to_string(n) + " of hers over the bar;";
         return problem + Then("hero:SetDepthMode(DEPTH.DEPTH_OVER_HUD)");
       }},
      // Over the HUD she is drawn whole, above the bar.
      {"over the bar",
       2000,
       [&] { return Drawn(); },
       {},
       "",
       [&] {
         const Frame frame = Keep("over");
         std::string problem;
         if (Count(frame, roomAboveVesna, Dress) == 0) problem += " her upper half is not drawn;";
         if (Count(frame, barUnderVesna, Dress) == 0) problem += " her lower half is not drawn over the bar;";
         return problem + Then(
                              "scene:SetFadeOverHud(true) "
                              "scene:SetFadeColor({r = 0, g = 0, b = 0, a = 1}) "
                              "scene:SetFadeTarget({r = 0, g = 0, b = 0, a = 1})");
       }},
      // An opaque fade over the HUD covers the room, the bar and her too: only the pointer shows.
      {"fade over the bar",
       2000,
       [&] { return Drawn(); },
       {},
       "",
       [&] {
         const Frame frame = Keep("fade_over");
         std::string problem;
         if (int n = Count(frame, kPointerBox, Lit, true)) problem += " " + std::to_string(n) + " lit;";
         return problem + Then("scene:SetFadeOverHud(false)");
       }},
      // The same fade in the room: the bar shows over it.
      {"fade under the bar",
       2000,
       [&] { return Drawn(); },
       {},
       "",
       [&] {
         const Frame frame = Keep("fade_under");
         std::string problem;
         if (int n = Count(frame, room, Lit) - Count(frame, roomAboveVesna, Lit) - Count(frame, kPointerBox, Lit))
           problem += " " + std::to_string(n) + " lit in the room;";
         if (Count(frame, bar, Lit) < 800 * (600 - kBarTop) / 2) problem += " the bar is not drawn over the fade;";
         return problem;
       }},
  });
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// The window that draws over the HUD covers the whole page, but only draws: the pointer over the
// heron is over the room, which names the heron and shows the heron's pointer, on the platform too.
TEST_F(DemoInGamePage, ThePointerReachesTheRoomUnderTheOverHudWindow) {
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kNewX, kNewY)},
      // She is put by the pond, and the camera follows her there.
      {"meadow",
       5000,
       [] { return SceneShown("meadow") && StandingActor("VESNA"); },
       {},
       "",
       [&] { return Then("hero:JumpToPoint({x = 700, y = 470})"); }},
      {"by the pond",
       2000,
       [&] { return Drawn() && FrontScene().GetCameraPosition().x > 0; },
       {},
       "",
       nullptr,
       [] {
         const TVec2 heron = FrontScene().SceneToScreen(TVec2(kHeronX, kHeronY));
         return MoveTo(int(heron.x), int(heron.y));
       }},
      {"over the heron",
       2000,
       [] {
         const tGirl* hover = FrontScene().GetHoverActor();
         return hover && hover->GetName() == "heron" && SinceLastCheckpoint() >= kSettleMs;
       },
       {},
       "",
       [] {
         std::string problem;
         if (GetHoverWindow() != FindWindow("game")) problem += " the game window does not have the pointer;";
         if (const char* cursor = tCursorTable::Get().GetCurrentCursor().c_str(); std::string(cursor) != "hand")
           problem += std::string(" the pointer shows ") + cursor + ";";
         return problem + PlatformCursorIs("cursor/hand", 9, 1);
       }},
  });
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// The heron's line's colour (assets/quest/meadow.lua): pale blue letters.
bool PaleLetter(uint32_t p) {
  const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
  return r > 185 && r < 235 && g > 205 && b > 235;
}

tGirl* Heron() { return FindActor(FrontScene(), "heron"); }

// The heron's mutter with the heron in full view at the lane's left edge (Vesna by the gate, the
// camera at the meadow's right end): the line is drawn, moved in from the edge over the heron, as
// a spoken line there is. The same line is looked at again once it is taken away: the mutter's
// pale letters are where it was, and only while it is said.
TEST_F(DemoInGamePage, TheHeronsMutterAtTheLanesLeftEdgeIsDrawn) {
  // The heron's feet in the room (assets/quest/meadow.lua).
  constexpr float kHeronFeetX = 872;
  static TRect g_line;
  static Frame g_muttered;
  tRunResult run = Run(ToTheLanesEnd({
      // The heron mutters once Vesna has been quiet a while.
      {"the heron mutters",
       30000,
       [&] {
         tGirl* speaker = Heron();
         return Drawn() && speaker && speaker->GetSpeechText() && speaker->IsBackgroundSpeech();
       },
       {},
       "",
       [&] {
         m_then = MarkFrame();
         const float feet = FrontScene().SceneToScreen(TVec2(kHeronFeetX, 0)).x;
         if (feet < 45 || feet > 100) return "the heron's feet are at " + std::to_string(feet) + " on the screen";
         return std::string();
       }},
      {"drawn with the mutter",
       2000,
       [&] { return Drawn(); },
       {},
       "",
       [&] {
         g_muttered = Keep("heron_mutter");
         const tSpeechPlacement place = Heron()->GetSpeechPlacement();
         g_line = place.text;
         std::string problem;
         if (!place.shown) problem += " the mutter is hidden;";
         if (g_line.left < 0 || g_line.right > 800 || g_line.top < 0 || g_line.bottom > kBarTop)
           problem += " the line lies at " + std::to_string(g_line.left) + "," + std::to_string(g_line.top) + " to " +
                      std::to_string(g_line.right) + "," + std::to_string(g_line.bottom) + ";";
         return problem + Then("heron:SayRawBG('', 0)");
       }},
      {"drawn without it",
       2000,
       [&] { return Drawn() && !Heron()->GetSpeechText(); },
       {},
       "",
       [&] {
         const Frame quiet = Keep("heron_quiet");
         const int with = Count(g_muttered, g_line, PaleLetter), without = Count(quiet, g_line, PaleLetter);
         if (with < 200 + without)
           return "the line's pale letters: " + std::to_string(with) + " with the mutter, " + std::to_string(without) +
                  " without";
         return std::string();
       }},
  }));
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// The heron's mutter with its feet just past the screen's left edge (the camera at the meadow's
// right end). A line that lies whole on the screen, right of its feet, is drawn where it lies; the
// same line placed over the heron runs past the edge, and pulled in by the clamp it would seem to
// come from whatever stands there: that one is not drawn.
TEST_F(DemoInGamePage, AMutterOfAHeronJustPastTheLeftEdgeIsDrawnOnlyWhereItLies) {
  constexpr const char* kLine = "frogs... frogs... one more frog...";
  static float g_cameraX;
  static uint32_t g_cameraMovedAt;
  static TRect g_whole, g_pulledIn;
  static Frame g_drawn, g_hidden;
  g_cameraX = -1;
  auto feetOnTheScreen = [] { return FrontScene().SceneToScreen(Heron()->GetPosition()); };
  auto say = [](int boxLeft) {
    return std::string("heron:ModifySaySpec({x = ") + std::to_string(boxLeft) + "}) heron:SayRawBG('" + kLine +
           "', -1)";
  };
  tRunResult run = Run(ToTheLanesEnd({
      // The camera has come to rest at the meadow's right end.
      {"the camera rests",
       10000,
       [] {
         const float x = FrontScene().GetCameraPosition().x;
         if (x != g_cameraX) g_cameraX = x, g_cameraMovedAt = SinceLastCheckpoint();
         return x > 0 && SinceLastCheckpoint() - g_cameraMovedAt >= 1000;
       },
       {},
       "",
       [&] {
         // Three pixels left of the screen, the line in a box that starts at its feet.
         const std::string x = std::to_string(int(FrontScene().GetCameraPosition().x) - 3);
         return Then("heron:JumpToPoint({x = " + x + ", y = 445}) " + say(0));
       }},
      {"the whole line",
       2000,
       [&] { return Drawn() && Heron()->GetSpeechText(); },
       {},
       "",
       [&] {
         g_drawn = Keep("heron_past_the_edge_whole");
         const tSpeechPlacement place = Heron()->GetSpeechPlacement();
         g_whole = place.text;
         std::string problem;
         if (const float feet = feetOnTheScreen().x; feet >= 0 || feet < -5)
           problem += " the heron's feet are at " + std::to_string(feet) + " on the screen;";
         if (!place.shown) problem += " the line is hidden;";
         if (g_whole.left < 0 || g_whole.right > 800 || g_whole.top < 0 || g_whole.bottom > kBarTop)
           problem += " the line lies at " + std::to_string(g_whole.left) + "," + std::to_string(g_whole.top) + " to " +
                      std::to_string(g_whole.right) + "," + std::to_string(g_whole.bottom) + ";";
         return problem + Then(say(-200));
       }},
      {"the line pulled in",
       2000,
       [&] { return Drawn() && Heron()->GetSpeechText(); },
       {},
       "",
       [&] {
         g_hidden = Keep("heron_past_the_edge_pulled_in");
         const tSpeechPlacement place = Heron()->GetSpeechPlacement();
         g_pulledIn = place.text;
         std::string problem;
         if (place.shown) problem += " the line pulled in to the edge is shown;";
         // Its outline (two pixels, assets/quest/shared.lua) on the screen's first column.
         if (g_pulledIn.left != 2)
           problem += " the line was not pulled in to the edge: it starts at " + std::to_string(g_pulledIn.left) + ";";
         return problem + Then("heron:SayRawBG('', 0)");
       }},
      {"quiet",
       2000,
       [&] { return Drawn() && !Heron()->GetSpeechText(); },
       {},
       "",
       [&] {
         const Frame quiet = Keep("heron_past_the_edge_quiet");
         std::string problem;
         const int whole = Count(g_drawn, g_whole, PaleLetter), wholeQuiet = Count(quiet, g_whole, PaleLetter);
         if (whole < 200 + wholeQuiet)
           problem += " the whole line's pale letters: " + std::to_string(whole) + " with it, " +
                      std::to_string(wholeQuiet) + " without;";
         const int pulled = Count(g_hidden, g_pulledIn, PaleLetter), pulledQuiet = Count(quiet, g_pulledIn, PaleLetter);
         if (pulled > pulledQuiet + 20)
           problem += " the pulled-in line's pale letters: " + std::to_string(pulled) + " with it, " +
                      std::to_string(pulledQuiet) + " without;";
         return problem;
       }},
  }));
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// A room's popup whose page holds an atlas image of the picture the room asked for: the frame
// comes from the room's own atlas. The cellar is drawn from its atlas; a black fade hides the room,
// so what the page draws is all that shows there.
TEST_F(DemoInGamePage, APopupShowsAFrameOfTheRoomsAtlas) {
  Install("scripts/popup.lua", R"(
local popup = gDialogTable or {}
MakeDialog{ tAtlasImage{ name = "picture", x = 100, y = 100, w = 200, h = 100, frame = popup.popupgfx } }
)");
  const TRect room(0, 0, 800, kBarTop);
  tRunResult run = Run({
      {"menu", 5000, [] { return FindWindow("new") != nullptr; }, Click(kNewX, kNewY)},
      {"meadow", 5000, [] { return SceneShown("meadow"); }, MoveTo(kPointerX, kPointerY), "",
       [&] { return Then("scene:ChainTo('cellar')"); }},
      {"cellar",
       5000,
       [] { return SceneShown("cellar"); },
       {},
       "",
       [&] {
         return Then(
             "scene:SetFadeColor({r = 0, g = 0, b = 0, a = 1}) "
             "scene:SetFadeTarget({r = 0, g = 0, b = 0, a = 1}) "
             "scene:DoPopup('cellar_bg', 'body', 'title')");
       }},
      // The game is paused under the popup: once the page is drawn nothing waits to be drawn.
      {"popup",
       2000,
       [] { return TopModalName() == "scripts/popup.lua" && !TWindowManager::Get()->NeedsRedraw(); },
       {},
       "",
       [&] {
         const Frame frame = Keep("atlas_popup");
         const int lit = Count(frame, room, Lit) - Count(frame, kPointerBox, Lit);
         if (lit < room.Width() * room.Height() * 9 / 10)
           return "only " + std::to_string(lit) + " pixels of the room's picture are drawn";
         return std::string();
       }},
  });
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  EXPECT_EQ(run.log.find("AssignAtlasTexture(cellar_bg) failed"), std::string::npos);
}

}  // namespace ingamepagethreadstest
