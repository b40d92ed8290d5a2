#pragma once
// The demo's front-end pages as the playthroughs reach them, and the way from the title (with no
// profile yet) to the main menu that every one of them starts with.
#include "tests/game/support/playthroughfixture.h"

#include "game/app/profiles.h"
#include "platform/keys.h"
#include "render/sprite.h"
#include "render/textlayout.h"
#include "render/texture.h"
#include "windows/text.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace demopages {

using namespace playthrough;

constexpr const char* kMenuPage = "scripts/mainmenu.lua";
constexpr const char* kGamePage = "scripts/game.lua";
constexpr const char* kPausePage = "scripts/pause.lua";
constexpr const char* kEndPage = "scripts/theend.lua";
constexpr const char* kScoresPage = "scripts/hiscores.lua";
constexpr const char* kScenesPage = "scripts/choosescene.lua";
constexpr const char* kAwardsPage = "scripts/awards.lua";
// What the front end asks before it loses the player's things; answered "yes" or "no".
constexpr const char* kQuestionPage = "scripts/question.lua";
constexpr const char* kChooserPage = "scripts/chooseplayer.lua";
// The window close question, "Leave Quillmarsh?".
constexpr const char* kQuitPage = "quitverify";
// Transitions slide pages in and out; a page is looked at once this much time has passed.
constexpr uint32_t kPageSettleMs = 1500;

inline bool OnPage(const char* page) { return TopModalName() == page; }

// The profiles' names, each in brackets.
inline std::string Players() {
  TSettings* settings = TSettings::Get();
  std::string names;
  for (int i = 0; settings && i < settings->GetNumUsers(); ++i)
    names += "[" + std::string(settings->GetUserName(i).c_str()) + "]";
  return names;
}

// Room points of the demo (where a click on a thing lands), and of the chest's close-up in its own
// points (it covers the room down to the bar).
constexpr float kStairsClickX = 90, kStairsClickY = 300;   // the cellar's stairs up to the meadow
constexpr float kLetterClickX = 430, kLetterClickY = 280;  // the letter inside the chest
constexpr float kCloseClickX = 572, kCloseClickY = 148;    // the close-up's close button
// The middle of the first slot of a bag's strip, from the strip's left edge.
constexpr int kSlotMiddle = 26;
// A double click: its second press this long after the first.
constexpr uint32_t kDoubleClickGapMs = 120;

