// What the scene's frame does for actors' parties and conversation lines.
#include "core/vfs.h"
#include "game/actors/actor.h"
#include "game/screens/cursortable.h"
#include "game/app/gamehooks.h"
#include "game/state/inventory.h"
#include "game/scenes/scenecursor.h"
#include "game/actors/party.h"
#include "render/textlayout.h"
#include "render/vecfont.h"
#include "tests/render/mvec_builder.h"
#include "tests/game/support/actorfixture.h"

#include <cctype>
#include <string>
#include <vector>

namespace sceneframeactorstest {

using actortest::ActorTest;

// This sentinel is a value no draw would write, so finding it still in the locus proves nothing
// placed a party.
constexpr float kUntouched = -12345;

// A placed party sits at the actor plus its party offset: (120 + 5, 80 - 10) = (125, 70). With
// depth 0, Draw places it only for DEPTH_BY_Y and DrawOverHud only for DEPTH_OVER_HUD; a depth-3
// party is placed by Draw.
TEST_F(ActorTest, TheSceneDrawsADepthZeroPartyWithItsActor) {
  // The party is placed (its actor's point in "dLocus") exactly when something draws it.
  const struct {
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
    heron->SetPartyOffset(TVec2(5, -10));
    if (c.party) heron->LoadPartyDepth(c.party, c.depth);
    TEmitterLocus::Locus()->Set(kUntouched, kUntouched);
    m_scene.Draw();
    EXPECT_EQ(TEmitterLocus::Locus()->X(), c.placedByDraw ? 125 : kUntouched) << c.depth << "/" << c.depthMode;
    EXPECT_EQ(TEmitterLocus::Locus()->Y(), c.placedByDraw ? 70 : kUntouched) << c.depth << "/" << c.depthMode;
    // The locus is reset between the two draws, so what DrawOverHud does is not mixed up with what
    // Draw did.
    TEmitterLocus::Locus()->Set(kUntouched, kUntouched);
    m_scene.DrawOverHud();
    EXPECT_EQ(TEmitterLocus::Locus()->X(), c.placedByOverHud ? 125 : kUntouched) << c.depth << "/" << c.depthMode;
    heron->Expire();
    Tick();
  }
}

// Letters 4 pixels wide at size 20, so a line has links to point at.
std::vector<uint8_t> LetterFont() {
  mvectest::Outline bar;
  bar.Fill(1).Rect(2, -40, 14, 0).End();
  // The space only advances; every letter shares the one bar outline, so any word is drawn as
  // solid bars a pointer can hit.
  std::vector<mvectest::Glyph> glyphs = {{' ', 0, 0, 0, 0, 8, {}}};
  // isalpha skips the punctuation that lies between 'Z' and 'a'.
  for (uint32_t c = 'A'; c <= 'z'; ++c)
    if (std::isalpha(int(c))) glyphs.push_back({c, 0, 16, -40, 0, 16, bar.Bytes()});
  return mvectest::BuildFont(glyphs);
}

TEST_F(ActorTest, PointerMovesReachTheConversationActorsLine) {
  const std::vector<uint8_t> font = LetterFont();
  RegisterMemoryFile("fonts/letters.mvec", font.data(), uint32_t(font.size()));
  // The font cache is created only if none exists, and then deleted at the end, so a cache owned
  // by other code is left alone.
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
  } cases[] = {// The line shows in the conversation box, whose corner is (10, 10).
               {{12, 15}, "yes"},
               {{700, 500}, ""},
               {{2, 5}, ""},
               {{13, 16}, "yes"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(m_scene.OnMouseMove(c.pointer));
    EXPECT_STREQ(vesna->GetSpeechText()->GetHoverLink().c_str(), c.vesnaLink) << c.pointer.x;
    EXPECT_STREQ(heron->GetSpeechText()->GetHoverLink().c_str(), "") << c.pointer.x;
  }
  // The lines are emptied and the memory file is unregistered, so no later test finds this font or
  // these lines.
  heron->SayRaw("", 0, false);
  vesna->SayRaw("", 0, false);
  if (ownCache) DeleteFontCache();
  RegisterMemoryFile("fonts/letters.mvec", nullptr, 0);
}

TEST_F(ActorTest, TheCursorShowsTheItemInUseThenTheHoveredActorsThenWhetherClicksMoveAnyone) {
  // The caller's hooks are copied so that they can be put back at the end.
  const tGameHooks saved = GameHooks();
  tGameHooks hooks = saved;
  hooks.FrontSceneFollowsClicks = [] { return true; };
  SetGameHooks(hooks);
  tCursorTable::Get().Clear();
  tInvItem key;
  key.cursor = "cursor_key";
  tInvItem pebble;  // no cursor of its own
  tInventory& bag = tGamestate::Get().GetBag(0);
  bag.GetItems()["key"] = key;
  bag.GetItems()["pebble"] = pebble;
  tGirl* vesna = Spawn("{ name = 'vesna' }");
  tGirl* gate = Spawn("{ name = 'gate' }");
  ASSERT_TRUE(vesna && gate);
  Global(*gate, "gate");
  ASSERT_EQ(Run("gate:SetPointAtCursor('hand', {x = 3, y = 4})"), "");
  EXPECT_EQ(gate->GetPointAtCursorPoint(), TVec2(3, 4));
  const struct {
    const char* item;  // null: none in use
    tGirl* hover;
    bool follows;
    const char* cursor;
  } cases[] = {
      {nullptr, nullptr, true, "cursor"}, {nullptr, nullptr, false, "cursor_inactive"},
      {nullptr, gate, true, "hand"},      {nullptr, gate, false, "hand"},
      {nullptr, vesna, true, "cursor"},   {nullptr, vesna, false, "cursor_inactive"},
      {"key", gate, true, "key"},         {"key", nullptr, true, "key"},
      {"pebble", gate, true, "hand"},     {"pebble", nullptr, true, "cursor"},
  };
  for (const auto& c : cases) {
    tGamestate::Get().ClearInvUsage();
    // The slot is picked from the item name's first letter; the assert after it checks that the
    // slot really holds that item.
    if (c.item) tGamestate::Get().UseInventory(0, c.item[0] == 'k' ? 0 : 1);
    ASSERT_STREQ(tGamestate::Get().GetItemInUse().c_str(), c.item ? c.item : "");
    vesna->SetMode(c.follows ? MODE_FOLLOWCLICKS : MODE_STATIC);
    m_scene.SetHoverActor(c.hover);
    UpdateSceneCursor(m_scene);
    EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), c.cursor)
        << (c.item ? c.item : "-") << " " << (c.hover ? c.hover->GetName().c_str() : "-") << " " << c.follows;
  }
  // A pointer move over nobody leaves the hovered actor and shows the scene's cursor.
  tGamestate::Get().ClearInvUsage();
  m_scene.SetHoverActor(gate);
  vesna->SetMode(MODE_FOLLOWCLICKS);
  UpdateSceneCursor(m_scene);
  ASSERT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "hand");
  // A pointer move over nobody drops the hovered gate, so the cursor falls back from "hand" to
  // "cursor".
  ASSERT_TRUE(m_scene.OnMouseMove(TVec2(700, 500)));
  EXPECT_STREQ(tCursorTable::Get().GetCurrentCursor().c_str(), "cursor");

  bag.GetItems().clear();
  tCursorTable::Get().Clear();
  SetGameHooks(saved);
}

}  // namespace sceneframeactorstest
