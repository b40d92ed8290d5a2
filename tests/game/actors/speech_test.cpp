// Actors' lines: how long they stay, when the actor talks, where the box goes around the actor,
// the spec's layout flags and outline, voices, and what a line does to the answer box.
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/actors/speech.h"
#include "render/textlayout.h"
#include "tests/game/support/actorfixture.h"

#include <string>

namespace speechtest {

using actortest::ActorTest;

struct TimingCase {
  const char* text;
  int frames;
  bool talking;
  int endFrame;    // relative to the frame counter when said; 0 and -1 literal
  int shownUntil;  // ticks after which the line is still up; -1 when it stays
};

TEST_F(ActorTest, LinesComeDownWhenTheirFramesAreUp) {
  const TimingCase cases[] = {
      {"...", 60, false, 60, 59},         {"\xE2\x80\xA6", 60, false, 60, 59}, {"....", 60, true, 60, 59},
      {"Hello there.", 60, true, 60, 59}, {"Hello there.", 1, true, 1, 0},     {"Hello there.", 2, true, 2, 1},
      {"Hello there.", -1, true, -1, -1}, {"Hello there.", 0, true, 0, -1},    {"Hello there.", -2, true, 0, -1},
  };
  for (const TimingCase& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }");
    ASSERT_NE(heron, nullptr);
    Tick(3);
    const int said = heron->GetFrameCounter();
    heron->SayRaw(c.text, c.frames, false);
    EXPECT_EQ(heron->TestFlag(AFLAG_TALKING), c.talking) << c.text << " " << c.frames;
    const int expectedEnd = c.endFrame > 0 ? said + c.endFrame : c.endFrame;
    EXPECT_EQ(heron->GetSpeechEndFrame(), expectedEnd) << c.text << " " << c.frames;
    ASSERT_NE(heron->GetSpeechText(), nullptr);
    if (c.shownUntil < 0) {
      Tick(500);
      EXPECT_NE(heron->GetSpeechText(), nullptr) << c.text << " " << c.frames;
      EXPECT_EQ(heron->TestFlag(AFLAG_TALKING), c.talking);
    } else {
      Tick(c.shownUntil);
      EXPECT_NE(heron->GetSpeechText(), nullptr) << c.text << " " << c.frames << " tick " << c.shownUntil;
      Tick();
      EXPECT_EQ(heron->GetSpeechText(), nullptr) << c.text << " " << c.frames << " tick " << c.shownUntil + 1;
      EXPECT_FALSE(heron->TestFlag(AFLAG_TALKING));
      EXPECT_EQ(heron->GetSpeechEndFrame(), 0);
    }
    heron->Expire();
    Tick();
  }
}

TEST_F(ActorTest, SayFindsTheLineAndAnEmptyKeyTakesItDown) {
  tGirl* heron = Spawn("{ name = 'heron' }");
  ASSERT_NE(heron, nullptr);
  heron->Say("HERON_GREETS", -1);
  // No string table: the key itself shows.
  ASSERT_NE(heron->GetSpeechText(), nullptr);
  EXPECT_STREQ(heron->GetSpeechText()->GetText().c_str(), "HERON_GREETS");
  EXPECT_NE(Log().find("Failed to find localized text for [HERON_GREETS]\n"), std::string::npos);
  EXPECT_NE(Log().find("tGirl[heron]::SayRaw([HERON_GREETS], -1)\n"), std::string::npos) << Log();
  EXPECT_TRUE(heron->TestFlag(AFLAG_TALKING));
  heron->Say("", 30);
  EXPECT_EQ(heron->GetSpeechText(), nullptr);
  EXPECT_FALSE(heron->TestFlag(AFLAG_TALKING));
}

TEST_F(ActorTest, OnlyActorsWithoutNoVoxAskForAVoice) {
  const struct {
    uint32_t flags;
    bool voiced;
  } cases[] = {{0, true}, {AFLAG_NO_VOX, false}, {AFLAG_NO_VOX | AFLAG_SCALE_BY_Y, false}};
  for (const auto& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }");
    ASSERT_NE(heron, nullptr);
    heron->AddFlag(c.flags);
    ClearLog();
    heron->Say("HERON_ASKS", 10);
    EXPECT_EQ(Log().find("PlayVox(") != std::string::npos, c.voiced) << c.flags << "\n" << Log();
    EXPECT_NE(heron->GetSpeechText(), nullptr);
    heron->Expire();
    Tick();
  }
}

