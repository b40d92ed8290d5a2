// What the scene's frame does for actors' parties and conversation lines.
#include "core/vfs.h"
#include "game/actor.h"
#include "game/party.h"
#include "render/textlayout.h"
#include "render/vecfont.h"
#include "tests/render/mvec_builder.h"
#include "tests/game/actorfixture.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

using actortest::ActorTest;

// Sentinel written to the locus before each draw; if it is still there afterwards, that draw
// placed nothing.
constexpr float kUntouched = -12345;

TEST_F(ActorTest, TheSceneDrawsADepthZeroPartyWithItsActor) {
  // The party is placed (its actor's point in "dLocus") exactly when something draws it.
  const struct {
    // With no party loaded, neither draw places anything, whatever the depth mode.
    const char* party;  // null: none
    int depth;
    int depthMode;
    bool placedByDraw, placedByOverHud;
  } cases[] = {
      {nullptr, 0, DEPTH_BY_Y, false, false},
      {"SetNumParticles(1)", 0, DEPTH_BY_Y, true, false},
      {"SetNumParticles(1)", 0, DEPTH_OVER_HUD, false, true},
      {"SetNumParticles(1)", 3, DEPTH_BY_Y, true, false},  // through its own sprite in the room
  };
  for (const auto& c : cases) {
    tGirl* heron = Spawn("{ name = 'heron' }", TVec2(120, 80));
    ASSERT_NE(heron, nullptr);
    heron->SetDepthMode(c.depthMode);
    // Spawned at (120, 80) with offset (5, -10), a placed party puts the locus at (125, 70), the
    // values the checks expect.
    heron->SetPartyOffset(TVec2(5, -10));
    if (c.party) heron->LoadPartyDepth(c.party, c.depth);
    // Reset before each draw so that a placement left by an earlier case or draw cannot pass for
    // this one.
    TEmitterLocus::Locus()->Set(kUntouched, kUntouched);
    m_scene.Draw();
    EXPECT_EQ(TEmitterLocus::Locus()->X(), c.placedByDraw ? 125 : kUntouched) << c.depth << "/" << c.depthMode;
    EXPECT_EQ(TEmitterLocus::Locus()->Y(), c.placedByDraw ? 70 : kUntouched) << c.depth << "/" << c.depthMode;
    TEmitterLocus::Locus()->Set(kUntouched, kUntouched);
    m_scene.DrawOverHud();
    EXPECT_EQ(TEmitterLocus::Locus()->X(), c.placedByOverHud ? 125 : kUntouched) << c.depth << "/" << c.depthMode;
    // The actor expires and a tick follows before the next case spawns its own heron.
    heron->Expire();
    Tick();
  }
}

// Letters 4 pixels wide at size 20, so a line has links to point at.
std::vector<uint8_t> LetterFont() {
  mvectest::Outline bar;
  // Every letter gets this one filled bar, so the pointer over any letter of a line lands on glyph
  // ink.
  bar.Fill(1).Rect(2, -40, 14, 0).End();
  // The space has no outline, only an advance of 8.
  std::vector<mvectest::Glyph> glyphs = {{' ', 0, 0, 0, 0, 8, {}}};
  for (uint32_t c = 'A'; c <= 'z'; ++c)
    if (std::isalpha(int(c))) glyphs.push_back({c, 0, 16, -40, 0, 16, bar.Bytes()});
  return mvectest::BuildFont(glyphs);
}

TEST_F(ActorTest, PointerMovesReachTheConversationActorsLine) {
  const std::vector<uint8_t> font = LetterFont();
  RegisterMemoryFile("fonts/letters.mvec", font.data(), uint32_t(font.size()));
  // A font cache is created only when none exists, and it is deleted at the end only in that case.
  const bool ownCache = GetFontCache() == nullptr;
  if (ownCache) CreateFontCache();
  tGirl* heron = Spawn("{ name = 'heron' }");
  tGirl* vesna = Spawn("{ name = 'vesna' }");
  ASSERT_TRUE(heron && vesna);
  tSpeechSpec spec;
  spec.anchor = ANCHOR_TOP;
  spec.halign = HALIGN_LEFT;
  spec.font = "fonts/letters.mvec";
  for (tGirl* actor : {heron, vesna}) {
    actor->SetSpeechSpec(spec);
    actor->SayRaw("<a id='yes'>Yes</a>", -1, false);
    ASSERT_NE(actor->GetSpeechText(), nullptr);
  }
  // Lines said before the conversation started stay as speech.
  m_scene.SetConversationMode(true, vesna);
  const struct {
    TVec2 pointer;
    const char* vesnaLink;
  } cases[] = {{{2, 5}, "yes"}, {{700, 500}, ""}, {{3, 6}, "yes"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(m_scene.OnMouseMove(c.pointer));
    EXPECT_STREQ(vesna->GetSpeechText()->GetHoverLink().c_str(), c.vesnaLink) << c.pointer.x;
    EXPECT_STREQ(heron->GetSpeechText()->GetHoverLink().c_str(), "") << c.pointer.x;
  }
  // Both lines are cleared before the cache and the registered font file are removed.
  heron->SayRaw("", 0, false);
  vesna->SayRaw("", 0, false);
  if (ownCache) DeleteFontCache();
  RegisterMemoryFile("fonts/letters.mvec", nullptr, 0);
}

}  // namespace
