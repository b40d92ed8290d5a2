// Drawn lines: the text shows in its box around the actor, background lines fade, a paused game
// hides them unless the actor speaks through pauses, and the developer views mark the box.
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/actors/speech.h"
#include "game/scenes/scene.h"
#include "render/renderer.h"
#include "tests/game/support/windowfixture.h"

#include <string>
#include <vector>

namespace speechdrawtest {

using gamewintest::GameWindowTest;

// A layer that draws one actor's line as part of the page.
class SpeechLayer : public TWindow {
 public:
  void Draw() override {
    // A plain ground each frame, so nothing of the case before shows through.
    TRenderer::Get()->FillRect(TRect(0, 0, 800, 600), ground);
    if (actor) actor->DrawSpeech(context);
  }
  tGirl* actor = nullptr;
  tSpeechDrawContext context;
  TColor ground{0, 0, 0, 1};
};

struct Counts {
  int lit = 0, red = 0, blue = 0, green = 0;
};

// Pixels inside the rectangle: lit (bright in all channels), pure red, pure blue, green.
Counts Count(const std::vector<uint32_t>& frame, const TRect& r) {
  Counts c;
  for (int y = std::max(0, int(r.top)); y < std::min(600, int(r.bottom)); ++y)
    for (int x = std::max(0, int(r.left)); x < std::min(800, int(r.right)); ++x) {
      const uint32_t p = frame[size_t(y) * 800 + size_t(x)];
      const int R = int(p >> 16 & 0xFF), G = int(p >> 8 & 0xFF), B = int(p & 0xFF);
      if (R > 200 && G > 200 && B > 200) ++c.lit;
      if (R > 200 && G < 40 && B < 40) ++c.red;
      if (B > 200 && R < 40 && G < 40) ++c.blue;
      if (G > 100 && R < 40 && B < 40) ++c.green;
    }
  return c;
}

struct DrawCase {
  const char* name;
  bool paused;
  uint32_t flags;
  bool background;
  float backgroundAlpha;
  int debugMode;
  bool cheat;
  bool textShown;
  bool outlined;  // red and blue outlines
  bool filled;    // green fill
};

TEST_F(GameWindowTest, SpeechDrawsInItsBoxAndHonoursPauseAndDeveloperViews) {
  const DrawCase cases[] = {
      {"convo_speech_plain", false, 0, false, 1, kSpeechDebugOff, false, true, false, false},
      {"convo_speech_paused", true, 0, false, 1, kSpeechDebugOff, false, false, false, false},
      {"convo_speech_paused_nonspeech", true, AFLAG_NON_SPEECH, false, 1, kSpeechDebugOff, false, true, false, false},
      {"convo_speech_bg_faded", false, 0, true, 0, kSpeechDebugOff, false, false, false, false},
      {"convo_speech_bg_full", false, 0, true, 1, kSpeechDebugOff, false, true, false, false},
      {"convo_speech_debug1", false, 0, false, 1, kSpeechDebugOutline, true, true, true, false},
      // The green veil covers the text as well.
      {"convo_speech_debug2", false, 0, false, 1, kSpeechDebugFill, true, false, false, true},
      {"convo_speech_debug_nocheat", false, 0, false, 1, kSpeechDebugFill, false, true, false, false},
  };
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* layer = new SpeechLayer;
    layer->SetSize(800, 600);
    page->AddChild(layer, true);
    for (const DrawCase& c : cases) {
      tGirl heron;
      heron.SetName("heron");
      heron.SetPosition(TVec2(400, 400));
      heron.AddFlag(c.flags);
      tSpeechSpec spec;
      spec.lineHeight = 32;
      heron.SetSpeechSpec(spec);
      heron.SayRaw("Mind the pond!", -1, c.background);
      layer->actor = &heron;
      layer->context = {c.paused, c.backgroundAlpha, c.debugMode, c.cheat};
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      const tSpeechPlacement place = heron.GetSpeechPlacement();
      // Centre anchor around (400, 400): the box spans (200, 120) to (600, 280).
      EXPECT_EQ(place.box.left, 200) << c.name;
      EXPECT_EQ(place.box.top, 120) << c.name;
      const Counts inside = Count(frame, place.text);
      const Counts all = Count(frame, TRect(0, 0, 800, 600));
      EXPECT_EQ(inside.lit > 20, c.textShown) << c.name << " lit " << inside.lit;
      // Nothing of the text leaks out of its rectangle.
      EXPECT_EQ(all.lit, inside.lit) << c.name;
      EXPECT_EQ(all.red > 100 && all.blue > 50, c.outlined) << c.name << " red " << all.red << " blue " << all.blue;
      EXPECT_EQ(all.green > 10000, c.filled) << c.name << " green " << all.green;
      layer->actor = nullptr;
    }
  });
}