TEST_F(ActorTest, ForegroundLinesEmptyTheAnswerBoxBackgroundLinesDoNot) {
  tChoiceHandler choices(&m_scene);
  tGirl* heron = Spawn("{ name = 'heron' }");
  ASSERT_NE(heron, nullptr);
  const struct {
    bool background;
    bool dumped;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    ClearLog();
    heron->SayRaw("Over here.", 10, c.background);
    EXPECT_EQ(Log().find("tChoiceHandler::DumpChoiceText()") != std::string::npos, c.dumped) << c.background;
    EXPECT_EQ(heron->IsBackgroundSpeech(), c.background);
  }
}

TEST_F(ActorTest, TheConversationActorsLinesBecomeAnswers) {
  tChoiceHandler choices(&m_scene);
  tGirl* heron = Spawn("{ name = 'heron' }");
  tGirl* vesna = Spawn("{ name = 'vesna' }");
  ASSERT_TRUE(heron && vesna);
  m_scene.SetConversationMode(true, vesna);
  ClearLog();
  vesna->SayRaw("more|Tell me more.", 10, false);
  EXPECT_EQ(vesna->GetSpeechText(), nullptr);
  EXPECT_NE(Log().find("tChoiceHandler::CreateChoiceText()"), std::string::npos);
  EXPECT_EQ(Log().find("CREATE GIRL TEXT"), std::string::npos);
  // A line without a bar is no answer: it is said.
  ClearLog();
  vesna->SayRaw("Tell me more.", 10, false);
  EXPECT_NE(vesna->GetSpeechText(), nullptr);
  EXPECT_NE(Log().find("CREATE GIRL TEXT[Tell me more.]\n"), std::string::npos);
  ClearLog();
  heron->SayRaw("Listen.", 10, false);
  EXPECT_NE(heron->GetSpeechText(), nullptr);
  EXPECT_NE(Log().find("CREATE GIRL TEXT[Listen.]\n"), std::string::npos);
}

TEST_F(ActorTest, AChoiceClickSignalsTheConversationActor) {
  tChoiceHandler choices(&m_scene);
  tGirl* vesna = Spawn("{ name = 'vesna' }");
  ASSERT_NE(vesna, nullptr);
  Global(*vesna, "vesna");
  ASSERT_EQ(Run("woke = nil\n"
                "vesna:StartProc(function(self) woke = coroutine.yield(RESUME.ON_SIGNAL) end)"),
            "");
  Tick(2);
  EXPECT_EQ(Eval("woke"), "nil");
  m_scene.SetConversationMode(true, vesna);
  choices.ChoiceClicked(0);
  Tick();
  EXPECT_EQ(Eval("woke"), "3");
}

TEST_F(ActorTest, AChoiceWaitWakesOnceTheAnswerIsTaken) {
  tGirl* vesna = Spawn("{ name = 'vesna' }");
  ASSERT_NE(vesna, nullptr);
  Global(*vesna, "vesna");
  m_scene.SetChoices({str("yes"), str("no")});
  ASSERT_EQ(Run("woke = nil vesna:StartProc(function(self) woke = coroutine.yield(RESUME.ON_CHOICE) end)"), "");
  Tick(3);
  EXPECT_EQ(Eval("woke"), "nil");
  tGamestate::Get().SetString(kConversationAnswerKey, "before");
  m_scene.GetChoiceHandler().ChoiceClicked(1);
  EXPECT_STREQ(tGamestate::Get().GetString(kConversationAnswerKey).c_str(), "no");
  Tick();
  EXPECT_EQ(Eval("woke"), "11");
}

TEST_F(ActorTest, OutlinedLinesCarryTheOutlineMarkup) {
  tGirl* heron = Spawn("{ name = 'heron' }");
  ASSERT_NE(heron, nullptr);
  tSpeechSpec spec;
  spec.outlineSize = 3;
  spec.outlineColour = TColor(1, 0, 0, 1);
  heron->SetSpeechSpec(spec);
  heron->SayRaw("Red rim.", 10, false);
  ASSERT_NE(heron->GetSpeechText(), nullptr);
  EXPECT_STREQ(heron->GetSpeechText()->GetText().c_str(), "<outline color=\"ff0000\" size=3\\>Red rim.");
  spec.outlineSize = 0;
  heron->SetSpeechSpec(spec);
  heron->SayRaw("Plain.", 10, false);
  EXPECT_STREQ(heron->GetSpeechText()->GetText().c_str(), "Plain.");
}

