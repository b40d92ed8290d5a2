#include "online/hiscores.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/cipher.h"
#include "core/entry.h"
#include "core/vfs.h"
#include "online/limits.h"
#include "platform/http.h"
#include "platform/library.h"
#include "platform/savefile.h"
#include "platform/system.h"
#include "platform/filelock.h"
#include "tests/support/childprocess.h"
#include "tests/support/corefolders.h"
#include "tests/support/markerlib.h"
#include "tests/support/stderrfile.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hiscorestest {

constexpr const char* kKey = "UXVpbGxLZXk=";

std::string FormField(const std::string& body, const std::string& name) {
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    std::string pair = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) {
      std::string raw = pair.substr(name.size() + 1), out;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() + 0 + 1) {
          out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "<missing>";
}

std::string Decipher(const std::string& armoured) {
  StringCipher cipher(kKey);
  return cipher.DecryptToString(armoured.c_str()).c_str();
}

class HiscoresTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetHttpBackend(&m_backend); }
  void TearDown() override {
    m_client.reset();
    platform::SetHttpBackend(nullptr);
    platform::OverrideExecutablePath("");
  }
  TZqHiscores& Make(bool saving = true, const std::string& library = "") {
    m_client = std::make_unique<TZqHiscores>(saving, library);
    m_client->SetInfo(kZqInfoPlayer, "ann");
    m_client->SetInfo(kZqInfoGameMode, "story");
    return *m_client;
  }
  std::string Body() { return m_backend.Last() ? m_backend.Last()->body : "<none>"; }
  int Poll(std::string* text = nullptr, bool* gotScore = nullptr) {
    char buffer[256] = "untouched";
    int status = m_client->PollStatus(buffer, sizeof buffer, gotScore);
    if (text) *text = buffer;
    return status;
  }
  // A local table for the current mode exists once the file holds one.
  void SeedTable(const char* mode, const std::string& rows = "") {
    std::string text = std::string("<?xml version=\"1.0\"?>\n<score name=\"") + mode + "\">" + rows + "</score>";
    StringCipher cipher(kKey);
    auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    uint32_t sum = 0;
    for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
    uint8_t s[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
    auto trailer = cipher.EncryptBytes(s, 4);
    std::string bytes(body.begin(), body.end());
    bytes.append(trailer.begin(), trailer.end());
    m_folder.Write("hiscore.dat", bytes);
  }

  testsupport::ScratchUserFolder m_folder;
  testsupport::ScopedSetting m_key{"encryptionkey", kKey};
  testsupport::ScopedSetting m_game{"gamename", "quillmarsh"};
  testsupport::ScopedSetting m_handle{"zqgamehandle", ""};
  testsupport::ScopedSetting m_version{"version", "1.2"};
  platform::RecordingHttpBackend m_backend;
  std::unique_ptr<TZqHiscores> m_client;
};

TEST_F(HiscoresTest, ConstructionReadsTheKeyTheGameAndTheServiceAddress) {
  {
    testsupport::ScopedSetting noKey("encryptionkey", "");
    Make();
    EXPECT_NE(m_folder.Log().find("ERROR: No encryption key set before TZqHiscores construction!"), std::string::npos);
  }
  Make().RequestCategories();
  EXPECT_EQ(m_backend.Last()->url, kDefaultHiscoreServer);
  EXPECT_EQ(Body(), "lang=en&ver=1.0&action=tables&game=quillmarsh");
  {
    testsupport::ScopedSetting handle("zqgamehandle", "qm-handle");
    Make().RequestCategories();
    EXPECT_EQ(FormField(Body(), "game"), "qm-handle");
  }
  struct Case {
    const char* file;
    std::string address;
  } cases[] = {
      {"  http://127.0.0.1:9/hs \r\n", "http://127.0.0.1:9/hs"},
      {"https://scores.example/x\nsecond line", "https://scores.example/x"},
      {"file:///etc/passwd\n", kDefaultHiscoreServer},
      {"scores.example/x\n", kDefaultHiscoreServer},
  };
  for (const Case& c : cases) {
    RegisterMemoryFile("hiscoreserver.txt", c.file, uint32_t(std::strlen(c.file)));
    EXPECT_EQ(Make().GetServerAddress().c_str(), c.address) << c.file;
    RegisterMemoryFile("hiscoreserver.txt", nullptr, 0);
  }
  EXPECT_NE(m_folder.Log().find("ERROR: hiscoreserver.txt does not name an http or https address"), std::string::npos);
}

