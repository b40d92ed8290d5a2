/*
 * Implements str as a pointer to a reference-counted record whose first buffer shares the record's
 * allocation. Copies only raise the count, and each mutator first calls MakePrivate, so a shared
 * record is copied before it is written. Text that outgrows its inline buffer moves to a buffer of
 * its own. Lengths are always taken with strlen, so bytes after the first NUL are ignored. Search,
 * replace, append, printf formatting, number parsing and loose UTF-8 helpers all build on these
 * records.
 */
#include "core/str.h"

#include "platform/utf.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Smallest capacity given by SmallCapacity, operator+, reserve and the null-text constructor; "ab"
// built from a count still gets 16 bytes.
constexpr uint32_t kMinCapacity = 16;
// First vsnprintf pass goes to a stack buffer this size; longer output is formatted a second time
// straight into an exact-size record.
constexpr int kFormatBufferSize = 4096;

// Record and its first text buffer come from one allocation; a text that later outgrows it
// moves to a buffer of its own. Buffers always end in a NUL at capacity - 1, so even an
// unterminated WriteAt leaves a terminated text.
char* InlineText(TStrRecord* rec) { return reinterpret_cast<char*>(rec + 1); }

// Capacity 0 is raised to 1 so the write at capacity - 1 stays in bounds. Null on allocation
// failure, which callers turn into an empty or unchanged str.
TStrRecord* NewRecord(uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  void* block = std::malloc(sizeof(TStrRecord) + capacity);
  if (!block) return nullptr;
  TStrRecord* rec = static_cast<TStrRecord*>(block);
  rec->text = InlineText(rec);
  rec->refs = 1;
  rec->capacity = capacity;
  rec->text[0] = 0;
  rec->text[capacity - 1] = 0;
  return rec;
}

// Callers must pass capacity of at least count + 1, because text[count] gets the NUL.
TStrRecord* NewRecord(uint32_t capacity, const char* bytes, size_t count) {
  TStrRecord* rec = NewRecord(capacity);
  if (!rec) return nullptr;
  if (count) std::memcpy(rec->text, bytes, count);
  rec->text[count] = 0;
  return rec;
}

// The text is freed on its own only after GrowRecord has moved it off the inline buffer.
void FreeRecord(TStrRecord* rec) {
  if (rec->text != InlineText(rec)) std::free(rec->text);
  std::free(rec);
}

// Moves the text to a zero-filled buffer of the new capacity; false when memory is short.
bool GrowRecord(TStrRecord* rec, uint32_t capacity) {
  // Never shrinks.
  if (capacity <= rec->capacity) return true;
  char* buffer;
  // The inline buffer is part of the record's block and cannot be realloc'd, so it is copied into
  // a fresh buffer.
  if (rec->text == InlineText(rec)) {
    buffer = static_cast<char*>(std::malloc(capacity));
    if (!buffer) return false;
    std::memcpy(buffer, rec->text, rec->capacity);
  } else {
    buffer = static_cast<char*>(std::realloc(rec->text, capacity));
    if (!buffer) return false;
  }
  // Zero-filling the new tail restores the NUL at capacity - 1 and leaves zeros in any gap WriteAt
  // skips over.
  std::memset(buffer + rec->capacity, 0, capacity - rec->capacity);
  rec->text = buffer;
  rec->capacity = capacity;
  return true;
}

// n = 3 gives 16; n = 20 gives 21.
uint32_t SmallCapacity(size_t n) { return n + 1 >= kMinCapacity ? uint32_t(n + 1) : kMinCapacity; }

int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

