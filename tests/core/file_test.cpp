#include "core/file.h"

#include "core/package.h"
#include "file_testutil.h"

#include <gtest/gtest.h>

#include <cstring>

using filetest::PackageWriter;
using filetest::ReadAll;
using filetest::Slurp;
using filetest::TempTree;

namespace filetest {

const std::string kDigits = "0123456789";

// The same ten bytes behind each of the three kinds of contents.
class ThreeKinds : public ::testing::TestWithParam<TFileKind> {
 protected:
  void SetUp() override {
    t.Write("assets/disk.bin", kDigits);
    t.Write("assets/p.zqp", PackageWriter().Add("packed.bin", kDigits).Build());
    MountFileSystem();
    RegisterMemoryFile("memory.bin", kDigits.data(), uint32_t(kDigits.size()));
  }
  const char* Name() const {
    switch (GetParam()) {
      case TFileKind::Disk: return "disk.bin";
      case TFileKind::Memory: return "memory.bin";
      case TFileKind::Package: return "packed.bin";
    }
    return "";
  }
  TempTree t;
};

TEST_P(ThreeKinds, OpensAsTheRightKind) {
  TFileLocation where;
  ASSERT_TRUE(ResolveLocation(Name(), true, where));
  EXPECT_EQ(where.kind, GetParam());
}

TEST_P(ThreeKinds, SeeksFromEachOriginAndClamps) {
  struct Step {
    int32_t offset;
    int origin;
    int32_t position;  // Tell after the seek
  };
  const Step steps[] = {
      {4, kSeekStart, 4},    {2, kSeekCurrent, 6},    {-3, kSeekEnd, 7},   {0, kSeekEnd, 10}, {100, kSeekStart, 10},
      {5, kSeekCurrent, 10}, {-100, kSeekCurrent, 0}, {-1, kSeekStart, 0}, {3, kSeekEnd, 10}, {1, kSeekStart, 1},
  };
  TFile f;
  ASSERT_TRUE(f.Open(Name(), kFileReadBinary));
  EXPECT_EQ(f.GetSize(), 10);
  for (const Step& s : steps) {
    f.Seek(s.offset, s.origin);
    EXPECT_EQ(f.Tell(), s.position) << s.offset << "/" << s.origin;
  }
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, '1');
}

TEST_P(ThreeKinds, ReadsCutAtTheEndAndUngetStepsBack) {
  TFile f;
  ASSERT_TRUE(f.Open(Name(), kFileReadBinary));
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  f.Unget();
  EXPECT_EQ(f.Tell(), 3);
  EXPECT_EQ(f.Read(buf, 16), 7);
  EXPECT_EQ(std::string(buf, 7), "3456789");
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.Read(buf, 16), 0);
  f.Seek(0, kSeekStart);
  EXPECT_FALSE(f.AtEnd());
  EXPECT_EQ(ReadAll(f, 3), kDigits);
}

TEST_P(ThreeKinds, WritesGoNowhereWhenOpenForReading) {
  TFile f;
  ASSERT_TRUE(f.Open(Name(), kFileReadBinary));
  EXPECT_EQ(f.Write("zz", 2), 0);
  f.Seek(0, kSeekStart);
  EXPECT_EQ(ReadAll(f), kDigits);
}

TEST_P(ThreeKinds, GetcEndsWithMinusOne) {
  TFile f;
  ASSERT_TRUE(f.Open(Name(), kFileReadBinary));
  f.Seek(-1, kSeekEnd);
  EXPECT_EQ(FileGetc(&f), '9');
  // A memory file knows it is at the end as soon as the last byte is read; the others only
  // after a read hits the end.
  if (GetParam() != TFileKind::Memory) {
    EXPECT_FALSE(FileEof(&f));
  }
  EXPECT_EQ(FileGetc(&f), -1);
  EXPECT_TRUE(FileEof(&f));
  FileUngetc(&f);
  EXPECT_EQ(FileGetc(&f), '9');
}

