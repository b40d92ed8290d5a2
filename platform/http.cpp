#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

namespace platform {

namespace {

std::atomic<int> g_running{0};
HttpBackend* g_backend = nullptr;

void InitCurlOnce() {
  // Not thread-safe inside libcurl, so it runs once before the first worker starts.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasScheme(const std::string& url, const char* scheme) {
  size_t n = std::strlen(scheme);
  return url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0;
}

struct Transfer {
  HttpRequest* request;
  bool sinkOpen = false;
  bool sinkFailed = false;
  bool tooLarge = false;
  // Of the reply whose head is being read: a redirect code with a Location header.
  long code = 0;
  bool location = false;
  // When the server was last heard from (or the request last went out); silence past the
  // request's stall limit ends the transfer.
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;
  bool stalled = false;
};

bool IsRedirectCode(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The address a redirect reply points to, or empty when the reply is no redirect.
std::string RedirectTarget(CURL* curl) {
  long code = 0;
  char* target = nullptr;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (!IsRedirectCode(code) || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target)
    return {};
  return target;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.heard = std::chrono::steady_clock::now();
  size_t bytes = size * count;
  std::string line(data, bytes);
  if (line.compare(0, 5, "HTTP/") == 0) {
    size_t blank = line.find(' ');
    t.code = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    t.location = false;
  } else if (strncasecmp(line.c_str(), "location:", 9) == 0) {
    t.location = true;
  }
  return bytes;
}

bool OpenSink(Transfer& t) {
  if (t.sinkOpen || t.sinkFailed) return t.sinkOpen;
  t.sinkOpen = t.request->sink->Open();
  t.sinkFailed = !t.sinkOpen;
  return t.sinkOpen;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  HttpRequest& r = *t.request;
  size_t bytes = size * count;
  t.heard = std::chrono::steady_clock::now();
  if (r.abandoned.load()) return 0;
  // The page that comes with a redirect is nobody's reply.
  if (IsRedirectCode(t.code) && t.location) return bytes;
  if (r.sink) {
    if (!OpenSink(t) || !r.sink->Write(data, bytes)) return 0;
  } else {
    if (r.reply.size() + bytes > kHttpMaxReplyBytes) {
      t.tooLarge = true;
      return 0;
    }
    r.reply.append(data, bytes);
  }
  r.received.fetch_add(bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  // Non-zero aborts the transfer: an abandoned request stops at once instead of downloading on.
  if (t.request->abandoned.load()) return 1;
  auto now = std::chrono::steady_clock::now();
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    t.heard = now;
  }
  if (now - t.heard >= t.request->stall) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

// Whole milliseconds left before the deadline; 0 once less than one is left (curl would take a
// time-out of 0 for none at all).
long MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<long>(std::min<int64_t>(left.count(), INT32_MAX)) : 0;
}

// What the log says about a request that failed: a time-out says which limit ended it (the
// whole request's, or the silence in the middle of it) and how far the request got; a
// connection that was never made keeps the line support staff know.
std::string FailureLine(const Transfer& t, CURLcode code, bool answered, bool requestSent, const std::string& origin,
                        const char* stage) {
  const HttpRequest& r = *t.request;
  bool timedOut = code == CURLE_OPERATION_TIMEDOUT || t.stalled;
  if (timedOut && (answered || requestSent)) {
    std::string limit = t.stalled ? "for " + std::to_string(r.stall.count()) + " ms"
                                  : "within " + std::to_string(r.limit.count()) + " ms";
    if (!answered)
      return "ERROR: HTTP server " + origin + " took the request but sent no reply " + limit + ", given up";
    if (t.stalled) return "ERROR: HTTP reply from " + origin + " stalled: nothing arrived " + limit + ", given up";
    return "ERROR: HTTP reply from " + origin + " not complete " + limit + ", given up";
  }
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return "ERROR: HTTP redirects from " + origin + " go on past " + std::to_string(kHttpMaxRedirects) + ", given up";
  if (t.tooLarge) return "ERROR: HTTP reply larger than " + std::to_string(kHttpMaxReplyBytes) + " bytes is dropped";
  if (!answered && !requestSent) {
    int shown = static_cast<int>(t.stalled ? CURLE_OPERATION_TIMEDOUT : code);
    return "Error creating connection (" + std::string(stage) + ") " + std::to_string(shown);
  }
  return "ERROR: HTTP reply from " + origin + " broken off: " + curl_easy_strerror(code);
}

void Run(const std::shared_ptr<HttpRequest>& keep) {
  HttpRequest& r = *keep;
  bool https = IsHttpsUrl(r.url);
  const char* stage = https ? "HTTPS" : r.post ? "POST" : "InternetOpenUrl";
  const auto deadline = std::chrono::steady_clock::now() + r.limit;
  Transfer t{&r};
  uint16_t port = HttpPortOf(r.url);
  if (port == 0) {
    if (r.log)
      r.log("Error creating connection (" + std::string(stage) + ") " + std::to_string(CURLE_UNSUPPORTED_PROTOCOL));
    r.status.store(kHttpFailed);
    return;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.status.store(kHttpFailed);
    return;
  }
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one at a time, so each target can be checked first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Whatever option bits the caller passes, a peer must prove who it is.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (r.post) {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.c_str());
  }
  const std::string origin = HttpOriginOf(r.url);
  std::string url = r.url;
  CURLcode code = CURLE_OK;
  bool refusedRedirect = false;
  for (long hops = 0;; ++hops) {
    long left = MillisecondsLeft(deadline);
    if (left == 0) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(left, kHttpConnectTimeoutSeconds * 1000));
    t.heard = std::chrono::steady_clock::now();
    t.uploaded = 0;
    code = curl_easy_perform(curl);
    if (code != CURLE_OK) break;
    std::string next = RedirectTarget(curl);
    if (next.empty()) break;
    if (hops >= kHttpMaxRedirects) {
      code = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    if (origin.empty() || HttpOriginOf(next) != origin) {
      refusedRedirect = true;
      break;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // As browsers do: 307 and 308 repeat the request as it was, the others fetch the new page.
    if (status != 307 && status != 308) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    }
    url = next;
  }
  long httpCode = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
  // Bytes of the request that went out: the server took the connection and the request.
  long sent = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // An empty reply still makes the (empty) output file.
  if (code == CURLE_OK && !refusedRedirect && r.sink) OpenSink(t);
  if (t.sinkOpen) r.sink->Close();
  int32_t status = kHttpDone;
  if (t.sinkFailed) {
    status = kHttpFileFailed;
  } else if (refusedRedirect) {
    status = kHttpFailed;
    if (r.log) r.log("ERROR: HTTP redirect away from " + origin + " is not followed");
  } else if (code != CURLE_OK) {
    status = kHttpFailed;
    if (r.log && !r.abandoned.load()) r.log(FailureLine(t, code, httpCode != 0, sent > 0, origin, stage));
  }
  if (status != kHttpDone) r.reply.clear();
  r.status.store(status);
}

}  // namespace

bool IsHttpsUrl(const std::string& url) { return HasScheme(url, "https:"); }

namespace {

// The scheme, host and port (the scheme's own when the URL names none) of an http or https URL;
// false for any other URL or one that does not parse.
bool SplitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& port) {
  if (!HasScheme(url, "http:") && !HasScheme(url, "https:")) return false;
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  char* parts[3] = {nullptr, nullptr, nullptr};
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    scheme = parts[0];
    host = parts[1];
    port = parts[2];
  }
  for (char* part : parts) curl_free(part);
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

std::string HttpOriginOf(const std::string& url) {
  std::string scheme, host, port;
  if (!SplitUrl(url, scheme, host, port)) return {};
  std::string origin = scheme + "://" + host + ":" + port;
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

uint16_t HttpPortOf(const std::string& url) {
  std::string scheme, host, port;
  if (!SplitUrl(url, scheme, host, port)) return 0;
  long value = std::strtol(port.c_str(), nullptr, 10);
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

void CurlHttpBackend::Start(std::shared_ptr<HttpRequest> request) {
  InitCurlOnce();
  g_running.fetch_add(1);
  std::thread([request] {
    Run(request);
    g_running.fetch_sub(1);
  }).detach();
}

void RecordingHttpBackend::Start(std::shared_ptr<HttpRequest> request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(std::move(request));
}

std::vector<std::shared_ptr<HttpRequest>> RecordingHttpBackend::Requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::shared_ptr<HttpRequest> RecordingHttpBackend::Last() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.empty() ? nullptr : m_requests.back();
}

void RecordingHttpBackend::Reply(const std::string& text) {
  auto request = Last();
  if (!request) return;
  request->reply = text;
  request->status.store(kHttpDone);
}

void RecordingHttpBackend::Fail(int32_t status) {
  if (auto request = Last()) request->status.store(status);
}

HttpBackend& GetHttpBackend() {
  static CurlHttpBackend curl;
  return g_backend ? *g_backend : curl;
}

void SetHttpBackend(HttpBackend* backend) { g_backend = backend; }

int RunningHttpWorkers() { return g_running.load(); }

}  // namespace platform
