// A library that says it was loaded: its constructor, which runs inside dlopen before any of
// the loader's own checks of exports could refuse it, appends the path it was loaded from to
// the file named by MG_LIBRARY_MARKER. The loader tests copy it under the names the program
// looks for and read the file to see whether the program let it run.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {
__attribute__((constructor)) void NoteLoaded() {
  const char* record = std::getenv("MG_LIBRARY_MARKER");
  if (!record) return;
  Dl_info info{};
  const char* self =
      dladdr(reinterpret_cast<void*>(&NoteLoaded), &info) != 0 && info.dli_fname ? info.dli_fname : "(unknown)";
  if (FILE* file = std::fopen(record, "a")) {
    std::fprintf(file, "%s\n", self);
    std::fclose(file);
  }
}
}  // namespace
