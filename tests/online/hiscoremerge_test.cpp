// Copies of the game on one data folder, each with the score client the game makes (one that
// writes), driven by the calls the game makes: a player chosen, an award earned (its medal, then the
// player's one row at the points of the awards held), a score added to a one-row-a-player table, a
// player deleted, a service account remembered or forgotten with a submission, a copy ending and
// another starting. What the file holds is checked against what the players did.
#include "online/hiscores.h"

#include <gtest/gtest.h>

#include "core/cipher.h"
#include "core/xml.h"
#include "online/limits.h"
#include "platform/http.h"
#include "tests/support/corefolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hiscoremergetest {

constexpr const char* kKey = "UXVpbGxLZXk=";
constexpr const char* kMode = "story";
// Every award is worth this much; a player's one row holds the points of the awards held.
constexpr int kAwardPoints = 10;
constexpr const char* kMedalData = "unused_soec_storage";
constexpr const char* kSubmitted = "<hiscore><score/></hiscore>";

// What a score file holds, by player.
struct Holding {
  std::map<std::string, std::vector<std::string>> awards;                // "*" after a submitted one
  std::map<std::string, std::vector<std::pair<int, std::string>>> rows;  // score and guid, in the story table
  std::map<std::string, std::string> accounts;                           // the remembered service account's name
};

Holding Read(const std::string& bytes) {
  Holding held;
  if (bytes.size() <= 8) return held;
  StringCipher cipher(kKey);
  std::vector<uint8_t> plain;
  if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8, plain)) return held;
  plain.push_back(0);
  TXmlNode document;
  document.Parse(reinterpret_cast<const char*>(plain.data()));
  str name, child;
  TXmlNode* node = nullptr;
  TXmlNode* item = nullptr;
  document.ResetChildIterator();
  while (document.NextChild(name, node)) {
    if (name == "user") held.accounts[node->GetAttribute("player").c_str()] = node->GetAttribute("name").c_str();
    node->ResetChildIterator();
    while (node->NextChild(child, item)) {
      if (name == "score" && node->GetAttribute("name") == kMode)
        held.rows[item->GetAttribute("name").c_str()].emplace_back(std::atoi(item->GetAttribute("score").c_str()),
                                                                   item->GetAttribute("guid").c_str());
      if (name == "medals")
        held.awards[node->GetAttribute("user").c_str()].push_back(std::string(item->GetAttribute("medalname").c_str()) +
                                                                  (item->GetAttribute("submit") == "1" ? "*" : ""));
    }
  }
  return held;
}

// One line: each player holding anything, its awards, its rows' scores and its account.
std::string Line(const Holding& held) {
  std::set<std::string> players;
  for (const auto& [player, list] : held.awards) players.insert(player);
  for (const auto& [player, list] : held.rows) players.insert(player);
  for (const auto& [player, account] : held.accounts) players.insert(player);
  std::string line;
  for (const std::string& player : players) {
    line += (line.empty() ? "" : "; ") + player + ":";
    if (held.awards.count(player))
      for (const std::string& award : held.awards.at(player)) line += " " + award;
    if (held.rows.count(player))
      for (const auto& [score, guid] : held.rows.at(player)) line += " " + std::to_string(score);
    if (held.accounts.count(player)) line += " @" + held.accounts.at(player);
  }
  return line;
}

class HiscoreMergeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetHttpBackend(&m_backend); }
  void TearDown() override {
    m_copies.clear();
    platform::SetHttpBackend(nullptr);
  }

  std::string File() const { return m_folder.Read("hiscore.dat"); }
  // The file in place now; a write puts a new one there.
  ino_t FileId() const {
    struct stat info {};
    return ::stat((m_folder / "hiscore.dat").c_str(), &info) == 0 ? info.st_ino : 0;
  }
  TZqHiscores& Copy(int n) { return *m_copies.at(n); }
  bool Running(int n) const { return m_copies.count(n) && m_copies.at(n); }

  // One step, as "<copy> <what> [<argument>]": start, end, make <player>, earn <award>, score
  // <points>, delete <player>, submit <account> (remembered; "-" forgets the one there), reply.
  void Run(const std::string& step) {
    std::istringstream words(step);
    int n = 0;
    std::string what, argument;
    words >> n >> what >> argument;
    if (what == "start") {
      m_copies[n] = std::make_unique<TZqHiscores>(true, "");
      Copy(n).SetInfo(kZqInfoGameMode, kMode);
      return;
    }
    ASSERT_TRUE(Running(n)) << step;
    TZqHiscores& copy = Copy(n);
    if (what == "end") {
      m_copies.erase(n);
    } else if (what == "make") {
      copy.SetInfo(kZqInfoPlayer, argument.c_str());
    } else if (what == "earn") {
      // As the game's awards do: the medal, then the player's one row at the points held.
      copy.AddMedal(argument.c_str(), 0, kMedalData);
      copy.AddScore(kAwardPoints * copy.GetMedalCount(), true, "");
    } else if (what == "score") {
      copy.AddScore(std::atoi(argument.c_str()), true, "");
    } else if (what == "delete") {
      copy.ForgetPlayer(argument.c_str());
    } else if (what == "submit") {
      const bool remember = argument != "-";
      copy.Submit(remember ? argument.c_str() : "someone", "pw", remember, kZqSubmitScore | kZqSubmitMedals);
    } else if (what == "reply") {
      copy.ParseReply(kZqSubmit, kSubmitted, nullptr);
    } else {
      FAIL() << "no such step: " << step;
    }
  }
  void RunAll(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(Run(step));
    }
  }

  testsupport::ScratchUserFolder m_folder;
  testsupport::ScopedSetting m_keySetting{"encryptionkey", kKey};
  testsupport::ScopedSetting m_game{"gamename", "quillmarsh"};
  testsupport::ScopedSetting m_handle{"zqgamehandle", ""};
  testsupport::ScopedSetting m_version{"version", "1.2"};
  platform::RecordingHttpBackend m_backend;
  std::map<int, std::unique_ptr<TZqHiscores>> m_copies;
};

// Three copies, and the players' steps as the copies take them; what the file holds at the end,
// and what a copy started then reads.
TEST_F(HiscoreMergeTest, WhatOneCopyDeletesStaysDeletedAndAPlayerMadeAgainStartsAfresh) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    const char* held;
  } cases[] = {
      {"a copy that read the deleted player writes for another",
       {"1 start", "1 make pia", "1 earn gate", "2 start", "1 delete pia", "2 make quinn", "2 earn letter",
        "1 make pia"},
       "quinn: letter 10"},
      {"the player made again in the copy that deleted it, while two others write",
       {"1 start", "1 make pia", "1 earn gate", "1 earn letter", "2 start", "3 start", "1 delete pia", "2 make quinn",
        "2 earn gate", "3 make rae", "3 earn letter", "1 make pia", "1 earn cellar", "2 earn wharf", "3 earn mill"},
       "pia: cellar 10; quinn: gate wharf 20; rae: letter mill 20"},
      {"an award the deleted player earns in a copy that had not seen the deletion goes with it",
       {"1 start", "1 make pia", "1 earn gate", "2 start", "2 make pia", "1 delete pia", "1 make pia", "1 earn letter",
        "2 earn cellar"},
       "pia: letter 10"},
      {"the same award earned by the new player is its own: not submitted, with its own row",
       {"1 start", "1 make pia", "1 earn gate", "1 submit pia_web", "1 reply", "2 start", "2 make bo", "1 delete pia",
        "1 make pia", "1 earn gate", "2 earn letter"},
       "bo: letter 10; pia: gate 10"},
      {"both copies delete the player and make it again: the one player of the name holds what both earned",
       {"1 start", "1 make pia", "1 earn gate", "2 start", "1 delete pia", "2 delete pia", "1 make pia",
        "1 earn letter", "2 make pia", "2 earn cellar", "2 earn mill"},
       "pia: cellar letter mill 30"},
      {"a copy deletes a player whose awards another copy wrote after it read the file",
       {"1 start", "2 start", "1 make pia", "1 earn gate", "1 submit pia_web", "1 reply", "2 delete pia", "1 make bo",
        "1 earn letter"},
       "bo: letter 10"},
      {"a copy that had not seen the deletion plays the new player once it read the file",
       {"1 start", "1 make pia", "1 earn gate", "2 start", "2 delete pia", "2 make pia", "2 earn letter",
        "1 earn cellar", "1 earn mill"},
       "pia: letter mill 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_copies.clear();
    std::remove((m_folder / "hiscore.dat").c_str());
    ASSERT_NO_FATAL_FAILURE(RunAll(c.steps));
    EXPECT_EQ(Line(Read(File())), c.held);
    m_copies.clear();
    TZqHiscores next(false, "");
    EXPECT_EQ(Line(Read(next.BuildFileBytes())), c.held);
  }
}