bool SameAt(const char* text, const char* pattern, size_t n, bool noCase) {
  if (!noCase) return std::memcmp(text, pattern, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (Upper(text[i]) != Upper(pattern[i])) return false;
  return true;
}

// Collapses StrCollate's result to -1, 0 or 1.
int8_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Null text still gets a record holding "", so the str is empty but not null. Otherwise capacity
// is exact: "abc" gets 4.
str::str(const char* text) {
  if (!text) {
    m_rec = NewRecord(kMinCapacity);
    return;
  }
  size_t n = std::strlen(text);
  m_rec = NewRecord(uint32_t(n + 1), text, n);
}

// Exactly count bytes are copied; an earlier NUL among them cuts the text there.
str::str(const char* text, int count) {
  if (count < 0 || !text) count = 0;
  m_rec = NewRecord(SmallCapacity(size_t(count)), text, size_t(count));
}

// Leaves m_rec null, so a released str reads as empty.
void str::Release() noexcept {
  if (m_rec && --m_rec->refs <= 0) FreeRecord(m_rec);
  m_rec = nullptr;
}

// The count is raised before Release, so a record shared by both sides is not freed on the way.
str& str::operator=(const str& other) {
  if (this == &other) return *this;
  TStrRecord* rec = other.m_rec;
  if (rec) ++rec->refs;
  Release();
  m_rec = rec;
  return *this;
}

str& str::operator=(str&& other) noexcept {
  if (this == &other) return *this;
  Release();
  m_rec = other.m_rec;
  other.m_rec = nullptr;
  return *this;
}

// The new text is copied before the old record is released, so assigning from this str's own
// c_str() works.
str& str::operator=(const char* text) {
  str fresh(text);
  return *this = std::move(fresh);
}

int str::length() const { return m_rec ? int(std::strlen(m_rec->text)) : 0; }

// The last byte is always NUL, so indexes at capacity - 1 and beyond give 0. For "ab", index 1
// finds no NUL in 2 bytes and gives 'b', while index 2 finds one and gives 0.
char str::operator[](int index) const {
  if (!m_rec || index < 0 || uint32_t(index) >= m_rec->capacity - 1) return 0;
  // Past the NUL means past the end, even when stale bytes follow it.
  if (std::memchr(m_rec->text, 0, size_t(index) + 1)) return 0;
  return m_rec->text[index];
}

// A null pointer and an empty record compare equal; a shared record is equal without collating.
int8_t str::compare(const str& other) const {
  if (m_rec == other.m_rec) return 0;
  if (!m_rec) return other.m_rec->text[0] ? -1 : 0;
  if (!other.m_rec) return m_rec->text[0] ? 1 : 0;
  return Sign(StrCollate(m_rec->text, other.m_rec->text));
}

int8_t str::compare(const char* other) const {
  if (!other) return m_rec && m_rec->text[0] ? 1 : 0;
  if (!m_rec) return other[0] ? -1 : 0;
  if (m_rec->text == other) return 0;
  return Sign(StrCollate(m_rec->text, other));
}

// Backward start counts from the end. For "abcab" and 'a', start 2 begins at index 2 and returns
// 0. An empty text or a start at or past the length gives -1 in either direction.
int str::find(char c, int start, int flags) const {
  int len = length();
  if (len == 0 || start < 0 || start >= len) return -1;
  const char* t = m_rec->text;
  bool noCase = flags & kStrNoCase;
  int want = noCase ? Upper(c) : c;
  auto match = [&](int i) { return noCase ? Upper(t[i]) == want : t[i] == c; };
  if (flags & kStrBackward) {
    for (int i = len - start - 1; i >= 0; --i)
      if (match(i)) return i;
  } else {
    for (int i = start; i < len; ++i)
      if (match(i)) return i;
  }
  return -1;
}

// last is the final position where the pattern fits. For "abcab" and "ab" backward from 0, the
// scan starts at 3 and returns 3.
int str::find(const char* pattern, int start, int flags) const {
  int len = length();
  if (len == 0 || start < 0 || start >= len) return -1;
  if (!pattern) pattern = "";
  int plen = int(std::strlen(pattern));
  int last = len - plen;
  if (last < 0) return -1;
  const char* t = m_rec->text;
  bool noCase = flags & kStrNoCase;
  if (flags & kStrBackward) {
    for (int i = last - start; i >= 0; --i)
      if (SameAt(t + i, pattern, size_t(plen), noCase)) return i;
  } else {
    for (int i = start; i <= last; ++i)
      if (SameAt(t + i, pattern, size_t(plen), noCase)) return i;
  }
  return -1;
}

// A negative or overlong count runs to the end: "hello".substr(1, 10) is "ello".
str str::substr(int start, int count) const {
  int len = length();
  if (start < 0 || start >= len || count == 0) return str();
  if (count < 0 || count > len - start) count = len - start;
  return str(m_rec->text + start, count);
}

// The copy's capacity is length + 1, so spare room in the shared record is not carried over.
void str::MakePrivate() {
  if (m_rec && m_rec->refs > 1) {
    // A private copy is a record built from the text: capacity length + 1.
    str copy(m_rec->text);
    *this = std::move(copy);
  }
}

// A count of 0 does nothing. "hello".erase(1, 2) moves "lo" and its NUL down to index 1, giving
// "hlo".
void str::erase(int start, int count) {
  int len = length();
  if (start < 0 || start >= len) return;
  MakePrivate();
  if (!m_rec) return;
  char* t = m_rec->text;
  if (count < 0 || count >= len - start) {
    t[start] = 0;
  } else if (count > 0) {
    std::memmove(t + start, t + start + count, size_t(len - start - count) + 1);
  }
}

// Forward, the next search starts after the inserted text, so a replacement holding the pattern is
// not scanned again. "aaa" with "a" -> "aa" gives "aaaaaa" after three rounds. Backward, from is
// reset so the next search begins at the last spot before this occurrence: "abab" with "ab" -> "x"
// gives "xx".
void str::replace(const char* find, const char* replacement, int flags, int start) {
  // An empty pattern would match forever in place.
  if (!find || !*find || empty()) return;
  if (!replacement) replacement = "";
  MakePrivate();
  if (!m_rec) return;
  const int flen = int(std::strlen(find));
  const int rlen = int(std::strlen(replacement));
  const int findFlags = flags & (kStrNoCase | kStrBackward);
  int from = start;
  for (;;) {
    int at = this->find(find, from, findFlags);
    if (at < 0) break;
    int len = length();
    int newLen = len - flen + rlen;
    // Only a longer replacement can outgrow the buffer. If growing fails, the replacements already
    // made stay.
    if (rlen > flen && uint32_t(newLen + 1) > m_rec->capacity) {
      if (!GrowRecord(m_rec, uint32_t(newLen + 1))) return;
    }
    char* t = m_rec->text;
    // The tail and its NUL move first, which opens or closes the gap the replacement is copied
    // into.
    std::memmove(t + at + rlen, t + at + flen, size_t(len - at - flen) + 1);
    std::memcpy(t + at, replacement, size_t(rlen));
    if (!(flags & kStrAll)) break;
    if (flags & kStrBackward) {
      // Keep walking towards the front, over the text before this occurrence.
      int nextLast = at - flen;
      if (nextLast < 0) break;
      from = (newLen - flen) - nextLast;
    } else {
      from = at + rlen;
    }
    if (from >= newLen) break;
  }
}

// Each byte goes through tolower on its own.
void str::ToLower() {
  if (empty()) return;
  MakePrivate();
  if (!m_rec) return;
  for (char* p = m_rec->text; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
}

// Always a new private record, even when one side is empty.
str str::operator+(const str& other) const {
  size_t la = size_t(length()), lb = size_t(other.length());
  size_t need = la + lb + 1;
  TStrRecord* rec = NewRecord(need >= kMinCapacity ? uint32_t(need) : kMinCapacity);
  if (!rec) return str();
  std::memcpy(rec->text, c_str(), la);
  std::memcpy(rec->text + la, other.c_str(), lb);
  rec->text[la + lb] = 0;
  return str(rec);
}

str str::operator+(char c) const {
  size_t len = size_t(length());
  // The char and NUL need len + 2 bytes; below length 14 that is under the 16-byte minimum.
  TStrRecord* rec = NewRecord(len >= 14 ? uint32_t(len + 2) : kMinCapacity);
  if (!rec) return str();
  std::memcpy(rec->text, c_str(), len);
  rec->text[len] = c;
  rec->text[len + 1] = 0;
  return str(rec);
}

// A null record gets an exact-size one. memmove is used because bytes may lie inside this record's
// own buffer. On growth the capacity is exactly what is needed.
void str::AppendBytes(const char* bytes, int count) {
  if (count <= 0) return;
  if (!m_rec) {
    m_rec = NewRecord(uint32_t(count) + 1, bytes, size_t(count));
    return;
  }
  MakePrivate();
  if (!m_rec) return;
  size_t len = std::strlen(m_rec->text);
  size_t need = len + size_t(count) + 1;
  if (need > m_rec->capacity) {
    // bytes may point into this very record (s += s): keep the old buffer alive until copied.
    TStrRecord* rec = NewRecord(uint32_t(need));
    if (!rec) return;
    std::memcpy(rec->text, m_rec->text, len);
    std::memcpy(rec->text + len, bytes, size_t(count));
    rec->text[need - 1] = 0;
    Release();
    m_rec = rec;
    return;
  }
  std::memmove(m_rec->text + len, bytes, size_t(count));
  m_rec->text[len + size_t(count)] = 0;
}

// keep raises the count, so the bytes survive when other is this str (s += s). MakePrivate then
// copies, leaving the source in keep's record.
str& str::operator+=(const str& other) {
  if (!other.m_rec) return *this;
  // Hold the other's record: it may be ours.
  str keep(other);
  AppendBytes(keep.m_rec->text, keep.length());
  return *this;
}

str& str::operator+=(char c) {
  AppendBytes(&c, 1);
  return *this;
}

// Always builds a new private record of max(n, 16, length + 1) bytes, even if the current one is
// larger.
void str::reserve(int n) {
  size_t len = size_t(length());
  uint32_t cap = n > int(kMinCapacity) ? uint32_t(n) : kMinCapacity;
  if (cap < len + 1) cap = uint32_t(len + 1);
  TStrRecord* rec = NewRecord(cap, c_str(), len);
  if (!rec) return;
  Release();
  m_rec = rec;
}

// A negative position appends. Capacity doubles until it fits: capacity 16 with position 10 and
// count 20 needs 31 and grows to 32. Without terminate, the written bytes join the text only up to
// the next zero, which the NUL at capacity - 1 always bounds. Returns the end of the written
// bytes, or position unchanged if growth fails.
int str::WriteAt(int position, const void* bytes, int count, bool terminate) {
  int len = length();
  if (position < 0) position = len;
  if (count < 0) count = 0;
  MakePrivate();
  if (!m_rec) {
    m_rec = NewRecord(kMinCapacity);
    if (!m_rec) return position;
  }
  uint64_t need = uint64_t(position) + uint64_t(count) + 1;
  if (need > m_rec->capacity) {
    uint64_t cap = m_rec->capacity ? m_rec->capacity : kMinCapacity;
    while (cap < need) cap *= 2;
    if (cap > 0x7FFFFFFFu || !GrowRecord(m_rec, uint32_t(cap))) return position;
  }
  if (count) std::memcpy(m_rec->text + position, bytes, size_t(count));
  if (terminate) m_rec->text[position + count] = 0;
  return position + count;
}

// vsnprintf uses up args, so the copy serves the second pass. A negative result gives an empty
// str.
str str::FormatV(const char* format, va_list args) {
  if (!format) return str();
  char buffer[kFormatBufferSize];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  str result;
  if (n >= 0 && n < kFormatBufferSize) {
    result.m_rec = NewRecord(uint32_t(n) + 1, buffer, size_t(n));
  } else if (n >= kFormatBufferSize) {
    result.m_rec = NewRecord(uint32_t(n) + 1);
    if (result.m_rec) std::vsnprintf(result.m_rec->text, size_t(n) + 1, format, again);
  }
  va_end(again);
  return result;
}

str str::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  str result = FormatV(format, args);
  va_end(args);
  return result;
}

// The result is built before it replaces this text, so format may read this str's own c_str().
void str::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  str result = FormatV(format, args);
  va_end(args);
  *this = std::move(result);
}

