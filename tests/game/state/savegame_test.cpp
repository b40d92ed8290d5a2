/*
 * Checks saving a game into the preference store and loading it back: the exact entries written
 * for a fixed story, a single file write, failed and keyless writes, empty and broken slots,
 * random round trips, a scripted save and load, and damaged files. DecodeRecords parses the
 * store's file into slot-tagged key=value lines so tests can compare what was written.
 * SaveGameTest sets the encryption and install key settings for each test and builds a small fixed
 * story.
 */
#include "core/cipher.h"
#include "core/prefs.h"
#include "tests/game/support/gamestatefixture.h"

#include <climits>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace savegametest {

using progresstest::ProgressFixture;
using testsupport::ScopedSetting;

// The same key feeds the fixture's encryption setting and DecodeRecords' cipher, so what the store
// encrypts here decodes there.
constexpr const char* kKey = "Quillmarsh-test-key";

// The store's file, read back record by record: "<slot>|<key>=<value>" in file order.
std::vector<std::string> DecodeRecords(const std::string& bytes) {
  // The file is a run of records, each an 8-byte header (a 4-byte tag and a 4-byte little-endian
  // length) followed by that many payload bytes.
  StringCipher cipher(kKey);
  std::vector<std::string> out;
  int slot = -1;
  // The loop stops once fewer than 8 bytes remain for a header.
  for (size_t pos = 0; pos + 8 <= bytes.size();) {
    std::string tag = bytes.substr(pos, 4);
    uint32_t length = 0;
    // Length bytes are little-endian: 0x10 0x01 0x00 0x00 give 16 + 256 = 272.
    for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(bytes[pos + 4 + size_t(i)])) << (8 * i);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(bytes.data() + pos + 8);
    // The position moves past the payload before it is decoded, so the continue statements below
    // go straight to the next record.
    pos += 8 + length;
    std::vector<uint8_t> plain;
    // Tags starting with 'U' are stored plain; every other payload is decrypted, and one failure
    // turns the whole result into a single line no golden file holds.
    if (tag[0] == 'U')
      plain.assign(payload, payload + length);
    else if (!cipher.DecryptBytes(payload, length, plain))
      return {"undecipherable"};
    // A USER record's first two bytes, little-endian, give the slot number used for every key
    // record that follows until the next USER record.
    if (tag == "USER") slot = plain[0] | plain[1] << 8;
    if (tag != "KVPR") continue;
    // A key record holds a 2-byte key length, then the key and its value read as C strings, the
    // value starting keyLength bytes after the key.
    size_t keyLength = plain[0] | plain[1] << 8;
    std::string key(reinterpret_cast<const char*>(plain.data() + 2));
    // The file's closing record belongs to no slot, and a slot's own check is the store's.
    if (key == kPrefsSealKey || key == kPrefsSlotCheckKey) continue;
    std::string value(reinterpret_cast<const char*>(plain.data() + 2 + keyLength));
    out.push_back(std::to_string(slot) + "|" + key + "=" + value);
  }
  return out;
}

class SaveGameTest : public ProgressFixture {
 protected:
  std::string FileBytes() { return folder.Read("prefs.dat"); }
  // The entries of one user, in file (key) order.
  std::vector<std::string> UserEntries(const TPrefs& prefs, int user) {
    std::vector<std::string> out;
    std::string prefix = std::to_string(user + 1) + "|";
    // BuildRecords gives the bytes the store would write, so no file is needed.
    for (const std::string& record : DecodeRecords(prefs.BuildRecords()))
      if (record.compare(0, prefix.size(), prefix) == 0) out.push_back(record.substr(prefix.size()));
    return out;
  }

  // A small fixed story.
  void BuildFixedState() {
    LoadScene({{"ROPE", "A rope"}, {"Q_T", "Find the key"}, {"Q_B", "Somewhere"}});
    game.SetScene("yard", false);
    game.SetScene("cellar", true);
    ASSERT_EQ(Run("game:Set('door', 1) game:Set('coins', -12) game:SetString('met', 'Mira \"the\" smith')"
                  "BAG_INV:AddInventory({key = 'rope', text = 'ROPE', anim = 'rope.png', cursor = 'rope_c.png',"
                  " cantuse = 'Too short.', cursor_hot = {x = 12.75, y = 3}})"
                  "BAG_INV:SetItemParameter('rope', 7)"
                  "BAG_MAGIC:AddInventory({key = 'spell'})"
                  "BOOK_PRI:AddDiaryTableEntry({'met_mira', 'T_MIRA', 'B_MIRA', 'B_MIRA_1'})"
                  "BOOK_EDU:AddDiaryTableEntry({'fish', 'T_FISH'})"
                  "quest:AddQuest('key', 'Q_T', 'Q_B', 'key.png') quest:AddQuest('boat', 'Q_T', 'Q_B', 'boat.png')"
                  "quest:CompleteQuest('boat') game:UseInventory(BAG.BAG_INV, 0)"),
              "");
    GameScreenFlags().diary = false;
    GameScreenFlags().defaultInvText = "Pick something";
  }

