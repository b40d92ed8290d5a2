#include "core/package.h"

#include "file_testutil.h"

#include <gtest/gtest.h>

using filetest::LogCapture;
using filetest::PackageWriter;
using filetest::Slurp;
using filetest::TempTree;

namespace packagetest {

TEST(Package, EntriesReadStraightOutOfTheMapping) {
  TempTree t;
  t.Write("assets/data.zqp", PackageWriter().Add("Scripts/Main.lua", "print(1)").Add("img/a.png", "PNG!").Build());
  MountFileSystem();
  EXPECT_EQ(Slurp("scripts/main.lua"), "print(1)");
  EXPECT_EQ(Slurp("ASSETS/IMG/A.PNG"), "PNG!");
  EXPECT_EQ(std::string(ResolvePath("img/a.png").c_str()).substr(0, 1), "@");
}

TEST(Package, EmptyPackageIsMappedAndNumbered) {
  TempTree t;
  for (int64_t count : {0, -5}) {
    PackageWriter w;
    w.count = count;
    t.Write("empty.zqp", w.Build());
    int before = GetPackageCount();
    size_t names = GetFileMapSize();
    EXPECT_TRUE(ReadPackageIndex("::empty.zqp")) << count;
    EXPECT_EQ(GetFileMapSize(), names);
    // Read again under the same path: same number, new mapping.
    EXPECT_TRUE(ReadPackageIndex("::empty.zqp"));
    int after = GetPackageCount();
    EXPECT_LE(after - before, 1);
    const TFileMapHandler* handler = nullptr;
    for (int i = 0; i < after; ++i)
      if (GetPackage(i)->GetPath() == "::empty.zqp") handler = GetPackage(i);
    ASSERT_NE(handler, nullptr);
    EXPECT_NE(handler->GetData(), nullptr);
  }
}

// Which package or file a name ends up with, when several offer it.
TEST(Package, OverrideOrder) {
  TempTree t;
  t.Write("assets/b.zqp", PackageWriter().Add("dup.txt", "from b").Add("only_b.txt", "b").Build());
  t.Write("assets/a.zqp", PackageWriter()
                              .Add("dup.txt", "from a")
                              .Add("loose.txt", "packed")
                              .Add("twice.txt", "first")
                              .Add("TWICE.txt", "second")
                              .Build());
  // A name that merely contains ".zqp" is a package too, and sorts after "b.zqp".
  t.Write("assets/b.zqp.bak", PackageWriter().Add("bak.txt", "bak").Build());
  t.Write("assets/loose.txt", "loose");
  t.Write("assets/sub/loose2.txt", "loose sub");
  t.Write("assets/c.zqp", PackageWriter().Add("sub/loose2.txt", "packed sub").Build());
  MountFileSystem();

  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"dup.txt", "from b"},  // the package sorting last wins
      {"only_b.txt", "b"},
      {"twice.txt", "second"},          // a later index entry replaces an earlier one
      {"loose.txt", "loose"},           // a loose file replaces a package entry
      {"sub/loose2.txt", "loose sub"},  // also in a sub-folder
      {"bak.txt", "bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slurp(c.name), c.content) << c.name;
}

// Names are case-blind, the disk is not: each package must read its own index and its own bytes.
TEST(Package, PackagesWhoseNamesDifferOnlyInCaseKeepTheirOwnEntries) {
  TempTree t;
  t.Write("assets/P.zqp", PackageWriter().Add("upper.txt", "from P").Add("both.txt", "P's copy").Build());
  t.Write("assets/p.zqp", PackageWriter().Add("lower.txt", "from little p").Add("both.txt", "p").Build());
  MountFileSystem();
  EXPECT_EQ(Slurp("upper.txt"), "from P");
  EXPECT_EQ(Slurp("lower.txt"), "from little p");
  // The later package in name order wins the shared name, and its bytes are its own.
  std::string both = Slurp("both.txt");
  EXPECT_TRUE(both == "P's copy" || both == "p") << both;
}

TEST(Package, PackagesInSubFoldersAreTakenFromTheTopOfAssets) {
  TempTree t;
  t.Write("assets/sub/s.zqp", PackageWriter().Add("s.txt", "s").Build());
  t.Write("user/u.zqp", PackageWriter().Add("u.txt", "u").Build());
  SetUserFolder(t.Abs("user").c_str());
  MountFileSystem();
  EXPECT_FALSE(FileExists("s.txt"));
  EXPECT_FALSE(FileExists("u.txt"));
  EXPECT_TRUE(FileExists("sub/s.zqp"));  // still an ordinary file of the tree
}

TEST(Package, DamagedIndexesAreRefusedWhole) {
  TempTree t;
  auto good = [] { return PackageWriter().Add("ok.txt", "fine").Add("bad.txt", "0123456789"); };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    PackageWriter w = good();
    w.entries[1].offset = -1 - 1;
    cases.push_back({"negative offset", w.Build()});
  }
  {
    PackageWriter w = good();
    w.entries[1].size = -7;
    cases.push_back({"negative size", w.Build()});
  }
  {
    PackageWriter w = good();
    w.entries[1].size = 11;
    cases.push_back({"data past the end", w.Build()});
  }
  {
    PackageWriter w = good();
    w.entries[1].offset = 0x7FFFFFF0;
    cases.push_back({"offset far past the end", w.Build()});
  }
  {
    PackageWriter w = good();
    w.entries[1].offset = 0x7FFFFFFF;
    w.entries[1].size = 0x7FFFFFFF;
    cases.push_back({"offset + size overflows 32 bits", w.Build()});
  }
  {
    PackageWriter w = good();
    w.count = 3;
    cases.push_back({"count beyond the entries", w.Build()});
  }
  {
    PackageWriter w = good();
    w.count = 0x7FFFFFFF;
    cases.push_back({"huge count", w.Build()});
  }
  cases.push_back({"no count", "ZQPK"});
  cases.push_back({"count cut short", std::string("ZQPK\x01\x00", 6)});
  {
    std::string b = good().Build();
    cases.push_back({"index cut inside a name", b.substr(0, 8 + 1 + 3)});
  }
  {
    // Names that name no file: the name walk over the map could never get past them.
    PackageWriter w = good();
    w.entries[1].name = "";
    cases.push_back({"empty name", w.Build()});
    w.entries[1].name = std::string("bad\0.txt", 8);
    cases.push_back({"name with a NUL byte", w.Build()});
    w.entries[1].name = std::string(1, '\0');
    cases.push_back({"name of one NUL byte", w.Build()});
  }
  {
    // Name length claims more bytes than the file holds.
    std::string b = std::string("ZQPK\x01\x00\x00\x00", 8) + char(200) + "abc";
    cases.push_back({"name runs past the end", b});
  }