// A line the script gives a fixed place is drawn there, wherever the actor stands and even off the
// screen's edge, where the clamp would pull a line that follows the actor back in.
TEST_F(ActorTest, ALineGivenAFixedPlaceIsDrawnThere) {
  tGirl* heron = Spawn("{ name = 'heron' }", TVec2(400, 300));
  ASSERT_NE(heron, nullptr);
  Global(*heron, "heron");
  ASSERT_EQ(Run("heron:ModifySaySpec({ x = -300, y = 570, w = 200, h = 100, fixed = 1, clamp = 1 })"), "");
  heron->SayRaw("Over here.", -1, false);
  ASSERT_NE(heron->GetSpeechText(), nullptr);
  const TRect box = heron->GetSpeechPlacement().box;
  EXPECT_EQ(box.left, -300);
  EXPECT_EQ(box.top, 570);
  EXPECT_EQ(box.right, -100);
  EXPECT_EQ(box.bottom, 670);
}

TEST(SpeechSpec, AnchorAndAlignmentMakeTheLayoutFlags) {
  const struct {
    int anchor, halign, flags;
  } cases[] = {
      {ANCHOR_TOP, HALIGN_LEFT, 0},      {ANCHOR_TOP, HALIGN_CENTER, 1},
      {ANCHOR_TOP, HALIGN_RIGHT, 2},     {ANCHOR_CENTER, HALIGN_LEFT, 4},
      {ANCHOR_CENTER, HALIGN_CENTER, 5}, {ANCHOR_BOTTOM, HALIGN_RIGHT, 10},
      {ANCHOR_BOTTOM, HALIGN_LEFT, 8},   {7, 9, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeechLayoutFlags(c.anchor, c.halign), c.flags) << c.anchor << "," << c.halign;
  EXPECT_TRUE(IsSilentLine("..."));
  EXPECT_TRUE(IsSilentLine("\xE2\x80\xA6"));
  EXPECT_FALSE(IsSilentLine(".."));
  EXPECT_FALSE(IsSilentLine("\xE2\x80\xA6\xE2\x80\xA6"));
  EXPECT_FALSE(IsSilentLine(""));
}

struct PlaceCase {
  const char* what;
  tSpeechPlacementInput in;
  TRect box;
  TRect text;
};

tSpeechPlacementInput Around(int anchor, float scale, TVec2 position, TVec2 camera, int clamp = CLAMP_NONE) {
  tSpeechPlacementInput in;
  in.box = TRect(-200, -200, 200, -40);
  in.bounds = TRect(10, 20, 110, 60);
  in.anchor = anchor;
  in.depthScale = scale;
  in.position = position;
  in.camera = camera;
  in.clamp = clamp;
  return in;
}

TEST(SpeechPlacement, TheBoxFollowsTheActorItsAnchorAndTheScreen) {
  tSpeechPlacementInput fixed = Around(ANCHOR_TOP, 2, {300, 300}, {50, 0});
  fixed.fixed = true;
  fixed.box = TRect(20, 30, 220, 130);
  tSpeechPlacementInput talk = Around(ANCHOR_TOP, 2, {300, 300}, {50, 0});
  talk.conversation = true;
  talk.conversationBox = TRect(10, 10, 790, 590);
  tSpeechPlacementInput oddAnchor = Around(5, 2, {300, 300}, {0, 0});
  const PlaceCase cases[] = {
      // x = 1 * (-200 + 200) - 200; y = T, T - h/2, T - h; then + position - camera.
      {"top", Around(ANCHOR_TOP, 1, {400, 500}, {0, 0}), {200, 300, 600, 460}, {210, 320, 310, 360}},
      {"center", Around(ANCHOR_CENTER, 1, {400, 500}, {0, 0}), {200, 220, 600, 380}, {210, 240, 310, 280}},
      {"bottom", Around(ANCHOR_BOTTOM, 1, {400, 500}, {0, 0}), {200, 140, 600, 300}, {210, 160, 310, 200}},
      {"camera", Around(ANCHOR_TOP, 1, {400, 500}, {100, 40}), {100, 260, 500, 420}, {110, 280, 210, 320}},
      {"truncated", Around(ANCHOR_TOP, 1, {400.9f, 500.9f}, {0.9f, 0.9f}), {200, 300, 600, 460}, {210, 320, 310, 360}},
      // Half the depth: y = 0.5 * -200 = -100.
      {"depth scale", Around(ANCHOR_TOP, 0.5f, {400, 500}, {0, 0}), {200, 400, 600, 560}, {210, 420, 310, 460}},
      {"fixed", fixed, {20, 30, 220, 130}, {30, 50, 130, 90}},
      {"conversation", talk, {10, 10, 790, 590}, {20, 30, 120, 70}},
      {"other anchor keeps the box", oddAnchor, {100, 100, 500, 260}, {110, 120, 210, 160}},
      // Clamped: the text (not the box) is kept on the screen.
      {"clamp left", Around(ANCHOR_TOP, 1, {0, 500}, {0, 0}, CLAMP_SCREEN), {-10, 300, 390, 460}, {0, 320, 100, 360}},
      {"clamp one over the left",
       Around(ANCHOR_TOP, 1, {189, 500}, {0, 0}, CLAMP_SCREEN),
       {-10, 300, 390, 460},
       {0, 320, 100, 360}},
      {"clamp at the left",
       Around(ANCHOR_TOP, 1, {190, 500}, {0, 0}, CLAMP_SCREEN),
       {-10, 300, 390, 460},
       {0, 320, 100, 360}},
      {"clamp one inside the left",
       Around(ANCHOR_TOP, 1, {191, 500}, {0, 0}, CLAMP_SCREEN),
       {-9, 300, 391, 460},
       {1, 320, 101, 360}},
      {"clamp one over the right",
       Around(ANCHOR_TOP, 1, {891, 500}, {0, 0}, CLAMP_SCREEN),
       {690, 300, 1090, 460},
       {700, 320, 800, 360}},
      {"clamp at the right",
       Around(ANCHOR_TOP, 1, {890, 500}, {0, 0}, CLAMP_SCREEN),
       {690, 300, 1090, 460},
       {700, 320, 800, 360}},
      {"clamp one inside the right",
       Around(ANCHOR_TOP, 1, {889, 500}, {0, 0}, CLAMP_SCREEN),
       {689, 300, 1089, 460},
       {699, 320, 799, 360}},
      {"clamp top", Around(ANCHOR_TOP, 1, {400, 100}, {0, 0}, CLAMP_SCREEN), {200, -20, 600, 140}, {210, 0, 310, 40}},
      {"clamp at the bottom",
       Around(ANCHOR_BOTTOM, 1, {400, 900}, {0, 0}, CLAMP_SCREEN),
       {200, 540, 600, 700},
       {210, 560, 310, 600}},
      {"clamp one over the bottom",
       Around(ANCHOR_BOTTOM, 1, {400, 901}, {0, 0}, CLAMP_SCREEN),
       {200, 540, 600, 700},
       {210, 560, 310, 600}},
      {"unclamped stays off", Around(ANCHOR_TOP, 1, {0, 500}, {0, 0}), {-200, 300, 200, 460}, {-190, 320, -90, 360}},
  };
  for (const PlaceCase& c : cases) {
    const tSpeechPlacement p = PlaceSpeech(c.in);
    EXPECT_EQ(p.box.left, c.box.left) << c.what;
    EXPECT_EQ(p.box.top, c.box.top) << c.what;
    EXPECT_EQ(p.box.right, c.box.right) << c.what;
    EXPECT_EQ(p.box.bottom, c.box.bottom) << c.what;
    EXPECT_EQ(p.text.left, c.text.left) << c.what;
    EXPECT_EQ(p.text.top, c.text.top) << c.what;
    EXPECT_EQ(p.text.right, c.text.right) << c.what;
    EXPECT_EQ(p.text.bottom, c.text.bottom) << c.what;
  }
}

// A mutter (a background line) is placed and moved in from the screen's edges as a spoken line is,
// and drawn: it is hidden only where its speaker's feet are off the screen and the clamp had to
// move it, for pulled in to the edge it would seem to come from whoever stands there. A line that
// lies whole on the screen shows wherever its speaker stands; one the clamp moved shows while its
// speaker's feet are on the screen. The screen is the scene's, and the feet are where the camera
// puts them.
TEST(SpeechPlacement, AMutterIsHiddenOnlyWhereTheClampMovedItFromASpeakerOffTheScreen) {
  // The text, 100 by 40, lies at the feet plus `line`: the box is placed with ANCHOR_TOP at full
  // scale, so its corner is the spec's, and the bounds start 10, 20 inside it.
  auto say = [](TVec2 feet, TVec2 line, TVec2 camera, TRect screen, int clamp, int outline, bool background) {
    tSpeechPlacementInput in = Around(ANCHOR_TOP, 1, feet + camera, camera, clamp);
    in.box = TRect(int(line.x) - 10, int(line.y) - 20, int(line.x) - 10 + 400, int(line.y) - 20 + 160);
    in.screen = screen;
    in.outlineSize = outline;
    in.background = background;
    return PlaceSpeech(in);
  };
  for (const TRect screen : {TRect(0, 0, 800, 600), TRect(0, 0, 640, 480)}) {
    const float W = float(screen.right), H = float(screen.bottom);
    const struct {
      const char* what;
      TVec2 feet;  // on the screen
      TVec2 line;  // the text's corner from the feet
      bool shown;  // clamped to the screen
      int outline = 0;
    } cases[] = {
        // The bottom edge. A speaker standing below it has its line over its head, on the screen.
        {"feet on the last row, line over them", {400, H - 1}, {-50, -280}, true},
        {"feet on the bottom edge, line whole", {400, H}, {-50, -280}, true},
        {"feet 50 below, line whole", {400, H + 50}, {-50, -280}, true},
        {"feet below, line on the last row", {400, H + 100}, {-50, -140}, true},
        {"feet below, line one row past the bottom", {400, H + 100}, {-50, -139}, false},
        {"feet far below, line pulled up", {400, H + 1400}, {-50, -280}, false},
        {"feet on the last row, line below the screen", {400, H - 1}, {-50, 10}, true},
        // The left edge.
        {"feet one left of the screen, line whole", {-1, 300}, {10, -20}, true},
        {"feet left, line on the first column", {-1, 300}, {1, -20}, true},
        {"feet left, line one column past the left", {-1, 300}, {0, -20}, false},
        {"feet on the first column, line pulled in", {0, 300}, {-50, -20}, true},
        // The right edge.
        {"feet on the right edge, line whole", {W, 300}, {-200, -20}, true},
        {"feet right, line on the last column", {W, 300}, {-100, -20}, true},
        {"feet right, line one column past the right", {W, 300}, {-99, -20}, false},
        {"feet on the last column, line pulled in", {W - 1, 300}, {-50, -20}, true},
        // The top edge.
        {"feet one above the screen, line whole", {400, -1}, {-50, 100}, true},
        {"feet above, line on the first row", {400, -1}, {-50, 1}, true},
        {"feet above, line one row past the top", {400, -1}, {-50, 0}, false},
        {"feet on the first row, line pulled down", {400, 0}, {-50, -280}, true},
        // The corners.
        {"feet past the top left corner, line whole", {-1, -1}, {1, 1}, true},
        {"feet past the top left corner, line moved right", {-1, -1}, {0, 1}, false},
        {"feet past the top left corner, line moved down", {-1, -1}, {1, 0}, false},
        {"feet in the top left corner, line pulled in", {0, 0}, {-50, -50}, true},
        {"feet past the bottom right corner, line whole", {W, H}, {-100, -40}, true},
        {"feet past the bottom right corner, line moved left", {W, H}, {-99, -40}, false},
        {"feet past the bottom right corner, line moved up", {W, H}, {-100, -39}, false},
        {"feet in the bottom right corner, line pulled in", {W - 1, H - 1}, {10, 10}, true},
        // The outline is read with the letters: it too is kept on the screen.
        {"feet left, outline on the first column", {-1, 300}, {3, -20}, true, 2},
        {"feet left, outline one column past the left", {-1, 300}, {2, -20}, false, 2},
        // In the middle of the screen nothing is moved.
        {"feet in the middle", {W / 2, H / 2}, {-50, -100}, true},
    };
    for (const TVec2 camera : {TVec2(0, 0), TVec2(100, 40)})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(screen.right) + " by " +
                     std::to_string(screen.bottom) + ", camera at " + std::to_string(int(camera.x)) + "," +
                     std::to_string(int(camera.y)));
        for (int clamp : {CLAMP_SCREEN, CLAMP_NONE}) {
          const tSpeechPlacement said = say(c.feet, c.line, camera, screen, clamp, c.outline, false);
          const tSpeechPlacement muttered = say(c.feet, c.line, camera, screen, clamp, c.outline, true);
          // Placed as the spoken line is, which always shows.
          EXPECT_TRUE(said.shown) << "clamp " << clamp;
          EXPECT_EQ(muttered.box, said.box) << "clamp " << clamp;
          EXPECT_EQ(muttered.text, said.text) << "clamp " << clamp;
          // Without the clamp nothing is moved: the line lies where it was placed.
          EXPECT_EQ(muttered.shown, clamp == CLAMP_NONE || c.shown) << "clamp " << clamp;
        }
      }
  }
  // The feet are where the camera puts them, both truncated: a fraction short of the screen is off
  // it, a fraction into the corner on it. Each line is pulled in.
  tSpeechPlacementInput shortOf = Around(ANCHOR_TOP, 1, {99.9f, 300}, {100, 40}, CLAMP_SCREEN);
  tSpeechPlacementInput intoTheCorner = Around(ANCHOR_TOP, 1, {100.9f, 40.9f}, {100, 40}, CLAMP_SCREEN);
  shortOf.background = intoTheCorner.background = true;
  EXPECT_FALSE(PlaceSpeech(shortOf).shown);
  EXPECT_TRUE(PlaceSpeech(intoTheCorner).shown);
}