// "99999999999" gives INT_MAX with saturated true. Text without a leading number gives 0, not
// saturated.
int str::atoi(bool* saturated) const {
  if (saturated) *saturated = false;
  if (!m_rec) return 0;
  // strtoll itself stops at its own limits, far beyond an int's.
  const long long value = std::strtoll(m_rec->text, nullptr, 10);
  const long long clamped = std::clamp<long long>(value, INT_MIN, INT_MAX);
  if (saturated) *saturated = clamped != value;
  return int(clamped);
}

float str::atof() const { return m_rec ? float(std::atof(m_rec->text)) : 0.0f; }

// A rejected code point gives an empty str; str(bytes, n) adds the NUL that bytes lacks.
str str::FromCodePoint(uint32_t codePoint) {
  char bytes[4];
  int n = Utf8Encode(codePoint, bytes);
  return n ? str(bytes, n) : str();
}

// Bytes 0x80 to 0xBF count as length 1 here; Utf8Decode then turns them into 0.
int Utf8SequenceLength(unsigned char lead) {
  if (lead == 0) return 0;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

int Utf8Encode(uint32_t c, char* out) {
  // A byte-order mark or a non-character inside a text would confuse whoever reads it next.
  if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return 0;
  return platform::utf::EncodeUtf8(c, out);
}

// Not the strict decoder of platform/utf.h: texts have always been read this way, without
// validation, and callers rely on 0 meaning "not a character here".
uint32_t Utf8Decode(const char* text) {
  if (!text) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // Each byte is added in base 64 with its marker bits included, and the offset removes them all
  // at once. C3 A9 gives 0xC3 * 64 + 0xA9 = 12649, minus 0x3080 = 233 (U+00E9).
  static constexpr uint32_t kOffsets[5] = {0, 0, 0x3080, 0xE2080, 0x3C82080};
  int n = Utf8SequenceLength(p[0]);
  if (n == 0) return 0;
  if (n == 1) return (p[0] & 0x80) ? 0 : p[0];
  uint32_t v = p[0];
  for (int i = 1; i < n; ++i) {
    // A byte without the high bit, including the terminating NUL, ends the sequence with 0, so
    // decoding never reads past the text.
    if (!(p[i] & 0x80)) return 0;
    v = v * 64 + p[i];
  }
  return v - kOffsets[n];
}
