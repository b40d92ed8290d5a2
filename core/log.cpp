#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/system.h"

namespace {

constexpr const char kMemoryMaxPrefix[] = "__MEMORYMAX__";

// One lock holds entries from the main, cursor and sound threads apart. The path is kept
// as a std::string: str's counts are not atomic, so it must not be shared across threads.
// Never destroyed: objects left standing at exit still log from their static destructors.
std::mutex g_logMutex;
std::string& g_logPath = *new std::string;
uint32_t g_writeOffset = 0;
std::atomic<DebugBreakFn> g_debugBreak{nullptr};

}  // namespace

void SetLogFolder(const char* folder) {
  if (!folder) folder = "";
  if (std::strncmp(folder, kMemoryMaxPrefix, sizeof kMemoryMaxPrefix - 1) == 0) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  // Without a folder there is nowhere sensible to write: "/logfile.txt" is not it.
  if (!*folder) {
    g_logPath.clear();
    g_writeOffset = 0;
    return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directory(folder, ec);
  g_logPath = std::string(folder) + "/" + kLogFileName;
  const std::string previous = std::string(folder) + "/" + kPreviousLogFileName;
  if (std::rename(g_logPath.c_str(), previous.c_str()) != 0) std::remove(g_logPath.c_str());
  g_writeOffset = 0;
}

str GetLogFilePath() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return str(g_logPath.c_str());
}

void LogPrintfV(const char* format, va_list args) {
  str text = str::FormatV(format, args);

  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logPath.empty()) return;
  // Anything but a file under the log's name is left alone: a named pipe nobody reads would hold
  // every thread that logs, the one that ends the program on a signal too.
  std::FILE* f = platform::OpenRegularFileForUpdate(g_logPath);
  if (!f) return;

  std::time_t now = std::time(nullptr);
  const char* stamp = std::ctime(&now);
  size_t stampLen = stamp ? std::strlen(stamp) : 0;
  if (stampLen && stamp[stampLen - 1] == '\n') --stampLen;

  if (g_writeOffset > kLogWrapSize) {
    std::fseek(f, long(kLogRestartOffset), SEEK_SET);
    g_writeOffset = kLogRestartOffset;
    std::fputs(kLogWrapBanner, f);
  } else {
    std::fseek(f, long(g_writeOffset), SEEK_SET);
  }
  if (stampLen) std::fwrite(stamp, 1, stampLen, f);
  std::fputs(": ", f);
  std::fwrite(text.c_str(), 1, size_t(text.length()), f);
  std::fputc('\n', f);
  long end = std::ftell(f);
  if (end >= 0) g_writeOffset = uint32_t(end);
  std::fflush(f);
  std::fclose(f);
}

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}

void DebugPrintV(const char* format, va_list args) {
  char buffer[kDebugPrintBufferSize];
  FormatDebugText(buffer, sizeof buffer, format, args);
  char* out = buffer;
  for (const char* in = buffer; *in; ++in)
    if (*in != '\n') *out++ = *in;
  *out = 0;
  LogPrintf("%s", buffer);
}

void DebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV(format, args);
  va_end(args);
}

namespace {
int32_t Saturated(uint64_t bytes) { return int32_t(std::min<uint64_t>(bytes, uint64_t(INT32_MAX))); }
// The most GetMemAllocated has answered: the system updates its own peak lazily, and the peak
// shown must never be below a figure shown before it.
std::atomic<uint64_t> g_memorySeen{0};
}  // namespace

int32_t GetMemAllocated() {
  const uint64_t now = platform::ResidentMemoryBytes();
  uint64_t seen = g_memorySeen.load();
  while (now > seen && !g_memorySeen.compare_exchange_weak(seen, now)) {
  }
  return Saturated(now);
}

int32_t GetMemAllocatedMax() { return Saturated(std::max(platform::PeakResidentMemoryBytes(), g_memorySeen.load())); }

void SetDebugBreakHandler(DebugBreakFn fn) { g_debugBreak.store(fn); }

void DebugBreak() {
  if (DebugBreakFn fn = g_debugBreak.load())
    fn();
  else
    platform::DebuggerBreak();
}

// ---- FormatDebugText ----

namespace {

constexpr int kMaxDecimalDigits = 20;
constexpr int kMaxFloatChars = 30;
constexpr int kMaxWidth = 4096;

class TDebugWriter {
 public:
  TDebugWriter(char* buffer, int size) : m_buffer(buffer), m_limit(size - 1) {}
  bool Full() const { return m_count >= m_limit; }
  void Put(char c) {
    if (m_count < m_limit) m_buffer[m_count++] = c;
  }
  void Put(const char* s, int n) {
    for (int i = 0; i < n; ++i) Put(s[i]);
  }
  void Fill(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  int Finish() {
    m_buffer[m_count] = 0;
    return m_count;
  }

 private:
  char* m_buffer;
  int m_limit;
  int m_count = 0;
};

// Digits of a magnitude, most significant first; returns how many.
int Decimal(uint64_t v, char* out) {
  char tmp[kMaxDecimalDigits];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < kMaxDecimalDigits);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// Sign and fill the way %d and %f share: with a "0" fill the "-" leads and counts toward
// the width; with a blank fill the width covers the digits alone and the "-" follows it.
void PutSigned(TDebugWriter& w, bool negative, const char* digits, int n, char fill, int width) {
  if (negative && fill == '0') {
    w.Put('-');
    w.Fill('0', width - 1 - n);
  } else {
    w.Fill(fill, width - n);
    if (negative) w.Put('-');
  }
  w.Put(digits, n);
}

int ReadNumber(const char*& p) {
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < kMaxWidth) v = v * 10 + (*p - '0');
    ++p;
  }
  return v;
}

}  // namespace