INSTANTIATE_TEST_SUITE_P(File, ThreeKinds, ::testing::Values(TFileKind::Disk, TFileKind::Memory, TFileKind::Package),
                         [](const ::testing::TestParamInfo<TFileKind>& info) {
                           switch (info.param) {
                             case TFileKind::Disk: return "Disk";
                             case TFileKind::Memory: return "Memory";
                             case TFileKind::Package: return "Package";
                           }
                           return "";
                         });

TEST(File, TextModeOnEachKind) {
  TempTree t;
  const std::string text = "a\r\nb\rc\r\n\r\n";
  t.Write("assets/t.txt", text);
  t.Write("assets/t.zqp", PackageWriter().Add("tp.txt", text).Build());
  MountFileSystem();
  RegisterMemoryFile("tm.txt", text.data(), uint32_t(text.size()));
  struct Case {
    const char* name;
    int mode;
    std::string expected;
  };
  const Case cases[] = {
      // Disk files follow the runtime library's text mode: only CR LF pairs shrink.
      {"t.txt", kFileReadText, "a\nb\rc\n\n"},
      {"t.txt", kFileReadBinary, text},
      {"t.txt", 99, "a\nb\rc\n\n"},  // unknown modes open as "rt"
      // Memory blocks and package entries drop every CR.
      {"tm.txt", kFileReadText, "a\nbc\n\n"},
      {"tm.txt", kFileReadBinary, text},
      {"tp.txt", kFileReadText, "a\nbc\n\n"},
      {"tp.txt", -3, "a\nbc\n\n"},
  };
  for (const Case& c : cases) {
    for (int32_t chunk : {1, 2, 64}) {
      TFile f;
      ASSERT_TRUE(f.Open(c.name, c.mode)) << c.name;
      EXPECT_EQ(ReadAll(f, chunk), c.expected) << c.name << " mode " << c.mode << " chunk " << chunk;
    }
  }
}

TEST(File, WriteModesOnDisk) {
  TempTree t;
  t.MakeFolder("user");
  SetUserFolder(t.Abs("user").c_str());

  // Writing under the user folder makes the folders in between.
  TFile* f = FileOpen("user:Saves/Deep/Game.sav", kFileWriteBinary);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, "hello", 5), 5);
  EXPECT_EQ(FileTell(f), 5);
  FileClose(f);
  EXPECT_EQ(t.Read("user/saves/deep/game.sav"), "hello");

  f = FileOpen("user:saves/deep/game.sav", kFileAppendBinary);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, " world", 6), 6);
  FileClose(f);
  EXPECT_EQ(Slurp("user:saves/deep/game.sav"), "hello world");

  f = FileOpen("user:saves/deep/game.sav", kFileWriteText);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, "x\ny\n", 4), 4);
  FileClose(f);
  f = FileOpen("user:saves/deep/game.sav", kFileAppendText);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, "z", 1), 1);
  FileClose(f);
  EXPECT_EQ(t.Read("user/saves/deep/game.sav"), "x\ny\nz");

  // Reopening a handle closes the old contents first.
  TFile handle;
  ASSERT_TRUE(handle.Open("user:a.txt", kFileWriteBinary));
  ASSERT_TRUE(handle.Open("user:b.txt", kFileWriteBinary));
  EXPECT_EQ(handle.Write("b", 1), 1);
  handle.Close();
  EXPECT_EQ(t.Read("user/b.txt"), "b");
  EXPECT_FALSE(handle.IsOpen());
}

// A symbolic link put under a name the game writes in a data folder (display.xml, say), to a file
// outside it or to a name where nothing stands yet: no write mode opens it, and nothing outside is
// written or made. A regular file there is written as before.
TEST(File, WritesNeverFollowALinkUnderTheName) {
  TempTree t;
  t.MakeFolder("common");
  SetCommonFolder(t.Abs("common").c_str());
  const std::string outsideBytes = "outside";
  for (int mode : {kFileWriteBinary, kFileWriteText, kFileAppendBinary, kFileAppendText}) {
    SCOPED_TRACE(mode);
    for (bool targetExists : {true, false}) {
      fs::remove(t / "outside.txt");
      if (targetExists) t.Write("outside.txt", outsideBytes);
      fs::remove(t / "common/display.xml");
      fs::create_symlink(t / "outside.txt", t / "common/display.xml");
      TFile file;
      EXPECT_FALSE(file.Open("common:display.xml", mode)) << targetExists;
      EXPECT_EQ(file.Write("x", 1), 0);
      file.Close();
      if (targetExists)
        EXPECT_EQ(t.Read("outside.txt"), outsideBytes);
      else
        EXPECT_FALSE(fs::exists(t / "outside.txt"));
    }
    fs::remove(t / "common/display.xml");
    t.Write("common/display.xml", "old");
    TFile file;
    ASSERT_TRUE(file.Open("common:display.xml", mode));
    EXPECT_EQ(file.Write("x", 1), 1);
    file.Close();
    EXPECT_EQ(t.Read("common/display.xml"), mode == kFileAppendBinary || mode == kFileAppendText ? "oldx" : "x");
  }
}

