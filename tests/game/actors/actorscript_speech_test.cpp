// The actor's speech and party methods as scene scripts call them.
#include "game/actors/actor.h"
#include "game/actors/choicebox.h"
#include "game/actors/speech.h"
#include "render/textlayout.h"
#include "tests/game/support/actorfixture.h"

#include <string>

namespace actorscriptspeechtest {

using actortest::ActorTest;

// Every test speaks and sets specs through one heron at 100,200, published as the Lua global
// heron.
class ActorSpeechAndPartyMethods : public ActorTest {
 protected:
  void SetUp() override {
    ActorTest::SetUp();
    heron = Spawn("{name = 'heron'}", TVec2(100, 200));
    ASSERT_NE(heron, nullptr);
    Global(*heron, "heron");
  }
  std::string Shown() const {
    return heron->GetSpeechText() ? std::string(heron->GetSpeechText()->GetText().c_str()) : "<none>";
  }
  tGirl* heron = nullptr;
};

// The choice handler must exist for the choice-box dump to appear in the log. Say and SayRaw lines
// in front dump it, while background lines and an empty Say do not.
TEST_F(ActorSpeechAndPartyMethods, LinesFromScripts) {
  tChoiceHandler choices(&m_scene);
  const struct {
    const char* call;
    const char* shown;
    bool talking;
    int endFrame;  // relative to the frame counter; -1 and 0 literal
    bool background;
    bool dumpsChoices;
    const char* logged;
  } cases[] = {
      {"heron:SayRaw('Hello.', 30)", "Hello.", true, 30, false, true, "tGirl[heron]::SayRaw([Hello.], 30)"},
      {"heron:SayRaw('...', 30)", "...", false, 30, false, true, "SayRaw([...], 30)"},
      {"heron:SayRawBG('Psst.', -1)", "Psst.", true, -1, true, false, "SayRaw([Psst.], -1)"},
      {"heron:SayRawEx('Aside.', 0, true)", "Aside.", true, 0, true, false, "SayRaw([Aside.], 0)"},
      {"heron:SayRawEx('Aloud.', 5, false)", "Aloud.", true, 5, false, true, "SayRaw([Aloud.], 5)"},
      {"heron:SayRawEx('Aloud.', 5)", "Aloud.", true, 5, false, true, "SayRaw([Aloud.], 5)"},
      {"heron:Say('HERON_GREETS', 60)", "HERON_GREETS", true, 60, false, true, "PlayVox("},
      {"heron:Say('', 60)", "<none>", false, 0, false, false, ""},
      {"heron:SayRaw('', 10)", "<none>", false, 10, false, true, "SayRaw([], 10)"},
  };
  // Each case starts from a line that was said and then stopped, so the talking flag is clear and
  // old speech is replaced. A positive length ends that many frames after the recorded counter: 30
  // said at frame f ends at f + 30. The values -1 and 0 are stored as given, and "..." is shown
  // without setting the talking flag.
  for (const auto& c : cases) {
    heron->SayRaw("Before.", 7, false);
    heron->StopMouth();
    ClearLog();
    const int said = heron->GetFrameCounter();
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(Shown(), c.shown) << c.call;
    EXPECT_EQ(heron->TestFlag(AFLAG_TALKING), c.talking) << c.call;
    // An empty Say shows nothing, so its end frame and background state are not checked.
    if (std::string(c.call).find("Say(''") == std::string::npos) {
      EXPECT_EQ(heron->GetSpeechEndFrame(), c.endFrame > 0 ? said + c.endFrame : c.endFrame) << c.call;
      EXPECT_EQ(heron->IsBackgroundSpeech(), c.background) << c.call;
    }
    EXPECT_EQ(Log().find("tChoiceHandler::DumpChoiceText()") != std::string::npos, c.dumpsChoices) << c.call;
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.call << "\n" << Log();
  }
  // StopMouth clears the talking flag but leaves the line on screen.
  ASSERT_EQ(Run("heron:SayRaw('Hello.', -1) heron:StopMouth()"), "");
  EXPECT_FALSE(heron->TestFlag(AFLAG_TALKING));
  EXPECT_EQ(Shown(), "Hello.");
  EXPECT_NE(Log().find("tGirl[heron]::StopMouth()"), std::string::npos);
}

// Cases run in order on one spec, so each Modify builds on the result of the case before it.
TEST_F(ActorSpeechAndPartyMethods, SaySpecsFromScripts) {
  const struct {
    const char* call;
    TRect box;
    int clamp, anchor;
    const char* font;
    float red;
    const char* logged;
  } cases[] = {
      // Modifying keeps whatever the table leaves out.
      {"heron:ModifySaySpec({x = 10, y = 20})",
       {10, 20, 410, 180},
       CLAMP_NONE,
       ANCHOR_CENTER,
       "fonts/arial.mvec",
       1,
       nullptr},
      {"heron:ModifySaySpec({w = 50, anchor = 2, color = {r = 0.5}})",
       {10, 20, 60, 180},
       CLAMP_NONE,
       ANCHOR_BOTTOM,
       "fonts/arial.mvec",
       0.5f,
       nullptr},
      {"heron:ModifySaySpec(3)",
       {10, 20, 60, 180},
       CLAMP_NONE,
       ANCHOR_BOTTOM,
       "fonts/arial.mvec",
       0.5f,
       "ModifySaySpec needs a table"},
      // Setting replaces the whole spec: what is left out is 0, except clamping to the screen.
      {"heron:SetSaySpec({x = 1, y = 2, w = 30, h = 40, font = 'fonts/reed.mvec'})",
       {1, 2, 31, 42},
       CLAMP_SCREEN,
       ANCHOR_TOP,
       "fonts/reed.mvec",
       0,
       "tGirl[heron]::SetSaySpec(1, 2, 31, 42)"},
      {"heron:SetSaySpec({clamp = 0, anchor = 1, color = {r = 1, g = 1, b = 1, a = 1}})",
       {0, 0, 0, 0},
       CLAMP_NONE,
       ANCHOR_CENTER,
       "",
       1,
       "tGirl[heron]::SetSaySpec(0, 0, 0, 0)"},
      // A box no screen holds is brought back to one whose sides can still be added up.
      {"heron:SetSaySpec({x = 2000000000, y = -2000000000, w = 2000000000, h = 1e300})",
       {65536, -65536, 131072, 0},
       CLAMP_SCREEN,
       ANCHOR_TOP,
       "",
       0,
       "ERROR: say spec x 2000000000 out of range, read as 65536"},
      {"heron:ModifySaySpec({x = -65537, w = 65536})",
       {-65536, -65536, 0, 0},
       CLAMP_SCREEN,
       ANCHOR_TOP,
       "",
       0,
       "ERROR: say spec x -65537 out of range, read as -65536"},
      // Not a table: the empty spec, centred.
      {"heron:SetSaySpec('big')",
       {0, 0, 0, 0},
       CLAMP_SCREEN,
       ANCHOR_CENTER,
       "",
       0,
       "LUA_GET(TRect) didn't get a table"},
  };
  // A box out of range is first read within plus or minus 65536. For example, x 2e9 becomes 65536
  // and w 2e9 also becomes 65536, giving right 131072; y -2e9 becomes -65536 and h 1e300 becomes
  // 65536, giving bottom 0. Whether the spec is set or modified, the resulting fields are checked
  // in full, and the log line only where one is given.
  for (const auto& c : cases) {
    ClearLog();
    ASSERT_EQ(Run(c.call), "") << c.call;
    const tSpeechSpec& spec = heron->GetSpeechSpec();
    EXPECT_EQ(spec.box, c.box) << c.call;
    EXPECT_EQ(spec.clamp, c.clamp) << c.call;
    EXPECT_EQ(spec.anchor, c.anchor) << c.call;
    EXPECT_STREQ(spec.font.c_str(), c.font) << c.call;
    EXPECT_FLOAT_EQ(spec.colour.r, c.red) << c.call;
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << c.call << "\n" << Log();
    }
  }
}

