// The demo played through headless, from the title to the end, with the checkpoints of a player
// who knows the way: a new profile and a new game, round the pond, the key, the gate, a save, the
// heron (the save loaded while it waits for an answer, then asked again), down to the cellar, a
// restart that continues there, the chest (saved inside it and continued), the letter carried
// back up to the heron, the end card, the high scores and a second new game.
//
// MG_UPDATE_GOLDEN=1 writes its golden pictures.
#include "tests/game/support/demopages.h"

#include "core/file.h"
#include "core/gamestate.h"
#include "core/prefs.h"
#include "game/binding/textlookup.h"
#include "game/scenes/hudfunctions.h"
#include "game/screens/transition.h"
#include "game/screens/windowbase.h"
#include "platform/keys.h"
#include "render/textlayout.h"
#include "windows/text.h"

#include <cmath>
#include <csignal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace playthroughthreadstest {

using namespace demopages;

// The stretch of the new game that two starts play alike: from the title to a walk that moves the
// camera.
constexpr size_t kFirstStretch = 4;
// No line of the heron is shown for less.
constexpr uint32_t kShortestLineMs = 1000;

// The meadow: where Vesna starts, the pond (a hole in the ground) and what lies around it.
constexpr float kStartX = 250, kStartY = 460;
constexpr float kPondLeft = 560, kPondRight = 880, kPondTop = 410, kPondBottom = 470;
constexpr float kOverPondX = 790, kOverPondY = 380;
constexpr float kBesidePondX = 520, kBesidePondY = 440;
constexpr float kBeyondPondX = 920, kBeyondPondY = 440;

// The meadow's things (room points: where they stand, where a click on them lands).
constexpr float kKeyClickX = 1170, kKeyClickY = 472;
constexpr float kTowardKeyX = 1040, kTowardKeyY = 490;
constexpr float kTowardGateX = 1290, kTowardGateY = 480;
constexpr float kByGateX = 1400, kByGateY = 480;
constexpr float kGateClickX = 1463, kGateClickY = 452;
constexpr float kHeronClickX = 872, kHeronClickY = 365;
// Steps from the heron toward the wall, each on the screen when the one before is reached.
constexpr float kEastwardX[] = {1020, 1140, 1260}, kEastwardY = 480;
constexpr float kLaneClickX = 1530, kLaneClickY = 430;
// The cellar's chest, and its picture's left edge.
constexpr float kChestClickX = 660, kChestClickY = 400;
constexpr float kChestLeft = 566;
// A voiced line is shown as long as its voice plays, which is long enough to read it at this pace.
constexpr float kReadCharactersPerSecond = 15;
// A point of the in-game bar where none of its buttons lies.
constexpr int kOnTheBarX = 30, kOnTheBarY = 592;
// A screen point beside the chest's close-up.
constexpr int kBesideCloseUpX = 100, kBesideCloseUpY = 300;
// A stretch of a front-end panel that the high-score page leaves empty, over the menu's buttons:
// a solid panel shows one colour along each of its rows there.
constexpr int kPanelLeft = 100, kPanelRight = 380, kPanelTop = 200, kPanelBottom = 320;

// The page of that name is on top and its panel has slid into place.
bool PageUp(const char* page) {
  auto* panel = tTransitionWindow::Cast(FindWindow("transition"));
  return OnPage(page) && panel && panel->GetState() == kTransitionInPlace;
}

bool ChoicesShown() {
  TWindow* button = FindWindow("button0");
  return button && button->IsVisible();
}

bool InPond(const TVec2& p) { return p.x > kPondLeft && p.x < kPondRight && p.y > kPondTop && p.y < kPondBottom; }

bool HasItem(int bag, const char* key) { return tGamestate::Get().GetBag(bag).GetItems().count(key) != 0; }

int Value(const char* key) { return tGamestate::Get().GetValue(key); }

// What a text window of the top page shows ("" without one).
std::string Shown(const char* name) {
  TText* text = dynamic_cast<TText*>(FindWindow(name));
  return text && text->GetLayout() ? std::string(text->GetLayout()->GetText().c_str()) : std::string();
}

// Whether the window of that name on the top page is drawn: it and every window above it are visible.
bool Visible(const char* name) {
  TWindow* window = FindWindow(name);
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  for (TWindow* w = window; w && w != top; w = w->GetParent())
    if (!w->IsVisible()) return false;
  return window != nullptr;
}

std::string QuestState(const char* key) {
  tQuestset& quests = tGamestate::Get().GetQuests();
  for (size_t i = 0; i < quests.GetCount(); ++i)
    if (const tQuestEntry* quest = quests.GetAt(i); quest && quest->key == key)
      return quest->complete ? "done" : "open";
  return "none";
}

bool GatePolysOpen() {
  if (FrontSceneName() != "meadow") return false;
  const tMesh& ground = FrontScene().GetGround();
  bool any = false;
  for (size_t i = 0; i < ground.GetPolys().size(); ++i) {
    str label;
    if (!ground.LookupPolyLabelByIndex(int(i), label) || label != "gate") continue;
    any = true;
    if (!ground.GetPolys()[i].enabled) return false;
  }
  return any;
}

// Where the panel's stretch shows something of what lies beneath it ("" when nowhere).
std::string SeenThroughPanel(const tRgbImage& frame) {
  for (int y = kPanelTop; y < kPanelBottom; ++y)
    for (int x = kPanelLeft + 1; x < kPanelRight; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t row = size_t(y) * size_t(frame.width);
        if (frame.rgb[(row + size_t(x)) * 3 + c] != frame.rgb[(row + kPanelLeft) * 3 + c])
          return "the panel's row " + std::to_string(y) + " changes colour at x " + std::to_string(x);
      }
  return "";
}

// The frame a run took at the named checkpoint (one with a golden), null when not reached.
const tRgbImage* FrameAt(const tRunResult& run, const std::vector<tCheckpoint>& checkpoints, const std::string& name) {
  size_t frame = 0;
  for (const tCheckpoint& checkpoint : checkpoints) {
    if (checkpoint.name == name)
      return checkpoint.golden.empty() || frame >= run.frames.size() ? nullptr : &run.frames[frame];
    if (!checkpoint.golden.empty()) ++frame;
  }
  return nullptr;
}

// An outside party on the game-state channel (a host's portal, a plug-in): what the score holds
// when the game says it is over, which is what a portal submits.
struct tGameOverWatch : TGameStateHandler {
  static std::vector<std::string>& ScoresAtGameOver() {
    static std::vector<std::string> scores;
    return scores;
  }
  bool OnEvent(const char* key, const char*) override {
    if (std::string(key) == "gameover" && TGameState::Get())
      ScoresAtGameOver().push_back(TGameState::Get()->GetState("score").c_str());
    return false;
  }
};

