// A stand-in locale library for the collation tests: it orders texts without regard to
// letter case, which byte order never does ("apple" before "Banana", "a" equal to "A").
#include <cctype>

extern "C" __attribute__((visibility("default"))) int zqCollate(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -7 : 7;  // any sign will do, not just -1 and 1
    if (!x) return 0;
  }
}
