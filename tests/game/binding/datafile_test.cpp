/*
 * Checks DFileTFile, which opens a named file and reads from it little-endian and big-endian
 * integers and strings with a 16-bit count. A short read marks the reader failed, and the mark
 * stays. The tests also cover reopening, moving the position and logging a failed open. The last
 * test checks that a cut vertex file fails the same way whether it is read from disk or from a
 * package.
 */
#include "game/binding/datafile.h"

#include "core/package.h"
#include "game/walk/mesh.h"
#include "tests/core/file_testutil.h"
#include "tests/game/support/walkfixture.h"
#include "tests/support/memoryfile.h"

#include <gtest/gtest.h>

#include <string>

namespace datafiletest {

using testsupport::MemoryFile;
using walktest::WalkTest;

class DataFile : public WalkTest {};

TEST_F(DataFile, TypedReadersTakeTheFilesByteOrder) {
  // The literal is split so that the escape \x00 does not run on into ABC. The explicit 19 keeps
  // the embedded zero bytes and also takes the literal's closing NUL, so Z and that NUL lie after
  // position 17 and are never read.
  MemoryFile f("df/bytes.bin", std::string("\x01\x02VERTVERT\x03\x00"
                                           "ABC\x00\x00Z",
                                           19));
  DFileTFile file;
  ASSERT_TRUE(file.Open("df/bytes.bin", 0));
  // The bytes 01 02 read little-endian give 0x0201, which is 513.
  EXPECT_EQ(file.ReadU16(), 513u);
  // The same four bytes VERT give 0x56455254 big-endian here, and the reversed 0x54524556 when
  // read little-endian on the next call.
  EXPECT_EQ(file.ReadU32BE(), 0x56455254u);
  EXPECT_EQ(file.ReadU32(), 0x54524556u);
  // A string is a two-byte little-endian count and then that many bytes: 03 00 gives ABC, and the
  // following 00 00 gives the empty string.
  EXPECT_STREQ(file.ReadString().c_str(), "ABC");
  EXPECT_STREQ(file.ReadString().c_str(), "");
  // 2 + 4 + 4 + (2 + 3) + 2 = 17.
  EXPECT_EQ(file.Tell(), 17);
  EXPECT_FALSE(file.Failed());
}

TEST_F(DataFile, ShortReadsAnswerZeroAndMarkTheReaderFailed) {
  struct Case {
    const char* what;
    std::string bytes;
    int reader;  // 0 U16, 1 U32, 2 U32BE, 3 string
  } cases[] = {
      {"one byte for 16 bits", std::string("\xFF", 1), 0},
      {"three bytes for 32 bits", std::string("\xFF\xFF\xFF", 3), 1},
      {"three bytes for a tag", "VER", 2},
      {"string shorter than its count",
       std::string("\x05\x00"
                   "AB",
                   4),
       3},
      {"nothing at all", "", 1},
  };
  for (const Case& c : cases) {
    MemoryFile f("df/short.bin", c.bytes);
    DFileTFile file;
    ASSERT_TRUE(file.Open("df/short.bin", 0)) << c.what;
    // Each reader's answer is widened to 32 bits so that one check covers all four; a string is
    // judged by its length.
    uint32_t value = c.reader == 0   ? file.ReadU16()
                     : c.reader == 1 ? file.ReadU32()
                     : c.reader == 2 ? file.ReadU32BE()
                                     : uint32_t(file.ReadString().length());
    EXPECT_EQ(value, 0u) << c.what;
    EXPECT_TRUE(file.Failed()) << c.what;
    // The mark holds for later reads too, whatever bytes are left.
    file.ReadU16();
    EXPECT_TRUE(file.Failed()) << c.what;
  }
}

TEST_F(DataFile, SecondOpenClosesTheFirstAndAFailedOneLeavesItClosed) {
  MemoryFile a("df/a.bin", "AAAA");
  MemoryFile b("df/b.bin", "BBBB");
  DFileTFile file;
  ASSERT_TRUE(file.Open("df/a.bin", 0));
  EXPECT_EQ(file.ReadU16(), 0x4141u);
  // Reopening starts the new file at position 0, not at the 2 bytes already read from the first.
  ASSERT_TRUE(file.Open("df/b.bin", 0));
  EXPECT_STREQ(file.GetName().c_str(), "df/b.bin");
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.ReadU16(), 0x4242u);

  // A failed open also closes the file opened before it, so later reads answer 0 and the log names
  // the missing path.
  EXPECT_FALSE(file.Open("df/missing.bin", 0));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.ReadU16(), 0u);
  EXPECT_NE(Log().find("Failed to open (df/missing.bin)"), std::string::npos);
}

TEST_F(DataFile, ModeOneStillReadsBinary) {
  MemoryFile f("df/crlf.bin", "\r\n\r\n");
  DFileTFile file;
  ASSERT_TRUE(file.Open("df/crlf.bin", 1));
  EXPECT_EQ(file.GetMode(), 1);
  // The CR LF pairs come back as 0D 0A 0D 0A, so mode 1 does no line-end translation.
  EXPECT_EQ(file.ReadU32BE(), 0x0D0A0D0Au);
}

TEST_F(DataFile, SeekToAndSkipReportWhereTheyLanded) {
  MemoryFile f("df/ten.bin", "0123456789");
  DFileTFile file;
  ASSERT_TRUE(file.Open("df/ten.bin", 0));
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_TRUE(file.SeekTo(4));
  EXPECT_TRUE(file.Skip(3));
  EXPECT_EQ(file.Tell(), 7);
  EXPECT_FALSE(file.Skip(5));                   // clamped at the end
  EXPECT_FALSE(file.SeekTo(int64_t(1) << 32));  // the low 32 bits land at 0
  // Plain Seek still answers true and moves the position after the two refused moves.
  EXPECT_TRUE(file.Seek(2));
  EXPECT_EQ(file.Tell(), 2);
}

// The same cut vertex file fails alike on disk, where the end flag rises only after a failed
// read, and in a package, where it rises as the position reaches the size.
TEST_F(DataFile, CutFileFailsAlikeFromDiskAndFromAPackage) {
  walkwriter::Room room;
  room.AddVertex(1, 2);
  room.AddVertex(3, 4);
  std::string full = walkwriter::VertexFile(room);
  // Cuts at 14 and 18 end before the first vertex is complete and 22 after it. The last cut drops
  // only the final byte, after both vertices were read, so that load still fails but keeps 2.
  for (size_t cut : {size_t(14), size_t(18), size_t(22), full.size() - 1}) {
    std::string bytes = full.substr(0, cut);
    filetest::TempTree tree;
    tree.Write("cut.dverts", bytes);
    tree.Write("pack.zqp", filetest::PackageWriter().Add("packed/cut.dverts", bytes).Build());
    // Registers the package just written, which the packed name below is read from.
    ASSERT_TRUE(ReadPackageIndex("::pack.zqp"));
    for (const char* name : {"::cut.dverts", "packed/cut.dverts"}) {
      // The log is cleared for each name so that the check below sees only this load's message.
      ClearLog();
      tMesh mesh;
      // LoadVerts answers 1 for every cut, from either source.
      EXPECT_EQ(mesh.LoadVerts(name), 1) << name << " cut at " << cut;
      EXPECT_NE(Log().find(std::string("Ran out of data in ") + name), std::string::npos) << name << " cut at " << cut;
      // What was read before the cut stays.
      EXPECT_EQ(mesh.GetVerts().size(), cut < 20 ? 0u : cut < 24 ? 1u : 2u) << name;
    }
  }
}

}  // namespace datafiletest
