#pragma once
// The demo's front-end pages as the playthroughs reach them, and the way from the title (with no
// profile yet) to the main menu that every one of them starts with.
#include "tests/game/support/playthroughfixture.h"

#include "platform/keys.h"
#include "render/sprite.h"
#include "render/texture.h"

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
// Transitions slide pages in and out; a page is looked at once this much time has passed.
constexpr uint32_t kPageSettleMs = 1500;

inline bool OnPage(const char* page) { return TopModalName() == page; }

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

// The player chooser over the menu: "Ada" is typed (the field has the keys without a click) and
// made; the menu welcomes her and `fromMenu` gives what is done there. Goldens are compared where
// named.
inline std::vector<tCheckpoint> NewPlayerAtTheMenu(const std::string& titleGolden, const std::string& menuGolden,
                                                   std::function<std::vector<Message>()> fromMenu) {
  return {
      {"title",
       10000,
       [] { return FindWindow("newname") != nullptr && Settled(); },
       {},
       titleGolden,
       nullptr,
       [] { return Then(Type("Ada"), Press(platform::keys::Return)); }},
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
