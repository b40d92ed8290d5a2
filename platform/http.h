// The HTTP transport: one request at a time per caller, each on a worker thread of its own,
// polled by the caller. Only http and https are spoken; https always checks the peer's
// certificate and host name. A redirect is followed only where it stays with the scheme, host
// and port the request was made for: the form it carries (a score with its password) must not
// travel to another server or fall from https to http.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kHttpUserAgent = "zqlib";
inline constexpr long kHttpConnectTimeoutSeconds = 20;
// A server that sends nothing for this long in the middle of a request is given up.
inline constexpr std::chrono::milliseconds kHttpStallLimit{30000};
inline constexpr long kHttpMaxRedirects = 5;
// The whole request, redirects included, must end within this; one that does not fails as an
// unreachable server does, so a server that trickles a byte now and then cannot keep the
// caller waiting for ever.
inline constexpr std::chrono::milliseconds kHttpRequestLimit{60000};
// A reply kept in memory may not grow past this; a larger one ends the request as failed.
inline constexpr size_t kHttpMaxReplyBytes = 1024 * 1024;
inline constexpr uint16_t kHttpDefaultPort = 80;
inline constexpr uint16_t kHttpsDefaultPort = 443;

enum HttpStatus : int32_t {
  kHttpRunning = 0,
  kHttpDone = 1,  // a reply arrived, whatever its HTTP code
  kHttpFailed = 2,
  kHttpFileFailed = 3,  // the output file could not be opened
};

// Where a reply goes when it is not kept in memory; used on the worker thread only.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool Open() = 0;
  virtual bool Write(const void* data, size_t size) = 0;
  virtual void Close() = 0;
};

// One request, shared by its owner and its worker. The owner writes only `abandoned`; the
// worker writes the status last, so a reader that sees kHttpDone may read the reply.
struct HttpRequest {
  std::string url;
  std::string body;
  bool post = false;
  uint32_t options = 0;
  std::chrono::milliseconds limit = kHttpRequestLimit;
  // A reply (or a server that took the request) silent for this long is given up.
  std::chrono::milliseconds stall = kHttpStallLimit;
  std::unique_ptr<HttpSink> sink;  // null: keep the reply in memory
  // Failure lines for the log (thread-safe; may be empty).
  std::function<void(const std::string&)> log;

  std::atomic<int32_t> status{kHttpRunning};
  std::atomic<bool> abandoned{false};
  std::atomic<uint64_t> received{0};
  std::string reply;
};

// What carries requests: libcurl for the program, a recorder for tests.
class HttpBackend {
 public:
  virtual ~HttpBackend() = default;
  virtual void Start(std::shared_ptr<HttpRequest> request) = 0;
};

// The port a URL names, or the scheme's default (80, 443); 0 for a URL that is not http(s), which
// is never requested.
uint16_t HttpPortOf(const std::string& url);
bool IsHttpsUrl(const std::string& url);
// Scheme, host and port as one lower-case text ("https://scores.example:443"); empty for a URL
// that is not http(s) or does not parse. Two URLs with the same origin reach the same server.
std::string HttpOriginOf(const std::string& url);

class CurlHttpBackend final : public HttpBackend {
 public:
  void Start(std::shared_ptr<HttpRequest> request) override;
};

// Keeps every started request; the test completes them.
class RecordingHttpBackend final : public HttpBackend {
 public:
  void Start(std::shared_ptr<HttpRequest> request) override;
  std::vector<std::shared_ptr<HttpRequest>> Requests();
  std::shared_ptr<HttpRequest> Last();
  // Ends the last request with a reply (status 1) or with a failure status.
  void Reply(const std::string& text);
  void Fail(int32_t status = kHttpFailed);

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<HttpRequest>> m_requests;
};

// The backend every TSimpleHttp uses; null goes back to libcurl. The caller keeps ownership.
HttpBackend& GetHttpBackend();
void SetHttpBackend(HttpBackend* backend);
// Workers still running (finished or abandoned requests end on their own).
int RunningHttpWorkers();

}  // namespace platform
