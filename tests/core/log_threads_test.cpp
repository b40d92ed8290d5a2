/*
 * Four threads write 300 entries each to one log file, alternating LogPrintf and DebugPrint. The
 * file is then read line by line: every line must carry the stamp and ": " prefix, and every body
 * must be distinct. Together these checks catch an entry that is split, merged with another or
 * lost.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "tests/support/tempfolder.h"

// The cursor and sound threads log while the main thread does: entries must never mix.
TEST(LogThreads, EntriesFromManyThreadsStayWhole) {
  testsupport::TempFolder folder("mg_log_threads_");
  SetLogFolder(folder.Path().c_str());

  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Odd lines use LogPrintf and even lines use DebugPrint with a trailing line feed; both
        // must end up as the same one-line body form.
        if (i % 2)
          LogPrintf("thread %d line %d", t, i);
        else
          DebugPrint("thread %d line %d\n", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Switches the log off once all threads are joined, before the file is read.
  SetLogFolder("");

  std::ifstream in(folder / "logfile.txt");
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_GT(line.size(), 26u);
    // 24 stamp characters are followed by ": ", so the body starts at 26.
    EXPECT_EQ(line.substr(24, 2), ": ");
    seen.insert(line.substr(26));
  }
  EXPECT_EQ(count, kThreads * kLines);
  // Each thread and line pair is unique, so a set as large as the line count means no body was
  // torn or repeated.
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
  EXPECT_EQ(seen.count("thread 3 line 299"), 1u);
}