  LogCapture log(t);
  for (const Case& c : cases) {
    ClearFileMap();
    log.Clear();
    t.Write("bad.zqp", c.bytes);
    EXPECT_FALSE(ReadPackageIndex("::bad.zqp")) << c.what;
    EXPECT_NE(log.Text().find("ERROR: ReadPackageIndex(::bad.zqp): damaged package index"), std::string::npos)
        << c.what;
    EXPECT_FALSE(FileExists("ok.txt")) << c.what;
    EXPECT_FALSE(FileExists("bad.txt")) << c.what;
  }
  // And the same package undamaged is taken, a name of one character too.
  t.Write("bad.zqp", good().Add("b", "one").Build());
  EXPECT_TRUE(ReadPackageIndex("::bad.zqp"));
  EXPECT_EQ(Slurp("bad.txt"), "0123456789");
  EXPECT_EQ(Slurp("b"), "one");
}

TEST(Package, NotAPackageIsSkipped) {
  TempTree t;
  LogCapture log(t);
  for (std::string bytes : {std::string(""), std::string("ZQP"), std::string("ZQPX\0\0\0\0", 8)}) {
    t.Write("x.zqp", bytes);
    EXPECT_FALSE(ReadPackageIndex("::x.zqp"));
  }
  EXPECT_FALSE(ReadPackageIndex("::missing.zqp"));
  EXPECT_EQ(log.Text(), "");  // quietly
}