int FormatDebugText(char* buffer, int size, const char* format, va_list argsIn) {
  if (!buffer || size < 1) return 0;
  TDebugWriter w(buffer, size);
  if (!format) return w.Finish();

  va_list args;
  va_copy(args, argsIn);
  const char* p = format;
  while (*p && !w.Full()) {
    if (*p != '%') {
      w.Put(*p++);
      continue;
    }
    ++p;
    if (!*p) {
      w.Put('%');
      break;
    }
    char fill = *p == '0' ? '0' : ' ';
    int width = ReadNumber(p);
    int position = 0;
    if (*p == '$') {
      // That digit run was an argument position; fill and width follow it afresh.
      position = width;
      ++p;
      fill = *p == '0' ? '0' : ' ';
      width = ReadNumber(p);
    }
    int precision = 5;
    if (*p == '.') {
      ++p;
      precision = ReadNumber(p);
    }
    bool wide = false;
    if (*p == 'l') {
      wide = true;
      ++p;
    }
    char conv = *p;
    if (!conv) {
      w.Put('%');
      break;
    }
    ++p;
    switch (conv) {
      case '%': w.Put('%'); break;
      case 'c': w.Put(char(va_arg(args, int))); break;
      case 'd': {
        if (position > 0) {
          // Restart from the first argument and skip to the one named.
          va_end(args);
          va_copy(args, argsIn);
          for (int i = 1; i < position; ++i) (void)va_arg(args, long long);
        }
        int64_t v = wide ? int64_t(va_arg(args, long long)) : int64_t(va_arg(args, int));
        bool negative = v < 0;
        uint64_t mag = negative ? 0 - uint64_t(v) : uint64_t(v);
        char digits[kMaxDecimalDigits];
        int n = Decimal(mag, digits);
        PutSigned(w, negative, digits, n, fill, width);
        break;
      }
      case 'f': {
        double v = va_arg(args, double);
        bool negative = v < 0;
        double scaled = std::fabs(v) * std::pow(10.0, precision) + 0.5;
        uint64_t mag;
        if (!(scaled == scaled))
          mag = 0;
        else if (scaled >= 9223372036854775807.0)
          mag = 9223372036854775807ull;
        else
          mag = uint64_t(int64_t(scaled));
        char digits[kMaxDecimalDigits];
        int n = Decimal(mag, digits);
        char text[kMaxFloatChars + 2];
        int t = 0;
        if (precision <= 0) {
          for (int i = 0; i < n; ++i) text[t++] = digits[i];
        } else {
          int before = n - precision;
          if (before <= 0) {
            text[t++] = '0';
            text[t++] = '.';
            for (int i = 0; i < -before && t < kMaxFloatChars; ++i) text[t++] = '0';
            for (int i = 0; i < n && t < kMaxFloatChars; ++i) text[t++] = digits[i];
          } else {
            for (int i = 0; i < n && t < kMaxFloatChars; ++i) {
              if (i == before) text[t++] = '.';
              text[t++] = digits[i];
            }
          }
        }
        PutSigned(w, negative && mag != 0, text, t, fill, width);
        break;
      }
      case 'x':
      case 'p': {
        // A pointer is as wide as the host's pointers.
        uint64_t v;
        int maxDigits;
        if (conv == 'p') {
          v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
          maxDigits = int(sizeof(void*) * 2);
        } else if (wide) {
          v = uint64_t(va_arg(args, unsigned long long));
          maxDigits = 16;
        } else {
          v = uint32_t(va_arg(args, unsigned int));
          maxDigits = 8;
        }
        char digits[16];
        int n = 0;
        char tmp[16];
        do {
          tmp[n++] = "0123456789abcdef"[v & 0xF];
          v >>= 4;
        } while (v && n < maxDigits);
        for (int i = 0; i < n; ++i) digits[i] = tmp[n - 1 - i];
        w.Fill(fill, width - n);
        w.Put(digits, n);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "<null>";
        while (*s && !w.Full()) w.Put(*s++);
        break;
      }
      default:
        DebugPrint("ASSERT: %s\n", "\"Bad Printf Format Value\"");
        DebugBreak();
        break;
    }
  }
  va_end(args);
  return w.Finish();
}