TEST_F(ActorTest, ModifyingTheSaySpecChangesOnlyTheNamedFields) {
  const struct {
    const char* table;
    TRect box;
    int anchor;
    bool fixed;
    float red;
    const char* font;
  } cases[] = {
      {"{}", {-200, -200, 200, -40}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
      // The box keeps its size when it moves.
      {"{ x = 10, y = 20 }", {10, 20, 410, 180}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
      {"{ w = 100 }", {-200, -200, -100, -40}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
      {"{ x = 0, y = 0, w = 50, h = 60 }", {0, 0, 50, 60}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
      {"{ anchor = 2, fixed = 1 }", {-200, -200, 200, -40}, ANCHOR_BOTTOM, true, 1, "fonts/arial.mvec"},
      {"{ fixed = 0 }", {-200, -200, 200, -40}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
      {"{ fixed = true }", {-200, -200, 200, -40}, ANCHOR_CENTER, true, 1, "fonts/arial.mvec"},
      {"{ color = { r = 0.25 } }", {-200, -200, 200, -40}, ANCHOR_CENTER, false, 0.25f, "fonts/arial.mvec"},
      {"{ font = 'fonts/reed.mvec' }", {-200, -200, 200, -40}, ANCHOR_CENTER, false, 1, "fonts/reed.mvec"},
      // Not a table: nothing changes.
      {"'x = 5'", {-200, -200, 200, -40}, ANCHOR_CENTER, false, 1, "fonts/arial.mvec"},
  };
  for (const auto& c : cases) {
    tSpeechSpec spec;
    ASSERT_EQ(Run(std::string("spec = ") + c.table), "");
    lua_pushstring(L(), "spec");
    lua_gettable(L(), LUA_GLOBALSINDEX);
    const int top = lua_gettop(L());
    ModifySpeechSpec(spec, L(), -1);
    EXPECT_EQ(lua_gettop(L()), top) << c.table;
    lua_pop(L(), 1);
    EXPECT_EQ(spec.box.left, c.box.left) << c.table;
    EXPECT_EQ(spec.box.top, c.box.top) << c.table;
    EXPECT_EQ(spec.box.right, c.box.right) << c.table;
    EXPECT_EQ(spec.box.bottom, c.box.bottom) << c.table;
    EXPECT_EQ(spec.anchor, c.anchor) << c.table;
    EXPECT_EQ(spec.fixed, c.fixed) << c.table;
    EXPECT_FLOAT_EQ(spec.colour.r, c.red) << c.table;
    EXPECT_FLOAT_EQ(spec.colour.g, 1) << c.table;
    EXPECT_STREQ(spec.font.c_str(), c.font) << c.table;
  }
  EXPECT_NE(Log().find("ERROR: ModifySaySpec needs a table\n"), std::string::npos);
}

}  // namespace speechtest