// When each non-background line of the heron began and ended, in virtual milliseconds.
struct tLine {
  uint32_t start = 0, end = 0;
  size_t characters = 0;
};
std::vector<tLine> g_heronLines;
TTextLayout* g_heronText = nullptr;
// With the text: a new line's layout may take the freed place of the one before it.
std::string g_heronSaid;

// A layout's text as the player reads it: without its markup tags.
std::string Readable(const std::string& text) {
  std::string out;
  bool inTag = false;
  for (char c : text) {
    if (c == '<') inTag = true;
    if (!inTag) out += c;
    if (c == '>') inTag = false;
  }
  return out;
}

// Every line said lies whole on the screen of its scene: the first of each that did not.
std::vector<std::string> g_offScreen;
// The heron's mutter never shows while Vesna speaks: the lines of hers it was shown with.
std::vector<std::string> g_mutteredOver;

void WatchSpeech() {
  if (FrontSceneName().empty()) return;
  {
    tGirl* heron = FindActor(FrontScene(), "heron");
    tGirl* vesna = FindActor(FrontScene(), "VESNA");
    if (heron && vesna && heron->GetSpeechText() && heron->IsBackgroundSpeech() && vesna->GetSpeechText() &&
        !vesna->IsBackgroundSpeech()) {
      const std::string line = vesna->GetSpeechText()->GetText().c_str();
      if (g_mutteredOver.empty() || g_mutteredOver.back() != line) g_mutteredOver.push_back(line);
    }
  }
  for (tScene* scene : {&MainScene(), GetSubScene()}) {
    if (!scene) continue;
    const TVec2 size = scene->GetScreenSize();
    for (const tGirl* actor : scene->GetActors()) {
      if (!actor || !actor->GetSpeechText()) continue;
      const TRect text = actor->GetSpeechPlacement().text;
      if (text.left >= 0 && text.top >= 0 && text.right <= int(size.x) && text.bottom <= int(size.y)) continue;
      const std::string line = std::string(actor->GetName().c_str()) + " said \"" +
                               actor->GetSpeechText()->GetText().c_str() + "\" at " + std::to_string(text.left) + "," +
                               std::to_string(text.top) + ".." + std::to_string(text.right) + "," +
                               std::to_string(text.bottom);
      if (g_offScreen.empty() || g_offScreen.back() != line) g_offScreen.push_back(line);
    }
  }
}

// Where an actor of the scene in front stands on the screen, across.
float OnScreenX(const char* name) {
  tGirl* actor = FrontSceneName().empty() ? nullptr : FindActor(FrontScene(), name);
  return actor ? actor->GetPosition().x - FrontScene().GetCameraPosition().x : -1;
}

// The player sees what lies ahead of Vesna: the view keeps her and whom she talks to away from
// its edges (the middle half of the screen).
std::string InMiddleOfView(const char* name) {
  const float x = OnScreenX(name);
  return x >= kScreenWidth / 4 && x <= kScreenWidth * 3 / 4
             ? std::string()
             : std::string(" ") + name + " stands at " + std::to_string(int(x)) + " on the screen;";
}

// The answer box leaves the one standing there in sight: it covers neither the feet nor the
// head (a picture's height above them).
std::string InSight(const char* name) {
  tGirl* actor = FrontSceneName().empty() ? nullptr : FindActor(FrontScene(), name);
  TWindow* box = FindWindow("CHOICEBOX");
  if (!actor || !box) return std::string(" no ") + name + " or no answer box;";
  const TVec2 feet = actor->GetPosition() - FrontScene().GetCameraPosition();
  const TRect rect = box->GetScreenRect();
  for (float up : {0.0f, 100.0f})
    if (rect.Contains(int(feet.x), int(feet.y - up))) return std::string(" the answer box covers ") + name + ";";
  return std::string();
}

// Half the widths of Vesna's and the heron's pictures.
constexpr float kVesnaHalfWidth = 24, kHeronHalfWidth = 32;

// Two who talk stand apart: their pictures do not overlap across.
std::string Apart(const char* one, const char* other) {
  const float apart = std::fabs(OnScreenX(one) - OnScreenX(other));
  return apart >= kVesnaHalfWidth + kHeronHalfWidth
             ? std::string()
             : std::string(" ") + one + " and " + other + " stand " + std::to_string(int(apart)) + " apart;";
}

// What the player sees of the pointer: the label of the scene in front and of the room behind a
// close-up, and the cursor.
std::string PointerShows() {
  std::string shown;
  if (!FrontSceneName().empty()) shown += std::string(FrontScene().GetLabelText().c_str());
  if (GetSubScene()) shown += std::string("|") + MainScene().GetLabelText().c_str();
  return shown + " cursor " + tCursorTable::Get().GetCurrentCursor().c_str();
}

// The pointer's label is drawn: the scene in front names something and the pointer is over the
// game's own window.
bool LabelShown() {
  return !FrontSceneName().empty() && !FrontScene().GetLabelText().empty() && GetHudGameWindow() &&
         GetHoverWindow() == GetHudGameWindow();
}

// The pointer moved to a room point of the scene in front, without a click.
std::vector<Message> RoomMove(float x, float y) {
  std::vector<Message> click = RoomClick(x, y);
  return click.empty() ? click : std::vector<Message>{click.front()};
}

// The colour a link of a text window shows under the pointer.
bool LinkColour(const char* window, const char* link, TColor& colour) {
  TText* text = dynamic_cast<TText*>(FindWindow(window));
  if (!text || !text->GetLayout()) return false;
  for (const auto& line : text->GetLayout()->GetLines())
    for (const TTextRun& run : line->runs)
      if (run.linkId == link) {
        colour = run.linkColour;
        return true;
      }
  return false;
}

std::vector<Message> PointAt(const char* window, int dx, int dy) {
  TWindow* found = FindWindow(window);
  if (!found) return {};
  const TRect rect = found->GetScreenRect();
  return MoveTo(rect.left + dx, rect.top + dy);
}

void WatchHeron(uint32_t now) {
  WatchSpeech();
  tGirl* heron = FrontSceneName() == "meadow" ? FindActor(FrontScene(), "heron") : nullptr;
  TTextLayout* text = heron && !heron->IsBackgroundSpeech() ? heron->GetSpeechText() : nullptr;
  const std::string said = text ? std::string(text->GetText().c_str()) : std::string();
  if (text == g_heronText && said == g_heronSaid) return;
  if (g_heronText && !g_heronLines.empty()) g_heronLines.back().end = now;
  if (text) g_heronLines.push_back({now, 0, Readable(said).size()});
  g_heronText = text;
  g_heronSaid = said;
}