// What the player sees of the conversation actor's lines: a plain line is said in the conversation's
// box; a "key|text" line is an answer button showing only its text, outlined by the box's own spec.
TEST_F(GameWindowTest, TheConversationActorsPlainLinesShowAndItsAnswersGoToTheBox) {
  const struct {
    const char* name;
    const char* line;
    bool said;        // lit pixels in the conversation box
    const char* key;  // the answer's key in the box, or null for none
  } cases[] = {
      {"convo_line_plain", "Tell me more.", true, nullptr},
      {"convo_line_answer", "more|Tell me more.", false, "more"},
  };
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* layer = new SpeechLayer;
    layer->SetSize(800, 600);
    page->AddChild(layer, true);
    Build(
        "Window{ name = 'CHOICEBOX', x = 0, y = 500, w = 800, h = 100, "
        "Button{ name = 'button0', x = 10, y = 10, w = 300, h = 30 } }");
    for (const auto& c : cases) {
      tScene scene;
      tChoiceHandler& box = scene.GetChoiceHandler();
      scene.SetTextBounds(TRect(100, 100, 700, 300));
      tGirl vesna;
      vesna.SetName("vesna");
      vesna.SetScene(&scene);
      vesna.SetPosition(TVec2(400, 450));
      tSpeechSpec spec;
      spec.lineHeight = 32;
      spec.outlineSize = 2;
      spec.outlineColour = TColor(0, 0, 0, 1);
      vesna.SetSpeechSpec(spec);
      scene.SetConversationMode(true, &vesna);
      vesna.SayRaw(c.line, -1, false);
      layer->actor = &vesna;
      layer->context = {false, 1, kSpeechDebugOff, false};
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      const Counts said = Count(frame, TRect(100, 100, 700, 300));
      EXPECT_EQ(said.lit > 20, c.said) << c.name << " lit " << said.lit;
      // Above the answer box nothing else is lit.
      EXPECT_EQ(Count(frame, TRect(0, 0, 800, 500)).lit, said.lit) << c.name;
      ASSERT_EQ(box.GetChoices().size(), c.key ? 1u : 0u) << c.name;
      if (c.key) {
        EXPECT_STREQ(box.GetChoices()[0].first.c_str(), c.key);
        // The button shows the text after the bar, with the outline markup before it and nothing else.
        EXPECT_EQ(std::string(box.GetChoices()[0].second.c_str()).find("Tell me more."),
                  std::string(box.GetChoices()[0].second.c_str()).size() - 13);
        EXPECT_EQ(std::string(box.GetChoices()[0].second.c_str()).find('|'), std::string::npos);
      }
      layer->actor = nullptr;
      vesna.SetScene(nullptr);
      scene.SetConversationMode(false, nullptr);
    }
  });
}

