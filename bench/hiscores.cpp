// The high-score client: a 500-row scores reply parsed into the server table (the bar is
// 2 ms or less), and one form post to a service on 127.0.0.1 and back.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/platform.h"
#include "core/settingkeys.h"
#include "online/hiscores.h"
#include "online/simplehttp.h"
#include "tests/online/httpserver.h"

namespace {

// Builds an XML reply with `rows` score elements, ranked 1 upward with scores falling from 100000.
// Row 7, for example, gets the name player7, data "chapter 7", a guid of 32 'b' (7 % 6 = 1), score
// 99993 and rank 8.
std::string ScoresReply(int rows) {
  std::string reply = "<?xml version=\"1.0\"?>\n<hiscore><scores>";
  for (int i = 0; i < rows; ++i) {
    std::string n = std::to_string(i);
    reply += "<score name=\"player" + n + "\" data=\"chapter " + n + "\" serverData=\"\" ver=\"1.2\" guid=\"" +
             std::string(32, 'a' + i % 6) + "\" anonymous=\"false\" score=\"" + std::to_string(100000 - i) +
             "\" rank=\"" + std::to_string(i + 1) + "\"/>";
  }
  return reply + "</scores></hiscore>";
}

void BM_ParseScoresReply500(benchmark::State& state) {
  // The encryption key setting is put in place before the client is constructed and before any
  // reply is parsed.
  TPlatform::SetConfig(kEncryptionKeySetting, "UXVpbGxLZXk=");
  TZqHiscores client(false, "");
  std::string reply = ScoresReply(500);
  for (auto _ : state) {
    bool parsed = client.ParseReply(kZqScores, reply.c_str(), nullptr);
    benchmark::DoNotOptimize(parsed);
  }
  // Checked after the timed loop, so it costs no iterations: the count is 500 only if the parse
  // filled the table with every row.
  if (client.GetScoreCount(false) != 500) state.SkipWithError("the reply did not parse");
  // Reports throughput as the whole reply's bytes for each iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_ParseScoresReply500)->Unit(benchmark::kMicrosecond);

void BM_RequestRoundTrip(benchmark::State& state) {
  // Every request gets status 200 and a tiny body, so the timing covers the client, the local
  // socket and the server's handling rather than the size of the payload.
  testsupport::LocalHttpServer server([](const testsupport::HttpSeen&) {
    return testsupport::HttpAnswer{200, "<hiscore><score/></hiscore>"};
  });
  TSimpleHttp http;
  for (auto _ : state) {
    http.SetUrl(server.Url("/zqservlet").c_str(), true, nullptr);
    http.AddField("action", "submit");
    http.AddField("score", "sealed");
    // After Start the loop yields until GetStatus is nonzero; that wait is inside the timed loop.
    http.Start(1);
    while (http.GetStatus() == 0) std::this_thread::yield();
    benchmark::DoNotOptimize(http.GetData());
  }
}
// Real time, because the thread spends its wait yielding, which its CPU time would not count.
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