TEST_F(HiscoresTest, ReplyKindsAndFailuresReachTheCaller) {
  struct Case {
    const char* name;
    int kind;  // request made before the reply
    bool fail;
    const char* reply;
    int status;
    const char* text;
  } cases[] = {
      {"categories", kZqCategories, false,
       "<hiscore><tables><table table=\"t1\" name=\"Weekly\"/><x/><table table=\"t2\" name=\"All "
       "time\"/></tables></hiscore>",
       0, "untouched"},
      {"no tables element", kZqCategories, false, "<hiscore/>", 2, kUnableToConnect},
      {"not our document", kZqCategories, false, "<html>busy</html>", 2, kUnableToConnect},
      {"empty reply", kZqCategories, false, "", 2, kUnableToConnect},
      {"transport failure", kZqCategories, true, "", 2, kUnableToConnect},
      {"service message", kZqCategories, false, "<hiscore><message>Come back later</message></hiscore>", 2,
       "Come back later"},
      // Before any category arrived a failed scores request names that, whatever the reply said.
      {"scores message before categories", kZqScores, false, "<hiscore><message>Later</message></hiscore>", 2,
       "Score request failed because no category information has been received yet"},
      {"protocol error", kZqScores, false,
       "<hiscore><protocolError>Missing required parameter: type</protocolError></hiscore>", 2,
       "Score request failed because game mode is not valid"},
      {"scores before categories", kZqScores, false, "<hiscore/>", 2,
       "Score request failed because no category information has been received yet"},
      {"scores", kZqScores, false, "<hiscore><scores><score name=\"bo\" score=\"5\" rank=\"1\"/></scores></hiscore>", 0,
       "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    if (c.kind == kZqCategories)
      m_client->RequestCategories();
    else
      m_client->RequestScores(0);
    EXPECT_EQ(Poll(), 1);
    c.fail ? m_backend.Fail() : m_backend.Reply(c.reply);
    std::string text;
    EXPECT_EQ(Poll(&text), c.status);
    EXPECT_EQ(text, c.text);
  }
  Make().RequestCategories();
  m_backend.Reply(
      "<hiscore><tables><table table=\"t1\" name=\"Weekly\"/><table table=\"t2\" name=\"All "
      "time\"/></tables></hiscore>");
  ASSERT_EQ(Poll(), 0);
  char name[5];
  EXPECT_EQ(m_client->GetCategoryCount(), 2);
  EXPECT_TRUE(m_client->GetCategoryName(1, name, sizeof name));
  EXPECT_STREQ(name, "All ");
  EXPECT_FALSE(m_client->GetCategoryName(2, name, sizeof name));
  EXPECT_FALSE(m_client->GetCategoryName(-1, name, sizeof name));
  EXPECT_TRUE(m_client->GetCategoryName(0, name, 0));  // a size of 0 writes nothing
  EXPECT_STREQ(name, "All ");
}

TEST_F(HiscoresTest, ServiceMessagesAreShownAndBoundedProtocolErrorsOnlyLogged) {
  Make().RequestCategories();
  m_backend.Reply("<hiscore><message>" + std::string(5000, 'm') + "</message></hiscore>");
  Poll();
  EXPECT_EQ(m_client->GetErrorText().length(), kMaxServiceMessageBytes);
  m_client->RequestCategories();
  m_backend.Reply("<hiscore><protocolError>bad table</protocolError></hiscore>");
  Poll();
  EXPECT_NE(m_folder.Log().find("HiScore Protocol Error: bad table\n"), std::string::npos);
  EXPECT_TRUE(m_client->GetErrorText().empty());
}

// What a service writes reaches the screen and the log without control bytes: raw or as
// references, C0, DEL and C1 (as UTF-8 spells it) alike. Other letters stay.
TEST_F(HiscoresTest, ControlBytesOfServiceMessagesAreDropped) {
  struct Case {
    const char* element;
    const char* sent;
    const char* kept;
  } cases[] = {
      {"message",
       "Come\x1b[2J back&#13;&#10;later&#7;&#127;\xC2\x9B"
       "1m now \xC3\xA9",
       "Come[2J backlater1m now \xC3\xA9"},
      {"message", "&#27;&#8;", ""},
      {"protocolError", "bad\ttable&#27;]0;title&#7;", "bad table]0;title"},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    m_client->RequestCategories();
    m_backend.Reply(std::string("<hiscore><") + c.element + ">" + c.sent + "</" + c.element + "></hiscore>");
    std::string text;
    EXPECT_EQ(Poll(&text), 2);
    bool shown = std::strcmp(c.element, "message") == 0;
    if (shown) {
      EXPECT_EQ(std::string(m_client->GetErrorText().c_str()), c.kept);
    }
    if (shown && c.kept[0]) {
      EXPECT_EQ(text, c.kept);
    }
    std::string line = std::string(shown ? "HiScore User Message: " : "HiScore Protocol Error: ") + c.kept + "\n";
    EXPECT_NE(m_folder.Log().find(line), std::string::npos) << m_folder.Log();
  }
  for (char c : m_folder.Log()) EXPECT_TRUE(c == '\n' || uint8_t(c) >= 0x20) << int(uint8_t(c));
}

// Every text of the service that reaches the screen goes through one filter: the message, the
// names and data of score rows and the names of tables lose control bytes and the characters
// that turn or break a line, whether sent raw or as references; other letters stay.
TEST_F(HiscoresTest, ServiceTextsOnTheScreenLoseControlAndLayoutCharacters) {
  struct Case {
    const char* what;
    const char* sent;  // as it stands inside an attribute or an element; references name bytes
    const char* shown;
  } cases[] = {
      {"escape, raw and as a reference", "a\x1b[2Jb&#27;]0;c", "a[2Jb]0;c"},
      {"line ends and bell",
       "a&#13;b&#10;c\x07"
       "d&#7;e",
       "abcde"},
      {"delete", "a\x7f&#127;b", "ab"},
      {"C1 controls, first and last", "a\xC2\x80\xC2\x9B&#194;&#133;&#194;&#159;b", "ab"},
      {"right-to-left override",
       "Ann\xE2\x80\xAE&#226;&#128;&#174;"
       "1",
       "Ann1"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b&#226;&#128;&#168;c\xE2\x80\xA9"
       "d",
       "abcd"},
      {"the other bidi marks",
       "a\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xD8\x9C"
       "b",
       "ab"},
      {"neighbours that stay", "\xC2\xA0\xC2\xA9\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC3\xA9",
       "\xC2\xA0\xC2\xA9\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC3\xA9"},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = c.shown;
    m_client->RequestCategories();
    m_backend.Reply(std::string("<hiscore><tables><table table=\"t1\" name=\"") + c.sent + "\"/></tables></hiscore>");
    ASSERT_EQ(Poll(), 0);
    char category[256] = "";
    ASSERT_TRUE(m_client->GetCategoryName(0, category, sizeof category));
    EXPECT_EQ(std::string(category), kept);

    m_client->RequestScores(0);
    m_backend.Reply(std::string("<hiscore><scores><score name=\"") + c.sent + "\" data=\"" + c.sent +
                    "\" score=\"5\" rank=\"1\" account=\"true\"/></scores></hiscore>");
    ASSERT_EQ(Poll(), 0);
    char name[256] = "", data[256] = "", own[256] = "";
    ASSERT_TRUE(m_client->GetScore(false, 0, nullptr, name, sizeof name, data, sizeof data, nullptr, nullptr));
    EXPECT_EQ(std::string(name), kept);
    EXPECT_EQ(std::string(data), kept);
    ASSERT_TRUE(m_client->GetPlayerScore(1, nullptr, nullptr, own, sizeof own));
    EXPECT_EQ(std::string(own), kept);

    m_client->RequestCategories();
    m_backend.Reply(std::string("<hiscore><message>") + c.sent + "</message></hiscore>");
    std::string text;
    EXPECT_EQ(Poll(&text), 2);
    EXPECT_EQ(std::string(m_client->GetErrorText().c_str()), kept);
  }
}

TEST_F(HiscoresTest, HiscoreXmlFixesTheLanguageAndTheDefaultError) {
  testsupport::TempFolder program;
  program.Write("hiscore.xml",
                "<hiscore><language>de</language><defaulterror>Keine Verbindung</defaulterror></hiscore>");
  platform::OverrideExecutablePath(program / "game");
  Make().SetInfo(kZqInfoLanguage, "fr");
  EXPECT_STREQ(m_client->GetLanguage().c_str(), "de");
  m_client->RequestCategories();
  EXPECT_EQ(FormField(Body(), "lang"), "de");
  m_backend.Fail();
  std::string text;
  EXPECT_EQ(Poll(&text), 2);
  EXPECT_EQ(text, "Keine Verbindung");
  platform::OverrideExecutablePath("");
  Make().SetInfo(kZqInfoLanguage, "fr");
  EXPECT_STREQ(m_client->GetLanguage().c_str(), "fr");
}

TEST_F(HiscoresTest, ScoresRequestCarriesTheCategoryAndTheAccount) {
  Make().RequestCategories();
  m_backend.Reply("<hiscore><tables><table table=\"t1\" name=\"Weekly\"/></tables></hiscore>");
  Poll();
  m_client->RequestScores(0);
  EXPECT_EQ(Body(), "lang=en&ver=1.0&action=get&game=quillmarsh&type=story&table=t1&numScores=500");
  m_client->RequestScores(1);
  EXPECT_EQ(Body(), "lang=en&ver=1.0&action=get&game=quillmarsh&type=story&numScores=500");
  EXPECT_EQ(m_backend.Last()->options, 1u);
  EXPECT_TRUE(m_backend.Last()->post);
}

TEST_F(HiscoresTest, ServerTablesAreBoundedAndTheirNumbersChecked) {
  std::string reply = "<hiscore><scores>";
  for (int i = 0; i < 501; ++i)
    reply += "<score name=\"p" + std::to_string(i) + "\" score=\"" + std::to_string(1000 - i) + "\"/>";
  reply += "</scores></hiscore>";
  Make().RequestScores(0);
  m_backend.Reply(reply);
  ASSERT_EQ(Poll(), 0);
  EXPECT_EQ(m_client->GetScoreCount(false), 500);

  m_client->RequestScores(0);
  m_backend.Reply(
      "<hiscore><scores><score name=\"a\" score=\"99999999999\" rank=\"x\"/>"
      "<score name=\"b\" score=\"-99999999999\" rank=\"2\"/><score name=\"c\" score=\"7\" rank=\"3\" "
      "anonymous=\"true\" account=\"true\" data=\"d\"/></scores></hiscore>");
  ASSERT_EQ(Poll(), 0);
  int rank = -1, score = -1;
  uint8_t flag = 9;
  char name[8], data[8];
  ASSERT_TRUE(m_client->GetScore(false, 0, &rank, name, sizeof name, data, sizeof data, &flag, &score));
  EXPECT_EQ(score, INT32_MAX);
  EXPECT_EQ(rank, 0);
  ASSERT_TRUE(m_client->GetScore(false, 1, &rank, name, sizeof name, data, sizeof data, &flag, &score));
  EXPECT_EQ(score, INT32_MIN);
  EXPECT_FALSE(m_client->GetScore(false, 3, &rank, name, sizeof name, data, sizeof data, &flag, &score));
  ASSERT_TRUE(m_client->GetPlayerScore(1, &rank, &score, data, sizeof data));
  EXPECT_EQ(rank, 3);
  EXPECT_STREQ(data, "d");
}

struct Row {
  const char* name;
  int score;
  int rank;
};

std::vector<Row> LocalRows(const TZqHiscores& client) {
  static char names[kMaxScoreRows + 1][16];
  std::vector<Row> rows;
  for (int i = 0; i < client.GetScoreCount(true); ++i) {
    Row row{names[i], 0, 0};
    client.GetScore(true, i, &row.rank, names[i], 16, nullptr, 0, nullptr, &row.score);
    rows.push_back(row);
  }
  return rows;
}

bool operator==(const Row& a, const Row& b) {
  return std::strcmp(a.name, b.name) == 0 && a.score == b.score && a.rank == b.rank;
}
void PrintTo(const Row& r, std::ostream* os) { *os << r.name << ":" << r.score << "#" << r.rank; }

TEST_F(HiscoresTest, AddScoreKeepsTheTableOrderedAndRanked) {
  struct Step {
    const char* player;
    int score;
    bool onePerPlayer;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Row> rows;
  } cases[] = {
      {"ties stay ahead of a new equal score",
       {{"ann", 50, false}, {"bo", 70, false}, {"cy", 50, false}},
       {{"bo", 70, 1}, {"ann", 50, 2}, {"cy", 50, 3}}},
      {"lower scores move down a rank",
       {{"ann", 50, false}, {"bo", 40, false}, {"cy", 60, false}},
       {{"cy", 60, 1}, {"ann", 50, 2}, {"bo", 40, 3}}},
      {"one per player keeps a higher stored score", {{"ann", 50, false}, {"ann", 40, true}}, {{"ann", 50, 1}}},
      {"one per player keeps an equal stored score", {{"ann", 50, false}, {"ann", 50, true}}, {{"ann", 50, 1}}},
      {"one per player replaces a lower one and closes the gap",
       {{"ann", 90, false}, {"bo", 80, false}, {"cy", 70, false}, {"dee", 60, false}, {"bo", 85, true}},
       {{"ann", 90, 1}, {"bo", 85, 2}, {"cy", 70, 3}, {"dee", 60, 4}}},
      {"one per player replaces the last row",
       {{"ann", 90, false}, {"bo", 80, false}, {"bo", 81, true}},
       {{"ann", 90, 1}, {"bo", 81, 2}}},
      {"one per player moving up",
       {{"ann", 90, false}, {"bo", 80, false}, {"cy", 70, false}, {"cy", 95, true}},
       {{"cy", 95, 1}, {"ann", 90, 2}, {"bo", 80, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedTable("story");
    Make();
    for (const Step& s : c.steps) {
      m_client->SetInfo(kZqInfoPlayer, s.player);
      m_client->AddScore(s.score, s.onePerPlayer, "");
    }
    EXPECT_EQ(LocalRows(*m_client), c.rows);
  }
}

TEST_F(HiscoresTest, RanksReadAsTheLargestNumberDoNotWrap) {
  // A row below a file's rank 2147483647, and one that pushes such a row down.
  for (int score : {5, 20}) {
    SCOPED_TRACE(score);
    SeedTable("story", "<row rank=\"2147483647\" score=\"10\" submit=\"0\" name=\"old\"/>");
    Make(false);
    ASSERT_EQ(m_client->GetScoreCount(true), 1);
    m_client->SetInfo(kZqInfoPlayer, "new");
    m_client->AddScore(score, false, "");
    ASSERT_EQ(m_client->GetScoreCount(true), 2);
    for (const Row& row : LocalRows(*m_client)) EXPECT_GT(row.rank, 0) << row.name;
  }
}

TEST_F(HiscoresTest, RanksBelowOneInTheFileReadAsOneAndNeverWrapWhenRowsMoveUp) {
  // The player's own row moves up and the rows after it close the gap: one ranked at the
  // smallest number must not wrap round to the largest.
  for (const char* stored : {"-2147483648", "-7", "0"}) {
    SCOPED_TRACE(stored);
    SeedTable("story", std::string("<row rank=\"1\" score=\"5\" submit=\"0\" name=\"me\"/><row rank=\"") + stored +
                           "\" score=\"3\" submit=\"0\" name=\"low\"/>");
    Make(false);
    EXPECT_EQ(LocalRows(*m_client), (std::vector<Row>{{"me", 5, 1}, {"low", 3, 1}}));
    m_client->SetInfo(kZqInfoPlayer, "me");
    m_client->AddScore(20, true, "");
    EXPECT_EQ(LocalRows(*m_client), (std::vector<Row>{{"me", 20, 1}, {"low", 3, 2}}));
  }
}

TEST_F(HiscoresTest, TheFirstScoreMakesTheTableAndThe501stRowIsDropped) {
  Make().AddScore(10, false, "");
  EXPECT_EQ(m_client->GetScoreCount(true), 1);
  SeedTable("story");
  Make(false);
  for (int i = 0; i < 500; ++i) m_client->AddScore(1000 + i, false, "");
  m_client->AddScore(5, false, "");  // lowest: the 501st row is the one dropped
  EXPECT_EQ(m_client->GetScoreCount(true), 500);
  EXPECT_EQ(LocalRows(*m_client).back().score, 1000);
  m_client->AddScore(2000, false, "");
  EXPECT_EQ(m_client->GetScoreCount(true), 500);
  EXPECT_EQ(LocalRows(*m_client).front().score, 2000);
  EXPECT_EQ(LocalRows(*m_client).back().score, 1001);
}

TEST_F(HiscoresTest, MedalsAreKeptOncePerGameOrPerMode) {
  Make();
  m_client->AddMedal("first", 0, "a");
  m_client->AddMedal("first", 0, "b");
  m_client->AddMedal("speed", 1, "");
  m_client->AddMedal("speed", 1, "");
  m_client->SetInfo(kZqInfoGameMode, "expert");
  m_client->AddMedal("first", 0, "");
  m_client->AddMedal("speed", 1, "");
  EXPECT_EQ(m_client->GetMedalCount(), 3);
  char name[16], scope[8], mode[8], data[4];
  ASSERT_TRUE(m_client->GetMedal(2, name, sizeof name, scope, sizeof scope, mode, sizeof mode, data, sizeof data));
  EXPECT_STREQ(name, "speed");
  EXPECT_STREQ(scope, "type");
  EXPECT_STREQ(mode, "expert");
  m_client->SetInfo(kZqInfoPlayer, "bo");
  EXPECT_EQ(m_client->GetMedalCount(), 0);
  EXPECT_EQ(m_client->GetUnsubmittedMedalCount(), 0);
}

TEST_F(HiscoresTest, NamesWithLettersBeyondAsciiAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    bool sent;
  } cases[] = {{"ann", true}, {"", true}, {"a\x80\xbf", true}, {"J\xc3\xbcrgen", false}, {"\xff", false}};
  for (const Case& c : cases) {
    SeedTable("story");
    Make().AddScore(10, false, "");
    size_t before = m_backend.Requests().size();
    EXPECT_EQ(m_client->Submit(c.name, "pw", false, kZqSubmitScore), c.sent) << c.name;
    EXPECT_EQ(m_backend.Requests().size(), before + (c.sent ? 1 : 0)) << c.name;
  }
  EXPECT_NE(m_folder.Log().find("ERROR -------- ERROR -------- Invalid User name J"), std::string::npos);
}

TEST_F(HiscoresTest, SubmittedDocumentsAreEncipheredAndEscaped) {
  SeedTable("story");
  Make().AddScoreWithText(1234, false, "lvl=3", "<extra a='1'/>");
  m_client->AddMedal("first", 0, "");
  m_client->AddMedal("speed", 1, "");
  ASSERT_TRUE(m_client->Submit("an\"n", "p&w", false, kZqSubmitScore | kZqSubmitMedals));
  EXPECT_EQ(FormField(Body(), "action"), "submit");
  std::string doc = Decipher(FormField(Body(), "score"));
  // The guid was made when the score was added; read it back from the document.
  size_t g = doc.find("guid=\"") + 6;
  std::string guidText = doc.substr(g, doc.find('"', g) - g);
  EXPECT_EQ(doc, "<?xml version=\"1.0\"?>\n<score guid=\"" + guidText +
                     "\" name=\"an&quot;n\" password=\"p&amp;w\" type=\"story\" game=\"quillmarsh\" score=\"1234\" "
                     "data=\"lvl=3\" ver=\"1.2\"><extra a='1'/><medal name=\"first\" per=\"game\"/>"
                     "<medal name=\"speed\" per=\"type\"/></score>");
  EXPECT_FALSE(guidText.empty());

  Make().AddMedal("speed", 1, "");
  ASSERT_TRUE(m_client->Submit("ann", "pw", false, kZqSubmitMedals));
  EXPECT_EQ(FormField(Body(), "action"), "medals");
  EXPECT_EQ(Decipher(FormField(Body(), "medals")),
            "<?xml version=\"1.0\"?>\n<medals name=\"ann\" password=\"pw\" game=\"quillmarsh\">"
            "<medal name=\"first\" per=\"game\"/><medal name=\"speed\" per=\"type\" type=\"story\"/></medals>");
  EXPECT_EQ(m_folder.Log().find("pw"), std::string::npos);
}

TEST_F(HiscoresTest, SubmitSendsOnlyWhatIsNew) {
  SeedTable("story");
  Make();
  EXPECT_FALSE(m_client->Submit("ann", "pw", false, kZqSubmitScore));  // nothing to send
  m_client->AddMedal("first", 0, "");
  EXPECT_FALSE(m_client->Submit("ann", "", false, kZqSubmitMedals));  // medals need a password
  EXPECT_TRUE(m_client->Submit("ann", "pw", false, kZqSubmitScore | kZqSubmitMedals));
  EXPECT_EQ(FormField(Body(), "action"), "medals");
  m_backend.Reply("<hiscore><medals/></hiscore>");
  bool gotScore = true;
  EXPECT_EQ(Poll(nullptr, &gotScore), 0);
  EXPECT_FALSE(gotScore);
  EXPECT_EQ(m_client->GetUnsubmittedMedalCount(), 0);
  EXPECT_FALSE(m_client->Submit("ann", "pw", false, kZqSubmitMedals));

  m_client->AddScore(10, false, "");
  ASSERT_TRUE(m_client->Submit("ann", "pw", false, kZqSubmitScore));
  m_backend.Reply("<hiscore><score/></hiscore>");
  EXPECT_EQ(Poll(nullptr, &gotScore), 0);
  EXPECT_TRUE(gotScore);
  int rank = 0;
  EXPECT_FALSE(m_client->GetPlayerScore(0, &rank, nullptr, nullptr, 0));
  EXPECT_FALSE(m_client->Submit("ann", "pw", false, kZqSubmitScore));
}

TEST_F(HiscoresTest, AccountsAreRememberedForgottenAndDroppedWhenRejected) {
  SeedTable("story");
  Make();
  char name[16] = "x", password[16] = "x";
  EXPECT_FALSE(m_client->GetUserAccount(name, sizeof name, password, sizeof password));
  m_client->AddScore(10, false, "");
  m_client->Submit("ann_web", "secret", true, kZqSubmitScore);
  ASSERT_TRUE(m_client->GetUserAccount(name, sizeof name, password, sizeof password));
  EXPECT_STREQ(name, "ann_web");
  EXPECT_STREQ(password, "secret");
  m_client->RequestScores(-1);
  EXPECT_EQ(FormField(Body(), "username"), "ann_web");

  m_client->AddScore(20, false, "");
  m_client->Submit("ann_web", "wrong", false, kZqSubmitScore);
  EXPECT_FALSE(m_client->GetUserAccount(name, sizeof name, password, sizeof password));

  m_client->AddScore(30, false, "");
  m_client->Submit("ann_web", "secret", true, kZqSubmitScore);
  m_backend.Reply("<hiscore><message>hiscore.error.invalidUsernameOrPassword</message></hiscore>");
  std::string text;
  EXPECT_EQ(Poll(&text), 2);
  EXPECT_EQ(text, "hiscore.error.invalidUsernameOrPassword");
  EXPECT_FALSE(m_client->GetUserAccount(name, sizeof name, password, sizeof password));
  EXPECT_EQ(m_folder.Log().find("secret"), std::string::npos);
}

// A player name forgotten takes everything kept under it: its medals, its remembered account and
// its rows, the rows below moving up; other names keep theirs. The file says the same at the next
// start, and a name with nothing kept leaves the file as it was.
TEST_F(HiscoresTest, AForgottenPlayerLeavesNothingUnderItsName) {
  SeedTable("story");
  Make();
  m_client->AddScore(90, false, "");
  m_client->AddMedal("gate", 0, "");
  m_client->Submit("ann_web", "pw", true, kZqSubmitScore);
  m_client->SetInfo(kZqInfoPlayer, "bo");
  m_client->AddScore(80, false, "");
  m_client->AddMedal("gate", 0, "");
  m_client->SetInfo(kZqInfoPlayer, "ann");
  m_client->AddScore(70, false, "");
  m_client->SetInfo(kZqInfoPlayer, "cy");
  m_client->AddScore(60, false, "");
  m_client->ForgetPlayer("ann");

  const std::vector<Row> kept = {{"bo", 80, 1}, {"cy", 60, 2}};
  char name[16], password[16];
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "read back" : "in memory");
    TZqHiscores& client = restarted ? Make(false) : *m_client;
    client.SetInfo(kZqInfoPlayer, "ann");
    EXPECT_EQ(LocalRows(client), kept);
    EXPECT_EQ(client.GetMedalCount(), 0);
    EXPECT_FALSE(client.GetUserAccount(name, sizeof name, password, sizeof password));
    client.SetInfo(kZqInfoPlayer, "bo");
    EXPECT_EQ(client.GetMedalCount(), 1);
  }
  Make();
  const std::string written = m_folder.Read("hiscore.dat");
  m_client->ForgetPlayer("dee");
  EXPECT_EQ(m_folder.Read("hiscore.dat"), written);
}

// What a score file holds for these players, in one line: the story table's rows, each player's
// awards and remembered service account.
std::string Held(const std::string& bytes, const std::vector<const char*>& players = {"ann", "bo"}) {
  TZqHiscores reader(false, "");
  if (!reader.LoadFileBytes(bytes)) return "<unreadable>";
  reader.SetInfo(kZqInfoGameMode, "story");
  std::string held = "rows";
  for (const Row& row : LocalRows(reader))
    held += std::string(" ") + row.name + ":" + std::to_string(row.score) + "#" + std::to_string(row.rank);
  for (const char* player : players) {
    reader.SetInfo(kZqInfoPlayer, player);
    held += std::string("; ") + player + ":";
    char name[32], scope[8], mode[16], data[8], password[16];
    for (int i = 0; reader.GetMedal(i, name, sizeof name, scope, sizeof scope, mode, sizeof mode, data, sizeof data);
         ++i)
      held += std::string(" ") + name;
    if (reader.GetUserAccount(name, sizeof name, password, sizeof password)) held += std::string(" @") + name;
  }
  return held;
}

// Two copies of the game on one data folder: each write takes in what the other wrote since,
// so neither copy's awards, rows or remembered account are lost by the other's later write.
TEST_F(HiscoresTest, TwoCopiesOnOneFolderKeepWhatEachWrote) {
  TZqHiscores& a = Make();
  TZqHiscores b(true, "");
  b.SetInfo(kZqInfoPlayer, "bo");
  b.SetInfo(kZqInfoGameMode, "story");
  a.AddMedal("gatekeeper", 0, "");
  a.AddScore(30, true, "");
  b.AddScore(40, true, "");
  ASSERT_TRUE(b.Submit("bo_web", "pw", true, kZqSubmitScore));
  b.AddMedal("letter", 0, "");
  b.AddScore(30, false, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows bo:40#1 ann:30#2 bo:30#3; ann: gatekeeper; bo: letter @bo_web");
  // A's better score replaces its row, which B's file still holds with the lower score; B's
  // rows go where A's own insert would put them, after A's equal score.
  a.AddScore(35, true, "");
  a.AddScore(30, false, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")),
            "rows bo:40#1 ann:35#2 bo:30#3 ann:30#4; ann: gatekeeper; bo: letter @bo_web");
  // And B in turn keeps what A wrote, with B's better row replacing the one A had from B.
  b.AddScore(50, true, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")),
            "rows bo:50#1 ann:35#2 bo:30#3 ann:30#4; ann: gatekeeper; bo: letter @bo_web");
  a.AddMedal("cellar", 0, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")),
            "rows bo:50#1 ann:35#2 bo:30#3 ann:30#4; ann: gatekeeper cellar; bo: letter @bo_web");
}

// A player deleted in one copy stays deleted though another copy that read it earlier still holds
// its rows, awards and account in memory and writes the file; a copy that made the player anew
// after the deletion keeps what the new player earned, and the new player holds nothing of the
// deleted one's.
TEST_F(HiscoresTest, APlayerDeletedInOneCopyIsNotBroughtBackByAnother) {
  TZqHiscores& a = Make();
  a.AddMedal("gatekeeper", 0, "");
  a.AddScore(30, true, "");
  a.Submit("ann_web", "pw", true, kZqSubmitScore);
  a.SetInfo(kZqInfoPlayer, "bo");
  a.AddScore(20, true, "");
  TZqHiscores stale(true, "");  // read ann before the deletion
  stale.SetInfo(kZqInfoGameMode, "story");
  stale.SetInfo(kZqInfoPlayer, "bo");
  a.ForgetPlayer("ann");
  TZqHiscores fresh(true, "");  // started after it: its ann is a new player
  fresh.SetInfo(kZqInfoGameMode, "story");
  fresh.SetInfo(kZqInfoPlayer, "ann");
  fresh.AddMedal("cellar", 0, "");
  fresh.AddScore(25, true, "");
  stale.AddMedal("letter", 0, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:25#1 bo:20#2; ann: cellar; bo: letter");
  a.AddScore(22, true, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:25#1 bo:22#2; ann: cellar; bo: letter");
  // A player this copy deletes a second time goes with what the new one had too.
  a.ForgetPlayer("ann");
  stale.AddMedal("wharf", 0, "");
  fresh.SetInfo(kZqInfoPlayer, "bo");
  fresh.AddMedal("gate", 0, "");
  a.AddMedal("mill", 0, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows bo:22#1; ann:; bo: letter mill gate wharf");
}

// An account this copy forgot is not taken back from a file another copy wrote from an older
// view, and one the other copy remembered anew since replaces the one this copy read. A file another writer damaged
// since this copy read it is moved aside whole before the write, never merged or written over.
TEST_F(HiscoresTest, AForgottenAccountStaysForgottenAndADamagedFileIsKeptAside) {
  TZqHiscores& a = Make();
  a.AddScore(30, true, "");
  ASSERT_TRUE(a.Submit("ann_web", "pw", true, kZqSubmitScore));
  a.SetInfo(kZqInfoPlayer, "bo");
  a.AddScore(20, true, "");
  ASSERT_TRUE(a.Submit("bo_web", "pw", true, kZqSubmitScore));
  a.AddMedal("gate", 0, "");
  TZqHiscores b(true, "");
  b.SetInfo(kZqInfoGameMode, "story");
  b.SetInfo(kZqInfoPlayer, "bo");
  a.SetInfo(kZqInfoPlayer, "ann");
  ASSERT_TRUE(a.Submit("ann_web", "pw", false, kZqSubmitScore));
  b.Submit("bo_new", "pw2", true, kZqSubmitScore);
  b.AddMedal("letter", 0, "");
  a.AddMedal("cellar", 0, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:30#1 bo:20#2; ann: cellar; bo: gate letter @bo_new");

  const std::string damaged = m_folder.Read("hiscore.dat").substr(8);
  m_folder.Write("hiscore.dat", damaged);
  a.AddMedal("wharf", 0, "");
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:30#1 bo:20#2; ann: cellar wharf; bo: gate letter @bo_new");
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
    if (entry.path().filename().string().rfind("hiscore.dat.damaged", 0) == 0) {
      ++kept;
      EXPECT_EQ(m_folder.Read(entry.path().filename().string()), damaged);
    }
  EXPECT_EQ(kept, 1);
}

namespace {
// The data folder read-only, for the superuser too (a read-only bind of it on itself); false when
// it cannot be made here.
bool MakeReadOnly(const std::string& folder) {
  if (::geteuid() != 0) return ::chmod(folder.c_str(), 0555) == 0;
  return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
void MakeWritable(const std::string& folder) {
  if (::geteuid() != 0)
    ::chmod(folder.c_str(), 0755);
  else
    ::umount2(folder.c_str(), MNT_DETACH);
}
}  // namespace

// A copy that could not write while the folder was read-only writes later what it holds, by every
// route (the next save, the end of the run, the end forced from another thread): the file another
// copy wrote in between is taken in, not written over.
TEST_F(HiscoresTest, ARetryAfterAFailedWriteKeepsWhatAnotherCopyWroteMeanwhile) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TZqHiscores>&)> retry;
  } routes[] = {
      {"the next save", [](std::unique_ptr<TZqHiscores>& a) { a->WriteUnwritten(); }},
      {"the end", [](std::unique_ptr<TZqHiscores>& a) { a.reset(); }},
      {"the forced end", [](std::unique_ptr<TZqHiscores>&) { EXPECT_TRUE(TZqHiscores::KeepUnwrittenAtForcedExit()); }},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    std::filesystem::remove(m_folder / "hiscore.dat");
    Make().AddScore(10, true, "");
    auto b = std::make_unique<TZqHiscores>(true, "");
    b->SetInfo(kZqInfoPlayer, "bo");
    b->SetInfo(kZqInfoGameMode, "story");
    if (!MakeReadOnly(m_folder.Path())) GTEST_SKIP() << "the data folder cannot be made read-only here";
    m_client->AddMedal("gatekeeper", 0, "");
    MakeWritable(m_folder.Path());
    ASSERT_TRUE(m_client->HasUnwritten());
    b->AddMedal("letter", 0, "");
    b->AddScore(40, true, "");
    b.reset();
    route.retry(m_client);
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows bo:40#1 ann:10#2; ann: gatekeeper; bo: letter");
    m_client.reset();
  }
}

TEST_F(HiscoresTest, TheLocalServerLibraryCarriesTheRequests) {
  std::string stub = std::string(MG_TEST_PLUGIN_DIR) + "/zqservlet_stub.so";
  platform::OverrideExecutablePath(std::string(MG_TEST_PLUGIN_DIR) + "/game");
  ASSERT_EQ(DefaultHiscoreServerLibrary(), stub);
  platform::Library view;
  ASSERT_TRUE(view.Open(stub));
  auto calls = reinterpret_cast<const char* (*)()>(view.Symbol("Stub_Calls"));
  auto clear = reinterpret_cast<void (*)()>(view.Symbol("Stub_Clear"));
  ASSERT_TRUE(calls && clear);
  {
    testsupport::ScopedSetting handle("zqgamehandle", "qm");
    testsupport::ScopedSetting mode1("zqgamemodename1", "story");
    testsupport::ScopedSetting mode2("zqgamemodename2", "expert");
    testsupport::ScopedSetting medal1("zqgamemedalname1", "first");
    clear();
    SeedTable("story");
    Make(true, DefaultHiscoreServerLibrary());
    ASSERT_TRUE(m_client->HasServerLibrary());
    m_client->RequestCategories();
    EXPECT_EQ(Poll(), 0);
    m_client->RequestScores(0);
    EXPECT_EQ(Poll(), 0);
    m_client->AddScore(42, false, "d");
    m_client->Submit("ann", "pw", false, kZqSubmitScore);
    EXPECT_EQ(Poll(), 0);
    m_client->AddMedal("first", 0, "");
    m_client->Submit("ann", "pw", false, kZqSubmitMedals);
    EXPECT_EQ(Poll(), 0);
    m_client.reset();
    EXPECT_EQ(m_backend.Requests().size(), 0u);
    EXPECT_EQ(std::string(calls()),
              "Create;SetServerInfo(qm,story,expert|first,);RequestCategoryInformation(qm);"
              "RequestScores(qm,story,t1,(null));SubmitScore(qm,story,ann,guid,1.2,d,42,);"
              "SubmitMedals(qm,story,ann,<medal name=\"first\" per=\"game\"/>);Free;");
  }
  clear();
  Make(false, DefaultHiscoreServerLibrary());
  m_client.reset();
  EXPECT_EQ(std::string(calls()), "Create;LoadServerDefFile;Free;");
}

// The local server library runs inside the game as a plug-in does: a copy that other users
// may change, or one outside the program's folder, is never loaded.
TEST_F(HiscoresTest, TheLocalServerLibraryLoadsOnlyFromTheProgramsFolderAndOwnerOnly) {
  std::string stub = std::string(MG_TEST_PLUGIN_DIR) + "/zqservlet_stub.so";
  std::string folder = m_folder / "program";
  std::string copy = folder + "/zqservlet_stub.so";
  platform::OverrideExecutablePath(folder + "/game");
  ASSERT_EQ(DefaultHiscoreServerLibrary(), copy);
  m_folder.Write("program/zqservlet_stub.so", testsupport::ReadFileBytes(stub));
  ASSERT_FALSE(testsupport::ReadFileBytes(copy).empty());
  struct Case {
    const char* what;
    std::string path;
    mode_t mode;
    bool loaded;
  } cases[] = {
      {"owner only", copy, 0755, true},
      {"group may write", copy, 0775, false},
      {"anyone may write", copy, 0757, false},
      {"outside the program's folder", stub, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(copy.c_str(), c.mode), 0);
    Make(false, c.path);
    EXPECT_EQ(m_client->HasServerLibrary(), c.loaded);
    m_client.reset();
  }
  std::string log = m_folder.Log();
  EXPECT_NE(log.find("ERROR: " + copy + " is not a file only its owner may change, skipped"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: " + stub + " is not in the program's folder, skipped"), std::string::npos) << log;
}

// Nor one that another user could have put there: given to another user, in a program folder
// that others may write, or behind a link that leads out of the program's folder.
TEST_F(HiscoresTest, TheLocalServerLibraryIsNotLoadedWhereAnotherUserCouldHavePlacedIt) {
  namespace fs = std::filesystem;
  const std::string stub = testsupport::ReadFileBytes(std::string(MG_TEST_PLUGIN_DIR) + "/zqservlet_stub.so");
  auto write = [&](const fs::path& path) {
    testsupport::WriteFileBytes(path, stub);
    ::chmod(path.c_str(), 0644);
  };
  const struct {
    const char* what;
    std::function<bool(const fs::path& program, const fs::path& outside)> arrange;
    const char* reason;  // null: loaded
  } cases[] = {
      {"owned by another user, mode 0644",
       [&](auto& program, auto&) {
         write(program / "zqservlet_stub.so");
         return testsupport::GiveToAnotherUser(program / "zqservlet_stub.so");
       },
       "belongs to another user"},
      {"in a program folder anyone may write",
       [&](auto& program, auto&) {
         write(program / "zqservlet_stub.so");
         fs::permissions(program, fs::perms::all);
         return true;
       },
       "is in a folder other users may change"},
      {"a link to a file in a world-writable folder outside",
       [&](auto& program, auto& outside) {
         write(outside / "zqservlet_stub.so");
         fs::permissions(outside, fs::perms::all);
         fs::create_symlink(outside / "zqservlet_stub.so", program / "zqservlet_stub.so");
         return true;
       },
       "leads out of the program's folder"},
      {"mode 0644, only its owner may change it",
       [&](auto& program, auto&) {
         write(program / "zqservlet_stub.so");
         return true;
       },
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = m_folder / ("case" + std::to_string(++n) + "/program");
    const fs::path outside = m_folder / ("case" + std::to_string(n) + "/outside");
    fs::create_directories(program);
    fs::create_directories(outside);
    if (!c.arrange(program, outside)) continue;
    platform::OverrideExecutablePath((program / "game").string());
    Make(false, DefaultHiscoreServerLibrary());
    EXPECT_EQ(m_client->HasServerLibrary(), c.reason == nullptr);
    m_client.reset();
    if (c.reason) {
      EXPECT_NE(
          m_folder.Log().find("ERROR: " + (program / "zqservlet_stub.so").string() + " " + c.reason + ", skipped"),
          std::string::npos)
          << m_folder.Log();
    }
  }
}

// --- the local file ---

TEST_F(HiscoresTest, AnEmptyClientWritesTheDeclarationAndTheTrailer) {
  std::string bytes = Make().BuildFileBytes();
  std::string declaration = "<?xml version=\"1.0\"?>\n";
  size_t body = (declaration.size() + 1 + 8) / 8 * 8;  // with its zero and 1..8 pad bytes
  ASSERT_EQ(bytes.size(), body + 8);
  StringCipher cipher(kKey);
  std::vector<uint8_t> plain;
  ASSERT_TRUE(cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()), body, plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), declaration + '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < body; ++i) sum ^= uint32_t(uint8_t(bytes[i])) << (8 * (i % 4));
  ASSERT_TRUE(cipher.DecryptBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + body, 8, plain));
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(uint32_t(plain[0]) | uint32_t(plain[1]) << 8 | uint32_t(plain[2]) << 16 | uint32_t(plain[3]) << 24, sum);
}

TEST_F(HiscoresTest, TheFileRoundTripsAndIsWrittenOwnerOnly) {
  SeedTable("story");
  Make();
  m_client->SetInfo(kZqInfoPlayer, "");
  m_client->AddScoreWithText(5, false, "", "");  // a row with an empty name
  m_client->SetInfo(kZqInfoPlayer, "ann");
  m_client->AddScoreWithText(7, false, "g\"d", "<s/>");
  m_client->AddMedal("first", 0, "m");
  m_client->Submit("ann_web", "pw", true, 0);
  m_client->AddScore(3, false, "");
  std::string written = m_folder.Read("hiscore.dat");
  EXPECT_EQ(written.size() % 8, 0u);
  struct stat info {};
  ASSERT_EQ(stat((m_folder / "hiscore.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  TZqHiscores& back = Make(false);
  EXPECT_EQ(LocalRows(back), (std::vector<Row>{{"ann", 7, 1}, {"", 5, 2}, {"ann", 3, 3}}));
  char data[8];
  int score = 0;
  ASSERT_TRUE(back.GetPlayerScore(0, nullptr, &score, data, sizeof data));
  EXPECT_EQ(score, 7);
  EXPECT_STREQ(data, "g\"d");
  EXPECT_EQ(back.GetMedalCount(), 1);
  EXPECT_EQ(back.BuildFileBytes().size(), written.size());
  back.AddScore(1, false, "");  // not saving: the file stays as it was
  EXPECT_EQ(m_folder.Read("hiscore.dat"), written);
}

// The game's list of hidden names may name the player's score file: the file is the player's
// all the same, read and kept whole by the next write.
TEST_F(HiscoresTest, AHiddenNameLeavesTheScoreFileWhole) {
  for (const char* hidden : {"", "user:hiscore.dat", "USER:HiScore.DAT"}) {
    SCOPED_TRACE(hidden);
    m_client.reset();
    SeedTable("story", "<row rank=\"1\" score=\"9\" submit=\"0\" name=\"bob\"/>");
    // A fresh map each time: a name once resolved is found in it, hidden or not.
    ClearFileMap();
    ParseHiddenList(hidden);
    Make().AddScore(4, false, "");
    ClearFileMap();
    ParseHiddenList(hidden);
    TZqHiscores& back = Make(false);
    EXPECT_EQ(LocalRows(back), (std::vector<Row>{{"bob", 9, 1}, {"ann", 4, 2}}));
  }
  ClearFileMap();
}

TEST_F(HiscoresTest, DamagedFilesAreIgnoredWhole) {
  SeedTable("story");
  Make().AddScore(10, false, "");
  std::string good = m_folder.Read("hiscore.dat");
  struct Case {
    const char* name;
    std::string bytes;
    const char* log;
  } cases[] = {
      {"one body byte changed",
       [&] {
         std::string b = good;
         b[3] ^= 1;
         return b;
       }(),
       "HiScores: Checksum did not match! Ignoring saved score data.\n"},
      {"trailer changed",
       [&] {
         std::string b = good;
         b[b.size() - 1] ^= 1;
         return b;
       }(),
       "HiScores: Checksum did not match! Ignoring saved score data.\n"},
      {"body not whole blocks", good.substr(0, good.size() - 8 - 3) + good.substr(good.size() - 8),
       "is not a score file"},
      {"only a trailer", good.substr(good.size() - 8), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_folder.Write("hiscore.dat", c.bytes);
    Make();
    EXPECT_EQ(m_client->GetScoreCount(true), 0);
    EXPECT_NE(m_folder.Log().find(c.log), std::string::npos);
    // The first write keeps the file that could not be read under a name of its own, once.
    for (int score : {20, 30}) m_client->AddMedal(("medal" + std::to_string(score)).c_str(), 0, "");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("hiscore.dat.damaged-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(m_folder.Read(kept[0]), c.bytes);
    EXPECT_NE(m_folder.Log().find("the unreadable user:hiscore.dat is kept as"), std::string::npos);
    EXPECT_EQ(Make(false).GetMedalCount(), 2);
    std::filesystem::remove(m_folder / kept[0]);
  }
  testsupport::ScopedSetting otherKey("encryptionkey", "T3RoZXJLZXk=");
  m_folder.Write("hiscore.dat", good);
  Make();
  EXPECT_EQ(m_client->GetScoreCount(true), 0);
}

// The folder's entries other than the log's.
std::vector<std::string> Entries(const testsupport::TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    if (entry.path().filename() != "log") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that takes only part of the new file (a file-size limit here, a full disk alike): the
// old file stays whole, nothing is left beside it, and the failure is logged with its reason.
TEST_F(HiscoresTest, AWriteTheDiskTakesOnlyInPartLeavesTheOldFileWhole) {
  std::string rows;
  for (int i = 1; i <= 80; ++i)
    rows += "<row rank=\"" + std::to_string(i) + "\" score=\"" + std::to_string(1000 - i) + "\" name=\"ann\"/>";
  SeedTable("story", rows);
  const std::string before = m_folder.Read("hiscore.dat");
  // Room for the log's lines, not for the new file.
  const rlim_t limit = before.size() / 2;
  ASSERT_GT(limit, 1024u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past the limit a write stores what still fits, and the next one fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    m_folder.ClearLog();
    const struct rlimit bound = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(2);
    Make().AddScore(5000, false, "");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(m_folder.Read("hiscore.dat"), before);
  EXPECT_EQ(Entries(m_folder), std::vector<std::string>{"hiscore.dat"});
  const std::string log = m_folder.Log();
  EXPECT_NE(log.find("ERROR: TZqHiscores: user:hiscore.dat could not be written, the previous file is kept: "
                     "cannot write "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File too large"), std::string::npos) << log;

  // With room on the disk the same score is stored.
  Make().AddScore(5000, false, "");
  EXPECT_EQ(Make(false).GetScoreCount(true), 81);
}

// A write of the file that fails is told once, so the player hears of it; told again only after a
// write made in between. A client that does not write has nothing to tell.
TEST_F(HiscoresTest, AFailedWriteIsToldOnceUntilAWriteIsMade) {
  namespace fs = std::filesystem;
  const fs::path file = m_folder / "hiscore.dat";
  // Each step: whether the file's name is taken by a folder, so the write fails; then whether a
  // failure is to be told.
  const struct {
    bool blocked;
    bool told;
  } steps[] = {
      {false, false}, {true, true}, {true, false}, {true, false}, {false, false}, {false, false}, {true, true},
  };
  Make();
  int score = 10;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(file);
    if (steps[i].blocked) fs::create_directories(file / "inside");
    m_client->AddScore(score++, false, "");
    EXPECT_EQ(m_client->TakeWriteFailure(), steps[i].told);
    EXPECT_FALSE(m_client->TakeWriteFailure());
  }
  fs::remove_all(file);
  Make(false).AddScore(score, false, "");
  EXPECT_FALSE(m_client->TakeWriteFailure());
}

// Whatever change a write could not put in the file (a score, a medal, a player forgotten, a
// submission's reply) is written at the owner's next chance, or at the client's end: the file then
// reads back as the client holds it. Where every write went in, neither rewrites the file, which
// another copy of the game may have written since.
TEST_F(HiscoresTest, WhatAWriteCouldNotPutInTheFileIsWrittenAtTheNextChanceOrTheEnd) {
  namespace fs = std::filesystem;
  const fs::path file = m_folder / "hiscore.dat";
  const struct {
    const char* name;
    std::function<void(TZqHiscores&)> change;
  } changes[] = {
      {"a score", [](TZqHiscores& c) { c.AddScore(40, true, ""); }},
      {"a medal", [](TZqHiscores& c) { c.AddMedal("cellar", 0, ""); }},
      {"a player forgotten", [](TZqHiscores& c) { c.ForgetPlayer("bo"); }},
      {"a submission's reply",
       [this](TZqHiscores& c) {
         ASSERT_TRUE(c.Submit("ann_web", "pw", true, kZqSubmitScore));
         m_backend.Reply("<hiscore><score/></hiscore>");
         EXPECT_EQ(Poll(), 0);
       }},
  };
  for (const auto& c : changes) {
    for (bool atEnd : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (atEnd ? ", the end" : ", the next chance"));
      fs::remove_all(file);
      SeedTable("story");
      Make();
      m_client->AddScore(30, true, "");
      m_client->SetInfo(kZqInfoPlayer, "bo");
      m_client->AddScore(20, true, "");
      m_client->AddMedal("gate", 0, "");
      m_client->SetInfo(kZqInfoPlayer, "ann");
      const std::string before = m_folder.Read("hiscore.dat");
      fs::remove(file);
      fs::create_directories(file / "inside");
      c.change(*m_client);
      ASSERT_TRUE(fs::is_directory(file));
      EXPECT_TRUE(m_client->HasUnwritten());
      fs::remove_all(file);
      const std::string held = m_client->BuildFileBytes();
      if (atEnd) {
        m_client.reset();
      } else {
        m_client->WriteUnwritten();
        EXPECT_FALSE(m_client->HasUnwritten());
      }
      TZqHiscores reader(false, "");
      reader.LoadFileBytes(m_folder.Read("hiscore.dat"));
      EXPECT_EQ(reader.BuildFileBytes(), held);
      EXPECT_NE(held, before);
    }
  }
  // All written: another copy's file stays as it is at the next chance and at the end.
  Make().AddScore(50, true, "");
  m_folder.Write("hiscore.dat", "another copy's");
  m_client->WriteUnwritten();
  m_client.reset();
  EXPECT_EQ(m_folder.Read("hiscore.dat"), "another copy's");
}

// A file that could not be read and cannot be moved aside either (every name for a kept copy is
// taken) is the only copy of the player's scores: nothing is written over it.
TEST_F(HiscoresTest, AnUnreadableFileThatCannotBeKeptAsideIsNeverReplaced) {
  const std::string garbage(64, 'q');
  m_folder.Write("hiscore.dat", garbage);
  // Every name this second and the next few could give.
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now; second < now + 5; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    const std::string base = m_folder / ("hiscore.dat.damaged" + std::string(stamp));
    for (int n = 0; n < 1000; ++n)
      ASSERT_EQ(symlink("taken", (n == 0 ? base : base + "-" + std::to_string(n)).c_str()), 0);
  }
  Make();
  m_client->KeepUnreadFileNow();
  m_client->AddScore(10, false, "");
  m_client->AddMedal("first", 0, "");
  EXPECT_EQ(m_folder.Read("hiscore.dat"), garbage);
  EXPECT_EQ(Entries(m_folder).size(), 5001u);
  EXPECT_NE(m_folder.Log().find("ERROR: TZqHiscores: the unreadable user:hiscore.dat could not be kept aside, so it "
                                "is not replaced"),
            std::string::npos)
      << m_folder.Log();
}

// A score file this run cannot read at all (a folder, a pipe, a link to nothing, a file larger
// than a score file can be, its size taken in 64 bits; sparse files stand in for the large ones)
// is moved aside whole as the store starts, with one line, and its copy is named; what is earned
// afterwards is written and read back, and the kept one is never replaced.
TEST_F(HiscoresTest, AScoreFileThatCannotBeReadIsMovedAsideWholeAndNamed) {
  namespace fs = std::filesystem;
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  const fs::path file = m_folder.Root() / "hiscore.dat";
  auto sparse = [&](uint64_t size) {
    return [size](const fs::path& p) {
      testsupport::WriteFileBytes(p, "x");
      fs::resize_file(p, size);
    };
  };
  auto sized = [](uint64_t size) { return [size](const fs::path& p) { return fs::file_size(p) == size; }; };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> kept;
    const char* why;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { return fs::is_directory(p / "inside"); }, "it is a folder"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }, "it is not a regular file"},
      {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone", p); },
       [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "gone"; }, "it cannot be read"},
      {"2 GiB", sparse(2 * kGiB), sized(2 * kGiB), "it is 2147483648 bytes"},
      {"3 GiB", sparse(3 * kGiB), sized(3 * kGiB), "it is 3221225472 bytes"},
      {"4 GiB and 440 bytes", sparse(4 * kGiB + 440), sized(4 * kGiB + 440), "it is 4294967736 bytes"},
  };
  auto copies = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(m_folder.Root()))
      if (entry.path().filename().string().rfind("hiscore.dat.damaged-", 0) == 0) found.push_back(entry.path());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& copy : copies()) fs::remove_all(copy);
    fs::remove_all(file);
    m_folder.ClearLog();
    c.make(file);
    Make().KeepUnreadFileNow();
    const std::string line = std::string("ERROR: TZqHiscores: user:hiscore.dat is not read (") + c.why;
    EXPECT_NE(m_folder.Log().find(line), std::string::npos) << m_folder.Log();
    EXPECT_EQ(copies().size(), 1u);
    if (copies().size() != 1u) continue;
    EXPECT_TRUE(c.kept(copies()[0]));
    EXPECT_EQ(m_client->GetKeptCopyName(), ("user:" + copies()[0].filename().string()).c_str());
    m_client->AddMedal("first", 0, "");
    EXPECT_EQ(Make(false).GetMedalCount(), 1);
    EXPECT_EQ(copies().size(), 1u);
    EXPECT_TRUE(c.kept(copies()[0]));
  }
  for (const fs::path& copy : copies()) fs::remove_all(copy);
}

// A write that died before its rename left its temporary file: the next start of a store that
// writes removes those old enough to be no other copy's write in progress, with a line each.
TEST_F(HiscoresTest, TheStartRemovesTemporaryFilesOfWritesThatNeverFinished) {
  namespace fs = std::filesystem;
  SeedTable("story");
  const std::string scores = m_folder.Read("hiscore.dat");
  const struct {
    const char* name;
    std::chrono::seconds unchanged;
    bool removed;
  } cases[] = {
      {"hiscore.dat.new-Ab3dE9", platform::kLeftoverReplacementAge + std::chrono::seconds(1), true},
      {"hiscore.dat.new-zZ09aA", platform::kLeftoverReplacementAge - std::chrono::seconds(1), false},
  };
  for (bool saving : {false, true}) {
    SCOPED_TRACE(saving ? "a store that writes" : "a store that only reads");
    m_folder.ClearLog();
    for (const auto& c : cases) {
      m_folder.Write(c.name, scores.substr(0, 16));
      fs::last_write_time(m_folder.Root() / c.name, fs::file_time_type::clock::now() - c.unchanged);
    }
    Make(saving);
    for (const auto& c : cases) {
      EXPECT_EQ(fs::exists(m_folder.Root() / c.name), !(saving && c.removed)) << c.name;
      const std::string line = std::string("TZqHiscores: removed ") + (m_folder / c.name);
      EXPECT_EQ(m_folder.Log().find(line) != std::string::npos, saving && c.removed) << m_folder.Log();
    }
    EXPECT_EQ(m_folder.Read("hiscore.dat"), scores);
  }
}

namespace {
// A pipe whose ends are closed as it goes.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() { CloseEnd(0), CloseEnd(1); }
  void CloseEnd(int end) {
    if (fd[end] >= 0) close(fd[end]);
    fd[end] = -1;
  }
};

// Another process that holds a lock file's lock from its making until it is let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    m_pid = fork();
    if (m_pid == 0) {
      m_go.CloseEnd(1);
      m_held.CloseEnd(0);
      platform::FileLock lock;
      std::string error;
      char c = 'h';
      if (!lock.Acquire(path, 10000, error) || write(m_held.fd[1], &c, 1) != 1) _exit(1);
      // Until the test lets go: its end of the pipe closes.
      while (read(m_go.fd[0], &c, 1) > 0) {
      }
      lock.Release();
      _exit(0);
    }
    m_held.CloseEnd(1);
    m_go.CloseEnd(0);
    char c = 0;
    m_holding = m_pid > 0 && read(m_held.fd[0], &c, 1) == 1;
  }
  ~LockHolder() { LetGo(); }
  bool Holding() const { return m_holding; }
  void LetGo() {
    if (m_pid <= 0) return;
    m_go.CloseEnd(1);
    EXPECT_EQ(testsupport::WaitForChild(m_pid, std::chrono::seconds(60)), 0);
    m_pid = -1;
  }

 private:
  Pipe m_held, m_go;
  pid_t m_pid = -1;
  bool m_holding = false;
};

std::string Player(int copy, int n) { return "c" + std::to_string(copy) + "p" + std::to_string(n); }
}  // namespace

// Copies of the game, each a process of its own on one data folder, let go together by a barrier
// once each has read the file: each writes an award and a row at every step, so their writes meet
// between one's read and its rename again and again (each write flushes to the disk, which keeps
// that window wide without any help). The file then holds every award and row every copy made.
TEST_F(HiscoresTest, CopiesWritingAtOnceKeepEveryAwardAndRowEachMade) {
  constexpr int kSteps = 30;
  for (int copies : {2, 3}) {
    SCOPED_TRACE(std::to_string(copies) + " copies");
    std::filesystem::remove(m_folder / "hiscore.dat");
    Pipe ready, go;
    std::vector<pid_t> children;
    for (int copy = 0; copy < copies; ++copy) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid != 0) {
        children.push_back(pid);
        continue;
      }
      ready.CloseEnd(0);
      go.CloseEnd(1);
      {
        TZqHiscores client(true, "");
        client.SetInfo(kZqInfoGameMode, "story");
        char c = 'r';
        if (write(ready.fd[1], &c, 1) != 1 || read(go.fd[0], &c, 1) != 1) _exit(2);
        for (int i = 0; i < kSteps; ++i) {
          client.SetInfo(kZqInfoPlayer, Player(copy, i % 2).c_str());
          client.AddMedal(("m" + std::to_string(i)).c_str(), 0, "");
          client.AddScore(copy * 1000 + i, false, "");
        }
      }
      _exit(0);
    }
    ready.CloseEnd(1);
    for (size_t i = 0; i < children.size(); ++i) {
      char c = 0;
      ASSERT_EQ(read(ready.fd[0], &c, 1), 1) << "a copy ended before it was ready";
    }
    const std::string start(children.size(), 'g');
    ASSERT_EQ(write(go.fd[1], start.data(), start.size()), ssize_t(start.size()));
    for (pid_t child : children) EXPECT_EQ(testsupport::WaitForChild(child, std::chrono::seconds(120)), 0);

    TZqHiscores reader(false, "");
    ASSERT_TRUE(reader.LoadFileBytes(m_folder.Read("hiscore.dat")));
    reader.SetInfo(kZqInfoGameMode, "story");
    std::map<std::string, std::set<int>> rows;
    for (const Row& row : LocalRows(reader)) rows[row.name].insert(row.score);
    for (int copy = 0; copy < copies; ++copy) {
      for (int n = 0; n < 2; ++n) {
        const std::string player = Player(copy, n);
        std::string expected, held, expectedRows, heldRows;
        for (int i = n; i < kSteps; i += 2) {
          expected += " m" + std::to_string(i);
          expectedRows += " " + std::to_string(copy * 1000 + i);
        }
        reader.SetInfo(kZqInfoPlayer, player.c_str());
        char name[32], scope[8], mode[16], data[8];
        for (int i = 0;
             reader.GetMedal(i, name, sizeof name, scope, sizeof scope, mode, sizeof mode, data, sizeof data); ++i)
          held += std::string(" ") + name;
        for (int score : rows[player]) heldRows += " " + std::to_string(score);
        EXPECT_EQ(held, expected) << player;
        EXPECT_EQ(heldRows, expectedRows) << player;
      }
    }
  }
}

