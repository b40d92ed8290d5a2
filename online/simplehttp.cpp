/*
 * Builds one HTTP request, a GET with its fields in the query or a POST with a form body, and
 * hands it to the platform's HTTP backend, which runs it on a worker thread. The request object is
 * shared with the backend: Start fills it, GetStatus and GetData read its atomic status and its
 * reply, and Abandon flags it before letting go. When a file name is given, a FileSink takes the
 * reply and writes it to the virtual file system instead of memory.
 */
#include "online/simplehttp.h"

#include "core/file.h"
#include "core/log.h"

#include <cstring>

namespace {

// Besides the 24 characters of the form rule, control bytes are encoded too: a raw line
// break inside a value would otherwise end up inside the request.
bool NeedsEncoding(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::strchr(" \"`@#$%&+,/:;<=>?[\\]^{|}", c) != nullptr;
}

// Writes the reply through the virtual file system on the worker thread.
class FileSink final : public platform::HttpSink {
 public:
  explicit FileSink(const str& name) : m_name(name.c_str()) {}
  ~FileSink() override { Close(); }
  bool Open() override {
    m_file = FileOpen(m_name.c_str(), kFileWriteBinary);
    return m_file != nullptr;
  }
  bool Write(const void* data, size_t size) override {
    // Fails when the file is not open or a write comes up short.
    return m_file && FileWrite(m_file, data, static_cast<int32_t>(size)) == static_cast<int32_t>(size);
  }
  void Close() override {
    if (m_file) FileClose(m_file);
    m_file = nullptr;
  }

 private:
  std::string m_name;  // str's counts are not atomic: the worker keeps its own copy
  TFile* m_file = nullptr;
};

}  // namespace

str PercentEncode(const char* value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Null is treated as empty, and bytes from 0x80 up stay raw: "a b\n" becomes "a%20b%0A".
  for (const char* p = value ? value : ""; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (NeedsEncoding(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return str(out.c_str(), static_cast<int>(out.size()));
}

TSimpleHttp::~TSimpleHttp() { Abandon(); }

void TSimpleHttp::Abandon() {
  // The backend may still hold the request; the flag tells it the owner is gone.
  if (m_request) m_request->abandoned.store(true);
  m_request.reset();
}

void TSimpleHttp::SetUrl(const char* url, bool post, const char* file) {
  m_url = url ? url : "";
  m_post = post;
  m_file = file ? file : "";
  m_body = str();
  m_firstField = true;
  // Any running request is abandoned, and the field list starts over.
  Abandon();
}

void TSimpleHttp::AddField(const char* name, const char* value) {
  str pair = str(name ? name : "") + "=" + PercentEncode(value);
  if (m_post) {
    if (!m_firstField) m_body += "&";
    m_body += pair;
  } else {
    // GET fields get "?" before the first and "&" before the rest: fields a=1 and b="x y" give
    // url?a=1&b=x%20y.
    m_url += m_firstField ? "?" : "&";
    m_url += pair;
  }
  m_firstField = false;
}

void TSimpleHttp::AddIntField(const char* name, int number) { AddField(name, str::Format("%d", number).c_str()); }

std::shared_ptr<platform::HttpRequest> TSimpleHttp::Start(uint32_t options) {
  Abandon();
  auto request = std::make_shared<platform::HttpRequest>();
  request->url = m_url.c_str();
  request->body = m_body.c_str();
  request->post = m_post;
  request->options = options;
  request->limit = m_limit;
  request->stall = m_stall;
  // With a file, the reply goes to the sink and GetData returns null.
  if (!m_file.empty()) request->sink = std::make_unique<FileSink>(m_file);
  request->log = [](const std::string& line) { LogPrintf("%s", line.c_str()); };
  m_request = request;
  platform::GetHttpBackend().Start(request);
  return request;
}

// Having no request counts as failed.
int TSimpleHttp::GetStatus() const { return m_request ? m_request->status.load() : platform::kHttpFailed; }

const char* TSimpleHttp::GetData() const {
  if (!m_request || m_request->status.load() != platform::kHttpDone || m_request->sink) return nullptr;
  return m_request->reply.c_str();
}
