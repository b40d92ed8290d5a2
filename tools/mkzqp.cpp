// mkzqp: packs the files of a folder into one ".zqp" package.
//
//   mkzqp <package.zqp> <folder>
//
// Every file below the folder becomes one entry named by its path relative to the folder, with
// "/" between parts, in byte order of those names. Sub-folders named ".svn" are left out.
// Test-data tool: the engine only reads packages.
#include "core/package.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr uint64_t kMaxPackageSize = 0x7FFFFFFF;  // offsets and sizes are signed 32-bit

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

struct Item {
  std::string name;
  fs::path path;
  std::string data;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkzqp <package.zqp> <folder>\n");
    return 2;
  }
  const fs::path root = argv[2];
  std::vector<Item> items;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory() && it->path().filename() == ".svn") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string name = fs::relative(it->path(), root).generic_string();
    if (name.size() > kMaxNameLength) {
      std::fprintf(stderr, "mkzqp: name longer than %zu bytes: %s\n", kMaxNameLength, name.c_str());
      return 1;
    }
    items.push_back({name, it->path(), {}});
  }
  if (ec) {
    std::fprintf(stderr, "mkzqp: cannot list %s: %s\n", argv[2], ec.message().c_str());
    return 1;
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  uint64_t at = 8;
  for (const Item& item : items) at += 1 + item.name.size() + 8;
  std::string index(kPackageMagic, 4);
  PutLe32(index, uint32_t(items.size()));
  for (Item& item : items) {
    std::ifstream in(item.path, std::ios::binary);
    item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "mkzqp: cannot read %s\n", item.path.string().c_str());
      return 1;
    }
    if (at + item.data.size() > kMaxPackageSize) {
      std::fprintf(stderr, "mkzqp: package would exceed 2 GB\n");
      return 1;
    }
    index += char(uint8_t(item.name.size()));
    index += item.name;
    PutLe32(index, uint32_t(at));
    PutLe32(index, uint32_t(item.data.size()));
    at += item.data.size();
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(index.data(), std::streamsize(index.size()));
  for (const Item& item : items) out.write(item.data.data(), std::streamsize(item.data.size()));
  if (!out) {
    std::fprintf(stderr, "mkzqp: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("mkzqp: %s: %zu entries, %llu bytes\n", argv[1], items.size(), (unsigned long long)at);
  return 0;
}