// Another copy holds the score file's lock: a change in play (an award, a score, a player
// deleted) does not wait for it past the write's short wait, and is no failure to tell the
// player of; the file stays as the holder left it. Once the lock is let go, what the change made is
// written at the next chance: the owner's next save, the next write, the end, the forced end.
TEST_F(HiscoresTest, AChangeMetByAnotherCopysLockIsKeptAndWrittenOnceItIsLetGo) {
  namespace fs = std::filesystem;
  const std::string lockPath = m_folder / "hiscore.dat" + kHiscoreLockSuffix;
  const struct {
    const char* name;
    std::function<void(TZqHiscores&)> change;
    const char* after;
  } changes[] = {
      {"an award", [](TZqHiscores& c) { c.AddMedal("gate", 0, ""); }, "rows ann:10#1; ann: gate; bo: letter"},
      {"a score", [](TZqHiscores& c) { c.AddScore(30, true, ""); }, "rows ann:30#1; ann:; bo: letter"},
      {"a player deleted", [](TZqHiscores& c) { c.ForgetPlayer("bo"); }, "rows ann:10#1; ann:; bo:"},
  };
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TZqHiscores>&)> retry;
  } routes[] = {
      {"the next save",
       [](std::unique_ptr<TZqHiscores>& c) {
         c->WriteUnwritten();
         EXPECT_FALSE(c->HasUnwritten());
       }},
      {"the next write",
       [](std::unique_ptr<TZqHiscores>& c) {
         c->SetInfo(kZqInfoPlayer, "cy");
         c->AddMedal("cellar", 0, "");
         EXPECT_FALSE(c->HasUnwritten());
       }},
      {"the end", [](std::unique_ptr<TZqHiscores>& c) { c.reset(); }},
      {"the forced end", [](std::unique_ptr<TZqHiscores>&) { EXPECT_TRUE(TZqHiscores::KeepUnwrittenAtForcedExit()); }},
  };
  for (const auto& change : changes) {
    for (const auto& route : routes) {
      SCOPED_TRACE(std::string(change.name) + ", " + route.name);
      fs::remove(m_folder / "hiscore.dat");
      Make().AddScore(10, true, "");
      m_client->SetInfo(kZqInfoPlayer, "bo");
      m_client->AddMedal("letter", 0, "");
      m_client->SetInfo(kZqInfoPlayer, "ann");
      const std::string before = m_folder.Read("hiscore.dat");
      ASSERT_EQ(Held(before), "rows ann:10#1; ann:; bo: letter");
      {
        LockHolder holder(lockPath);
        ASSERT_TRUE(holder.Holding());
        const auto start = std::chrono::steady_clock::now();
        change.change(*m_client);
        // The end's wait is for the end alone.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHiscoreEndLockWaitMs));
        EXPECT_TRUE(m_client->HasUnwritten());
        EXPECT_FALSE(m_client->TakeWriteFailure());
        // Tried again while the lock is still held: still kept.
        m_client->WriteUnwritten();
        EXPECT_TRUE(m_client->HasUnwritten());
        EXPECT_EQ(m_folder.Read("hiscore.dat"), before);
      }
      route.retry(m_client);
      EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), change.after);
      EXPECT_FALSE(fs::exists(lockPath));
      m_client.reset();
    }
  }
}