// Two copies each make a player's one row before either reads the other's: one row stays, the
// better, whichever writes first, and under the guid a third copy may have read.
TEST_F(HiscoreMergeTest, APlayersOneRowMadeInTwoCopiesStaysOneRowTheBetter) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    const char* held;
  } cases[] = {
      {"the better first", {"1 start", "2 start", "1 make ann", "2 make ann", "1 score 20", "2 score 10"}, "ann: 20"},
      {"the better second", {"1 start", "2 start", "1 make ann", "2 make ann", "1 score 10", "2 score 20"}, "ann: 20"},
      {"equal", {"1 start", "2 start", "1 make ann", "2 make ann", "1 score 10", "2 score 10"}, "ann: 10"},
      {"a third copy read the first",
       {"1 start", "2 start", "1 make ann", "2 make ann", "1 score 10", "3 start", "3 make ann", "2 score 20",
        "3 score 15"},
       "ann: 20"},
      {"three copies, each its own first row",
       {"1 start", "2 start", "3 start", "1 make ann", "2 make ann", "3 make ann", "1 score 10", "2 score 30",
        "3 score 20"},
       "ann: 30"},
      {"other players' rows stay",
       {"1 start", "2 start", "1 make ann", "2 make bo", "1 score 10", "2 score 20", "2 make ann", "2 score 5",
        "1 make bo", "1 score 25"},
       "ann: 10; bo: 25"},
      {"through awards",
       {"1 start", "2 start", "1 make ann", "2 make ann", "1 earn gate", "2 earn letter", "2 earn mill"},
       "ann: letter gate mill 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_copies.clear();
    std::remove((m_folder / "hiscore.dat").c_str());
    ASSERT_NO_FATAL_FAILURE(RunAll(c.steps));
    EXPECT_EQ(Line(Read(File())), c.held);
    const Holding held = Read(File());
    // The guid the first write put in the file is the one that stays.
    if (held.rows.count("ann") && std::string(c.name) == "a third copy read the first") {
      EXPECT_EQ(held.rows.at("ann").front().second, Read(Copy(3).BuildFileBytes()).rows.at("ann").front().second);
    }
  }
}

// Accounts, measured against what the copy read: a change only the other copy made stands; where
// both changed the same player's, the writing copy's stands; a forgotten one stays forgotten.
TEST_F(HiscoreMergeTest, AnAccountChangedInOneCopyStandsAndAForgottenOneStaysForgotten) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    const char* held;
  } cases[] = {
      {"remembered anew in the other copy",
       {"1 start", "1 make bo", "1 earn gate", "1 submit w1", "1 reply", "2 start", "2 make bo", "2 earn letter",
        "2 submit w2", "2 reply", "1 earn mill"},
       "bo: gate* mill letter* 30 @w2"},
      {"changed in both, the writing copy's stands",
       {"1 start", "1 make bo", "1 earn gate", "2 start", "2 make bo", "2 submit w2", "1 submit w1", "1 reply",
        "2 reply"},
       "bo: gate* 10 @w2"},
      {"forgotten in one copy, the other writes",
       {"1 start", "1 make bo", "1 earn gate", "1 submit w1", "1 reply", "2 start", "2 make bo", "1 earn letter",
        "1 submit -", "1 reply", "2 earn mill"},
       "bo: gate* mill letter* 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_copies.clear();
    std::remove((m_folder / "hiscore.dat").c_str());
    ASSERT_NO_FATAL_FAILURE(RunAll(c.steps));
    EXPECT_EQ(Line(Read(File())), c.held);
  }
}

// What the players did, step by step, and what each copy knew when: a copy knows what the file
// held when it last read or wrote it.
class Model {
 public:
  struct Event {
    int copy = 0;
    int step = 0;
    std::string player;
    std::string thing;           // the award, the score or the account
    int known = 0;               // the step at which the copy last read or wrote the file
    bool knewPlayer = false;     // whether the file then held anything of the player
    std::set<std::string> held;  // a deletion's: the awards, row guids and account the copy held
  };

  void Synced(int copy, int step, const Holding& view) {
    m_known[copy] = step;
    m_knewPlayers[copy].clear();
    for (const auto& [player, list] : view.awards)
      if (!list.empty()) m_knewPlayers[copy].insert(player);
    for (const auto& [player, rows] : view.rows) m_knewPlayers[copy].insert(player);
    for (const auto& [player, account] : view.accounts) m_knewPlayers[copy].insert(player);
  }
  Event Make(int copy, int step, const std::string& player, const std::string& thing) {
    Event event{copy, step, player, thing, m_known[copy], m_knewPlayers[copy].count(player) != 0, {}};
    return event;
  }
  void Seen(const Holding& view) {
    for (const auto& [player, rows] : view.rows)
      for (const auto& [score, guid] : rows) m_rowOwner.emplace(guid, player);
  }

  std::vector<Event> earned, scored, deleted, remembered, forgotten;