  // Both settings last for the fixture's life; without the encryption key the store writes
  // nothing, as WithoutTheKey… shows.
  ScopedSetting m_key{kEncryptionKeySetting, kKey};
  ScopedSetting m_install{kInstallKeySetting, "game-test"};
};

// User 0's decoded entries, one per line in file order, must match the golden file byte for byte;
// a change to any saved name, order or format changes that file.
TEST_F(SaveGameTest, AFixedStateWritesTheGoldenEntries) {
  BuildFixedState();
  TPrefs prefs(true);
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  std::string actual;
  for (const std::string& entry : UserEntries(prefs, 0)) actual += entry + "\n";
  // Read in binary so line ends compare exactly as stored.
  std::ifstream golden(std::string(MG_SOURCE_DIR) + "/tests/game/golden/savegame_slot0.txt", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(actual, expected.str());
  EXPECT_TRUE(Logged("tGamestate::SaveGame(S0, U0)"));
  EXPECT_TRUE(Logged("SAVED GAME IN SCENE ( cellar ) LASTSCENE ( yard )"));
}

TEST_F(SaveGameTest, OneSaveWritesTheFileOnce) {
  BuildFixedState();
  // Static for the capture-free writer; zeroed again after the store is made, so only the save's
  // writes are counted.
  static int writes = 0;
  writes = 0;
  TPrefs::SetWriter([](TFile* file, const void* data, int32_t count) {
    ++writes;
    return FileWrite(file, data, count);
  });
  TPrefs prefs(true);
  writes = 0;
  EXPECT_TRUE(game.SaveGame(prefs, 0, 0));
  TPrefs::SetWriter(nullptr);
  // The whole file goes out in one write, and a finished save leaves no temporary file.
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(folder.Exists("prefs.dat.tmp"));
}

TEST_F(SaveGameTest, AFailedWriteIsReportedAndAnswersFalse) {
  BuildFixedState();
  TPrefs prefs(true);
  // The writer reports only half the bytes written, which SaveGame must answer with false and a
  // log line.
  TPrefs::SetWriter([](TFile*, const void*, int32_t count) { return count / 2; });
  EXPECT_FALSE(game.SaveGame(prefs, 0, 0));
  TPrefs::SetWriter(nullptr);
  EXPECT_TRUE(Logged("ERROR: tGamestate::SaveGame(S0, U0): the preference file was not written"));
}

// Without the key the store writes nothing all run: the pause page must not tell the player that the
// game was saved.
TEST_F(SaveGameTest, WithoutTheKeyASaveAnswersFalseAndTheFileStaysAsItWas) {
  BuildFixedState();
  {
    TPrefs prefs(true);
    ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  }
  const std::string before = folder.Read("prefs.dat");
  ASSERT_FALSE(before.empty());
  // Overrides the fixture's key for the rest of this test.
  ScopedSetting noKey{kEncryptionKeySetting, ""};
  TPrefs prefs(true);
  // Changes the scene so that a save which did write would change the file.
  game.SetScene("attic", false);
  EXPECT_FALSE(game.SaveGame(prefs, 0, 0));
  EXPECT_TRUE(Logged("ERROR: tGamestate::SaveGame(S0, U0): the preference file was not written"));
  EXPECT_EQ(folder.Read("prefs.dat"), before);
}

TEST_F(SaveGameTest, EdgeCasesOfTheSlot) {
  TPrefs prefs(true);
  // Nothing saved: no saved game, an empty state, both flags on.
  EXPECT_FALSE(tGamestate::HasSavedGame(prefs, 0, 0));
  GameScreenFlags().diary = false;
  // Loading a slot that holds nothing succeeds with an empty state; the diary flag is turned off
  // first so its coming back on shows.
  EXPECT_TRUE(game.LoadGame(prefs, 0, 0));
  EXPECT_TRUE(GameScreenFlags().diary);
  EXPECT_TRUE(GameScreenFlags().hudEnabled);

  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  // An empty state still writes the number list's end: entry 0 with an empty key, and no entry 1.
  EXPECT_EQ(prefs.GetString("V:S0:I0:key", "absent", 0), str(""));
  EXPECT_EQ(prefs.GetString("V:S0:I1:key", "absent", 0), str("absent"));
  // The state is saved, but with no current scene the slot still counts as holding no game.
  EXPECT_FALSE(tGamestate::HasSavedGame(prefs, 0, 0));  // the empty scene
  game.SetScene("yard", false);

  ASSERT_EQ(Run("for _, k in ipairs({'a', 'b', 'c', 'd', 'e'}) do quest:AddQuest(k, 'T', 'B', 'x') end"), "");
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  EXPECT_TRUE(tGamestate::HasSavedGame(prefs, 0, 0));
  // Saving three fewer quests writes the end mark at entry 2, while entries 3 and 4 from the save
  // before stay in the store. Loading stops at the end mark, so only two quests come back.
  ASSERT_EQ(Run("quest:AbandonQuest('c') quest:AbandonQuest('d') quest:AbandonQuest('e')"), "");
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  EXPECT_STREQ(prefs.GetString("Q:S0:I2key", "absent", 0).c_str(), "");
  EXPECT_STREQ(prefs.GetString("Q:S0:I3key", "", 0).c_str(), "d");
  EXPECT_STREQ(prefs.GetString("Q:S0:I4key", "", 0).c_str(), "e");
  ASSERT_TRUE(game.LoadGame(prefs, 0, 0));
  EXPECT_EQ(game.GetQuests().GetCount(), 2u);
  EXPECT_STREQ(game.GetQuests().GetCurrent().c_str(), "");

  // Twelve pieces: body0 .. body9, body: and body;.
  ASSERT_EQ(Run("BOOK_PRI:AddDiaryTableEntry({'k', 'T', 'p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9',"
                " 'p10', 'p11'})"),
            "");
  // Piece names go past '9' by character code: piece 10 is '0' + 10 = ':' and piece 11 is '0' + 11
  // = ';'.
  game.GetBook(BOOK_PRI).GetEntries()[0].bodycount = 12;
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  EXPECT_STREQ(prefs.GetString("D:S0:I0:B[BOOK_PRI]bodycount", "", 0).c_str(), "12");
  EXPECT_STREQ(prefs.GetString("D:S0:I0:B[BOOK_PRI]body:", "", 0).c_str(), "p10");
  EXPECT_STREQ(prefs.GetString("D:S0:I0:B[BOOK_PRI]body;", "", 0).c_str(), "p11");

  // Another user's slot is another user's.
  EXPECT_TRUE(game.LoadGame(prefs, 0, 1));
  EXPECT_EQ(game.GetQuests().GetCount(), 0u);
  EXPECT_STREQ(game.GetCurrentScene().c_str(), "");
}

// The first save leaves pieces b and c in the store; after the second save of one piece, the load
// must not read them back.
TEST_F(SaveGameTest, AShorterDiaryEntryDoesNotPickUpAnOlderOnesPieces) {
  TPrefs prefs(true);
  ASSERT_EQ(Run("BOOK_SEC:AddDiaryTableEntry({'k', 'T', 'a', 'b', 'c'})"), "");
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  ASSERT_EQ(Run("BOOK_SEC:AddDiaryTableEntry({'k', 'T', 'x'})"), "");
  ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  ASSERT_TRUE(game.LoadGame(prefs, 0, 0));
  ASSERT_EQ(game.GetBook(BOOK_SEC).GetEntries().size(), 1u);
  EXPECT_EQ(game.GetBook(BOOK_SEC).GetEntries()[0].body.size(), 1u);
}

// Each case ends the lists read before the broken one with an empty key, which shows the order:
// numbers, then texts, then BOOK_PRI. A list without its end mark makes the load answer false and
// log the entry where it broke, and the running game, its 'kept' value and scene, stays as it was.
TEST_F(SaveGameTest, ABrokenListIsReportedAndTheRunningGameStays) {
  struct Case {
    const char* list;
    std::vector<std::pair<const char*, const char*>> entries;
    const char* logLine;
  } cases[] = {
      {"values", {{"V:S0:I0:key", "a"}, {"V:S0:I0:value", "1"}}, "list values ends without its terminator at entry 1"},
      {"texts", {{"V:S0:I0:key", ""}, {"S:S0:I0:key", "a"}}, "list texts ends without its terminator at entry 1"},
      {"book", {{"V:S0:I0:key", ""}, {"S:S0:I0:key", ""}}, "list BOOK_PRI ends without its terminator at entry 0"},
  };
  for (const Case& c : cases) {
    TPrefs prefs(false);
    for (const auto& [key, value] : c.entries) prefs.SetString(key, value, 0, false);
    game.Reset();
    game.SetScene("running", false);
    ASSERT_EQ(Run("game:Set('kept', 5)"), "");
    ClearLog();
    EXPECT_FALSE(game.LoadGame(prefs, 0, 0)) << c.list;
    EXPECT_TRUE(Logged(std::string("ERROR: saved game of user 0, slot 0: ") + c.logLine)) << c.list;
    EXPECT_EQ(Eval("game:Get('kept')"), "5") << c.list;
    EXPECT_STREQ(game.GetCurrentScene().c_str(), "running");
  }
}

// Random stories: texts with quotes, line ends and UTF-8, the extreme integers, up to 300
// entries a list, each saved over the one before; a fresh store read from the file gives it all
// back except what is not saved.
TEST_F(SaveGameTest, RandomStoriesComeBackAfterARestart) {
  // A fixed seed keeps every run's stories the same.
  std::mt19937 random(20261213);
  const std::vector<std::string> pieces = {"a", "Z", "\"", "'", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC",
                                           " ", ":", "#"};
  // A text of 0 to maxPieces pieces drawn from the list above.
  auto text = [&](int maxPieces) {
    std::string out;
    int n = int(random() % unsigned(maxPieces + 1));
    for (int i = 0; i < n; ++i) out += pieces[random() % pieces.size()];
    return out;
  };
  // The index makes keys distinct; the random suffix adds awkward characters to them.
  auto key = [&](const char* kind, int i) { return std::string(kind) + std::to_string(i) + text(3); };
  for (int round = 0; round < 4; ++round) {
    game.Reset();
    // Rounds save 300, 200, 100 and then 3 entries a list over one file, so each later save leaves
    // longer old lists behind its end marks.
    int counts = round == 3 ? 3 : 300 - round * 100;  // saves shrink
    for (int i = 0; i < counts; ++i) {
      // The first two numbers are the extreme integers.
      int value = i == 0 ? INT_MIN : i == 1 ? INT_MAX : int(random());
      game.Set(key("v", i).c_str(), value);
      game.SetString(key("s", i).c_str(), text(6).c_str());
    }
    tInventory& bag = game.GetBag(int(random() % 2));
    for (int i = 0; i < counts / 4; ++i) {
      tInvItem item;
      item.text = text(4).c_str();
      item.anim = text(2).c_str();
      item.cantuse = text(4).c_str();
      // Whole numbers 0 to 63, so the hot spot is kept exactly.
      item.cursor_x = float(int(random() % 64));
      item.parameter = int(random());
      bag.GetItems()[key("i", i).c_str()] = item;
    }
    for (int i = 0; i < counts / 3; ++i) {
      tDiaryEntry entry{key("d", i).c_str(), text(3).c_str(), {}, int(random() % 5)};
      for (int j = 0; j < int(random() % 14); ++j) entry.body.push_back(("p" + std::to_string(j) + text(2)).c_str());
      // Replaces an entry with the same key, so books may end with fewer than counts / 3 entries.
      game.GetBook(int(random() % 3)).AddOrReplaceEntry(entry);
    }
    for (int i = 0; i < counts / 5; ++i) {
      tQuestEntry quest{key("q", i).c_str(), text(2).c_str(), text(4).c_str(), text(4).c_str(), uint8_t(random() % 2)};
      game.GetQuests().GetEntries()[quest.key] = quest;
    }
    game.SetScene(text(3).c_str(), true);
    // Two pushes so the last scene is a random text too.
    game.SetScene(("scene" + text(3)).c_str(), true);

    // Snapshot, then save through one store and load through another read from the file.
    auto values = game.GetValues();
    auto strings = game.GetStrings();
    std::vector<tInventory::Items> bags = {game.GetBag(0).GetItems(), game.GetBag(1).GetItems()};
    std::vector<tDiary::Entries> books = {game.GetBook(0).GetEntries(), game.GetBook(1).GetEntries(),
                                          game.GetBook(2).GetEntries()};
    auto quests = game.GetQuests().GetEntries();
    str scene = game.GetCurrentScene(), last = game.GetLastScene();
    {
      TPrefs prefs(true);
      // Slot 0 of user 2.
      ASSERT_TRUE(game.SaveGame(prefs, 0, 2));
    }
    game.Reset();
    TPrefs reread(false);
    EXPECT_FALSE(reread.IsDamaged());
    ASSERT_TRUE(game.LoadGame(reread, 0, 2)) << round;
    EXPECT_EQ(game.GetValues(), values);
    EXPECT_EQ(game.GetStrings(), strings);
    for (int b = 0; b < 2; ++b) {
      ASSERT_EQ(game.GetBag(b).GetItems().size(), bags[size_t(b)].size());
      for (const auto& [k, item] : bags[size_t(b)]) {
        const tInvItem* loaded = game.GetBag(b).FindItem(k);
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->text.c_str(), item.text.c_str());
        EXPECT_STREQ(loaded->cantuse.c_str(), item.cantuse.c_str());
        EXPECT_EQ(loaded->cursor_x, item.cursor_x);
        EXPECT_EQ(loaded->parameter, item.parameter);
      }
    }
    for (int b = 0; b < 3; ++b) {
      const tDiary::Entries& loaded = game.GetBook(b).GetEntries();
      ASSERT_EQ(loaded.size(), books[size_t(b)].size());
      for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_STREQ(loaded[i].key.c_str(), books[size_t(b)][i].key.c_str());
        EXPECT_STREQ(loaded[i].title.c_str(), books[size_t(b)][i].title.c_str());
        EXPECT_EQ(loaded[i].bodycount, books[size_t(b)][i].bodycount);
        EXPECT_EQ(loaded[i].body, books[size_t(b)][i].body);
      }
    }
    ASSERT_EQ(game.GetQuests().GetCount(), quests.size());
    for (const auto& [k, quest] : quests) {
      const tQuestEntry* loaded = game.GetQuests().Find(k);
      ASSERT_NE(loaded, nullptr);
      EXPECT_STREQ(loaded->body.c_str(), quest.body.c_str());
      EXPECT_EQ(loaded->complete, quest.complete);
    }
    EXPECT_STREQ(game.GetCurrentScene().c_str(), scene.c_str());
    EXPECT_STREQ(game.GetLastScene().c_str(), last.c_str());
  }
}

}  // namespace savegametest