namespace {
// The files beside the score file in which runs kept what they could not write to it.
std::vector<std::string> KeptBeside(const std::filesystem::path& folder) {
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(std::string("hiscore.dat") + kHiscoreUnsavedSuffix + "-", 0) == 0)
      kept.push_back(entry.path().string());
  std::sort(kept.begin(), kept.end());
  return kept;
}
// The score file and everything beside it under its name.
void RemoveScoreFiles(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("hiscore.dat", 0) == 0) std::filesystem::remove_all(entry.path());
}
}  // namespace

// The end, or the end forced from another thread, meeting a lock another copy never lets go
// waits its bounded time, then keeps what it could not write beside the file and says so on
// standard error; the next start takes it into the file. Where nothing can be kept beside the file
// either, it says what is lost, and the run's status says it. A lock let go while the end waits,
// later than a write in play waits, lets the end write.
TEST_F(HiscoresTest, TheEndWaitsABoundedTimeForAnotherCopysLockThenKeepsWhatItCouldNotWrite) {
  namespace fs = std::filesystem;
  const fs::path file = m_folder / "hiscore.dat";
  const fs::path errors = m_folder.Root().parent_path() / (m_folder.Root().filename().string() + ".err");
  for (bool forced : {false, true}) {
    for (bool keepable : {true, false}) {
      SCOPED_TRACE(std::string(forced ? "the forced end" : "the end") + (keepable ? "" : ", nothing can be kept"));
      fs::remove(file);
      Make().AddScore(10, true, "");
      const std::string before = m_folder.Read("hiscore.dat");
      LockHolder holder(file.string() + kHiscoreLockSuffix);
      ASSERT_TRUE(holder.Holding());
      m_client->AddMedal("gate", 0, "");
      ASSERT_TRUE(m_client->HasUnwritten());
      if (!keepable && !MakeReadOnly(m_folder.Path())) GTEST_SKIP() << "the data folder cannot be made read-only here";
      {
        testsupport::StandardErrorToFile to(errors);
        if (forced)
          EXPECT_EQ(TZqHiscores::KeepUnwrittenAtForcedExit(), keepable);
        else
          m_client.reset();
      }
      if (!keepable) MakeWritable(m_folder.Path());
      const std::string said = testsupport::ReadFileBytes(errors);
      fs::remove(errors);
      const std::string kept = file.string() +
                               ": could not be written; the scores and awards this run changed are kept as " +
                               file.string() + kHiscoreUnsavedSuffix + "-";
      const std::string lost =
          file.string() + ": could not be written; the scores and awards this run changed are lost: ";
      EXPECT_NE(said.find(keepable ? kept : lost), std::string::npos) << said;
      // A read-only folder takes no lock file either.
      if (keepable) {
        EXPECT_NE(said.find("another copy of the game held its lock"), std::string::npos) << said;
      }
      if (!forced && !keepable) {
        EXPECT_EQ(RunExitStatus(), kUnsavedLostExitCode);
      }
      EXPECT_EQ(m_folder.Read("hiscore.dat"), before);
      EXPECT_EQ(KeptBeside(m_folder.Path()).size(), keepable ? 1u : 0u);
      holder.LetGo();
      // The forced end here leaves the client alive: where it kept nothing, its own end writes.
      m_client.reset();
      const bool back = keepable || forced;
      // The next start takes the kept file in, and it goes.
      m_folder.ClearLog();
      Make();
      EXPECT_EQ(m_client->GetKeptTakenIn(), keepable ? 1 : 0);
      EXPECT_EQ(Held(m_folder.Read("hiscore.dat")),
                back ? "rows ann:10#1; ann: gate; bo:" : "rows ann:10#1; ann:; bo:");
      EXPECT_TRUE(KeptBeside(m_folder.Path()).empty());
      m_client.reset();
    }
  }

  // A holder that lets go while the end waits, later than a write in play would have waited: the
  // end writes.
  fs::remove(file);
  Make().AddScore(10, true, "");
  LockHolder holder(file.string() + kHiscoreLockSuffix);
  ASSERT_TRUE(holder.Holding());
  m_client->AddMedal("gate", 0, "");
  ASSERT_TRUE(m_client->HasUnwritten());
  m_folder.ClearLog();
  std::thread letGo([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_folder.Log().find("TZqHiscores: writing user:hiscore.dat again") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Past the wait of a write in play, well within the end's.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kHiscorePlayLockWaitMs));
    holder.LetGo();
  });
  m_client.reset();
  letGo.join();
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann: gate; bo:");
}