TEST(File, MemoryAndPackageContentsRefuseOrIgnoreWrites) {
  TempTree t;
  t.Write("assets/w.zqp", PackageWriter().Add("pw.txt", "packed").Build());
  MountFileSystem();
  static const char kMem[] = "memory";
  RegisterMemoryFile("mw.txt", kMem, 6);
  EXPECT_EQ(FileOpen("mw.txt", kFileWriteBinary), nullptr);
  TFile f;
  ASSERT_TRUE(f.Open("pw.txt", kFileWriteBinary));
  EXPECT_EQ(f.Write("x", 1), 0);
  EXPECT_EQ(Slurp("pw.txt"), "packed");
}

TEST(File, EmptyHandleAnswers) {
  TFile f;
  char c;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_EQ(f.Read(&c, 1), 0);
  EXPECT_EQ(f.Write(&c, 1), 0);
  EXPECT_TRUE(FileFailed(&f));
  EXPECT_EQ(FileGetc(&f), -1);
  EXPECT_EQ(FileClose(nullptr), 0);
  EXPECT_EQ(FileOpen("no/such/file", kFileReadBinary), nullptr);
  EXPECT_EQ(FileOpen(nullptr, kFileReadBinary), nullptr);
}

// A disk read that fails (the kernel refuses to read this file at offset 0) ends a reader's
// loop just as the end of the data does.
TEST(File, AFailedDiskReadCountsAsTheEnd) {
  TFile f;
  ASSERT_TRUE(f.Open("::/proc/self/mem", kFileReadBinary));
  char buf[16];
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(FileGetc(&f), -1);
  EXPECT_EQ(FileGets(&f, buf, sizeof buf), nullptr);
}

TEST(File, FoldersDoNotOpenAsFiles) {
  TempTree t;
  t.MakeFolder("assets/dir");
  t.MakeFolder("user/sub");
  SetUserFolder(t.Abs("user").c_str());
  EXPECT_TRUE(FileExists("::assets/dir"));  // the access test passes folders, as it always did
  EXPECT_EQ(FileOpen("::assets/dir", kFileReadBinary), nullptr);
  EXPECT_EQ(FileOpen("user:sub", kFileReadBinary), nullptr);
}

TEST(File, GetsSplitsLines) {
  TempTree t;
  static const char kLines[] = "ab\ncd\r\nlast";
  RegisterMemoryFile("lines.txt", kLines, uint32_t(std::strlen(kLines)));
  struct Step {
    int size;
    const char* stored;
    bool null;  // result is null
  };
  const Step steps[] = {
      {1, "", false},                        // only the terminating zero
      {3, "ab", false},                      // cut by the size, before the line end
      {8, "\n", false}, {8, "cd\r", false},  // "\r" ends a line too
      {8, "\n", false}, {8, "last", true},   // stored, but reported as the end
      {8, "", true},
  };
  TFile* f = FileOpen("lines.txt", kFileReadBinary);
  ASSERT_NE(f, nullptr);
  for (const Step& s : steps) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    char* end = FileGets(f, buf, s.size);
    EXPECT_STREQ(buf, s.stored);
    if (s.null)
      EXPECT_EQ(end, nullptr) << s.stored;
    else
      EXPECT_EQ(end, buf + std::strlen(s.stored)) << s.stored;
  }
  FileClose(f);
}

}  // namespace filetest