  // Every way the file at the end can betray what the players did; empty when it does not.
  std::string Check(const Holding& end) const {
    std::ostringstream wrong;
    std::map<std::string, std::string> awardOwner;
    for (const Event& e : earned) awardOwner[e.thing] = e.player;
    std::map<std::string, std::string> accountOwner;
    for (const Event& e : remembered) accountOwner[e.thing] = e.player;
    std::map<std::string, std::string> awardHolder;
    std::set<std::string> guids, accounts;
    for (const auto& [player, list] : end.awards)
      for (std::string award : list) {
        if (award.back() == '*') award.pop_back();
        awardHolder[award] = player;
      }
    for (const auto& [player, rows] : end.rows) {
      if (rows.size() > 1) wrong << player << " has " << rows.size() << " rows in a one-row-a-player table\n";
      for (const auto& [score, guid] : rows) {
        guids.insert(guid);
        auto owner = m_rowOwner.find(guid);
        if (owner == m_rowOwner.end() || owner->second != player) wrong << player << " holds a row not its own\n";
      }
    }
    for (const auto& [player, account] : end.accounts) {
      accounts.insert(account);
      if (accountOwner[account] != player) wrong << player << " holds the account " << account << " not its own\n";
    }

    // Nothing deleted comes back.
    for (const Event& e : deleted)
      for (const std::string& thing : e.held)
        if (awardHolder.count(thing) || guids.count(thing) || accounts.count(thing))
          wrong << thing << ", held by " << e.player << " when copy " << e.copy << " deleted it at step " << e.step
                << ", is back\n";
    for (const Event& e : forgotten)
      if (accounts.count(e.thing))
        wrong << "the account " << e.thing << " copy " << e.copy << " forgot at step " << e.step << " is back\n";

    // Nothing earned is lost, unless its player was deleted after the copy last read the file.
    for (const Event& e : earned) {
      if (DeletedAfter(e.player, e.known)) continue;
      auto holder = awardHolder.find(e.thing);
      if (holder == awardHolder.end() || holder->second != e.player)
        wrong << e.thing << ", earned by " << e.player << " in copy " << e.copy << " at step " << e.step
              << ", is lost\n";
    }
    for (const Event& e : scored) {
      if (DeletedAfter(e.player, e.known)) continue;
      const int score = std::atoi(e.thing.c_str());
      auto rows = end.rows.find(e.player);
      if (rows == end.rows.end() || rows->second.empty() || rows->second.front().first < score)
        wrong << e.player << "'s score " << score << " from copy " << e.copy << " at step " << e.step << " is lost\n";
    }
    for (const Event& e : remembered) {
      bool replaced = DeletedAfter(e.player, e.known);
      for (const auto* list : {&forgotten, &remembered})
        for (const Event& other : *list)
          replaced = replaced || (other.player == e.player && other.step > e.known && &other != &e);
      auto account = end.accounts.find(e.player);
      if (!replaced && (account == end.accounts.end() || account->second != e.thing))
        wrong << e.player << "'s account " << e.thing << " from copy " << e.copy << " at step " << e.step
              << " is lost\n";
    }

    // No player holds another's: not another name's, not what a deletion took from the name, and not
    // what a copy earned for a deleted player before it read the file again.
    for (const Event& e : earned) {
      auto holder = awardHolder.find(e.thing);
      if (holder == awardHolder.end()) continue;
      if (holder->second != e.player)
        wrong << holder->second << " holds " << e.thing << ", earned by " << e.player << "\n";
      for (const Event& d : deleted)
        if (d.player == e.player && d.step > e.step && !DeletedBetween(e.player, d.known, d.step, d.copy))
          wrong << e.thing << ", earned by " << e.player << " at step " << e.step << ", survives its deletion by copy "
                << d.copy << " at step " << d.step << "\n";
      if (!e.knewPlayer || DeletedBetween(e.player, e.known, e.step, -1, e.copy)) continue;
      for (const Event& d : deleted)
        if (d.player == e.player && d.copy != e.copy && d.step > e.known && d.step < e.step &&
            !DeletedBetween(e.player, d.known, d.step, d.copy))
          wrong << e.thing << ", earned at step " << e.step << " by the " << e.player << " copy " << e.copy
                << " knew, deleted by copy " << d.copy << " at step " << d.step << ", passed to the new " << e.player
                << "\n";
    }
    return wrong.str();
  }

 private:
  bool DeletedAfter(const std::string& player, int step) const {
    return std::any_of(deleted.begin(), deleted.end(),
                       [&](const Event& d) { return d.player == player && d.step > step; });
  }
  // Whether a copy other than `except` (or only `only`) deleted the player between the two steps.
  bool DeletedBetween(const std::string& player, int after, int before, int except, int only = -1) const {
    return std::any_of(deleted.begin(), deleted.end(), [&](const Event& d) {
      return d.player == player && d.step > after && d.step < before && d.copy != except &&
             (only < 0 || d.copy == only);
    });
  }

