// One HTTP or HTTPS request at a time, a GET with query fields or a POST with a form body,
// carried on a worker thread; the caller polls the status and then takes the reply.
#pragma once

#include "core/str.h"
#include "platform/http.h"

#include <chrono>
#include <memory>

class TSimpleHttp {
 public:
  TSimpleHttp() = default;
  virtual ~TSimpleHttp();
  TSimpleHttp(const TSimpleHttp&) = delete;
  TSimpleHttp& operator=(const TSimpleHttp&) = delete;

  // file: a virtual name the reply is written to (null or empty keeps it in memory).
  void SetUrl(const char* url, bool post, const char* file);
  // The name goes out as it is; the value is percent-encoded.
  void AddField(const char* name, const char* value);
  void AddIntField(const char* name, int number);
  // Abandons the running request and starts a new one; bit 1 of the options is not honoured:
  // certificates and host names are always checked.
  std::shared_ptr<platform::HttpRequest> Start(uint32_t options);
  // How long each request started from now on may take in all before it fails (60 s).
  void SetTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }
  // How long a server may stay silent in the middle of a request started from now on (30 s).
  void SetStallLimit(std::chrono::milliseconds stall) { m_stall = stall; }
  // 0 running, 1 done, 2 failed (also without a request), 3 the output file failed.
  int GetStatus() const;
  // The reply once done and kept in memory; null otherwise. Valid until the next SetUrl,
  // Start or the destructor.
  const char* GetData() const;

  const str& GetBody() const { return m_body; }

 private:
  void Abandon();

  str m_url;
  str m_file;
  str m_body;
  bool m_firstField = true;
  bool m_post = false;
  std::chrono::milliseconds m_limit = platform::kHttpRequestLimit;
  std::chrono::milliseconds m_stall = platform::kHttpStallLimit;
  std::shared_ptr<platform::HttpRequest> m_request;
};

// The value as it goes into a query or form: 24 characters (space " ` @ # $ % & + , / : ; < = > ?
// [ \ ] ^ { | }) and every control byte become %XX; everything else stays as it is.
str PercentEncode(const char* value);