namespace {
// A run of the client that earns `award` for `player` while another process holds the score
// file's lock through its end: what it could not write is kept beside the file. The kept file.
std::string KeepAnAward(const std::filesystem::path& folder, const char* player, const char* award) {
  LockHolder holder((folder / "hiscore.dat").string() + kHiscoreLockSuffix);
  EXPECT_TRUE(holder.Holding());
  const std::vector<std::string> before = KeptBeside(folder);
  {
    TZqHiscores client(true, "");
    client.SetInfo(kZqInfoGameMode, "story");
    client.SetInfo(kZqInfoPlayer, player);
    client.AddMedal(award, 0, "");
  }
  for (const std::string& kept : KeptBeside(folder))
    if (std::find(before.begin(), before.end(), kept) == before.end()) return kept;
  ADD_FAILURE() << "nothing was kept for " << award;
  return {};
}
}  // namespace

// A kept file that cannot be read (cut, a byte changed, a copy of the score file without what it
// was made from, bytes of anything, a folder under its name) is said in the log and moved aside
// under the damaged file's name, named for the menu; the start goes on and takes in the kept files
// that can be read. One still empty is one a copy that is ending has claimed and not yet filled:
// it is left for that copy, as is the temporary file that copy fills to put in its place.
TEST_F(HiscoresTest, AKeptFileThatCannotBeReadIsMovedAsideAndTheOthersAreTakenIn) {
  namespace fs = std::filesystem;
  const std::string damagedName = (m_folder / "hiscore.dat") + kHiscoreUnsavedSuffix + "-20200101-000000";
  const std::string filling = damagedName + ".new-Ab12Cd";
  const struct {
    const char* name;
    std::function<void(const std::string& good)> make;
    bool movedAside;
    std::string left = {};  // a file the start leaves as it is
  } cases[] = {
      {"a temporary file being filled",
       [&](const std::string& good) {
         testsupport::WriteFileBytes(damagedName, "");
         testsupport::WriteFileBytes(filling, good);
       },
       false, filling},
      {"cut",
       [&](const std::string& good) { testsupport::WriteFileBytes(damagedName, good.substr(0, good.size() / 2)); },
       true},
      {"a byte changed",
       [&](const std::string& good) {
         std::string bytes = good;
         bytes[bytes.size() / 3] ^= 0x20;
         testsupport::WriteFileBytes(damagedName, bytes);
       },
       true},
      {"a copy of the score file",
       [&](const std::string&) { testsupport::WriteFileBytes(damagedName, m_folder.Read("hiscore.dat")); }, true},
      {"bytes of anything",
       [&](const std::string&) { testsupport::WriteFileBytes(damagedName, std::string(4096, 'q')); }, true},
      {"a folder", [&](const std::string&) { fs::create_directories(fs::path(damagedName) / "inside"); }, true},
      {"empty, still being written", [&](const std::string&) { testsupport::WriteFileBytes(damagedName, ""); }, false},
  };
  RemoveScoreFiles(m_folder.Root());
  Make().AddScore(10, true, "");
  m_client.reset();
  const std::string scores = m_folder.Read("hiscore.dat");
  const std::string good = KeepAnAward(m_folder.Root(), "bo", "letter");
  const std::string goodBytes = m_folder.Read(fs::path(good).filename().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveScoreFiles(m_folder.Root());
    m_folder.Write("hiscore.dat", scores);
    m_folder.Write(fs::path(good).filename().string(), goodBytes);
    c.make(goodBytes);
    m_folder.ClearLog();
    Make();
    EXPECT_EQ(m_client->GetKeptTakenIn(), 1);
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann:; bo: letter");
    const std::string log = m_folder.Log();
    const std::string told = "ERROR: TZqHiscores: " + damagedName + ", kept by an earlier run, cannot be read";
    EXPECT_EQ(log.find(told) != std::string::npos, c.movedAside) << log;
    EXPECT_EQ(fs::exists(fs::symlink_status(damagedName)), !c.movedAside);
    EXPECT_EQ(KeptBeside(m_folder.Root()).size(), c.movedAside ? 0u : c.left.empty() ? 1u : 2u);
    if (!c.left.empty()) {
      EXPECT_EQ(testsupport::ReadFileBytes(c.left), goodBytes);
    }
    if (c.movedAside) {
      const std::string kept = m_client->GetDamagedKeptName().c_str();
      EXPECT_EQ(kept.rfind("user:hiscore.dat.damaged-", 0), 0u) << kept;
      EXPECT_TRUE(fs::exists(fs::symlink_status(m_folder / kept.substr(5)))) << kept;
    }
    m_client.reset();
  }
}