// The picture the cellar's chest shows ("none" outside the cellar).
inline std::string CellarChestPicture() {
  tGirl* chest = FrontSceneName() == "cellar" ? FindActor(MainScene(), "chest") : nullptr;
  if (!chest || !chest->GetImageSprite() || !chest->GetImageSprite()->GetTexture()) return "none";
  // The source's name and its mask's, joined by a dot.
  std::string name = chest->GetImageSprite()->GetTexture()->GetSourceName().c_str();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Empty when the cellar's chest is drawn shut; else what it shows.
inline std::string CellarChestShut() {
  const std::string picture = CellarChestPicture();
  return picture == "quest/cellar/chest_closed.png" ? std::string() : " the cellar's chest shows " + picture + ";";
}

inline bool Settled() { return PlaythroughFixture::SinceLastCheckpoint() >= kPageSettleMs; }

inline std::vector<Message> Then(std::vector<Message> a, const std::vector<Message>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<tCheckpoint> Then(std::vector<tCheckpoint> a, const std::vector<tCheckpoint>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Vesna, once she stands in the front scene.
inline tGirl* Vesna() { return StandingActor("VESNA"); }

inline bool VesnaNear(float x, float y, float within = 8) {
  tGirl* vesna = Vesna();
  return vesna && Near(vesna->GetPosition(), x, y, within);
}

// The actor of the front scene says a line of its own, not one in the background.
inline bool Speaking(const char* actor) {
  tGirl* speaker = FrontSceneName().empty() ? nullptr : FindActor(FrontScene(), actor);
  return speaker && speaker->GetSpeechText() && !speaker->IsBackgroundSpeech();
}

// The page on top has settled: then the check (when given) and the inputs made then.
inline tCheckpoint OnPageThen(const std::string& name, const char* page, std::function<std::string()> check,
                              std::function<std::vector<Message>()> then) {
  return {name, 10000, [page] { return OnPage(page) && Settled(); }, {}, "", std::move(check), std::move(then)};
}

// The page on top has settled: then a click on its button of that name.
inline tCheckpoint OnPageClick(const std::string& name, const char* page, const std::string& button) {
  return OnPageThen(name, page, nullptr, [button] { return ClickOn(button.c_str()); });
}

// A click on the room point when the screen shows it, else on the way there at the screen's right
// edge: the camera follows her only as she nears it.
inline std::vector<Message> StepToward(float x, float y) {
  const float edge = FrontScene().GetCameraPosition().x + 780;
  return RoomClick(std::min(x, edge), y);
}

// Vesna standing at least as far right as x.
inline bool StandsFrom(float x) {
  tGirl* vesna = Vesna();
  return vesna && vesna->GetPosition().x >= x;
}

// A step of a walk across a room: once `reached` holds, the next step toward the room point.
inline tCheckpoint StepOn(const std::string& name, std::function<bool()> reached, float x, float y) {
  return {name, 20000, std::move(reached), {}, "", nullptr, [x, y] { return StepToward(x, y); }};
}

// One entry of the scene chooser played from the menu: the entry's button, the scene (it names the
// checkpoints on the way there), what is done from the game page's opening until Escape is pressed
// on the way out, and where the game is left then (it names the pause page's checkpoint). A walk
// that comes back to the menu by itself leaves `leftIn` empty. A player with a saved game is asked
// before the chosen scene may replace it (`asked`), and answers Yes.
struct tChooserWalk {
  int entry;
  std::string scene;
  std::vector<tCheckpoint> play;
  std::string leftIn;
  bool asked = false;
};

// The question that a new game, or a chosen scene, asks before it replaces a saved game.
constexpr const char* kReplaceQuestion = "Start a new game? Your saved game will be replaced.";

// The question on top asks whether the saved game may be replaced; else what it asks.
inline std::string AskedToReplace() {
  TWindow* body = FindWindow("body");
  TText* text = body ? dynamic_cast<TText*>(body) : nullptr;
  const std::string asked = text && text->GetLayout() ? text->GetLayout()->GetText().c_str() : "";
  return asked == kReplaceQuestion ? std::string() : " the question reads \"" + asked + "\";";
}

// The walks one after another, each from the menu and back to it.
inline std::vector<tCheckpoint> ChooserWalks(const std::vector<tChooserWalk>& walks) {
  std::vector<tCheckpoint> checkpoints;
  for (const tChooserWalk& walk : walks) {
    const std::string button = "button" + std::to_string(walk.entry);
    checkpoints.push_back(OnPageClick("menu before " + walk.scene, kMenuPage, "choose_scene"));
    checkpoints.push_back({"scenes before " + walk.scene,
                           10000,
                           [] { return OnPage(kScenesPage) && Settled(); },
                           {},
                           "",
                           nullptr,
                           [button] { return Then(ClickOn(button.c_str()), ClickOn("play")); }});
    if (walk.asked)
      checkpoints.push_back({"asked before " + walk.scene,
                             10000,
                             [] { return OnPage(kQuestionPage) && Settled(); },
                             {},
                             "",
                             [] { return AskedToReplace(); },
                             [] { return ClickOn("yes"); }});
    checkpoints.insert(checkpoints.end(), walk.play.begin(), walk.play.end());
    if (walk.leftIn.empty()) continue;
    checkpoints.push_back(OnPageClick("paused in " + walk.leftIn, kPausePage, "menu"));
  }
  return checkpoints;
}

// The scene a chooser's entry opens is shown on the game page as `shown` says: then the first click.
inline tCheckpoint SceneChosen(const std::string& name, std::function<bool()> shown,
                               std::function<std::vector<Message>()> click) {
  return {name, 10000, [shown] { return OnPage(kGamePage) && shown(); }, {}, "", nullptr, std::move(click)};
}

// The player chooser over the title, with no profile yet: the name is typed (the field has the
// keys without a click) and made.
inline tCheckpoint NamedAtTheTitle(const std::string& name, const std::string& golden = "") {
  tCheckpoint checkpoint{"title", 10000, [] { return FindWindow("newname") != nullptr && Settled(); }, {}, golden};
  checkpoint.inputsThen = [name] { return Then(Type(name), Press(platform::keys::Return)); };
  return checkpoint;
}
inline tCheckpoint AdaAtTheTitle(const std::string& golden = "") { return NamedAtTheTitle("Ada", golden); }

// Ada made at the title; the menu welcomes her and `fromMenu` gives what is done there. Goldens are
// compared where named.
inline std::vector<tCheckpoint> NewPlayerAtTheMenu(const std::string& titleGolden, const std::string& menuGolden,
                                                   std::function<std::vector<Message>()> fromMenu) {
  return {
      AdaAtTheTitle(titleGolden),
      {"menu",
       10000,
       [] { return OnPage(kMenuPage) && FindWindow("newname") == nullptr && Settled(); },
       {},
       menuGolden,
       nullptr,
       std::move(fromMenu)},
  };
}

}  // namespace demopages