class Playthrough : public PlaythroughFixture {
 protected:
  void SetUp() override {
    PlaythroughFixture::SetUp();
    Current() = this;
    g_offScreen.clear();
    g_mutteredOver.clear();
    g_heronLines.clear();
    g_heronText = nullptr;
    g_heronSaid.clear();
    observe = WatchHeron;
  }

  void TearDown() override {
    Current() = nullptr;
    PlaythroughFixture::TearDown();
  }
  static Playthrough*& Current() {
    static Playthrough* current = nullptr;
    return current;
  }
  // A pixel of the frame last shown.
  static uint32_t PixelAt(int x, int y) {
    const platform::ScriptedHost::Image& frame = Current()->host.LastFrame();
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return 0;
    return frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
  }
  static inline uint32_t s_answerPixel = 0;
  // Where Vesna stood while the chest was open, and the first press on the letter.
  static inline TVec2 s_vesnaByTheChest;
  static inline Message s_letterPress;
  // A spot of the first answer's button where its text does not reach; the pointer goes to the
  // right of it (kPointerBesideSpot), so the cursor drawn there does not cover it.
  static constexpr int kPointerBesideSpot = 30;
  static bool AnswerSpot(int& x, int& y) {
    TWindow* button = FindWindow("button0");
    if (!button) return false;
    const TRect rect = button->GetScreenRect();
    x = rect.right - 2 * kPointerBesideSpot;
    y = rect.top + rect.Height() / 2;
    return true;
  }

