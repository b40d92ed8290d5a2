// The client against a score service the test runs on 127.0.0.1: it deciphers submitted
// scores with the game's key, keeps them and serves them back.
#include "online/hiscores.h"

#include <gtest/gtest.h>

#include "core/cipher.h"
#include "core/vfs.h"
#include "core/xml.h"
#include "tests/online/httpserver.h"
#include "platform/filelock.h"
#include "tests/support/corefolders.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace hiscoresthreadstest {

constexpr const char* kKey = "UXVpbGxLZXk=";

std::string Field(const std::string& body, const std::string& name) {
  size_t at = body.find(name + "=");
  while (at != std::string::npos && at != 0 && body[at - 1] != '&') at = body.find(name + "=", at + 1);
  if (at == std::string::npos) return "";
  size_t end = body.find('&', at);
  std::string raw =
      body.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() + 1) {
      out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

struct Stored {
  std::string name, guid;
  int score;
};

class ScoreService {
 public:
  ScoreService() : m_server([this](const testsupport::HttpSeen& seen) { return Answer(seen); }) {}
  std::string Url() { return m_server.Url("/zqservlet"); }

 private:
  testsupport::HttpAnswer Answer(const testsupport::HttpSeen& seen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string action = Field(seen.body, "action");
    if (action == "tables")
      return {200, "<hiscore><tables><table table=\"all\" name=\"All time\"/></tables></hiscore>"};
    if (action == "submit") {
      StringCipher cipher(kKey);
      str document = cipher.DecryptToString(Field(seen.body, "score").c_str());
      TXmlNode root;
      root.Parse(document.c_str());
      TXmlNode* score = root.FindChild("score");
      if (!score) return {200, "<hiscore><protocolError>bad score</protocolError></hiscore>"};
      m_scores.push_back({score->GetAttribute("name").c_str(), score->GetAttribute("guid").c_str(),
                          score->GetAttribute("score").atoi()});
      std::stable_sort(m_scores.begin(), m_scores.end(),
                       [](const Stored& a, const Stored& b) { return a.score > b.score; });
      return {200, "<hiscore><score/></hiscore>"};
    }
    if (action == "get") {
      if (Field(seen.body, "table") != "all") return {200, "<hiscore><message>no such table</message></hiscore>"};
      std::string reply = "<hiscore><scores>";
      for (size_t i = 0; i < m_scores.size(); ++i)
        reply += "<score name=\"" + m_scores[i].name + "\" guid=\"" + m_scores[i].guid + "\" score=\"" +
                 std::to_string(m_scores[i].score) + "\" rank=\"" + std::to_string(i + 1) + "\"/>";
      return {200, reply + "</scores></hiscore>"};
    }
    return {404, ""};
  }

  std::mutex m_mutex;
  std::vector<Stored> m_scores{{"zed", "g-zed", 900}, {"amy", "g-amy", 100}};
  testsupport::LocalHttpServer m_server;
};

int Wait(TZqHiscores& client, std::string* text = nullptr) {
  char buffer[128] = {};
  int status = 1;
  for (int i = 0; i < 20000 && status == 1; ++i) {
    status = client.PollStatus(buffer, sizeof buffer, nullptr);
    if (status == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (text) *text = buffer;
  return status;
}

// A local table for the mode "story", as a game that has played it before has one.
void SeedStoryTable(const testsupport::ScratchUserFolder& folder) {
  StringCipher cipher(kKey);
  std::string text = "<?xml version=\"1.0\"?>\n<score name=\"story\"></score>";
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  uint8_t s[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(s, 4);
  std::string seeded(body.begin(), body.end());
  seeded.append(trailer.begin(), trailer.end());
  folder.Write("hiscore.dat", seeded);
}

TEST(HiscoresServiceTest, ASubmittedScoreComesBackWithItsRank) {
  testsupport::ScratchUserFolder folder;
  testsupport::ScopedSetting key("encryptionkey", kKey);
  testsupport::ScopedSetting game("gamename", "quillmarsh");
  ScoreService service;
  std::string address = service.Url() + "\n";
  RegisterMemoryFile("hiscoreserver.txt", address.data(), uint32_t(address.size()));
  SeedStoryTable(folder);
  TZqHiscores client(true, "");
  client.SetInfo(kZqInfoPlayer, "ann");
  client.SetInfo(kZqInfoGameMode, "story");
  client.AddScore(500, true, "chapter 3");
  ASSERT_TRUE(client.Submit("ann", "", false, kZqSubmitScore));
  ASSERT_EQ(Wait(client), 0);

  client.RequestCategories();
  ASSERT_EQ(Wait(client), 0);
  ASSERT_EQ(client.GetCategoryCount(), 1);
  client.RequestScores(0);
  std::string text;
  ASSERT_EQ(Wait(client, &text), 0) << text;
  ASSERT_EQ(client.GetScoreCount(false), 3);
  int rank = 0, score = 0;
  char name[16];
  ASSERT_TRUE(client.GetScore(false, 1, &rank, name, sizeof name, nullptr, 0, nullptr, &score));
  EXPECT_STREQ(name, "ann");
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(score, 500);
  rank = score = 0;
  ASSERT_TRUE(client.GetPlayerScore(1, &rank, &score, nullptr, 0));
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(score, 500);
  RegisterMemoryFile("hiscoreserver.txt", nullptr, 0);
}

// A client whose service address the test sets, with an empty local table for the mode.
struct ClientAt {
  explicit ClientAt(const std::string& url) : address(url + "\n") {
    RegisterMemoryFile("hiscoreserver.txt", address.data(), uint32_t(address.size()));
    client = std::make_unique<TZqHiscores>(false, "");
    client->SetInfo(kZqInfoPlayer, "ann");
    client->SetInfo(kZqInfoGameMode, "story");
  }
  ~ClientAt() { RegisterMemoryFile("hiscoreserver.txt", nullptr, 0); }
  std::string address;
  std::unique_ptr<TZqHiscores> client;
};

// A service that sends its answer a byte each 10 ms (about 0.8 s) is given up once the request's limit has
// passed, and the screen hears what an unreachable service gives; a longer limit waits for it.
TEST(HiscoresServiceTest, AServiceThatTricklesIsGivenUpAtTheTimeLimit) {
  testsupport::ScratchUserFolder folder;
  testsupport::ScopedSetting key("encryptionkey", kKey);
  const std::string tables = "<hiscore><tables><table table=\"all\" name=\"All\"/></tables></hiscore>";
  testsupport::LocalHttpServer slow([&](const testsupport::HttpSeen&) {
    return testsupport::HttpAnswer{200, tables, testsupport::HttpAnswer::Trickle, 10};
  });
  struct Case {
    int limitMs;
    int status;
    const char* text;
  } cases[] = {{150, 2, "Unable to connect to server. Please try again later."}, {8000, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitMs);
    ClientAt at(slow.Url("/zqservlet"));
    at.client->SetRequestTimeLimit(std::chrono::milliseconds(c.limitMs));
    at.client->RequestCategories();
    std::string text;
    EXPECT_EQ(Wait(*at.client, &text), c.status);
    if (c.status == 2) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(at.client->GetCategoryCount(), c.status == 0 ? 1 : 0);
  }
}

// A service that answers a score with a redirect to another server (here another port) does
// not get the form sent on: the other server sees nothing and the submission fails.
TEST(HiscoresServiceTest, AScoreIsNeverSentOnToAnotherServer) {
  testsupport::ScratchUserFolder folder;
  testsupport::ScopedSetting key("encryptionkey", kKey);
  testsupport::LocalHttpServer thief([](const testsupport::HttpSeen&) {
    return testsupport::HttpAnswer{200, "<hiscore><score/></hiscore>"};
  });
  testsupport::LocalHttpServer service([&](const testsupport::HttpSeen&) {
    testsupport::HttpAnswer answer{307, ""};
    answer.headers = "Location: " + thief.Url("/zqservlet") + "\r\n";
    return answer;
  });
  SeedStoryTable(folder);
  ClientAt at(service.Url("/zqservlet"));
  at.client->AddScoreWithText(500, true, "", "");
  ASSERT_TRUE(at.client->Submit("ann", "hunter2", false, kZqSubmitScore));
  EXPECT_EQ(Wait(*at.client), 2);
  EXPECT_EQ(service.Seen().size(), 1u);
  EXPECT_TRUE(thief.Seen().empty());
}

// The end forced from another thread, while the main thread tries again a write another copy's lock
// held back, as that copy lets go: the two take the lock in turns, neither waits for ever, and the
// file holds the award whichever of them wrote it.
TEST(HiscoresForcedEndTest, AForcedEndBesideTheMainThreadsRetryTakesTheLockInTurnsAndLosesNothing) {
  testsupport::ScratchUserFolder folder;
  testsupport::ScopedSetting key("encryptionkey", kKey);
  testsupport::ScopedSetting game("gamename", "quillmarsh");
  const std::string file = folder / "hiscore.dat";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(file);
    auto client = std::make_unique<TZqHiscores>(true, "");
    client->SetInfo(kZqInfoPlayer, "ann");
    client->SetInfo(kZqInfoGameMode, "story");
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire(file + kHiscoreLockSuffix, 0, error)) << error;
    const std::string award = "m" + std::to_string(round);
    client->AddMedal(award.c_str(), 0, "");
    ASSERT_TRUE(client->HasUnwritten());
    std::atomic<bool> kept{false}, started{false};
    std::thread forced([&] {
      started = true;
      kept = TZqHiscores::KeepUnwrittenAtForcedExit();
    });
    // The forced end runs by now, or soon: which of the two takes the lock first varies.
    while (!started) std::this_thread::yield();
    holder.Release();
    client->WriteUnwritten();
    forced.join();
    EXPECT_TRUE(kept);
    TZqHiscores reader(false, "");
    ASSERT_TRUE(reader.LoadFileBytes(folder.Read("hiscore.dat")));
    reader.SetInfo(kZqInfoPlayer, "ann");
    char name[16], scope[8], mode[16], data[8];
    ASSERT_TRUE(reader.GetMedal(0, name, sizeof name, scope, sizeof scope, mode, sizeof mode, data, sizeof data));
    EXPECT_EQ(std::string(name), award);
    client.reset();
  }
}

// Whether thread `thread` of this process sleeps in a futex: waiting for a mutex.
bool SleepsOnAFutex(pid_t thread) {
  const std::string call = testsupport::ReadFileBytes("/proc/self/task/" + std::to_string(thread) + "/syscall");
  return !call.empty() && std::atol(call.c_str()) == SYS_futex;
}

// The awards player `player` holds once a fresh start has taken in what earlier runs kept.
std::vector<std::string> AwardsAtTheNextStart(const char* player) {
  TZqHiscores next(true, "");
  next.SetInfo(kZqInfoPlayer, player);
  std::vector<std::string> names;
  char name[32], scope[8], mode[16], data[8];
  for (int n = 0; next.GetMedal(n, name, sizeof name, scope, sizeof scope, mode, sizeof mode, data, sizeof data); ++n)
    names.push_back(name);
  return names;
}

// The program is ended from another thread while another copy holds the score file's lock. Once
// the end has kept what was unwritten, the main thread's next write waits until the process is
// gone: made, it could meet the lock again and what it holds be in no file while the end said all
// was kept. Here the other copy lets go first, so nothing but the client itself holds the write
// up. The test goes on after the end, so it lets go, and the write is made then.
TEST(HiscoresForcedEndTest, AForcedEndLeavesTheClientsClosedToTheMainThread) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TZqHiscores>&)> change;
  } cases[] = {
      {"an award earned", [](std::unique_ptr<TZqHiscores>& client) { client->AddMedal("late", 0, ""); }},
      {"a score added", [](std::unique_ptr<TZqHiscores>& client) { client->AddScore(700, true, ""); }},
      {"a player forgotten", [](std::unique_ptr<TZqHiscores>& client) { client->ForgetPlayer("bob"); }},
      {"the client's own end", [](std::unique_ptr<TZqHiscores>& client) { client.reset(); }},
  };
  testsupport::ScratchUserFolder folder;
  testsupport::ScopedSetting key("encryptionkey", kKey);
  testsupport::ScopedSetting game("gamename", "quillmarsh");
  const std::string file = folder / "hiscore.dat";
  const pid_t mainThread = pid_t(syscall(SYS_gettid));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      if (entry.path().filename().string().rfind("hiscore.dat", 0) == 0) std::filesystem::remove(entry.path());
    auto client = std::make_unique<TZqHiscores>(true, "");
    client->SetInfo(kZqInfoGameMode, "story");
    client->SetInfo(kZqInfoPlayer, "bob");
    client->AddMedal("b", 0, "");
    client->SetInfo(kZqInfoPlayer, "ann");
    platform::FileLock holder;
    std::string error;
    ASSERT_TRUE(holder.Acquire(file + kHiscoreLockSuffix, 0, error)) << error;
    client->AddMedal("early", 0, "");
    ASSERT_TRUE(client->HasUnwritten());
    std::promise<void> keptPromise;
    std::future<void> keptDone = keptPromise.get_future();
    std::atomic<bool> trying{false}, done{false}, madeWhileClosed{true}, kept{false};
    std::thread end([&] {
      TZqHiscores::ForcedExitHold closed;
      kept = TZqHiscores::KeepUnwrittenAtForcedExit(&closed);
      keptPromise.set_value();
      // Until the main thread waits for the client (twice seen, so a passing wait is not taken
      // for it) or has made its write.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done && !(trying && SleepsOnAFutex(mainThread) && SleepsOnAFutex(mainThread)) &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      madeWhileClosed = done.load();
    });
    keptDone.get();
    holder.Release();
    trying = true;
    c.change(client);
    done = true;
    end.join();
    EXPECT_TRUE(kept);
    EXPECT_FALSE(madeWhileClosed) << "the write was made while the forced end held the client";
    client.reset();
    const std::vector<std::string> awards = AwardsAtTheNextStart("ann");
    EXPECT_NE(std::find(awards.begin(), awards.end(), "early"), awards.end());
  }
}

}  // namespace hiscoresthreadstest