  std::map<int, int> m_known;
  std::map<int, std::set<std::string>> m_knewPlayers;
  std::map<std::string, std::string> m_rowOwner;
};

// Seeded random interleavings of two and three copies' steps. A failure names its seed and the
// steps, which run again as a case of the tests above.
TEST_F(HiscoreMergeTest, RandomInterleavingsKeepWhatThePlayersDid) {
  constexpr unsigned kBaseSeed = 20261215;
  constexpr int kRuns = 40;
  constexpr int kSteps = 36;
  const std::vector<std::string> names = {"ann", "bo"};
  for (int run = 0; run < kRuns; ++run) {
    const unsigned seed = kBaseSeed + unsigned(run);
    const int copies = 2 + run % 2;
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    m_copies.clear();
    std::remove((m_folder / "hiscore.dat").c_str());
    Model model;
    std::map<int, std::string> player;
    std::vector<std::string> steps;
    int awards = 0, accounts = 0;
    const std::string hold = m_folder / "held-link";

    auto step = [&](int t, int copy, const std::string& text, Model::Event* event = nullptr,
                    std::vector<Model::Event>* into = nullptr) {
      steps.push_back(text);
      // The file in place stays linked, so a write's new file cannot take its number.
      ::link((m_folder / "hiscore.dat").c_str(), hold.c_str());
      const ino_t before = FileId();
      Run(text);
      const bool wrote = FileId() != before;
      std::remove(hold.c_str());
      if (event && into) into->push_back(*event);
      // Only the copy that took the step can hold anything new.
      if (!Running(copy)) return;
      const Holding view = Read(Copy(copy).BuildFileBytes());
      if (wrote || text.find(" start") != std::string::npos) model.Synced(copy, t, view);
      model.Seen(view);
    };

    for (int n = 1; n <= copies; ++n) step(int(steps.size()), n, std::to_string(n) + " start");
    for (int k = 0; k < kSteps && !HasFailure(); ++k) {
      const int t = int(steps.size());
      const int copy = 1 + pick(copies);
      const std::string c = std::to_string(copy) + " ";
      if (!Running(copy)) {
        player.erase(copy);
        step(t, copy, c + "start");
        continue;
      }
      const bool chosen = player.count(copy) != 0;
      // Weighted: make 2, earn 3, score 2, delete 2, submit 2, end 1, end together 1.
      switch (pick(13)) {
        case 0:
        case 1: {
          player[copy] = names[size_t(pick(int(names.size())))];
          step(t, copy, c + "make " + player[copy]);
          break;
        }
        case 2:
        case 3:
        case 4: {
          if (!chosen) break;
          const std::string award = "a" + std::to_string(++awards);
          Model::Event earn = model.Make(copy, t, player[copy], award);
          step(t, copy, c + "earn " + award, &earn, &model.earned);
          // The row it makes: the points of the awards the copy holds for the player.
          if (Running(copy)) {
            Model::Event row =
                model.Make(copy, t, player[copy], std::to_string(kAwardPoints * Copy(copy).GetMedalCount()));
            row.known = earn.known;
            model.scored.push_back(row);
          }
          break;
        }
        case 5:
        case 6: {
          if (!chosen) break;
          const std::string score = std::to_string(1 + pick(60));
          Model::Event event = model.Make(copy, t, player[copy], score);
          step(t, copy, c + "score " + score, &event, &model.scored);
          break;
        }
        case 7:
        case 12: {
          const std::string name = chosen && pick(2) ? player[copy] : names[size_t(pick(int(names.size())))];
          Model::Event event = model.Make(copy, t, name, "");
          const Holding view = Read(Copy(copy).BuildFileBytes());
          if (view.awards.count(name))
            for (std::string award : view.awards.at(name)) {
              if (award.back() == '*') award.pop_back();
              event.held.insert(award);
            }
          if (view.rows.count(name))
            for (const auto& [score, guid] : view.rows.at(name)) event.held.insert(guid);
          if (view.accounts.count(name)) event.held.insert(view.accounts.at(name));
          // The game then chooses another profile, or none.
          if (chosen && player[copy] == name) player.erase(copy);
          step(t, copy, c + "delete " + name, &event, &model.deleted);
          break;
        }
        case 8:
        case 9: {
          if (!chosen) break;
          const bool remember = pick(3) != 0;
          const std::string account = remember ? "w" + std::to_string(++accounts) : "-";
          char name[32], password[32];
          const bool had = Copy(copy).GetUserAccount(name, sizeof name, password, sizeof password);
          if (!Copy(copy).Submit(remember ? account.c_str() : "someone", "pw", remember,
                                 kZqSubmitScore | kZqSubmitMedals))
            break;
          // Sent: the reply comes at once.
          steps.push_back(c + "submit " + account + "  (sent)");
          Model::Event event = model.Make(copy, t, player[copy], remember ? account : std::string(had ? name : ""));
          if (remember)
            step(t, copy, c + "reply", &event, &model.remembered);
          else if (had)
            step(t, copy, c + "reply", &event, &model.forgotten);
          else
            step(t, copy, c + "reply");
          break;
        }
        case 10: {
          step(t, copy, c + "end");
          player.erase(copy);
          break;
        }
        case 11: {
          // Every copy ends at once.
          for (int n = 1; n <= copies; ++n)
            if (Running(n)) {
              step(t, n, std::to_string(n) + " end");
              player.erase(n);
            }
          break;
        }
      }
    }
    m_copies.clear();
    const std::string wrong = model.Check(Read(File()));
    std::string transcript;
    for (const std::string& text : steps) transcript += "  \"" + text + "\",\n";
    ASSERT_EQ(wrong, "") << "seed " << seed << ", " << copies << " copies; steps:\n"
                         << transcript << "the file holds: " << Line(Read(File()));
  }
}

