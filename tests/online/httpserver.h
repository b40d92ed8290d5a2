// A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) for the transport and
// high-score tests and benchmarks: one connection at a time, each request answered by a
// handler, with ways to misbehave (trickle, close early, never answer, fall silent halfway).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Handle fills one of these per request: method and target come from the request line, the body is
// cut to Content-Length bytes, and a header repeated in one request keeps only its last value,
// since each line assigns into the map.
struct HttpSeen {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The handler's reply; kind decides how Handle sends it, and the constructor's defaults let a test
// write {200, body} or {307, ""}.
struct HttpAnswer {
  // Stall: the head and the first half of the body, then silence until the server ends.
  enum Kind { Normal, Trickle, CloseEarly, Hang, Stall };
  HttpAnswer(int code_ = 200, std::string body_ = {}, Kind kind_ = Normal, int delay = 5)
      : code(code_), body(std::move(body_)), kind(kind_), trickleDelayMs(delay) {}
  int code = 200;
  std::string body;
  Kind kind = Normal;
  // Used only by Trickle, as the pause after each body byte: an 80-byte body at 10 ms takes about
  // 0.8 s to arrive.
  int trickleDelayMs = 5;
  std::string headers;  // extra header lines, each ending in "\r\n"
};

// True once something accepts connections on 127.0.0.1:port (gives up after about 10 s).
inline bool WaitForListener(int port) {
  // 1000 tries with a 10 ms sleep after each failed one is where the "about 10 s" comes from; each
  // try opens and closes its own socket.
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class LocalHttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpSeen&)>;

  // Binding port 0 lets the system choose a free port, and getsockname reads back which one, so
  // Url is right before the serving thread starts.
  explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listen, 16);
    m_thread = std::thread([this] { Serve(); });
  }
  // Setting m_stop is seen by every wait in the serving thread (the 20 ms poll, Hang and Stall's
  // loops), so join returns once the answer being sent is finished.
  ~LocalHttpServer() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
  }

  int Port() const { return m_port; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  // Returns a copy taken under the lock, because the serving thread appends to m_seen while a test
  // reads it.
  std::vector<HttpSeen> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  // Polls in 20 ms slices so a stop is noticed; returns false only once m_stop is set.
  bool WaitReadable(int fd) {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Connections are served one at a time, each for as many requests as it carries, so a second
  // client waits in the listen backlog until the first connection ends.
  void Serve() {
    while (WaitReadable(m_listen)) {
      int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      while (Handle(fd)) {
      }
      close(fd);
    }
  }

  // One request on the connection; false when the connection is done.
  bool Handle(int fd) {
    std::string data;
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!Read(fd, data)) return false;
    }
    HttpSeen seen;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The request line splits at its first and last space: "POST /zqservlet HTTP/1.1" gives method
    // "POST" and target "/zqservlet".
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    seen.method = first.substr(0, s1);
    seen.target = first.substr(s1 + 1, s2 - s1 - 1);
    // at points at the "\r\n" before each header line; head stops before the blank line, so the
    // last line runs to the end of head.
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(tolower(c));
        size_t v = line.find_first_not_of(' ', colon + 1);
        seen.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      at = next;
    }
    // With no Content-Length the body is empty.
    size_t length = seen.headers.count("content-length") ? std::stoul(seen.headers["content-length"]) : 0;
    while (data.size() < headerEnd + 4 + length)
      if (!Read(fd, data)) return false;
    seen.body = data.substr(headerEnd + 4, length);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The request is recorded before the handler runs, so Seen also lists requests whose answer
      // hangs, stalls or never reaches the client.
      m_seen.push_back(seen);
    }
    HttpAnswer answer = m_handler(seen);
    // Hang sends nothing and keeps the connection open until the server stops.
    if (answer.kind == HttpAnswer::Hang) {
      while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    // CloseEarly announces 100 bytes more than it sends and then closes, so a 12-byte body is
    // announced as 112 and the client meets the end of the stream early.
    size_t announced = answer.body.size() + (answer.kind == HttpAnswer::CloseEarly ? 100 : 0);
    // The reason phrase is always "X"; the extra headers (such as a Location line) go just before
    // the blank line that ends the head.
    std::string reply = "HTTP/1.1 " + std::to_string(answer.code) +
                        " X\r\nContent-Length: " + std::to_string(announced) + "\r\nContent-Type: text/xml\r\n" +
                        answer.headers + "\r\n";
    if (!Send(fd, reply)) return false;
    // Stall sends the full head and half the body (5 of 11 bytes), then falls silent until the
    // server stops.
    if (answer.kind == HttpAnswer::Stall) {
      if (!Send(fd, answer.body.substr(0, answer.body.size() / 2))) return false;
      while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    if (answer.kind == HttpAnswer::Trickle) {
      for (char c : answer.body) {
        if (!Send(fd, std::string(1, c))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.trickleDelayMs));
      }
    } else if (!Send(fd, answer.body)) {
      return false;
    }
    // Every kind but CloseEarly leaves the connection open for the client's next request.
    return answer.kind != HttpAnswer::CloseEarly;
  }

  // False when the server stops, the peer closes, or recv fails.
  bool Read(int fd, std::string& data) {
    if (!WaitReadable(fd)) return false;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, size_t(n));
    return true;
  }

  static bool Send(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // MSG_NOSIGNAL makes a send to a client that has gone fail here instead of raising SIGPIPE
      // in the test process; the loop covers partial sends.
      ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

  Handler m_handler;
  int m_listen = -1;
  int m_port = 0;
  // Atomic because the destructor writes it on the test's thread while the serving thread reads
  // it.
  std::atomic<bool> m_stop{false};
  // Guards m_seen only.
  std::mutex m_mutex;
  std::vector<HttpSeen> m_seen;
  std::thread m_thread;
};

}  // namespace testsupport