namespace savegametest {

// The store the GetPrefs hook hands to game:SaveGame and game:LoadGame; it is null outside the
// calls that need it.
TPrefs* g_runningPrefs = nullptr;

// A scene script plays a short story through every published object and saves; after a restart
// (a store read back from the file) the script's LoadGame gives it all back.
TEST_F(SaveGameTest, AScriptedStorySavesAndLoadsAfterARestart) {
  LoadScene({{"ROPE", "A rope"}, {"Q_T", "Find the boat"}, {"Q_B", "By the river"}});
  LoadGlobal({{"D_MIRA", "Mira lives here"}, {"D_MIRA_1", "She fishes"}});
  tGameHooks hooks = GameHooks();
  hooks.GetPrefs = [] { return g_runningPrefs; };
  SetGameHooks(hooks);
  const char* story =
      "game:Set('met_mira', 1) game:SetString('boat', 'red')"
      "BAG_INV:AddInventory({key = 'rope', text = 'ROPE', cursor_hot = {x = 4, y = 5}})"
      "BAG_MAGIC:AddInventory({key = 'glow'})"
      "BOOK_PRI:AddDiaryEntry('mira', 'T_MIRA', 'D_MIRA')"
      "BOOK_SEC:AddDiaryTableEntry({'river', 'T_RIVER', 'D_RIVER'})"
      "quest:AddQuest('boat', 'Q_T', 'Q_B', 'boat.png') quest:CompleteQuest('boat')"
      "game:UseInventory(BAG.BAG_INV, 0)"
      "saved = game:SaveGame()";
  {
    TPrefs prefs(true);
    // The current user must be one of the profiles.
    prefs.SetString("name", "Ann", 0, false);
    prefs.SetString("name", "Bob", 1, false);
    prefs.SetInt(kCurrentUserKey, 1, kGlobalPrefsUser, false);
    g_runningPrefs = &prefs;
    // Set before the story so the save records this scene.
    game.SetScene("river", true);
    ASSERT_EQ(Run(story), "");
    EXPECT_EQ(Eval("saved"), "true");
    // Set back to null while prefs still exists, so the hook never hands out a pointer to a
    // destroyed store.
    g_runningPrefs = nullptr;
  }
  game.Reset();
  // A different scene and an empty game, so only the load can bring back river and the story.
  game.SetScene("menu", true);
  // A new store reading the file that the first store wrote.
  TPrefs restarted(true);
  g_runningPrefs = &restarted;
  ASSERT_EQ(Run("loaded = game:LoadGame()"), "");
  g_runningPrefs = nullptr;
  EXPECT_EQ(Eval("loaded"), "true");
  struct Check {
    const char* expression;
    const char* expected;
  } checks[] = {
      {"game:Get('met_mira')", "1"},
      {"game:GetString('boat')", "red"},
      {"game:GetCurrentScene()", "river"},
      {"BAG_INV:CheckInventory('rope')", "true"},
      {"BAG_MAGIC:CheckInventory('glow')", "true"},
      {"quest:CheckQuest('boat')", "complete"},
      {"game:GetInvUsage()", "rope"},
  };
  for (const Check& c : checks) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  ASSERT_EQ(game.GetBook(BOOK_PRI).GetEntries().size(), 1u);
  // The body holds D_MIRA and D_MIRA_1, the two labels found in the global table.
  EXPECT_EQ(game.GetBook(BOOK_PRI).GetEntries()[0].body.size(), 2u);
  EXPECT_EQ(game.GetBook(BOOK_SEC).GetEntries().size(), 1u);
  EXPECT_EQ(game.GetBag(BAG_INV).FindItem("rope")->cursor_y, 5.0f);
  EXPECT_STREQ(game.GetBag(BAG_INV).FindItem("rope")->text.c_str(), "A rope");
  EXPECT_TRUE(Logged("tGamestate::SaveGame(S0, U1)"));
}

// No GetPrefs hook has been given a store, so both script calls answer false and log.
TEST_F(SaveGameTest, WithoutAStoreTheScriptCallsAnswerFalse) {
  EXPECT_EQ(Eval("game:SaveGame()"), "false");
  EXPECT_EQ(Eval("game:LoadGame()"), "false");
  EXPECT_TRUE(Logged("ERROR: no preference store for saved games"));
}

// Damaged files never crash a load: what the store kept loads or is reported, and a cut list is
// an "ERROR:" line rather than a shorter game.
TEST_F(SaveGameTest, DamagedFilesLoadWithAnErrorLine) {
  BuildFixedState();
  std::string whole;
  {
    TPrefs prefs(true);
    ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  }
  whole = FileBytes();
  // Large enough that cutting 40 bytes from the end still leaves part of the file.
  ASSERT_GT(whole.size(), 200u);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"cut near the end", whole.substr(0, whole.size() - 40)},
      {"flipped byte",
       [&] {
         std::string b = whole;
         // One byte a third of the way in is altered.
         b[b.size() / 3] ^= 0x5a;
         return b;
       }()},
      {"garbage", std::string(300, '\x7f')},
  };
  for (const Case& c : cases) {
    folder.Write("prefs.dat", c.bytes);
    ClearLog();
    game.Reset();
    TPrefs prefs(false);
    bool loaded = game.LoadGame(prefs, 0, 0);
    std::string log = folder.Log();
    // Only an ERROR line is required; whether anything loaded is printed on failure but not
    // checked.
    EXPECT_NE(log.find("ERROR"), std::string::npos) << c.name << ": " << loaded;
  }
}

