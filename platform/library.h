#pragma once
// Optional libraries loaded at run time. Only absolute paths are accepted: a bare or relative
// name would be looked up through the system's search path or the current folder, which lets
// whoever controls those folders run code inside the game.

#include <string>
#include <vector>

namespace platform {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // False (with Error() set) for a non-absolute path or a library that does not load.
  bool Open(const std::string& absolutePath);
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  const std::string& Error() const { return m_error; }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

// Where the library a Windows build would name "x.dll" lives here: the executable's folder
// and "x.so" (a name ending in ".dll", any letter case, gets ".so" instead; others get ".so"
// appended). Only the file-name part of `name` is used.
std::string LibraryPathBesideExecutable(const std::string& name);

// Whether a library file may run inside the program: empty when it is named directly in one of
// `folders` (each ending in '/') and, every link followed, stays inside `install`, is a regular
// file owned by this user or by root that no other user may change, and lies in folders (up to
// and including `install`) that no other user may change either. Otherwise why not, as the tail
// of a log line ("is not in the program's folder").
std::string UntrustedLibraryReason(const std::string& path, const std::string& install,
                                   const std::vector<std::string>& folders);

}  // namespace platform
