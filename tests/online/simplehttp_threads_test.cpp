/*
 * Drives TSimpleHttp against a LocalHttpServer on the loopback address and checks the status, data
 * and log line each request ends with. Each request is set up with SetUrl, optional fields and
 * limits, then Start, which returns a record of the worker's progress (bytes received, abandoned
 * flag, status) while the test polls GetStatus through Finish. Calling SetUrl again while a
 * request runs abandons it, and the fixture waits for every worker to end before the scratch
 * folder goes. The server keeps each request it saw, so method, target, headers and body can be
 * checked from its side.
 */
#include "online/simplehttp.h"

#include <gtest/gtest.h>

#include "tests/online/httpserver.h"
#include "tests/support/corefolders.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace simplehttpthreadstest {

using testsupport::HttpAnswer;
using testsupport::HttpSeen;
using testsupport::LocalHttpServer;

// Waits for a final status; the bound only keeps a broken build from hanging.
int Finish(const TSimpleHttp& http) {
  // At most 20000 polls of 1 ms, about 20 s; past that the status is returned still running, so
  // the caller's assertion fails instead of waiting forever.
  for (int i = 0; i < 20000 && http.GetStatus() == platform::kHttpRunning; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Read again after the loop, so a status that turned final on the last poll is the one returned.
  return http.GetStatus();
}

// Abandoned requests keep their worker running until it notices; polling the worker count lets a
// test read an abandoned request's final state, and lets TearDown end only once no thread can
// still write into the test's folder.
void WaitForWorkers() {
  for (int i = 0; i < 20000 && platform::RunningHttpWorkers() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Echoes the target with its query, so a test can see exactly which path and encoded fields
// reached the server.
HttpAnswer Echo(const HttpSeen& seen) { return {200, "<ok target='" + seen.target + "'/>"}; }

// Every test on this fixture writes its log into m_folder, which is where the failure lines below
// are looked for.
class SimpleHttpTest : public ::testing::Test {
 protected:
  // Runs before m_folder is destroyed, so no worker thread outlives the folder it logs into.
  void TearDown() override { WaitForWorkers(); }
  testsupport::ScratchUserFolder m_folder;
};

TEST_F(SimpleHttpTest, GetFieldsGoIntoTheQueryAndPostFieldsIntoTheBody) {
  LocalHttpServer server(&Echo);
  TSimpleHttp http;
  http.SetUrl(server.Url("/q").c_str(), false, nullptr);
  // The space and the ampersand must be encoded in the query, or the ampersand would start a new
  // field.
  http.AddField("a", "x y&z");
  // Traced: the two fields join as a=x%20y%26z&b=-2 behind the path, with the sign kept as
  // written.
  http.AddIntField("b", -2);
  http.Start(0);
  ASSERT_EQ(Finish(http), platform::kHttpDone);
  EXPECT_STREQ(http.GetData(), "<ok target='/q?a=x%20y%26z&b=-2'/>");

  // The second request gives POST as true; the fields added for the first one do not carry over
  // into its body.
  http.SetUrl(server.Url("/p").c_str(), true, nullptr);
  http.AddField("a", "1");
  http.AddField("b", "2");
  http.Start(1);
  ASSERT_EQ(Finish(http), platform::kHttpDone);
  // Seen lists requests in arrival order, so index 0 is the GET and index 1 the POST.
  auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["user-agent"], "zqlib");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/p");
  EXPECT_EQ(seen[1].body, "a=1&b=2");
  EXPECT_EQ(seen[1].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].headers["pragma"], "no-cache");
  EXPECT_EQ(seen[1].headers["user-agent"], "zqlib");
}

// Form delimiters and the percent sign become uppercase %XX; unreserved marks, letters, digits and
// bytes from 0x80 up pass through unchanged; CR, LF, tab and DEL are encoded, so a field value
// cannot end a line of the request; an empty string stays empty.
TEST(PercentEncodeTest, EncodesTheFormCharactersAndControlBytesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \"`@#$%&+,/:;<=>?[\\]^{|}", "%20%22%60%40%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%7B%7C%7D"},
      {"~!*'()-_.aZ09", "~!*'()-_.aZ09"},
      {"\xc3\xa9\xff", "\xc3\xa9\xff"},
      {"a\r\nHost: x\t\x7f", "a%0D%0AHost%3A%20x%09%7F"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(PercentEncode(c.in).c_str(), c.out) << c.in;
}

// The scheme is matched without regard to case; an explicit port wins, 65536 is out of range and
// gives 0, and any scheme other than http or https, or none at all, gives 0.
TEST(HttpPortTest, UrlsWithoutAPortUseTheSchemesDefault) {
  struct Case {
    const char* url;
    uint16_t port;
  } cases[] = {
      {"http://scores.example/post", 80},
      {"https://scores.example/post", 443},
      {"HTTPS://scores.example", 443},
      {"http://scores.example:8080/", 8080},
      {"https://h:1/", 1},
      {"http://h:65535/", 65535},
      {"http://h:65536/", 0},
      {"ftp://scores.example/", 0},
      {"file:///etc/passwd", 0},
      {"scores.example", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HttpPortOf(c.url), c.port) << c.url;
}

TEST_F(SimpleHttpTest, StatusAndDataFollowTheRequestsLife) {
  TSimpleHttp http;
  // Before any Start the status already reads failed and there is no data.
  EXPECT_EQ(http.GetStatus(), platform::kHttpFailed);
  EXPECT_EQ(http.GetData(), nullptr);
  // Hang keeps the connection open without answering, so the request stays running as long as the
  // test wants.
  LocalHttpServer server([](const HttpSeen&) { return HttpAnswer{200, "", HttpAnswer::Hang}; });
  http.SetUrl(server.Url().c_str(), true, nullptr);
  http.Start(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(http.GetStatus(), platform::kHttpRunning);
  EXPECT_EQ(http.GetData(), nullptr);
  http.SetUrl(server.Url().c_str(), true, nullptr);  // abandons
  // Abandoning turns the status to failed at once, without waiting for the worker.
  EXPECT_EQ(http.GetStatus(), platform::kHttpFailed);
}

TEST_F(SimpleHttpTest, AbandonedRequestEndsWithoutTouchingTheNewOne) {
  // 400 bytes sent one every 20 ms take about 8 s, far longer than the test runs, so the first
  // request is still busy when it is abandoned.
  LocalHttpServer slow([](const HttpSeen&) { return HttpAnswer{200, std::string(400, 's'), HttpAnswer::Trickle, 20}; });
  LocalHttpServer fast(&Echo);
  TSimpleHttp http;
  http.SetUrl(slow.Url().c_str(), false, nullptr);
  // Start hands back the request's progress record, which the test keeps to watch the abandoned
  // worker after a new request has replaced it.
  auto first = http.Start(0);
  while (first->received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http.SetUrl(fast.Url("/new").c_str(), false, nullptr);
  auto second = http.Start(0);
  // Starting the new request has already marked the old one abandoned.
  EXPECT_TRUE(first->abandoned.load());
  ASSERT_EQ(Finish(http), platform::kHttpDone);
  EXPECT_STREQ(http.GetData(), "<ok target='/new'/>");
  // After the old worker has ended: it never reached done, never got the whole body, and the data
  // read afterwards is still the new reply, so the old worker wrote nothing over it.
  WaitForWorkers();
  EXPECT_NE(first->status.load(), platform::kHttpDone);
  EXPECT_LT(first->received.load(), 400u);
  EXPECT_FALSE(second->abandoned.load());
  EXPECT_STREQ(http.GetData(), "<ok target='/new'/>");
}

TEST_F(SimpleHttpTest, RepliesAndFailuresEndWithTheirStatus) {
  // kHttpMaxReplyBytes is the largest body accepted; the last three cases sit one below it, on it
  // and one above it.
  const std::string megabyte(platform::kHttpMaxReplyBytes, 'x');
  struct Case {
    const char* name;
    HttpAnswer answer;
    int status;
    size_t bytes;
  } cases[] = {
      {"trickle", {200, "<slow/>", HttpAnswer::Trickle, 10}, platform::kHttpDone, 7},
      {"not found still a reply", {404, "<gone/>"}, platform::kHttpDone, 7},
      {"server error still a reply", {500, ""}, platform::kHttpDone, 0},
      {"closed early", {200, "<cut", HttpAnswer::CloseEarly}, platform::kHttpFailed, 0},
      {"one megabyte less one", {200, megabyte.substr(1)}, platform::kHttpDone, megabyte.size() - 1},
      {"one megabyte", {200, megabyte}, platform::kHttpDone, megabyte.size()},
      {"one megabyte and one", {200, megabyte + "x"}, platform::kHttpFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is captured by reference; it stays alive for the whole iteration, which is as long as this
    // server lives.
    LocalHttpServer server([&](const HttpSeen&) { return c.answer; });
    TSimpleHttp http;
    http.SetUrl(server.Url().c_str(), true, nullptr);
    http.Start(0);
    // A failed request leaves no data, even when part of a body arrived.
    ASSERT_EQ(Finish(http), c.status);
    if (c.status == platform::kHttpDone) {
      ASSERT_NE(http.GetData(), nullptr);
      EXPECT_EQ(std::string(http.GetData()).size(), c.bytes);
    } else {
      EXPECT_EQ(http.GetData(), nullptr);
    }
  }
}

TEST_F(SimpleHttpTest, ARefusedPortFailsWithTheConnectionLine) {
  int port;
  {
    // The server is destroyed at the end of this block, so its port was just free and nothing
    // listens on it.
    LocalHttpServer gone(&Echo);
    port = gone.Port();
  }
  struct Case {
    bool post;
    const char* line;
  } cases[] = {{true, "Error creating connection (POST) 7"}, {false, "Error creating connection (InternetOpenUrl) 7"}};
  for (const Case& c : cases) {
    TSimpleHttp http;
    http.SetUrl(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), c.post, nullptr);
    http.Start(0);
    EXPECT_EQ(Finish(http), platform::kHttpFailed);
    EXPECT_NE(m_folder.Log().find(c.line), std::string::npos) << m_folder.Log();
  }
}

TEST_F(SimpleHttpTest, OtherSchemesAreNeverSpokenNorFollowed) {
  LocalHttpServer server([](const HttpSeen&) {
    HttpAnswer answer{302, ""};
    answer.headers = "Location: file:///etc/hostname\r\n";
    return answer;
  });
  // The file URL must fail without being opened; the redirect must fail without reading the file
  // it points at.
  for (std::string url : {std::string("file:///etc/hostname"), server.Url("/moved")}) {
    TSimpleHttp http;
    http.SetUrl(url.c_str(), false, nullptr);
    http.Start(0);
    EXPECT_EQ(Finish(http), platform::kHttpFailed) << url;
    EXPECT_EQ(http.GetData(), nullptr);
  }
  // Only the /moved request reached the server; the file URL contacted nothing.
  EXPECT_EQ(server.Seen().size(), 1u);
}

// A redirect is followed only while it stays with the scheme, host and port the request was
// made for; the form travels only there.
TEST_F(SimpleHttpTest, RedirectsAreFollowedOnlyToTheSameServer) {
  LocalHttpServer other(&Echo);
  std::string here;
  // Paths outside /go/ answer with the method and body received, so a case shows whether the form
  // was posted again after the redirect.
  LocalHttpServer server([&](const HttpSeen& seen) {
    if (seen.target.rfind("/go/", 0) != 0) return HttpAnswer{200, "<" + seen.method + " " + seen.body + "/>"};
    // "/go/<code>/<where>": <where> "same", "loop", "port", "host" or "https".
    int code = std::stoi(seen.target.substr(4, 3));
    // For "/go/307/same", substr(4, 3) gives code 307 and substr(8) gives "same".
    std::string where = seen.target.substr(8);
    std::string port = std::to_string(other.Port());
    // "host" keeps the port but names the host differently, and "https" keeps host and port but
    // changes the scheme, so each leaves the origin by one part only.
    std::string target = where == "same"    ? here + "/landed"
                         : where == "loop"  ? here + "/go/302/loop"
                         : where == "port"  ? "http://127.0.0.1:" + port + "/stolen"
                         : where == "host"  ? "http://localhost:" + here.substr(here.rfind(':') + 1) + "/landed"
                         : where == "https" ? "https://" + here.substr(7) + "/landed"
                                            : "/landed";
    HttpAnswer answer{code, "<moved/>"};
    answer.headers = "Location: " + target + "\r\n";
    return answer;
  });
  // here can only be filled once the server exists; the handler reads it by reference, and no
  // request is made before this line.
  here = server.Url("");
  struct Case {
    const char* path;
    int status;
    const char* reply;
  } cases[] = {
      {"/go/307/same", platform::kHttpDone, "<POST score=1/>"},
      {"/go/308/relative", platform::kHttpDone, "<POST score=1/>"},
      {"/go/302/same", platform::kHttpDone, "<GET />"},
      {"/go/303/relative", platform::kHttpDone, "<GET />"},
      {"/go/307/port", platform::kHttpFailed, nullptr},
      {"/go/302/host", platform::kHttpFailed, nullptr},
      {"/go/301/https", platform::kHttpFailed, nullptr},
      {"/go/302/loop", platform::kHttpFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TSimpleHttp http;
    http.SetUrl(server.Url(c.path).c_str(), true, nullptr);
    http.AddField("score", "1");
    http.Start(0);
    ASSERT_EQ(Finish(http), c.status) << m_folder.Log();
    if (c.reply)
      EXPECT_STREQ(http.GetData(), c.reply);
    else
      EXPECT_EQ(http.GetData(), nullptr);
  }
  // The "port" case must not have reached the other server at all.
  EXPECT_TRUE(other.Seen().empty());
  EXPECT_NE(m_folder.Log().find("ERROR: HTTP redirect away from http://127.0.0.1:" + std::to_string(server.Port()) +
                                " is not followed"),
            std::string::npos)
      << m_folder.Log();
}

// A reply that trickles in (20 bytes, one each 50 ms) ends as a failure once the request's limit
// has passed, and arrives whole when the limit is longer than the trickle.
TEST_F(SimpleHttpTest, ARequestFailsOnceItsTimeLimitHasPassed) {
  // 20 bytes at one per 50 ms need about 1 s: the 250 ms limit ends it partway, the 5000 ms limit
  // lets it finish.
  const std::string body(20, 't');
  LocalHttpServer server([&](const HttpSeen&) { return HttpAnswer{200, body, HttpAnswer::Trickle, 50}; });
  struct Case {
    int limitMs;
    int status;
  } cases[] = {{250, platform::kHttpFailed}, {5000, platform::kHttpDone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitMs);
    TSimpleHttp http;
    http.SetTimeLimit(std::chrono::milliseconds(c.limitMs));
    http.SetUrl(server.Url().c_str(), true, nullptr);
    auto request = http.Start(0);
    ASSERT_EQ(Finish(http), c.status);
    if (c.status == platform::kHttpDone) {
      // GetData is compared with a std::string here, so the contents are compared, not the
      // pointer.
      EXPECT_EQ(http.GetData(), body);
    } else {
      EXPECT_EQ(http.GetData(), nullptr);
      // The request was stopped before the whole body had come.
      EXPECT_LT(request->received.load(), body.size());
    }
  }
  EXPECT_NE(m_folder.Log().find("not complete within 250 ms, given up"), std::string::npos) << m_folder.Log();
}

// The deadline covers the whole request, redirects included: a redirect whose page trickles in,
// then a page that trickles too. Each alone ends within the limit; together they pass it, and
// the request fails before the second page is whole. With room for both, it arrives.
TEST_F(SimpleHttpTest, TheTimeLimitCoversTheRedirectsToo) {
  // Each page is 10 bytes, so at step s it takes about 10 s ms, and two pages about 20 s ms.
  const std::string page(10, 'p');
  std::string here;
  std::atomic<int> stepMs{40};
  LocalHttpServer server([&](const HttpSeen& seen) {
    // stepMs is read on every request, so the loop below can slow the server down between tries.
    HttpAnswer answer{200, page, HttpAnswer::Trickle, stepMs.load()};
    // The redirect answer trickles a body too, so the limit has already been partly used up before
    // the second page begins.
    if (seen.target == "/moved") {
      answer.code = 302;
      answer.headers = "Location: " + here + "/landed\r\n";
    }
    return answer;
  });
  here = server.Url("");
  // A limit of one page and a half. A machine too busy to bring even the first page whole within it
  // says nothing of the redirect (no byte of the second page came): that request is made again with
  // every step twice as long, until the second page is reached.
  int limitMs = 0;
  size_t received = 0;
  // Steps 40, 80, 160, 320 and 640: at most five tries, each stopping once a byte of the second
  // page has come.
  for (int step = 40; step <= 640 && received == 0; step *= 2) {
    stepMs = step;
    // At step 40 the limit is 40 * 10 * 3 / 2 = 600 ms: the first page needs about 400 ms, both
    // need about 800 ms.
    limitMs = step * int(page.size()) * 3 / 2;
    TSimpleHttp http;
    http.SetTimeLimit(std::chrono::milliseconds(limitMs));
    http.SetUrl(server.Url("/moved").c_str(), false, nullptr);
    auto request = http.Start(0);
    ASSERT_EQ(Finish(http), platform::kHttpFailed) << limitMs << " ms\n" << m_folder.Log();
    // received is expected to be above zero and below one page, so what it holds here is bytes of
    // the page after the redirect.
    received = request->received.load();
  }
  EXPECT_GT(received, 0u) << "the redirect was never followed within " << limitMs << " ms";
  EXPECT_LT(received, page.size());
  EXPECT_NE(m_folder.Log().find("not complete within " + std::to_string(limitMs) + " ms, given up"), std::string::npos)
      << m_folder.Log();

  TSimpleHttp http;
  // Ten times the last limit leaves room for both pages and the redirect.
  http.SetTimeLimit(std::chrono::milliseconds(limitMs * 10));
  http.SetUrl(server.Url("/moved").c_str(), false, nullptr);
  http.Start(0);
  ASSERT_EQ(Finish(http), platform::kHttpDone) << m_folder.Log();
  EXPECT_EQ(http.GetData(), page);
}

// Five redirects in a row are followed; the sixth is not, and the log says why.
TEST_F(SimpleHttpTest, FiveRedirectsAreFollowedAndTheSixthIsNot) {
  // Each hop redirects with a relative Location, so every hop stays with the same server.
  LocalHttpServer server([](const HttpSeen& seen) {
    // "/hop/<n>" sends on to "/hop/<n - 1>"; "/hop/0" is the page.
    int left = std::stoi(seen.target.substr(5));
    if (left == 0) return HttpAnswer{200, "<landed/>"};
    HttpAnswer answer{302, ""};
    answer.headers = "Location: /hop/" + std::to_string(left - 1) + "\r\n";
    return answer;
  });
  struct Case {
    int redirects;
    int status;
  } cases[] = {{4, platform::kHttpDone}, {5, platform::kHttpDone}, {6, platform::kHttpFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirects);
    TSimpleHttp http;
    http.SetUrl(server.Url("/hop/" + std::to_string(c.redirects)).c_str(), false, nullptr);
    http.Start(0);
    ASSERT_EQ(Finish(http), c.status) << m_folder.Log();
    if (c.status == platform::kHttpDone) {
      EXPECT_STREQ(http.GetData(), "<landed/>");
    }
  }
  EXPECT_NE(m_folder.Log().find("ERROR: HTTP redirects from http://127.0.0.1:" + std::to_string(server.Port()) +
                                " go on past 5, given up"),
            std::string::npos)
      << m_folder.Log();
}

// A server that falls silent is given up after the silence limit (300 ms here), and the line says
// so: halfway through a reply, or after taking the request without a word. Neither is a
// connection that failed nor the whole request's limit.
TEST_F(SimpleHttpTest, ASilentServerIsGivenUpWithALineThatSaysWhatHappened) {
  // Stall sends part of the reply and then nothing; Hang takes the request and sends nothing at
  // all.
  struct Case {
    HttpAnswer::Kind kind;
    const char* line;
  } cases[] = {
      {HttpAnswer::Stall, "stalled: nothing arrived for 300 ms, given up"},
      {HttpAnswer::Hang, "took the request but sent no reply for 300 ms, given up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LocalHttpServer server([&](const HttpSeen&) { return HttpAnswer{200, "<half and half/>", c.kind}; });
    TSimpleHttp http;
    http.SetStallLimit(std::chrono::milliseconds(300));
    http.SetUrl(server.Url().c_str(), true, nullptr);
    http.Start(0);
    ASSERT_EQ(Finish(http), platform::kHttpFailed);
    std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    // The log line names the server's origin as well as what happened.
    EXPECT_NE(m_folder.Log().find(origin), std::string::npos) << m_folder.Log();
    EXPECT_NE(m_folder.Log().find(c.line), std::string::npos) << m_folder.Log();
  }
  // Checked after both cases: neither silence was logged as a failed connection or as the whole
  // request's limit passing.
  EXPECT_EQ(m_folder.Log().find("Error creating connection"), std::string::npos) << m_folder.Log();
  EXPECT_EQ(m_folder.Log().find("not complete within"), std::string::npos) << m_folder.Log();
}

// A non-null third argument to SetUrl sends the reply to a file instead of to GetData.
TEST_F(SimpleHttpTest, TheReplyGoesIntoTheOutputFileOrFailsWithThree) {
  LocalHttpServer server([](const HttpSeen&) { return HttpAnswer{200, "<filed/>"}; });
  TSimpleHttp http;
  http.SetUrl(server.Url().c_str(), false, "user:reply.xml");
  http.Start(0);
  ASSERT_EQ(Finish(http), platform::kHttpDone);
  EXPECT_EQ(http.GetData(), nullptr);
  // The file lands in the scratch user folder under the name given after the prefix.
  EXPECT_EQ(m_folder.Read("reply.xml"), "<filed/>");

  // A file named blocker makes the folder path blocker/ impossible, so the reply cannot be
  // written.
  m_folder.Write("blocker", "a file, not a folder");
  http.SetUrl(server.Url().c_str(), false, "user:blocker/reply.xml");
  http.Start(0);
  // A file failure has its own status, separate from kHttpFailed.
  EXPECT_EQ(Finish(http), platform::kHttpFileFailed);
}

// A TLS server with a certificate nobody vouches for: the request must fail whatever the
// option bits ask.
TEST_F(SimpleHttpTest, HttpsWithAnUntrustedCertificateIsRefused) {
  // A self-signed key and certificate, valid for one day, made in the scratch folder.
  std::string key = m_folder / "key.pem", cert = m_folder / "cert.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key + " -out " +
                     cert + " >/dev/null 2>&1";
  // Without openssl on the path the test is skipped rather than failed.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
  int port;
  {
    // Opening and closing a listener finds a port that was just free for the TLS server to take.
    LocalHttpServer probe(&Echo);
    port = probe.Port();
  }
  std::string pidFile = m_folder / "server.pid";
  std::string serve = "openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) + " -cert " + cert +
                      " -key " + key + " >/dev/null 2>&1 & echo $! > " + pidFile;
  ASSERT_EQ(std::system(serve.c_str()), 0);
  std::string pid = m_folder.Read("server.pid");
  // Requests are made only once something accepts on that port.
  ASSERT_TRUE(testsupport::WaitForListener(port));
  // Each options value must end in failure with no data.
  for (uint32_t options : {0u, 2u, 3u}) {
    TSimpleHttp http;
    http.SetUrl(("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), true, nullptr);
    http.AddField("score", "1");
    http.Start(options);
    EXPECT_EQ(Finish(http), platform::kHttpFailed) << options;
    EXPECT_EQ(http.GetData(), nullptr);
  }
  EXPECT_NE(m_folder.Log().find("Error creating connection (HTTPS) 60"), std::string::npos) << m_folder.Log();
  // Stops the background server; it is not tied to the test's lifetime otherwise.
  std::system(("kill " + pid).c_str());
}

}  // namespace simplehttpthreadstest