  // From the title with no profile to the cellar, saved on the way in.
  static std::vector<tCheckpoint> NewGameToTheCellar(bool* wentRound) {
    std::vector<tCheckpoint> checkpoints =
        NewPlayerAtTheMenu("playthrough_title", "playthrough_menu", [] { return ClickOn("new_game"); });
    const std::vector<tCheckpoint> fromTheMenu = {
        {"meadow",
         10000,
         [] {
           return OnPage(kGamePage) && SceneShown("meadow") && VesnaNear(kStartX, kStartY, 0) && !Speaking("VESNA");
         },
         {},
         "playthrough_meadow",
         nullptr,
         [] { return RoomClick(kOverPondX, kOverPondY); }},
        // Near the screen's edge the camera follows her: what lies beyond the pond comes into view.
        {"over the pond",
         20000,
         [] { return VesnaNear(kOverPondX, kOverPondY); },
         {},
         "playthrough_over_pond",
         [] {
           const float camera = FrontScene().GetCameraPosition().x;
           return (camera > kBeyondPondX - kScreenWidth ? std::string()
                                                        : "the camera stayed at " + std::to_string(camera)) +
                  InMiddleOfView("VESNA");
         },
         [] { return RoomClick(kBesidePondX, kBesidePondY); }},
        {"beside the pond",
         20000,
         [] { return VesnaNear(kBesidePondX, kBesidePondY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kBeyondPondX, kBeyondPondY); }},
        {"round the pond",
         30000,
         [] { return VesnaNear(kBeyondPondX, kBeyondPondY); },
         {},
         "playthrough_beyond_pond",
         [wentRound] { return *wentRound ? std::string() : "she never passed the pond"; },
         [] { return RoomClick(kTowardKeyX, kTowardKeyY); },
         [wentRound] {
           tGirl* vesna = FrontSceneName() == "meadow" ? FindActor(FrontScene(), "VESNA") : nullptr;
           if (!vesna) return std::string();
           const TVec2 p = vesna->GetPosition();
           if (InPond(p)) return "Vesna walked into the pond at " + Position(p);
           if (p.x > kPondLeft && p.x < kPondRight) *wentRound = true;
           return std::string();
         }},
        {"toward the key",
         20000,
         [] { return VesnaNear(kTowardKeyX, kTowardKeyY); },
         {},
         "",
         nullptr,
         [] {
           std::vector<Message> click = RoomClick(kKeyClickX, kKeyClickY);
           return click.empty() ? click : std::vector<Message>{click.front()};
         }},
        // The pointer over the key names it.
        {"key named",
         5000,
         [] { return !FrontScene().GetLabelText().empty(); },
         {},
         "playthrough_key_label",
         nullptr,
         [] { return RoomClick(kKeyClickX, kKeyClickY); }},
        {"key taken",
         20000,
         [] { return HasItem(BAG_INV, "key") && Vesna() && !Speaking("VESNA") && !FindActor(FrontScene(), "key"); },
         {},
         "playthrough_key_taken",
         // The pointer has not moved; what it named is gone, and so are its name and hand.
         [] { return PointerShows() == " cursor cursor" ? std::string() : "the pointer shows " + PointerShows(); },
         [] { return RoomClick(kTowardGateX, kTowardGateY); }},
        {"toward the gate",
         20000,
         [] { return VesnaNear(kTowardGateX, kTowardGateY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kByGateX, kByGateY); }},
        {"by the gate",
         20000,
         [] { return VesnaNear(kByGateX, kByGateY) && Value("gate_open") == 0; },
         {},
         "",
         [] {
           // On the grass by the wall she is drawn over the gate, not behind it.
           tGirl* gate = FindActor(FrontScene(), "gate");
           return gate && Vesna()->GetDepthValue() > gate->GetDepthValue() ? std::string()
                                                                           : "Vesna is drawn behind the gate";
         },
         [] { return Then(ClickOn("BAG_INV_view", kSlotMiddle), RoomMove(kGateClickX, kGateClickY)); }},
        // With the key in hand the pointer over the gate still names it, and the name goes with the
        // pointer off it.
        {"key in hand over the gate",
         5000,
         [] { return LabelShown(); },
         {},
         "",
         [] {
           const std::string shown = PointerShows();
           return shown == "Gate cursor key" ? std::string() : "the pointer shows " + shown;
         },
         [] { return RoomMove(kTowardGateX, kTowardGateY - 40); }},
        {"key in hand off the gate",
         5000,
         [] { return !LabelShown() && FrontScene().GetLabelText().empty(); },
         {},
         "",
         [] {
           return tGamestate::Get().GetItemInUse() == str("key") ? std::string() : std::string("the key left the hand");
         },
         [] { return RoomClick(kGateClickX, kGateClickY); }},
        // Vesna's word on the open gate, then the award; the diary waits until it is put away.
        {"gate opened",
         20000,
         [] { return OnPage("scripts/popup.lua") && Settled(); },
         {},
         "playthrough_popup",
         [] {
           std::string problems;
           if (Value("gate_open") != 1) problems += " gate_open is not 1;";
           if (!GatePolysOpen()) problems += " the gate's polys are still off;";
           if (HasItem(BAG_INV, "key")) problems += " the key is still in the bag;";
           if (QuestState("q_gate") != "done") problems += " q_gate is " + QuestState("q_gate") + ";";
           if (!tGamestate::Get().HasAward("award_gate")) problems += " no award_gate;";
           const std::string log = RunningLog();
           const size_t said = log.find("tGirl[VESNA]::SayRaw([VESNA: Click. Open at last.]");
           if (said == std::string::npos || said > log.find("DEFERRED POPUP"))
             problems += " the award came before Vesna's word;";
           // The room passes the texts already looked up; the popup shows them as they are.
           const struct {
             const char* window;
             const char* text;
           } popup[] = {{"title", "award_gate_title"}, {"body", "award_gate_body"}};
           // The same words as the Awards screen shows for it.
           for (const auto& p : popup)
             if (Readable(Shown(p.window)) != GlobalLookup(p.text).c_str())
               problems += std::string(" the ") + p.window + " shows " + Shown(p.window) + ";";
           // Over the popup the pointer is plain, whatever it showed over the room.
           if (tCursorTable::Get().GetCurrentCursor() != "cursor")
             problems +=
                 std::string(" over the popup the cursor is ") + tCursorTable::Get().GetCurrentCursor().c_str() + ";";
           // The medal sits in the middle of the popup.
           TWindow* medal = FindWindow("popupgfx");
           TWindow* page = FindWindow("popup");
           if (!medal || !page ||
               medal->GetScreenRect().left + medal->GetWidth() / 2 != page->GetScreenRect().left + page->GetWidth() / 2)
             problems += " the medal is off the popup's middle;";
           return problems;
         },
         [] { return Press(platform::keys::Return); },
         [] { return OnPage("diary/primary.lua") ? "the diary opened before the award" : std::string(); }},
        // The new entry opens the diary once the award is put away.
        {"diary",
         20000,
         [] { return OnPage("diary/primary.lua") && Settled(); },
         {},
         "playthrough_diary",
         [] {
           // The page shows the entry as the player reads it: its title looked up, its text at once.
           std::string problems;
           if (Shown("diary_header") != "Diary: The gate to the lane")
             problems += " the header reads " + Shown("diary_header") + ";";
           if (Shown("diary_entry").find("The old key lay in the grass") != 0)
             problems += " the page reads " + Shown("diary_entry") + ";";
           bool entry = false;
           for (const tDiaryEntry& e : tGamestate::Get().GetBook(BOOK_PRI).GetEntries()) entry |= e.key == "d_gate";
           if (!entry) problems += " no diary entry d_gate;";
           return problems;
         },
         [] { return PointAt("quest_list", 80, 10); }},
        // The quest under the pointer stands out from the page in a colour that reads on it.
        {"quest under the pointer",
         5000,
         [] {
           TText* list = dynamic_cast<TText*>(FindWindow("quest_list"));
           return list && list->GetLayout() && list->GetLayout()->GetHoverLink() == "q_gate";
         },
         {},
         "playthrough_diary_quest_hover",
         [] {
           TColor colour;
           if (!LinkColour("quest_list", "q_gate", colour)) return std::string("no link q_gate in the quest list");
           std::string problems;
           if (std::min(colour.r, std::min(colour.g, colour.b)) < 1) problems += " the quest's link is not white;";
           // The white links read on what lies behind the list: a dark inlay, not the cream page.
           TWindow* list = FindWindow("quest_list");
           const TRect rect = list ? list->GetScreenRect() : TRect();
           const uint32_t behind = PixelAt(rect.left + 8, rect.bottom - 8);
           const uint32_t lightest = std::max(behind >> 16 & 0xFF, std::max(behind >> 8 & 0xFF, behind & 0xFF));
           if (lightest > 100) problems += " the list lies on a page as light as " + std::to_string(lightest) + ";";
           return problems;
         },
         [] { return ClickOn("quest_list", 80, 10); }},
        // A click on the quest shows it on the right-hand page.
        {"quest shown",
         5000,
         [] { return Shown("diary_header") == "The locked gate"; },
         {},
         "playthrough_diary_quest",
         [] {
           std::string problems;
           if (Shown("diary_entry").empty()) problems += " the quest's page is empty;";
           // The quest is done: its page no longer asks for the key.
           if (Shown("diary_entry").find("must be a key") != std::string::npos)
             problems += " the page reads " + Shown("diary_entry") + ";";
           if (RunningLog().find("Command window") != std::string::npos) problems += " the click looked for a button;";
           return problems;
         },
         // Closed with the pointer resting where the bar will be.
         [] { return Then(MoveTo(kOnTheBarX, kOnTheBarY), Press(platform::keys::Escape)); }},
        {"popup closed",
         10000,
         [] { return OnPage(kGamePage) && Vesna() && !Speaking("VESNA") && Settled(); },
         {},
         "",
         [] {
           return PointerShows() == " cursor cursor" ? std::string()
                                                     : "over the bar the pointer shows " + PointerShows();
         },
         [] { return Press(platform::keys::Escape); }},
        // Saved by the gate, before the heron is asked.
        OnPageClick("paused by the gate", kPausePage, "save"),
        {"saved by the gate",
         10000,
         [] { return OnPage(kPausePage) && FindWindow("saved") && FindWindow("saved")->IsVisible(); },
         {},
         "",
         nullptr,
         [] { return ClickOn("resume"); }},
        {"resumed by the gate",
         10000,
         [] { return OnPage(kGamePage) && Vesna() && Settled(); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kHeronClickX, kHeronClickY); }},
        // The heron's two voiced lines (a Vorbis and a Speex voice), then the answers.
        {"choices",
         40000,
         [] { return ChoicesShown() && Settled(); },
         {},
         "playthrough_choices",
         [] {
           int x = 0, y = 0;
           if (AnswerSpot(x, y)) s_answerPixel = PixelAt(x, y);
           return (g_heronLines.size() == 2 ? std::string()
                                            : "the heron said " + std::to_string(g_heronLines.size()) + " lines") +
                  InMiddleOfView("VESNA") + InMiddleOfView("heron") + InSight("VESNA") + InSight("heron") +
                  Apart("VESNA", "heron");
         },
         [] {
           int x = 0, y = 0;
           return AnswerSpot(x, y) ? MoveTo(x + kPointerBesideSpot, y) : std::vector<Message>();
         }},
        // The answer under the pointer lights up.
        {"answer under the pointer",
         5000,
         [] { return FindWindow("button0") && GetHoverWindow() == FindWindow("button0"); },
         {},
         "playthrough_choice_hover",
         [] {
           int x = 0, y = 0;
           std::string problems = AnswerSpot(x, y) && PixelAt(x, y) != s_answerPixel
                                      ? std::string()
                                      : " the answer under the pointer looks the same;";
           // The plain pointer over an answer, not the room's wait.
           if (tCursorTable::Get().GetCurrentCursor() != "cursor")
             problems += std::string(" the cursor is ") + tCursorTable::Get().GetCurrentCursor().c_str() + ";";
           return problems;
         },
         [] { return Press(platform::keys::Escape); }},
        // The saved game loaded while the heron waits for an answer: the answer box goes with the
        // room, and the game goes on from the save.
        OnPageClick("paused at the question", kPausePage, "load"),
        // A save keeps the story, not where anyone stood: the room starts Vesna where it always does.
        {"loaded",
         10000,
         [] { return OnPage(kGamePage) && SceneShown("meadow") && Vesna() && Settled(); },
         {},
         "",
         [] {
           std::string problems;
           if (ChoicesShown() || (FindWindow("CHOICEBOX") && FindWindow("CHOICEBOX")->IsVisible()))
             problems += " the answer box is still shown;";
           if (Vesna()->GetMode() != MODE_FOLLOWCLICKS) problems += " Vesna does not follow clicks;";
           if (!Near(Vesna()->GetPosition(), kStartX, kStartY, 0))
             problems += " Vesna is at " + Position(Vesna()->GetPosition()) + ";";
           if (Value("gate_open") != 1 || Value("key_taken") != 1) problems += " the gate or the key is not as saved;";
           if (Value("heron_helped") != 0) problems += " the heron was helped;";
           // The pointer rests where the pause page's button was, over the meadow's sky.
           if (PointerShows() != " cursor cursor") problems += " the pointer shows " + PointerShows() + ";";
           if (!GatePolysOpen()) problems += " the gate's polys are off;";
           // The conversation starts again from its first line.
           g_heronLines.clear();
           g_heronText = nullptr;
           g_heronSaid.clear();
           return problems;
         },
         [] { return RoomClick(kOverPondX, kOverPondY); }},
        {"over the pond again",
         20000,
         [] { return VesnaNear(kOverPondX, kOverPondY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kHeronClickX, kHeronClickY); }},
        {"choices again",
         40000,
         [] { return ChoicesShown() && Settled(); },
         {},
         "",
         [] {
           return g_heronLines.size() == 2 ? std::string()
                                           : "the heron said " + std::to_string(g_heronLines.size()) + " lines";
         },
         [] { return ClickOn("button0"); }},
        {"heron thanked",
         30000,
         [] {
           tGirl* vesna = Vesna();
           return Value("heron_helped") == 1 && g_heronLines.size() == 3 && g_heronLines.back().end != 0 && vesna &&
                  vesna->GetMode() == MODE_FOLLOWCLICKS;
         },
         {},
         "",
         // The answer box has gone from under the pointer: the sky is there, nothing to name.
         [] {
           return PointerShows() == " cursor cursor" ? std::string()
                                                     : "over the sky the pointer shows " + PointerShows();
         },
         [] { return RoomClick(kEastwardX[0], kEastwardY); }},
        // From the heron the gate lies beyond the screen: she walks on in steps the camera follows.
        {"east of the heron",
         20000,
         [] { return VesnaNear(kEastwardX[0], kEastwardY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kEastwardX[1], kEastwardY); }},
        {"further east",
         20000,
         [] { return VesnaNear(kEastwardX[1], kEastwardY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kEastwardX[2], kEastwardY); }},
        {"near the wall",
         20000,
         [] { return VesnaNear(kEastwardX[2], kEastwardY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kTowardGateX, kTowardGateY); }},
        {"back toward the gate",
         20000,
         [] { return VesnaNear(kTowardGateX, kTowardGateY); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kByGateX, kByGateY); }},
        {"back by the gate",
         20000,
         [] { return VesnaNear(kByGateX, kByGateY); },
         {},
         "",
         nullptr,
         [] {
           std::vector<Message> click = RoomClick(kLaneClickX, kLaneClickY);
           return click.empty() ? click : std::vector<Message>{click.front()};
         }},
        // The way out names itself under the exit pointer.
        {"lane named",
         5000,
         [] { return FrontScene().GetLabelText() == str("Lane to the cellar"); },
         {},
         "playthrough_lane_label",
         [] {
           const std::string cursor = tCursorTable::Get().GetCurrentCursor().c_str();
           return cursor == "exit" ? std::string() : "the pointer over the lane is " + cursor;
         },
         [] { return RoomClick(kLaneClickX, kLaneClickY); }},
        {"cellar",
         20000,
         [] { return SceneShown("cellar") && Vesna() && !Speaking("VESNA") && Settled(); },
         {},
         "playthrough_cellar",
         [] {
           std::string log = RunningLog();
           return log.find("SAVED GAME IN SCENE ( cellar )") != std::string::npos ? std::string()
                                                                                  : "no save on the way in";
         },
         nullptr},
    };
    checkpoints.insert(checkpoints.end(), fromTheMenu.begin(), fromTheMenu.end());
    return checkpoints;
  }

  // Every screen the menu opens, each left by its own way back, the high scores and the page that
  // sends a score last: none of them changes what the game's scripts find later.
  static std::vector<tCheckpoint> EveryMenuScreen() {
    const struct {
      const char* button;  // on the menu, or on the page before
      const char* page;
      std::vector<Message> (*leave)();
    } visits[] = {
        {"options", "scripts/options.lua", [] { return Press(platform::keys::Escape); }},
        {"awards", kAwardsPage, [] { return ClickOn("back"); }},
        {"credits", "scripts/credits.lua", [] { return ClickOn("back"); }},
        {"choose_scene", kScenesPage, [] { return ClickOn("back"); }},
        {"hiscores", kScoresPage, [] { return ClickOn("submit"); }},
        {nullptr, "scripts/submit.lua", [] { return ClickOn("cancel"); }},
        {nullptr, kScoresPage, [] { return ClickOn("back"); }},
    };
    std::vector<tCheckpoint> checkpoints;
    for (const auto& visit : visits) {
      const std::string page = visit.page;
      if (visit.button) {
        const std::string button = visit.button;
        checkpoints.push_back({"menu before " + page,
                               10000,
                               [] { return PageUp(kMenuPage) && Settled(); },
                               {},
                               "",
                               nullptr,
                               [button] { return ClickOn(button.c_str()); }});
      }
      checkpoints.push_back(
          {"visiting " + page, 10000, [page] { return PageUp(page.c_str()); }, {}, "", nullptr, visit.leave});
    }
    return checkpoints;
  }

  // The next start: the profile is there; every screen of the menu is visited, then "Continue"
  // goes back to the cellar; the chest, the letter inside it, up the stairs to give it to the
  // heron, the end card, the title and the high scores.
  static std::vector<tCheckpoint> ContinueToTheEnd() {
    std::vector<tCheckpoint> checkpoints = {
        {"title again",
         10000,
         [] { return OnPage(kMenuPage) && FindWindow("load_game") && Settled(); },
         {},
         "playthrough_continue",
         nullptr,
         nullptr},
    };
    const std::vector<tCheckpoint> screens = EveryMenuScreen();
    checkpoints.insert(checkpoints.end(), screens.begin(), screens.end());
    const std::vector<tCheckpoint> toTheEnd = {
        {"menu after every screen",
         10000,
         [] { return PageUp(kMenuPage) && FindWindow("load_game") && Settled(); },
         {},
         "",
         nullptr,
         [] { return ClickOn("load_game"); }},
        {"cellar again",
         10000,
         [] { return SceneShown("cellar") && Vesna() && !Speaking("VESNA"); },
         {},
         "",
         [] {
           std::string problems;
           for (const char* key : {"gate_open", "key_taken", "heron_helped"})
             if (Value(key) != 1) problems += std::string(" ") + key + " is not 1;";
           if (QuestState("q_gate") != "done") problems += " q_gate is " + QuestState("q_gate") + ";";
           return problems;
         },
         [] { return RoomClick(kChestClickX, kChestClickY); }},
        {"chest open",
         20000,
         [] { return GetSubScene() && SceneShown("chest") && Settled(); },
         {},
         "playthrough_chest",
         // The chest's name went with the room behind the close-up, which darkens the whole room
         // above the bar: the room takes no clicks while it is open.
         [] {
           std::string problems = MainScene().GetLabelText().empty()
                                      ? std::string()
                                      : std::string(" the room still names ") + MainScene().GetLabelText().c_str();
           TWindow* closeUp = FindWindow("subgame");
           const TRect covered = closeUp ? closeUp->GetScreenRect() : TRect();
           if (covered.left > 0 || covered.top > 0 || covered.right < 800 || covered.bottom < 504)
             problems += " the close-up leaves part of the room uncovered;";
           return problems;
         },
         [] { return Press(platform::keys::Escape); }},
        // Saved inside the chest, left for the title and continued: the game goes on in the
        // cellar, the chest's main room, and can still be finished.
        OnPageClick("paused in the chest", kPausePage, "save"),
        {"saved in the chest",
         10000,
         [] { return OnPage(kPausePage) && FindWindow("saved") && FindWindow("saved")->IsVisible(); },
         {},
         "",
         [] {
           return RunningLog().find("SAVED GAME IN SCENE ( cellar ) LASTSCENE ( meadow )") != std::string::npos
                      ? std::string()
                      : "the save in the chest does not name the cellar";
         },
         [] { return ClickOn("menu"); }},
        {"title from the chest",
         10000,
         [] { return OnPage(kMenuPage) && FindWindow("load_game") && Settled(); },
         {},
         "",
         nullptr,
         [] { return ClickOn("load_game"); }},
        {"cellar from the chest",
         10000,
         [] { return SceneShown("cellar") && Vesna() && !Speaking("VESNA"); },
         {},
         "",
         // Her word on the cold came when she first went down, not again with the load.
         [] {
           const std::string log = RunningLog(), line = "PlayVox(audio/vox/cellar_enter";
           return log.find(line) == log.rfind(line) ? std::string() : "the cellar's entry line came again";
         },
         [] { return RoomClick(kChestClickX, kChestClickY); }},
        // The close-up closes by its button, the letter left inside; the chest opens again.
        {"chest open again",
         20000,
         [] { return GetSubScene() && SceneShown("chest") && Settled(); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kCloseClickX, kCloseClickY); }},
        // Closed, the chest is drawn shut again.
        {"chest closed by its button",
         20000,
         [] { return !GetSubScene() && SceneShown("cellar") && Vesna() && Settled(); },
         {},
         "playthrough_chest_closed",
         [] { return (HasItem(BAG_INV, "letter") ? "the letter was taken" : std::string()) + CellarChestShut(); },
         [] {
           std::vector<Message> click = RoomClick(kStairsClickX, kStairsClickY);
           return click.empty() ? click : std::vector<Message>{click.front()};
         }},
        // The stairs name themselves under the exit pointer too.
        {"stairs named",
         5000,
         [] { return FrontScene().GetLabelText() == str("Stairs up to the meadow"); },
         {},
         "playthrough_stairs_label",
         [] {
           const std::string cursor = tCursorTable::Get().GetCurrentCursor().c_str();
           return cursor == "exit" ? std::string() : "the pointer over the stairs is " + cursor;
         },
         [] { return RoomClick(kChestClickX, kChestClickY); }},
        {"chest open a third time",
         20000,
         [] { return GetSubScene() && SceneShown("chest") && Settled(); },
         {},
         "",
         [] {
           tGirl* vesna = FindActor(MainScene(), "VESNA");
           if (vesna) s_vesnaByTheChest = vesna->GetPosition();
           return vesna ? std::string() : "no Vesna in the cellar";
         },
         [] {
           std::vector<Message> click = RoomClick(kLetterClickX, kLetterClickY);
           return click.empty() ? click : std::vector<Message>{click.front()};
         }},
        {"letter named",
         5000,
         [] { return PointerShows() == "Letter| cursor hand"; },
         {},
         "",
         nullptr,
         // Beside the close-up, over the room it covers.
         [] { return MoveTo(kBesideCloseUpX, kBesideCloseUpY); }},
        {"pointer beside the close-up",
         2000,
         [] { return PointerShows() == "| cursor cursor"; },
         {},
         "",
         nullptr,
         nullptr},
        // Ticks later, the name and the hand have not come back.
        {"pointer still beside the close-up",
         2000,
         [] { return Settled(); },
         {},
         "",
         [] { return PointerShows() == "| cursor cursor" ? std::string() : "the pointer shows " + PointerShows(); },
         [] {
           std::vector<Message> click = RoomClick(kLetterClickX, kLetterClickY);
           if (!click.empty()) s_letterPress = click.front();
           return click;
         }},
        // The letter is taken with a double click: its second press comes once the close-up has
        // closed, and it is nobody's.
        {"the letter's second press",
         2000,
         [] { return SinceLastCheckpoint() >= kDoubleClickGapMs && !GetSubScene(); },
         {},
         "",
         nullptr,
         [] { return Click(s_letterPress.x, s_letterPress.y); }},
        {"letter taken",
         20000,
         [] { return !GetSubScene() && HasItem(BAG_INV, "letter"); },
         {},
         "",
         [] {
           // She stands beside the chest she opened, not in it, where she stood while it was open.
           tGirl* vesna = FindActor(MainScene(), "VESNA");
           if (!vesna) return std::string("no Vesna in the cellar");
           const TVec2 p = vesna->GetPosition();
           std::string problems = p.x + 24 < kChestLeft ? std::string() : "Vesna stands in the chest at " + Position(p);
           if (!vesna->AtTarget() || !Near(p, s_vesnaByTheChest.x, s_vesnaByTheChest.y, 0))
             problems +=
                 " Vesna went from " + Position(s_vesnaByTheChest) + " to " + Position(vesna->GetTarget()) + ";";
           return problems + CellarChestShut();
         },
         nullptr},
        // The letter is not the end: Vesna says she goes back up, and the game goes on.
        {"time to go up",
         20000,
         [] {
           return SceneShown("cellar") && Vesna() && !Speaking("VESNA") && Vesna()->GetMode() == MODE_FOLLOWCLICKS &&
                  RunningLog().find("PlayVox(audio/vox/cellar_end") != std::string::npos;
         },
         {},
         "",
         [] {
           std::string problems;
           if (!OnPage(kGamePage)) problems += " the page is " + TopModalName() + ";";
           if (tGamestate::Get().HasAward("award_letter")) problems += " award_letter earned in the cellar;";
           return problems;
         },
         [] { return RoomClick(kChestClickX, kChestClickY); }},
        // Opened again, the chest is empty: nothing lies where the letter was, and a click there
        // takes nothing.
        {"chest open after the letter",
         20000,
         [] { return GetSubScene() && SceneShown("chest") && Settled(); },
         {},
         "",
         [] { return FindActor(*GetSubScene(), "letter") ? "the letter is still in the chest" : std::string(); },
         [] {
           std::vector<Message> click = RoomClick(kLetterClickX, kLetterClickY);
           return click.empty() ? click : std::vector<Message>{click.front()};
         }},
        {"nothing where the letter lay",
         5000,
         [] { return Settled(); },
         {},
         "",
         [] { return PointerShows() == "| cursor cursor" ? std::string() : "the pointer shows " + PointerShows(); },
         [] { return RoomClick(kLetterClickX, kLetterClickY); }},
        {"clicked where the letter lay",
         5000,
         [] { return Settled(); },
         {},
         "",
         [] {
           std::string problems;
           if (!GetSubScene()) problems += " the chest closed;";
           const std::string log = RunningLog();
           if (log.find("tSFXManager::Play(audio/sfx/pickup") != log.rfind("tSFXManager::Play(audio/sfx/pickup"))
             problems += " the pickup played again;";
           return problems;
         },
         [] { return RoomClick(kCloseClickX, kCloseClickY); }},
        {"empty chest closed",
         20000,
         [] { return !GetSubScene() && SceneShown("cellar") && Vesna() && Settled(); },
         {},
         "",
         [] { return HasItem(BAG_INV, "letter") ? std::string() : "the letter left the bag"; },
         [] { return RoomClick(kStairsClickX, kStairsClickY); }},
        {"meadow with the letter",
         20000,
         [] { return SceneShown("meadow") && Vesna() && !Speaking("VESNA") && HasItem(BAG_INV, "letter"); },
         {},
         "",
         nullptr,
         [] { return Then(ClickOn("BAG_INV_view", kSlotMiddle), RoomClick(kHeronClickX, kHeronClickY)); }},
        // Used on the heron, the letter changes hands and the heron answers.
        {"letter given",
         30000,
         [] { return Value("letter_given") == 1 && Speaking("heron") && Settled(); },
         {},
         "playthrough_letter_given",
         [] { return HasItem(BAG_INV, "letter") ? "the letter is still in the bag" : std::string(); },
         nullptr},
        // The award is shown, not earned silently; the game waits behind its popup.
        {"award for the letter",
         30000,
         [] { return PageUp("scripts/popup.lua"); },
         {},
         "playthrough_award_letter",
         [] {
           std::string problems;
           if (!tGamestate::Get().HasAward("award_letter")) problems += " no award_letter;";
           if (Value("story_over") != 0) problems += " the story ended under the popup;";
           if (tCursorTable::Get().GetCurrentCursor() != "cursor")
             problems +=
                 std::string(" over the popup the cursor is ") + tCursorTable::Get().GetCurrentCursor().c_str() + ";";
           const struct {
             const char* window;
             const char* text;
           } popup[] = {{"title", "award_letter_title"}, {"body", "award_letter_body"}};
           // The same words as the Awards screen shows for it.
           for (const auto& p : popup)
             if (Readable(Shown(p.window)) != GlobalLookup(p.text).c_str())
               problems += std::string(" the ") + p.window + " shows " + Shown(p.window) + ";";
           return problems;
         },
         [] { return Press(platform::keys::Return); }},
        // The heron's last line, then the end card with the score the game recorded.
        {"end card",
         30000,
         [] { return PageUp(kEndPage); },
         {},
         "playthrough_end_card",
         [] {
           std::string problems;
           if (RunningLog().find("GAME WAS OVER") == std::string::npos) problems += " the game did not end;";
           const struct {
             const char* window;
             const char* text;
           } card[] = {{"title", "The End"}, {"award_title", "Letter bearer"}, {"score", "Your score: 30"}};
           for (const auto& c : card)
             if (Shown(c.window).find(c.text) == std::string::npos)
               problems += std::string(" the ") + c.window + " shows " + Shown(c.window) + ";";
           return problems;
         },
         [] { return ClickOn("close"); }},
        {"the end",
         10000,
         [] { return OnPage(kMenuPage) && Settled(); },
         {},
         "playthrough_end",
         [] {
           return std::string(tGamestate::Get().HasAward("award_letter") ? "" : "no award_letter") +
                  // The game's last cursor stays with it: the title shows the plain pointer.
                  (tCursorTable::Get().GetCurrentCursor() == "cursor"
                       ? ""
                       : std::string(" the title shows the cursor ") + tCursorTable::Get().GetCurrentCursor().c_str());
         },
         [] { return ClickOn("hiscores"); }},
        // The finished game is in the local table.
        {"high scores",
         10000,
         [] { return PageUp(kScoresPage); },
         {},
         "playthrough_hiscores",
         [] {
           std::string problems;
           if (Shown("name1") != "Ada" || Shown("score1") != "30")
             problems += " the first row is " + Shown("name1") + " " + Shown("score1") + ";";
           for (const char* name : {"name1", "score1"})
             if (!Visible(name)) problems += std::string(" ") + name + " is hidden;";
           if (Visible("noscores")) problems += " the empty table's line shows;";
           return problems;
         },
         [] { return ClickOn("back"); }},
        OnPageClick("menu after the scores", kMenuPage, "new_game"),
        // The ended game's last save is still there: New game asks before it replaces it.
        OnPageClick("a new game asked", kQuestionPage, "yes"),
        // A second new game after one that ended in the cellar starts where the first did.
        {"a second new game",
         10000,
         [] {
           return OnPage(kGamePage) && SceneShown("meadow") && VesnaNear(kStartX, kStartY, 0) && !Speaking("VESNA");
         },
         {},
         "",
         [] {
           return RunningLog().find("SAVED GAME IN SCENE ( meadow ) LASTSCENE (  )") != std::string::npos
                      ? std::string()
                      : "the second new game kept a last scene";
         },
         nullptr},
    };
    checkpoints.insert(checkpoints.end(), toTheEnd.begin(), toTheEnd.end());
    return checkpoints;
  }
};