// A line kept on the screen keeps its outline there too: said at either edge it shows every
// pixel it shows in the middle, letters and outline alike.
TEST_F(GameWindowTest, AnOutlinedLineAtTheScreensEdgeKeepsItsOutline) {
  const struct {
    const char* name;
    float x;
  } cases[] = {{"speech_outline_middle", 400}, {"speech_outline_left", 0}, {"speech_outline_right", 800}};
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* layer = new SpeechLayer;
    layer->SetSize(800, 600);
    layer->ground = TColor(0.5f, 0.5f, 0.5f, 1);
    page->AddChild(layer, true);
    const uint32_t ground = Frame()[0];
    int middle = -1;
    for (const auto& c : cases) {
      tGirl vesna;
      vesna.SetName("vesna");
      vesna.SetPosition(TVec2(c.x, 300));
      tSpeechSpec spec;
      spec.lineHeight = 32;
      spec.outlineSize = 2;
      spec.outlineColour = TColor(0, 0, 0, 1);
      spec.clamp = CLAMP_SCREEN;
      vesna.SetSpeechSpec(spec);
      vesna.SayRaw("VESNA: Now, off to the heron\nwith this letter.", -1, false);
      layer->actor = &vesna;
      const std::vector<uint32_t> frame = Frame();
      SaveFrame(std::string(c.name) + ".png", frame);
      int drawn = 0;
      for (uint32_t p : frame) drawn += (p & 0xFFFFFF) != (ground & 0xFFFFFF);
      if (middle < 0) middle = drawn;
      EXPECT_GT(drawn, 1000) << c.name;
      EXPECT_EQ(drawn, middle) << c.name;
      layer->actor = nullptr;
    }
  });
}

