/*
 * Tests MappedFile, which maps a whole file read-only and exposes its bytes. The tests cover
 * content spanning pages, moving, and closing to a null view. They also check that empty, missing,
 * folder or empty paths fail with a message, and that each Open replaces the earlier view.
 */
#include "platform/mappedfile.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempfolder.h"

namespace mappedfiletest {

using testsupport::TempFolder;

TEST(MappedFile, ReadsBackTheFileBytes) {
  TempFolder temp;
  std::string bytes("ZQPK\0\x01\x02\xff", 8);
  bytes += std::string(70000, 'q');  // more than one page
  std::string path = temp.Write("data.zqp", bytes);

  platform::MappedFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  ASSERT_EQ(file.Size(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), bytes);

  platform::MappedFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  // Comparing byte 7 with 0xff shows that Data yields unsigned bytes.
  EXPECT_EQ(moved.Data()[7], 0xff);
  moved.Close();
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_EQ(moved.Size(), 0u);
}

TEST(MappedFile, EmptyMissingOrNonFileIsACleanError) {
  TempFolder temp;
  // An empty file cannot be mapped, so it fails like a missing one.
  const std::string paths[] = {temp.Write("empty.zqp", ""), temp / "missing.zqp", temp.Path(), ""};
  for (const std::string& path : paths) {
    platform::MappedFile file;
    EXPECT_FALSE(file.Open(path)) << path;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_FALSE(file.Error().empty()) << path;
  }
}

TEST(MappedFile, ReopeningReplacesTheEarlierView) {
  TempFolder temp;
  platform::MappedFile file;
  ASSERT_TRUE(file.Open(temp.Write("a", "first")));
  ASSERT_TRUE(file.Open(temp.Write("b", "second!")));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), "second!");
  // A failed reopen drops the earlier view rather than keeping it.
  EXPECT_FALSE(file.Open(temp / "none"));
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace mappedfiletest
