// Copies of the game on one data folder, each with the score client the game makes (one that
// writes), driven by the calls the game makes: a player chosen, an award earned (its medal, then the
// player's one row at the points of the awards held), a score added to a one-row-a-player table, a
// player deleted, a service account remembered or forgotten with a submission, a copy ending and
// another starting. What the file holds is checked against what the players did.
#include "online/hiscores.h"

#include <gtest/gtest.h>

#include "core/cipher.h"
#include "core/xml.h"
#include "platform/http.h"
#include "tests/support/corefolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

}  // namespace hiscoremergetest