// A background line (a mutter) shows just where a spoken line would, moved in from the screen's
// edge as a spoken line is. The one it hides is the line the clamp pulled in to the edge from a
// speaker whose feet are beside, above or below the screen: it would seem to come from whoever
// stands there. A line that lies whole on the screen shows wherever its speaker stands.
TEST_F(GameWindowTest, AMutterShowsWhereASpokenLineWouldUnlessPulledInFromASpeakerOffTheScreen) {
  constexpr int kOutline = 2;
  Run([&] {
    RegisterGameTypes();
    TModalWindow* page = PushPage(new TModalWindow);
    auto* layer = new SpeechLayer;
    layer->SetSize(800, 600);
    layer->ground = TColor(0.5f, 0.5f, 0.5f, 1);
    page->AddChild(layer, true);
    const uint32_t ground = Frame()[0];
    auto drawn = [&](const std::vector<uint32_t>& frame) {
      int n = 0;
      for (uint32_t p : frame) n += (p & 0xFFFFFF) != (ground & 0xFFFFFF);
      return n;
    };
    // Draws the line of a speaker standing at (x, y); the placed text comes back in `text`.
    const TRect overHead = tSpeechSpec().box;
    auto say = [&](int x, int y, bool background, TRect* text, const char* line = "Fish, fish, fish.",
                   TRect box = tSpeechSpec().box) {
      tGirl heron;
      heron.SetName("heron");
      heron.SetPosition(TVec2(float(x), float(y)));
      tSpeechSpec spec;
      spec.lineHeight = 32;
      spec.outlineSize = kOutline;
      spec.outlineColour = TColor(0, 0, 0, 1);
      spec.clamp = CLAMP_SCREEN;
      spec.box = box;
      heron.SetSpeechSpec(spec);
      heron.SayRaw(line, -1, background);
      if (text) *text = heron.GetSpeechPlacement().text;
      layer->actor = &heron;
      layer->context = {false, 1, kSpeechDebugOff, false};
      std::vector<uint32_t> frame = Frame();
      layer->actor = nullptr;
      return frame;
    };
    // The text's sides from the speaker's feet, said in the middle of the screen.
    TRect middle;
    say(400, 300, false, &middle);
    const int left = middle.left - 400, right = middle.right - 400, top = middle.top - 300,
              bottom = middle.bottom - 300;
    ASSERT_GT(right - left, 40);
    // The speaker's places at which the outlined text just touches each side of the screen.
    const int touchLeft = kOutline - left, touchRight = 800 - kOutline - right;
    const int touchTop = kOutline - top, touchBottom = 600 - kOutline - bottom;
    // The speaker's places at which the outlined line's top row is the screen's last, and at which
    // its bottom row is the screen's first.
    const int lastRow = 600 - 1 + kOutline - top, firstRow = 1 - kOutline - bottom;
    // Boxes that put the line beside or below the speaker instead of over its head.
    const TRect rightOfFeet(0, -200, 400, -40), leftOfFeet(-400, -200, 0, -40), belowFeet(-200, 40, 200, 200),
        belowRight(0, 40, 400, 200);
    const struct {
      const char* name;
      int x, y;
      bool shown;
      const char* line = "Fish, fish, fish.";
      TRect box{};
    } cases[] = {
        {"speech_mutter_feet_580", 400, 580, true},
        {"speech_mutter_feet_on_the_last_row", 400, 599, true},
        // Below the screen, the line over the speaker's head lies whole on it.
        {"speech_mutter_feet_600", 400, 600, true},
        {"speech_mutter_feet_650", 400, 650, true},
        {"speech_mutter_touching_bottom", 400, touchBottom, true},
        {"speech_mutter_past_bottom", 400, touchBottom + 1, false},
        {"speech_mutter_line_on_the_last_row", 400, lastRow, false},
        {"speech_mutter_line_below_the_foot", 400, lastRow + 1, false},
        {"speech_mutter_touching_top", 400, touchTop, true},
        {"speech_mutter_past_top", 400, touchTop - 1, true},
        {"speech_mutter_line_on_the_first_row", 400, firstRow, true},
        {"speech_mutter_line_above_the_top", 400, firstRow - 1, true},
        // The line placed over the speaker lies wholly above the top: it is pulled down, over the speaker.
        {"speech_mutter_line_pulled_in_to_the_top", 400, 150, true},
        {"speech_mutter_feet_on_the_first_row", 400, 0, true},
        {"speech_mutter_feet_above_the_top", 400, -1, false},
        {"speech_mutter_feet_above_the_top_line_below_whole", 400, -1, true, "Fish, fish, fish.", belowFeet},
        {"speech_mutter_feet_in_the_top_left_corner", 0, 0, true},
        {"speech_mutter_feet_past_the_top_left_corner_line_whole", -1, -1, true, "Fish, fish, fish.", belowRight},
        {"speech_mutter_feet_in_the_bottom_right_corner", 799, 599, true},
        {"speech_mutter_feet_past_the_bottom_right_corner", 800, 600, false},
        {"speech_mutter_feet_past_the_bottom_right_corner_line_whole", 800, 600, true, "Fish, fish, fish.", leftOfFeet},
        {"speech_mutter_touching_left", touchLeft, 300, true},
        {"speech_mutter_past_left", touchLeft - 1, 300, true},
        {"speech_mutter_touching_right", touchRight, 300, true},
        {"speech_mutter_past_right", touchRight + 1, 300, true},
        {"speech_mutter_feet_at_the_left", 0, 300, true},
        {"speech_mutter_feet_left_of_screen", -1, 300, false},
        {"speech_mutter_feet_left_of_screen_line_whole", -1, 300, true, "Fish, fish, fish.", rightOfFeet},
        {"speech_mutter_feet_at_the_right", 799, 300, true},
        {"speech_mutter_feet_right_of_screen", 800, 300, false},
        {"speech_mutter_feet_right_of_screen_line_whole", 800, 300, true, "Fish, fish, fish.", leftOfFeet},
        {"speech_mutter_far_below", 400, 2000, false},
        // The demo's heron at the lane's left edge, its line wider than twice the room it has there.
        {"speech_mutter_heron_at_the_left_edge", 60, 400, true, "frogs... frogs... one more frog..."},
    };
    for (const auto& c : cases) {
      const TRect box = c.box.Width() > 0 ? c.box : overHead;
      const std::vector<uint32_t> said = say(c.x, c.y, false, nullptr, c.line, box);
      const std::vector<uint32_t> muttered = say(c.x, c.y, true, nullptr, c.line, box);
      SaveFrame(std::string(c.name) + ".png", muttered);
      // The spoken line is always there, kept on the screen; the mutter is that same line, or nothing.
      EXPECT_GT(drawn(said), 200) << c.name << " at " << c.x << "," << c.y;
      if (c.shown)
        EXPECT_TRUE(muttered == said) << c.name << " at " << c.x << "," << c.y;
      else
        EXPECT_EQ(drawn(muttered), 0) << c.name << " at " << c.x << "," << c.y;
    }
  });
}

}  // namespace speechdrawtest