namespace {
// A row of a generated score file, as the file holds it.
struct GenRow {
  std::string name, guid, gameData;
  int score = 0;
  bool submitted = false;
  int rank = 0;
};
// Tables by game mode, medals ("name" or "name*" when submitted) by player.
struct GenHeld {
  std::map<std::string, std::vector<GenRow>> tables;
  std::map<std::string, std::vector<std::string>> medals;
};

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

std::string ElementsOf(const GenHeld& held) {
  std::string text;
  for (const auto& [mode, rows] : held.tables) {
    text += "<score name=\"" + mode + "\">";
    for (const GenRow& row : rows) {
      text += "<row rank=\"" + std::to_string(row.rank) + "\" score=\"" + std::to_string(row.score) + "\" submit=\"" +
              (row.submitted ? "1" : "0") + "\"";
      if (!row.guid.empty()) text += " guid=\"" + Escaped(row.guid) + "\"";
      text += " name=\"" + Escaped(row.name) + "\"";
      if (!row.gameData.empty()) text += " gameData=\"" + Escaped(row.gameData) + "\"";
      text += "/>";
    }
    text += "</score>";
  }
  for (const auto& [player, list] : held.medals) {
    if (list.empty()) continue;
    text += "<medals user=\"" + player + "\">";
    for (std::string medal : list) {
      const bool submitted = medal.back() == '*';
      if (submitted) medal.pop_back();
      text += "<medal medalname=\"" + medal + "\" type=\"game\" mode=\"story\" gameData=\"\" submit=\"" +
              (submitted ? "1" : "0") + "\"/>";
    }
    text += "</medals>";
  }
  return text;
}

std::string Sealed(const std::string& document) {
  const std::string text = "<?xml version=\"1.0\"?>\n" + document;
  StringCipher cipher(kKey);
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  uint8_t s[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(s, 4);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

// The score file's tables as rows, and its medals.
GenHeld ReadGen(const std::string& bytes) {
  GenHeld held;
  if (bytes.size() <= 8) return held;
  StringCipher cipher(kKey);
  std::vector<uint8_t> plain;
  if (!cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8, plain)) return held;
  plain.push_back(0);
  TXmlNode document;
  document.Parse(reinterpret_cast<const char*>(plain.data()));
  str name, child;
  TXmlNode* node = nullptr;
  TXmlNode* item = nullptr;
  document.ResetChildIterator();
  while (document.NextChild(name, node)) {
    node->ResetChildIterator();
    while (node->NextChild(child, item)) {
      if (name == "score")
        held.tables[node->GetAttribute("name").c_str()].push_back(
            {item->GetAttribute("name").c_str(), item->GetAttribute("guid").c_str(),
             item->GetAttribute("gameData").c_str(), std::atoi(item->GetAttribute("score").c_str()),
             item->GetAttribute("submit") == "1", std::atoi(item->GetAttribute("rank").c_str())});
      if (name == "medals")
        held.medals[node->GetAttribute("user").c_str()].push_back(std::string(item->GetAttribute("medalname").c_str()) +
                                                                  (item->GetAttribute("submit") == "1" ? "*" : ""));
    }
  }
  return held;
}

std::string Describe(const GenRow& row) {
  return row.name + ":" + std::to_string(row.score) + (row.submitted ? "*" : "") + "[" + row.guid + "]" +
         (row.gameData.empty() ? "" : "{" + row.gameData + "}");
}

std::string Describe(const GenHeld& held) {
  std::string text;
  for (const auto& [mode, rows] : held.tables) {
    text += " " + mode + ":";
    for (const GenRow& row : rows) text += " " + Describe(row) + "#" + std::to_string(row.rank);
  }
  for (const auto& [player, list] : held.medals) {
    text += " " + player + ":";
    for (const std::string& medal : list) text += " " + medal;
  }
  return text;
}

// What the result holds as sets: each table's rows in an order of what they hold (the order of
// rows of one score is the copies' own), with the places the file gives each score.
std::string AsSets(const GenHeld& held) {
  std::string text;
  for (const auto& [mode, rows] : held.tables) {
    std::vector<std::string> described, places;
    for (const GenRow& row : rows) {
      described.push_back(Describe(row));
      places.push_back(std::to_string(row.score) + "#" + std::to_string(row.rank));
    }
    std::sort(described.begin(), described.end());
    std::sort(places.begin(), places.end());
    text += " " + mode + ":";
    for (const std::string& d : described) text += " " + d;
    text += " |";
    for (const std::string& p : places) text += " " + p;
  }
  for (const auto& [player, list] : held.medals) {
    if (list.empty()) continue;
    text += " " + player + ":";
    for (const std::string& medal : list) text += " " + medal;
  }
  return text;
}

// Rows ordered as a file holds them (by score, highest first; rows of one score as they come),
// each at its place.
void Placed(std::vector<GenRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const GenRow& a, const GenRow& b) { return a.score > b.score; });
  for (size_t i = 0; i < rows.size(); ++i) rows[i].rank = int(i) + 1;
}

