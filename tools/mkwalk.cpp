// mkwalk: writes a walk mesh's vertex and poly files from a text description.
//
//   mkwalk <room.txt> <out-base>      writes <out-base>.dverts and <out-base>.dmesh
//
// The description's form is told in walkwriter.h. Test-data and content tool.
#include "tools/walkwriter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkwalk <room.txt> <out-base>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkwalk: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  walkwriter::Room room;
  std::string error;
  if (!walkwriter::ParseRoom(text, room, error)) {
    std::fprintf(stderr, "mkwalk: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string base = argv[2];
  if (!WriteFile(base + ".dverts", walkwriter::VertexFile(room)) ||
      !WriteFile(base + ".dmesh", walkwriter::PolyFile(room))) {
    std::fprintf(stderr, "mkwalk: cannot write %s.dverts or .dmesh\n", base.c_str());
    return 1;
  }
  return 0;
}