TEST(Package, EntryOutsideAChangedPackageFailsToOpen) {
  TempTree t;
  t.Write("p.zqp", PackageWriter().Add("long.txt", std::string(100, 'x')).Build());
  ASSERT_TRUE(ReadPackageIndex("::p.zqp"));
  TFileLocation where;
  ASSERT_TRUE(ResolveLocation("long.txt", true, where));
  // Later the package is replaced by a shorter one under the same path; the old index entry
  // still names the old extent.
  t.Write("p.zqp", PackageWriter().Add("short.txt", "s").Build());
  ASSERT_TRUE(ReadPackageIndex("::p.zqp"));
  SetFileMapEntry("long.txt", where);
  LogCapture log(t);
  TFile f;
  EXPECT_FALSE(f.Open("long.txt"));
  EXPECT_NE(log.Text().find("from flat file"), std::string::npos);
  EXPECT_EQ(Slurp("short.txt"), "s");
}

TEST(Package, OpenEntryOutlivesARemount) {
  TempTree t;
  t.Write("r.zqp", PackageWriter().Add("r.txt", "remount me").Build());
  ASSERT_TRUE(ReadPackageIndex("::r.zqp"));
  TFile f;
  ASSERT_TRUE(f.Open("r.txt"));
  char head[6] = {};
  EXPECT_EQ(f.Read(head, 5), 5);
  ASSERT_TRUE(ReadPackageIndex("::r.zqp"));  // replaces the mapping
  EXPECT_EQ(filetest::ReadAll(f), "nt me");
}

TEST(Package, TextModeDropsCarriageReturns) {
  TempTree t;
  t.Write("assets/t.zqp", PackageWriter().Add("t.txt", "a\r\nb\rc\r\n").Build());
  MountFileSystem();
  EXPECT_EQ(Slurp("t.txt", kFileReadText), "a\nbc\n");
  EXPECT_EQ(Slurp("t.txt", kFileReadBinary), "a\r\nb\rc\r\n");

  // A text read whose count reaches past the end sets the end flag even though the dropped
  // carriage returns left room.
  TFile f;
  ASSERT_TRUE(f.Open("t.txt", kFileReadText));
  char buf[16];
  EXPECT_EQ(f.Read(buf, 3), 3);  // "a", "\n", "b": 4 bytes of data consumed
  EXPECT_FALSE(f.AtEnd());
  EXPECT_EQ(f.Read(buf, 5), 2);  // 4 bytes left, count 5 reaches past the end
  EXPECT_TRUE(f.AtEnd());
}

TEST(Package, UnmappablePackageKeepsItsNamesButFailsToOpenThem) {
  TempTree t;
  // A memory file reads like a package but cannot be mapped.
  static std::string image = PackageWriter().Add("m.txt", "mem").Build();
  RegisterMemoryFile("mem.zqp", image.data(), uint32_t(image.size()));
  LogCapture log(t);
  EXPECT_TRUE(ReadPackageIndex("mem.zqp"));
  EXPECT_NE(log.Text().find("Failed to open flat file mem.zqp"), std::string::npos);
  EXPECT_NE(log.Text().find("ERROR: cannot map "), std::string::npos) << log.Text();
  EXPECT_TRUE(FileExists("m.txt"));
  TFile f;
  EXPECT_FALSE(f.Open("m.txt"));
  EXPECT_NE(log.Text().find(std::string("error reading ") + ResolvePath("m.txt").c_str() + " from flat file"),
            std::string::npos);
}

}  // namespace packagetest