// A start that meets another copy's lock leaves the kept files where they are, tells that they
// wait, and puts nothing of them in the file; the next write once the lock is let go takes them in.
TEST_F(HiscoresTest, KeptFilesMetByAHeldLockAtTheStartWaitForTheNextWrite) {
  namespace fs = std::filesystem;
  RemoveScoreFiles(m_folder.Root());
  Make().AddScore(10, true, "");
  m_client.reset();
  KeepAnAward(m_folder.Root(), "bo", "letter");
  {
    LockHolder holder(m_folder / "hiscore.dat" + kHiscoreLockSuffix);
    ASSERT_TRUE(holder.Holding());
    Make();
    EXPECT_TRUE(m_client->IsKeptWaiting());
    EXPECT_EQ(m_client->GetKeptTakenIn(), 0);
    EXPECT_FALSE(m_client->TakeWriteFailure());
    EXPECT_EQ(KeptBeside(m_folder.Root()).size(), 1u);
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann:; bo:");
  }
  m_client->AddMedal("gate", 0, "");
  EXPECT_FALSE(m_client->IsKeptWaiting());
  EXPECT_EQ(m_client->GetKeptTakenIn(), 1);
  EXPECT_TRUE(KeptBeside(m_folder.Root()).empty());
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann: gate; bo: letter");
  m_client.reset();
  // Nothing of this run was left unwritten: nothing more is kept at its end.
  EXPECT_TRUE(KeptBeside(m_folder.Root()).empty());
}