// Huge positions, and NaN from 0/0, must keep the 100 by 40 box size and keep the placed text
// inside the screen.
TEST_F(ActorSpeechAndPartyMethods, ALineOfAnActorPutFarOffStaysOnTheScreen) {
  const TVec2 screen = m_scene.GetScreenSize();
  for (const char* at : {"1e30, -1e30", "-1e30, 1e30", "0/0, 0/0", "3e9, 3e9"}) {
    ASSERT_EQ(Run(std::string("heron:SetSaySpec({x = -50, y = -60, w = 100, h = 40}) heron:SetPositionXY(") + at +
                  ") heron:SayRaw('Hi there', 10)"),
              "")
        << at;
    const tSpeechPlacement place = heron->GetSpeechPlacement();
    EXPECT_EQ(place.box.Width(), 100) << at;
    EXPECT_EQ(place.box.Height(), 40) << at;
    EXPECT_GE(place.text.left, 0) << at;
    EXPECT_GE(place.text.top, 0) << at;
    EXPECT_LE(place.text.right, int(screen.x)) << at;
    EXPECT_LE(place.text.bottom, int(screen.y)) << at;
  }
}

// Each case first puts up a line, and offering choices must then remove it. The list stops at the
// first empty entry, and an empty table or a non-table offers nothing.
TEST_F(ActorSpeechAndPartyMethods, OfferedChoicesStopAtTheFirstEmptyOne) {
  tChoiceHandler choices(&m_scene);
  const struct {
    const char* table;
    const char* seen;  // the "SEEING CHOICE" lines, joined
  } cases[] = {
      {"{'yes|Yes.', 'no|No.'}", "yes|Yes.,no|No.,"},
      {"{'yes|Yes.', 'no|No.', '', 'later|Later.'}", "yes|Yes.,no|No.,"},
      {"{'', 'yes|Yes.'}", ""},
      {"{}", ""},
      {"'yes|Yes.'", ""},
  };
  for (const auto& c : cases) {
    heron->SayRaw("Will you help?", -1, false);
    ASSERT_NE(heron->GetSpeechText(), nullptr);
    ClearLog();
    ASSERT_EQ(Run(std::string("heron:OfferChoices(") + c.table + ")"), "") << c.table;
    EXPECT_EQ(heron->GetSpeechText(), nullptr) << c.table;
    const std::string log = Log();
    EXPECT_NE(log.find("tGirl[heron]::OfferChoices()\n"), std::string::npos) << log;
    std::string seen;
    const std::string prefix = "SEEING CHOICE ";
    // Takes the text after each prefix up to the end of its log line, with a comma appended after
    // each one.
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
      seen += log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()) + ",";
    EXPECT_EQ(seen, c.seen) << c.table;
    // The box is emptied first, then filled with what was seen.
    const size_t dumped = log.find("tChoiceHandler::DumpChoiceText()");
    const size_t created = log.find("tChoiceHandler::CreateChoiceText()");
    ASSERT_NE(dumped, std::string::npos) << log;
    ASSERT_NE(created, std::string::npos) << log;
    EXPECT_LT(dumped, created);
  }
}