// The rows of each score in another order, the places staying with the positions.
GenHeld Permuted(GenHeld held, std::mt19937& random) {
  for (auto& [mode, rows] : held.tables) {
    for (size_t begin = 0; begin < rows.size();) {
      size_t end = begin;
      while (end < rows.size() && rows[end].score == rows[begin].score) ++end;
      std::shuffle(rows.begin() + std::ptrdiff_t(begin), rows.begin() + std::ptrdiff_t(end), random);
      begin = end;
    }
    for (size_t i = 0; i < rows.size(); ++i) rows[i].rank = int(i) + 1;
  }
  return held;
}
}  // namespace

// A player's row that fell off the end of a full table in another copy is no deletion of the
// player: what this copy earned for the player meanwhile stays, and so does the row that pushed it
// off.
TEST_F(HiscoreMergeTest, ARowThatFellOffAFullTableIsNoDeletionOfItsPlayer) {
  // The table full, ann's one row at its end.
  GenHeld full;
  std::vector<GenRow>& rows = full.tables[kMode];
  for (int i = 0; i < kMaxScoreRows - 1; ++i)
    rows.push_back({"p" + std::to_string(i), "g" + std::to_string(i), "", 100 + i});
  rows.push_back({"ann", "ann1", "", 50});
  Placed(rows);
  m_folder.Write("hiscore.dat", Sealed(ElementsOf(full)));
  ASSERT_NO_FATAL_FAILURE(RunAll({"1 start", "2 start", "2 make cy", "2 score 500", "1 make ann", "1 earn gate"}));
  const Holding held = Read(File());
  EXPECT_EQ(held.awards.count("ann") ? held.awards.at("ann") : std::vector<std::string>{},
            std::vector<std::string>{"gate"});
  ASSERT_TRUE(held.rows.count("cy"));
  EXPECT_EQ(held.rows.at("cy").front().first, 500);
}

