// Names through the file system's translation: each line of the input is a virtual name,
// resolved for reading and for writing, tested, opened for reading and read a little, and used
// as a listing prefix. The tree behind it is small and fixed: loose files and a package under
// "assets", a user and a common folder, a hidden name. Nothing is ever written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/file.h"
#include "core/vfs.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

void Put(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

// A package holding two entries, one of them under a sub-folder.
std::string Package() {
  const std::string a = "packed", b = "deeper";
  std::string index = "ZQPK";
  Put(index, 2);
  const uint32_t start = 8 + (1 + 5 + 8) + (1 + 11 + 8);
  index += char(5) + std::string("p.txt");
  Put(index, start);
  Put(index, uint32_t(a.size()));
  index += char(11) + std::string("Sub/Q.TXT\\x");
  Put(index, start + uint32_t(a.size()));
  Put(index, uint32_t(b.size()));
  return index + a + b;
}

// Start-up reads its files relative to the current folder, but libFuzzer names its corpus and
// artifacts relative to the folder it was started in: each input runs inside the tree and
// leaves it again.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : m_old(fs::current_path(m_error)) { fs::current_path(folder, m_error); }
  ~InFolder() { fs::current_path(m_old, m_error); }

 private:
  std::error_code m_error;
  fs::path m_old;
};

// Made once and never destroyed, so the clean-up at exit can still read it.
const fs::path& Root() {
  static const fs::path* root = [] {
    auto* made = new fs::path(fs::temp_directory_path() / ("mg_fuzz_vfs_" + std::to_string(::getpid())));
    std::error_code ignored;
    fs::create_directories(*made, ignored);
    testsupport::WriteFileBytes(*made / "assets/Sounds/A.ogg", "ogg");
    testsupport::WriteFileBytes(*made / "assets/scripts/main.lua", "print(1)");
    testsupport::WriteFileBytes(*made / "assets/data.zqp", Package());
    testsupport::WriteFileBytes(*made / "user/Saves/slot1.sav", "save");
    testsupport::WriteFileBytes(*made / "common/shared.txt", "shared");
    testsupport::WriteFileBytes(*made / "final.txt", "scripts/main.lua");
    SetUserFolder(str((*made / "user").c_str()));
    SetCommonFolder(str((*made / "common").c_str()));
    SetDesktopFolder(str((*made / "desktop").c_str()));
    std::atexit([] {
      std::error_code error;
      fs::remove_all(Root(), error);
    });
    return made;
  }();
  return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InFolder inside(Root());
  ClearFileMap();
  MountFileSystem();
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    ResolvePath(name.c_str(), true);
    ResolvePath(name.c_str(), false);
    FileExists(name.c_str());
    // Real paths are resolved but not read: some files of the running system (the kernel's
    // message log) block a reader for good.
    TFile file;
    if (name.compare(0, 2, "::") != 0 && file.Open(name.c_str(), kFileReadText)) {
      char buffer[64];
      file.Read(buffer, sizeof buffer);
      file.Seek(-3, kSeekCurrent);
      FileGetc(&file);
    }
    str current;
    for (int i = 0; i < 8 && NextFileName(str(name.c_str()), current, (data[0] & 1) != 0); ++i) {
    }
  }
  return 0;
}