// Cases run in order. Depth 0 gives a party with no sprite, while 4 and -2 give one. A party
// script that calls Done reports done, and so does having no party at all. Dumping twice is
// allowed.
TEST_F(ActorSpeechAndPartyMethods, PartiesFromScripts) {
  const struct {
    const char* call;
    bool party;
    int depth;
    bool sprite;
    bool done;
  } cases[] = {
      {"heron:LoadParty('SetNumParticles(1)')", true, 0, false, false},
      {"heron:LoadPartyDepth('SetNumParticles(1)', 4)", true, 4, true, false},
      {"heron:LoadPartyDepth('SetNumParticles(1) Done()', -2)", true, -2, true, true},
      {"heron:DumpParty()", false, -2, false, true},
      {"heron:LoadPartyDepth('SetNumParticles(1)', 0)", true, 0, false, false},
      {"heron:DumpParty() heron:DumpParty()", false, 0, false, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(heron->GetParty() != nullptr, c.party) << c.call;
    if (c.party) {
      EXPECT_EQ(heron->GetPartyDepth(), c.depth) << c.call;
    }
    EXPECT_EQ(heron->GetPartySprite() != nullptr, c.sprite) << c.call;
    EXPECT_EQ(Eval("heron:IsPartyDone()"), c.done ? "true" : "false") << c.call;
  }
  ASSERT_EQ(Run("heron:SetPartyOffset({x = 12, y = -7}) o = heron:GetPartyOffset()"), "");
  EXPECT_EQ(heron->GetPartyOffset(), TVec2(12, -7));
  EXPECT_EQ(Eval("o.x .. ',' .. o.y"), "12,-7");
  // Not a point: counts as (0, 0).
  ASSERT_EQ(Run("heron:SetPartyOffset(5)"), "");
  EXPECT_EQ(heron->GetPartyOffset(), TVec2(0, 0));
  EXPECT_NE(Log().find("LUA_GET(Vector2) didn't get a table"), std::string::npos);
}

}  // namespace actorscriptspeechtest