// The merge of what a run kept beside the file with the file (this copy's tables, the base they
// were made from and the other copy's, as one run's kept file and the file hold them) depends on
// the three as sets of rows: rows of one score in another order, in any of the three, give the
// same rows at the same places. And every row the merge gives is one an input held: its score,
// mark and data a row's of the same player and table, its guid one of that player's there (the
// player's one row keeps the better score under the guid another copy may have read). Inputs are
// drawn with few scores, guids and players, so rows tie, share a guid, lack one, or are alike in
// all they hold; the players' one rows made in the run, and players deleted, are drawn too.
TEST_F(HiscoreMergeTest, TheMergeDependsOnTheTablesAsSetsAndMakesNoRowNoInputHeld) {
  constexpr unsigned kBaseSeed = 0x5c0fe;
  constexpr int kCases = 400;
  const std::vector<std::string> names = {"ann", "bo", "cy"};
  const std::vector<std::string> guids = {"", "g1", "g2", "g3", "g4", "g5"};
  const std::vector<std::string> modes = {"story", "free"};
  const std::string kept = (m_folder / "hiscore.dat") + kHiscoreUnsavedSuffix + "-20260101-000000";
  for (int n = 0; n < kCases; ++n) {
    const unsigned seed = kBaseSeed + unsigned(n);
    std::mt19937 random(seed);
    auto pick = [&](size_t count) { return size_t(random() % count); };
    auto newRow = [&] {
      return GenRow{names[pick(names.size())], guids[pick(guids.size())], pick(3) == 0 ? "x" : "",
                    int(10 * (1 + pick(3))), pick(3) == 0};
    };
    GenHeld base;
    for (const std::string& mode : modes) {
      if (pick(4) == 0) continue;
      std::vector<GenRow>& rows = base.tables[mode];
      for (size_t i = pick(7); i > 0; --i) rows.push_back(newRow());
      Placed(rows);
    }
    for (const std::string& name : names)
      for (const char* medal : {"gate", "letter"})
        if (pick(3) == 0) base.medals[name].push_back(std::string(medal) + (pick(3) == 0 ? "*" : ""));
    // Each side: rows gone, made, bettered under their guid, marked submitted; medals made or gone.
    auto edited = [&](GenHeld held) {
      for (size_t edits = pick(5); edits > 0; --edits) {
        std::vector<GenRow>& rows = held.tables[modes[pick(modes.size())]];
        const size_t what = pick(5);
        if (what == 0 && !rows.empty()) rows.erase(rows.begin() + std::ptrdiff_t(pick(rows.size())));
        if (what == 1) rows.push_back(newRow());
        if (what == 2 && !rows.empty()) rows[pick(rows.size())].score += 10;
        if (what == 3 && !rows.empty()) rows[pick(rows.size())].submitted = true;
        if (what == 4) {
          std::vector<std::string>& list = held.medals[names[pick(names.size())]];
          if (!list.empty() && pick(2) == 0)
            list.erase(list.begin() + std::ptrdiff_t(pick(list.size())));
          else if (std::find(list.begin(), list.end(), "mill") == list.end())
            list.push_back("mill");
        }
      }
      for (auto& [mode, rows] : held.tables) Placed(rows);
      return held;
    };
    const GenHeld mine = edited(base), theirs = edited(base);
    // What the run did since: a player deleted, and one rows it made as a player's first.
    std::string since;
    if (pick(5) == 0) since += "<forgotten player=\"" + names[pick(names.size())] + "\"/>";
    for (const auto& [mode, rows] : mine.tables)
      for (const GenRow& row : rows)
        if (!row.guid.empty() && pick(3) == 0)
          since += "<firstrow mode=\"" + mode + "\" name=\"" + row.name + "\" guid=\"" + row.guid + "\"/>";

    auto merged = [&](const GenHeld& m, const GenHeld& b, const GenHeld& t) {
      m_folder.Write("hiscore.dat", Sealed(ElementsOf(t)));
      m_folder.Write(kept.substr(kept.rfind('/') + 1),
                     Sealed(ElementsOf(m) + "<base>" + ElementsOf(b) + "</base>" + since));
      { TZqHiscores start(true, ""); }
      EXPECT_FALSE(std::filesystem::exists(kept));
      return ReadGen(File());
    };
    const std::string inputs = "seed " + std::to_string(seed) + "\n mine:" + Describe(mine) +
                               "\n base:" + Describe(base) + "\n theirs:" + Describe(theirs) + "\n since: " + since;
    const GenHeld result = merged(mine, base, theirs);
    {
      const GenHeld pm = Permuted(mine, random), pb = Permuted(base, random), pt = Permuted(theirs, random);
      ASSERT_EQ(AsSets(merged(pm, pb, pt)), AsSets(result))
          << inputs << "\n permuted mine:" << Describe(pm) << "\n permuted base:" << Describe(pb)
          << "\n permuted theirs:" << Describe(pt);
    }
    for (const auto& [mode, rows] : result.tables)
      for (const GenRow& row : rows) {
        bool held = false, guidHeld = false;
        for (const GenHeld* input : {&mine, static_cast<const GenHeld*>(&base), &theirs}) {
          auto table = input->tables.find(mode);
          if (table == input->tables.end()) continue;
          for (const GenRow& in : table->second) {
            held = held || (in.name == row.name && in.score == row.score && in.submitted == row.submitted &&
                            in.gameData == row.gameData);
            // A row without a guid is told by what it holds alone: it must be an input's whole.
            guidHeld = guidHeld || (in.name == row.name && in.guid == row.guid &&
                                    (!row.guid.empty() || (in.score == row.score && in.submitted == row.submitted &&
                                                           in.gameData == row.gameData)));
          }
        }
        ASSERT_TRUE(held && guidHeld) << mode << " " << Describe(row) << " is no input's row\n"
                                      << inputs << "\n result:" << Describe(result);
      }
  }
}

}  // namespace hiscoremergetest
