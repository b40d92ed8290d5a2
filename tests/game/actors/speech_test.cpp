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

// A mutter is hidden only while its speaker's feet are off the screen: the screen is the scene's
// (here 640 by 480) and the feet are where the camera puts them. Where the line would lie does not
// matter, nor whether it is clamped.
TEST(SpeechPlacement, AMutterIsHiddenOnlyWhileItsSpeakersFeetAreOffTheScreen) {
  const TVec2 camera{100, 40};
  const struct {
    const char* what;
    TVec2 feet;  // in the room
    bool shown;
  } cases[] = {
      {"left of the screen", {99, 300}, false},
      {"on the first column", {100, 300}, true},
      {"on the last column", {739, 300}, true},
      {"right of the screen", {740, 300}, false},
      {"above the screen", {400, 39}, false},
      {"on the first row", {400, 40}, true},
      {"on the last row", {400, 519}, true},
      {"below the screen", {400, 520}, false},
      {"line above the top", {400, 100}, true},
      {"a fraction into the corner", {100.9f, 40.9f}, true},
      {"a fraction short of the screen", {99.9f, 300}, false},
  };
  for (const auto& c : cases)
    for (int clamp : {CLAMP_NONE, CLAMP_SCREEN}) {
      tSpeechPlacementInput in = Around(ANCHOR_CENTER, 1, c.feet, camera, clamp);
      in.screen = TRect(0, 0, 640, 480);
      in.background = true;
      EXPECT_EQ(PlaceSpeech(in).shown, c.shown) << c.what << " clamp " << clamp;
      // A spoken line shows wherever its speaker stands.
      in.background = false;
      EXPECT_TRUE(PlaceSpeech(in).shown) << c.what << " clamp " << clamp;
    }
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