// Every cut point and every single-bit flip of a saved file: the game either loads exactly as
// saved, or the load answers false with an "ERROR:" line and the running game stays as it was.
TEST_F(SaveGameTest, EveryCutAndEveryBitFlipLoadsExactlyOrIsReported) {
  game.SetScene("meadow", false);
  ASSERT_EQ(Run("game:Set('coins', 7000) game:SetString('met', 'Mira') BAG_INV:AddInventory({key = 'key'})"
                " quest:AddQuest('gate', 'T', 'B', 'g.png')"),
            "");
  std::string whole;
  {
    TPrefs prefs(true);
    // Current user 0, so CurrentPrefsUser below picks this slot when the global record survives.
    prefs.SetInt(kCurrentUserKey, 0, kGlobalPrefsUser, false);
    ASSERT_TRUE(game.SaveGame(prefs, 0, 0));
  }
  whole = FileBytes();
  // Small on purpose: each of its 9 x size variants is loaded.
  ASSERT_LT(whole.size(), 1400u);
  // Removed so every check below feeds its bytes to the store directly.
  folder.Remove("prefs.dat");
  // The whole game as a save writes it: values, texts, books, bags, scenes, flags and quests.
  auto snapshot = [&] {
    TPrefs copy(false);
    game.SaveGame(copy, 0, 0);
    return copy.BuildRecords();
  };
  const std::string saved = snapshot();
  game.Reset();
  game.SetScene("running", false);
  ASSERT_EQ(Run("game:Set('kept', 5)"), "");
  // The running game has one value and its scene; a refused load must leave exactly this.
  const std::string running = snapshot();

  int exact = 0, reported = 0;
  // One store for all: each load drops what the one before read.
  TPrefs prefs(false);
  // A load that succeeds must give back the saved game whole, after which the running game and the
  // screen flags the load changed are rebuilt. A refused load must show why on the store, damaged
  // or the slot untrusted, and leave the running game as it was.
  auto check = [&](const std::string& bytes, const std::string& what) {
    prefs.LoadBytes(bytes, false);
    // The user is read from the loaded store's current-user record, which may itself have been
    // damaged.
    if (game.LoadGame(prefs, 0, CurrentPrefsUser(prefs))) {
      // Loaded: it must be the saved game, whole.
      EXPECT_EQ(snapshot(), saved) << what;
      ++exact;
      game.Reset();
      game.SetScene("running", false);
      game.Set("kept", 5);
      GameScreenFlags() = tGameScreenFlags();
      return;
    }
    // Refused: the store or the slot said why ("ERROR:" lines), and the running game stays.
    ++reported;
    EXPECT_TRUE(prefs.IsDamaged() || !prefs.IsTrusted(0)) << what;
    EXPECT_EQ(game.GetValues().size(), 1u) << what;
    EXPECT_STREQ(game.GetCurrentScene().c_str(), "running") << what;
  };
  ASSERT_EQ(running, snapshot());
  // Flips one bit: bit 290 is byte 290 / 8 = 36 with mask 1 << (290 % 8) = 4.
  auto flipped = [&](size_t bit) {
    std::string bytes = whole;
    bytes[bit / 8] = char(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
  };
  // A few by the log: the lines that say so. The sweep below runs without writing the log, which
  // would cost more than the loads; what refused a load there is checked on the store.
  const struct {
    const char* what;
    std::string bytes;
    const char* line;
  } logged[] = {
      {"cut before the closing record", whole.substr(0, whole.rfind("KVPR")),
       "the file ends before its closing record"},
      {"a bit of the install key", flipped(36 * 8), "the preference file is damaged, the game is not loaded"},
      {"a bit of the closing record", flipped(whole.size() * 8 - 30), "ERROR: TPrefs: user:prefs.dat is damaged"},
  };
  for (const auto& c : logged) {
    ClearLog();
    check(c.bytes, c.what);
    EXPECT_TRUE(Logged(c.line)) << c.what << "\n" << folder.Log();
  }
  // Logging off for the sweep; refusals are checked on the store instead.
  SetLogFolder(nullptr);
  // Every shorter prefix of the file must be refused; none may load.
  for (size_t cut = 1; cut < whole.size(); ++cut) check(whole.substr(0, cut), "cut at " + std::to_string(cut));
  EXPECT_EQ(exact, 0);
  // Every single-bit flip is tried; the count at the end requires each one to be refused.
  for (size_t bit = 0; bit < whole.size() * 8; ++bit) check(flipped(bit), "bit " + std::to_string(bit));
  ClearLog();
  check(whole, "whole");
  EXPECT_EQ(exact, 1);
  // Refused: size - 1 cuts, 8 * size flips and the 3 logged cases; for a 1000-byte file that is
  // 999 + 8000 + 3 = 9 * 1000 - 1 + 3.
  EXPECT_EQ(reported, int(whole.size() * 9 - 1 + std::size(logged)));
}

}  // namespace savegametest
