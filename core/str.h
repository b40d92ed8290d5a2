// str: the engine's one string class.
//
// A str is a single pointer to a shared record {text, reference count, capacity}; a null
// pointer is the empty string. Copies share the record (O(1)); every mutator makes the record
// private first when it is shared. Reference counts are plain integers: a str value is used by
// one thread at a time.
//
// Comparisons go through StrCollate, which follows the optional locale library when it is
// installed beside the executable, so sorted maps of str follow the locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define MG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MG_PRINTF(fmt, args)
#endif

// Shared text record. Field order is part of the design: text, count, capacity.
struct TStrRecord {
  char* text;         // owned, NUL-terminated
  int32_t refs;       // plain count, not atomic
  uint32_t capacity;  // bytes allocated for the text including its NUL
};

// Find flags for str::find and str::replace.
enum : int {
  kStrNoCase = 1,    // compare through toupper
  kStrAll = 2,       // replace: every occurrence
  kStrBackward = 4,  // search from the end; start counts from the end
};

class str {
 public:
  str() noexcept : m_rec(nullptr) {}
  str(const char* text);             // capacity = length + 1; null text -> 16-byte ""
  str(const char* text, int count);  // count bytes + NUL; capacity max(count + 1, 16)
  str(const str& other) noexcept : m_rec(other.m_rec) {
    if (m_rec) ++m_rec->refs;
  }
  str(str&& other) noexcept : m_rec(other.m_rec) { other.m_rec = nullptr; }
  ~str() { Release(); }

  str& operator=(const str& other);
  str& operator=(str&& other) noexcept;
  str& operator=(const char* text);

  int length() const;
  bool empty() const { return !m_rec || m_rec->text[0] == 0; }
  const char* c_str() const { return m_rec ? m_rec->text : ""; }
  char operator[](int index) const;

  // -1, 0 or 1.
  int8_t compare(const str& other) const;
  int8_t compare(const char* other) const;

  int find(char c, int start = 0, int flags = 0) const;
  int find(const char* pattern, int start = 0, int flags = 0) const;
  int find(const str& pattern, int start = 0, int flags = 0) const { return find(pattern.c_str(), start, flags); }

  str substr(int start, int count = -1) const;
  void erase(int start, int count = -1);
  // Defaults replace every occurrence, which is what most callers want.
  void replace(const char* find, const char* replacement, int flags = kStrAll, int start = 0);
  void ToLower();

  str operator+(const str& other) const;
  str operator+(const char* other) const { return *this + str(other); }
  str operator+(char c) const;
  str& operator+=(const str& other);
  str& operator+=(const char* other) { return *this += str(other); }
  str& operator+=(char c);

  void reserve(int n);
  int WriteAt(int position, const void* bytes, int count, bool terminate);

  static str Format(const char* format, ...) MG_PRINTF(1, 2);
  static str FormatV(const char* format, va_list args);
  void format(const char* format, ...) MG_PRINTF(2, 3);

  // The leading decimal number, as atoi reads it, but a number beyond an int stops at INT_MIN or
  // INT_MAX instead of wrapping; `saturated`, when given, says whether it did.
  int atoi(bool* saturated = nullptr) const;
  float atof() const;
  static str FromCodePoint(uint32_t codePoint);

  // Record introspection, for tests and diagnostics.
  uint32_t capacity() const { return m_rec ? m_rec->capacity : 0; }
  int32_t refcount() const { return m_rec ? m_rec->refs : 0; }
  const void* record() const { return m_rec; }

 private:
  explicit str(TStrRecord* rec) noexcept : m_rec(rec) {}
  void Release() noexcept;
  void MakePrivate();
  void AppendBytes(const char* bytes, int count);

  TStrRecord* m_rec;
};

inline bool operator==(const str& a, const str& b) { return a.compare(b) == 0; }
inline bool operator!=(const str& a, const str& b) { return a.compare(b) != 0; }
inline bool operator<(const str& a, const str& b) { return a.compare(b) < 0; }
inline bool operator>(const str& a, const str& b) { return a.compare(b) > 0; }
inline bool operator<=(const str& a, const str& b) { return a.compare(b) <= 0; }
inline bool operator>=(const str& a, const str& b) { return a.compare(b) >= 0; }
inline bool operator==(const str& a, const char* b) { return a.compare(b) == 0; }
inline bool operator==(const char* a, const str& b) { return b.compare(a) == 0; }
inline bool operator!=(const str& a, const char* b) { return a.compare(b) != 0; }
inline bool operator!=(const char* a, const str& b) { return b.compare(a) != 0; }
inline str operator+(const char* a, const str& b) { return str(a) + b; }

inline str CopyStr(const str& s) { return s; }

// Three-way comparison of two texts: the locale library's collate entry when present,
// otherwise unsigned byte order. The library is looked for once per process.
int StrCollate(const char* a, const char* b);

// 0 for NUL, 4 for 0xF0 and above, 3 for 0xE0.., 2 for 0xC0.., else 1.
int Utf8SequenceLength(unsigned char lead);
// Writes 1..4 bytes to out and returns the count; 0 when the code point is rejected
// (U+FEFF, U+FFFE, U+FFFF and anything above U+10FFFF).
int Utf8Encode(uint32_t codePoint, char* out);
// The code point at text, or 0 for NUL and malformed sequences.
uint32_t Utf8Decode(const char* text);