// A run kept a player's first row while another copy made one for the same player: once taken in,
// one row stays, the better, as when the two copies write in turn.
TEST_F(HiscoresTest, AKeptFirstRowAndOneMadeMeanwhileLeaveThePlayerOneRow) {
  for (int kept : {30, 20}) {
    SCOPED_TRACE("kept " + std::to_string(kept));
    RemoveScoreFiles(m_folder.Root());
    Make().AddScore(10, true, "");
    m_client.reset();
    // Started before the run that keeps: it takes the kept file in with its next write.
    TZqHiscores other(true, "");
    other.SetInfo(kZqInfoGameMode, "story");
    other.SetInfo(kZqInfoPlayer, "bo");
    {
      LockHolder holder(m_folder / "hiscore.dat" + kHiscoreLockSuffix);
      ASSERT_TRUE(holder.Holding());
      TZqHiscores client(true, "");
      client.SetInfo(kZqInfoGameMode, "story");
      client.SetInfo(kZqInfoPlayer, "bo");
      client.AddScore(kept, true, "");
    }
    ASSERT_EQ(KeptBeside(m_folder.Root()).size(), 1u);
    other.AddScore(50 - kept, true, "");
    EXPECT_EQ(other.GetKeptTakenIn(), 1);
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows bo:30#1 ann:10#2; ann:; bo:");
  }
}

