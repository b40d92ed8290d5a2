// The sound worker and the cursor thread open files while the main thread does; the shared
// tables must hold up (this binary also runs under ThreadSanitizer).
#include "core/package.h"
#include "core/vfs.h"

#include "file_testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using filetest::PackageWriter;
using filetest::ReadAll;
using filetest::TempTree;

TEST(VfsThreads, ConcurrentOpensLookupsCachingAndRegistration) {
  TempTree t;
  t.Write("assets/p.zqp", PackageWriter().Add("packed.txt", "packed").Build());
  t.Write("assets/loose.txt", "loose");
  for (int i = 0; i < 8; ++i) t.Write("user/u" + std::to_string(i) + ".dat", "user");
  SetUserFolder(t.Abs("user").c_str());
  TPlatform::SetConfig("activex", "1");  // leave the user folder to on-demand caching
  MountFileSystem();

  static const char kBlock[] = "memory";
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; round < 200; ++round) {
        TFile f;
        if (!f.Open("packed.txt") || ReadAll(f) != "packed") ++failures;
        if (!f.Open("LOOSE.TXT") || ReadAll(f) != "loose") ++failures;
        // First look-ups of user names cache them: writers and readers meet in the map.
        std::string user = "user:u" + std::to_string((round + r) % 8) + ".dat";
        if (!FileExists(user.c_str())) ++failures;
        str current;
        NextFileName("", current, true);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    std::string name = "mem" + std::to_string(round % 10) + ".bin";
    RegisterMemoryFile(name.c_str(), kBlock, 6);
    if (round % 3 == 0) RegisterMemoryFile(name.c_str(), nullptr, 0);
  }
  for (auto& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);
}