TEST_F(Playthrough, FromTheTitleToTheEnd) {
  bool wentRound = false;
  const std::vector<tCheckpoint> toTheCellar = NewGameToTheCellar(&wentRound);
  tRunResult first = Run(toTheCellar);
  EXPECT_EQ(first.failures, std::vector<std::string>()) << first.log;
  EXPECT_EQ(g_offScreen, std::vector<std::string>());
  EXPECT_EQ(g_mutteredOver, std::vector<std::string>());
  // The player chooser hides the menu it opens over.
  const tRgbImage* chooser = FrameAt(first, toTheCellar, "title");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(SeenThroughPanel(*chooser), "");
  // The heron's three lines follow one another, each shown for the length of its voice (or, with
  // none, of its text).
  ASSERT_EQ(g_heronLines.size(), 3u);
  for (size_t i = 0; i < g_heronLines.size(); ++i) {
    EXPECT_GT(g_heronLines[i].end, g_heronLines[i].start + kShortestLineMs) << i;
    // The first two are voiced.
    if (i < 2) {
      EXPECT_GE(float(g_heronLines[i].end - g_heronLines[i].start) / 1000,
                float(g_heronLines[i].characters) / kReadCharactersPerSecond)
          << i;
    }
    if (i > 0) {
      EXPECT_GE(g_heronLines[i].start, g_heronLines[i - 1].end) << i;
    }
  }
  ForgetTheProcess();
  // The channel owns its handlers and deletes them when the program ends.
  tGameOverWatch::ScoresAtGameOver().clear();
  TGameState::AddHandler(new tGameOverWatch);
  const std::vector<tCheckpoint> toTheEnd = ContinueToTheEnd();
  tRunResult second = Run(toTheEnd);
  EXPECT_EQ(second.failures, std::vector<std::string>()) << second.log;
  EXPECT_EQ(g_offScreen, std::vector<std::string>());
  // The end card's score is the one a host's portal is given when the game ends: the letter's
  // award and the gate's, earned in the first run and kept in the score file since.
  EXPECT_EQ(tGameOverWatch::ScoresAtGameOver(), std::vector<std::string>{"30"});
  // The high-score page hides the menu it opens over, as every page on that panel does.
  const tRgbImage* scores = FrameAt(second, toTheEnd, "high scores");
  ASSERT_NE(scores, nullptr);
  EXPECT_EQ(SeenThroughPanel(*scores), "");
}