// A run kept the deletion of a player that another copy, which had read the player, went on to
// earn for: once taken in, what that copy added under the name goes with the deleted player.
TEST_F(HiscoresTest, AKeptDeletionTakesWhatAnotherCopyAddedUnderTheNameMeanwhile) {
  RemoveScoreFiles(m_folder.Root());
  Make().AddScore(10, true, "");
  m_client->SetInfo(kZqInfoPlayer, "bo");
  m_client->AddMedal("letter", 0, "");
  m_client.reset();
  TZqHiscores other(true, "");
  other.SetInfo(kZqInfoGameMode, "story");
  other.SetInfo(kZqInfoPlayer, "bo");
  {
    LockHolder holder(m_folder / "hiscore.dat" + kHiscoreLockSuffix);
    ASSERT_TRUE(holder.Holding());
    TZqHiscores client(true, "");
    client.ForgetPlayer("bo");
  }
  ASSERT_EQ(KeptBeside(m_folder.Root()).size(), 1u);
  other.AddMedal("mill", 0, "");
  EXPECT_EQ(other.GetKeptTakenIn(), 1);
  EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann:; bo:");
}

// Copies of the game starting together, each a process of its own, while earlier runs' kept files
// stand beside the score file: each kept file is taken in by exactly one of them, and the file
// holds what every one of them kept.
TEST_F(HiscoresTest, CopiesStartingTogetherTakeEachKeptFileInOnce) {
  namespace fs = std::filesystem;
  constexpr int kRounds = 5;
  RemoveScoreFiles(m_folder.Root());
  Make().AddScore(10, true, "");
  m_client.reset();
  const std::string scores = m_folder.Read("hiscore.dat");
  std::map<std::string, std::string> kept;
  for (const std::string& path :
       {KeepAnAward(m_folder.Root(), "bo", "letter"), KeepAnAward(m_folder.Root(), "cy", "mill")})
    kept[std::filesystem::path(path).filename().string()] = testsupport::ReadFileBytes(path);
  ASSERT_EQ(kept.size(), 2u);
  for (int round = 0; round < kRounds; ++round) {
    for (int copies : {2, 4}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(copies) + " copies");
      RemoveScoreFiles(m_folder.Root());
      m_folder.Write("hiscore.dat", scores);
      for (const auto& [name, bytes] : kept) m_folder.Write(name, bytes);
      Pipe ready, go, taken;
      std::vector<pid_t> children;
      for (int copy = 0; copy < copies; ++copy) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) {
          children.push_back(pid);
          continue;
        }
        ready.CloseEnd(0);
        go.CloseEnd(1);
        taken.CloseEnd(0);
        char c = 'r';
        if (write(ready.fd[1], &c, 1) != 1 || read(go.fd[0], &c, 1) != 1) _exit(2);
        int count = 0;
        {
          TZqHiscores client(true, "");
          count = client.GetKeptTakenIn();
        }
        c = char('0' + count);
        _exit(write(taken.fd[1], &c, 1) == 1 ? 0 : 3);
      }
      ready.CloseEnd(1);
      taken.CloseEnd(1);
      for (size_t i = 0; i < children.size(); ++i) {
        char c = 0;
        ASSERT_EQ(read(ready.fd[0], &c, 1), 1) << "a copy ended before it was ready";
      }
      const std::string start(children.size(), 'g');
      ASSERT_EQ(write(go.fd[1], start.data(), start.size()), ssize_t(start.size()));
      for (pid_t child : children) EXPECT_EQ(testsupport::WaitForChild(child, std::chrono::seconds(120)), 0);
      int takenIn = 0;
      char c = 0;
      while (read(taken.fd[0], &c, 1) == 1) takenIn += c - '0';
      // A copy that met another's lock takes in nothing now: what it did not take in is in the file,
      // or still beside it for the next start.
      const std::vector<std::string> left = KeptBeside(m_folder.Root());
      EXPECT_EQ(takenIn + int(left.size()), 2);
      Make();
      EXPECT_EQ(Held(m_folder.Read("hiscore.dat"), {"ann", "bo", "cy"}), "rows ann:10#1; ann:; bo: letter; cy: mill");
      EXPECT_TRUE(KeptBeside(m_folder.Root()).empty());
      for (const auto& entry : fs::directory_iterator(m_folder.Root()))
        EXPECT_EQ(entry.path().filename().string().find(".damaged"), std::string::npos) << entry.path();
      m_client.reset();
    }
  }
}

// Whatever stands under the lock's name and is no file that can be locked fails the writes at
// once, with a line in the log said once, and is left as it is: what the writes would have put in
// the file is held unwritten, and written once the name is free.
TEST_F(HiscoresTest, SomethingUnderTheLocksNameHoldsTheWritesUnwrittenAndIsLeftAlone) {
  namespace fs = std::filesystem;
  const fs::path lock = m_folder / "hiscore.dat" + kHiscoreLockSuffix;
  const struct {
    const char* name;
    const char* kind;
    std::function<void()> make;
  } cases[] = {
      {"a folder", "a folder", [&] { fs::create_directories(lock / "inside"); }},
      {"a pipe", "a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"a link to nothing", "a link", [&] { fs::create_symlink(m_folder / "nowhere", lock); }},
      {"a link to a file", "a link",
       [&] {
         m_folder.Write("elsewhere", "kept");
         fs::create_symlink(m_folder / "elsewhere", lock);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_folder / "hiscore.dat");
    Make().AddScore(10, true, "");
    c.make();
    m_folder.ClearLog();
    m_client->AddMedal("gate", 0, "");
    m_client->AddScore(20, true, "");
    EXPECT_TRUE(m_client->HasUnwritten());
    EXPECT_TRUE(m_client->TakeWriteFailure());
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:10#1; ann:; bo:");
    const std::string line = std::string("ERROR: TZqHiscores: ") + c.kind + " stands under the name of the lock " +
                             lock.string() + ", which is not a file the game can lock";
    const std::string log = m_folder.Log();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
    if (fs::exists(m_folder / "elsewhere")) {
      EXPECT_EQ(m_folder.Read("elsewhere"), "kept");
    }
    fs::remove_all(lock);
    fs::remove(m_folder / "elsewhere");
    m_client->WriteUnwritten();
    EXPECT_FALSE(m_client->HasUnwritten());
    EXPECT_EQ(Held(m_folder.Read("hiscore.dat")), "rows ann:20#1; ann: gate; bo:");
    m_client.reset();
  }
}

}  // namespace hiscorestest