// Two starts of the same game play the same: records, frames and log alike.
TEST_F(Playthrough, TwoStartsPlayTheSame) {
  bool wentRound = false;
  std::vector<tCheckpoint> checkpoints = NewGameToTheCellar(&wentRound);
  checkpoints.resize(kFirstStretch);
  for (tCheckpoint& checkpoint : checkpoints) checkpoint.golden.clear();
  tRunResult first = Run(checkpoints);
  ForgetTheProcess();
  ForgetTheUser();
  tRunResult second = Run(checkpoints);
  EXPECT_EQ(first.failures, std::vector<std::string>());
  EXPECT_EQ(second.failures, std::vector<std::string>());
  EXPECT_EQ(first.records, second.records);
  ASSERT_EQ(first.frames.size(), second.frames.size());
  for (size_t i = 0; i < first.frames.size(); ++i) EXPECT_TRUE(first.frames[i].rgb == second.frames[i].rgb) << i;
  EXPECT_EQ(first.log, second.log);
}

// The process ends inside the save that chaining to the cellar makes: the file on disk stays the
// save before it, and the next start continues from there, whole.
TEST_F(Playthrough, ADeathInsideTheChainsSaveContinuesFromTheSaveBefore) {
  // The child must write into this test's own folder: fork, no re-run.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        TPrefs::SetWriter([](TFile* file, const void* data, int32_t count) {
          if (tGamestate::Get().GetCurrentScene() != "cellar") return FileWrite(file, data, count);
          FileWrite(file, data, count / 2);
          std::raise(SIGKILL);
          return count;
        });
        tRunResult run = Run({
            {"title",
             10000,
             [] { return FindWindow("newname") != nullptr && Settled(); },
             {},
             "",
             nullptr,
             [] { return Then(Then(ClickOn("newname"), Type("Ada")), Press(platform::keys::Return)); }},
            {"menu",
             10000,
             [] { return OnPage(kMenuPage) && FindWindow("newname") == nullptr && Settled(); },
             {},
             "",
             nullptr,
             [] { return ClickOn("new_game"); }},
            // The gate stands open in this game only: the save before the chain has it shut.
            {"meadow",
             10000,
             [] { return SceneShown("meadow") && Vesna(); },
             {},
             "",
             [] { return RunInSceneScript("game:Set('gate_open', 1) scene:ChainTo('cellar')"); }},
            {"never", 10000, [] { return false; }, {}, "", nullptr},
        });
        // Only reached when the save was not killed: what went wrong shows in the death message.
        for (const std::string& failure : run.failures) std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(0);
      },
      testing::KilledBySignal(SIGKILL), "");
  const std::filesystem::path user = root / "data" / "Tallowick" / "quillmarsh";
  EXPECT_TRUE(std::filesystem::exists(user / "prefs.dat.tmp"));

  ForgetTheProcess();
  tRunResult next = Run({
      {"title",
       10000,
       [] { return OnPage(kMenuPage) && FindWindow("load_game") && Settled(); },
       {},
       "",
       nullptr,
       [] { return ClickOn("load_game"); }},
      {"meadow",
       10000,
       [] { return SceneShown("meadow") && Vesna(); },
       {},
       "",
       [] {
         std::string problems;
         if (tGamestate::Get().GetCurrentScene() != "meadow") problems += " not in the meadow;";
         if (Value("gate_open") != 0) problems += " the gate is open;";
         return problems;
       }},
  });
  EXPECT_EQ(next.failures, std::vector<std::string>()) << next.log;
}

}  // namespace playthroughthreadstest
