#include "core/vfs.h"

#include "file_testutil.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>

using filetest::Slurp;
using filetest::TempTree;

namespace vfstest {

// A small game tree: mixed case, sub-folders, ".svn" folders, a hidden name, and a user folder
// and a common folder beside it.
class MountedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("assets/Sounds/A.ogg", "ogg");
    t.Write("assets/sub/deep/x.txt", "deep");
    t.Write("assets/.svn/entries", "svn");
    t.Write("assets/sub/.svn/y.txt", "svn");
    t.Write("assets/Readme.TXT", "readme");
    t.Write("assets/secret.txt", "secret");
    t.Write("assets/hiddendir/inside.txt", "inside");
    t.Write("user/Saves/Slot1.dat", "slot");
    t.Write("user/hid.dat", "hid");
    t.Write("common/c.txt", "common");
    t.Write("final.txt", "Secret.txt\tuser:hid.dat\r\nhiddendir\n");
    SetUserFolder(t.Abs("user").c_str());
    SetCommonFolder(t.Abs("common").c_str());
    MountFileSystem();
  }
  std::string Resolved(const char* name, bool reading) { return ResolvePath(name, reading).c_str(); }
  TempTree t;
};

TEST_F(MountedTree, ResolvesNamesCaseBlindAndKeepsTheDiskSpelling) {
  struct Case {
    const char* name;
    bool reading;
    std::string expected;  // tree-relative real path, or "" for unresolvable
  };
  const Case cases[] = {
      {"sounds/a.ogg", true, "assets/Sounds/A.ogg"},
      {"SOUNDS/A.OGG", true, "assets/Sounds/A.ogg"},
      {"assets/sounds/a.ogg", true, "assets/Sounds/A.ogg"},
      {"Assets\\sounds/a.ogg", true, "assets/Sounds/A.ogg"},
      // Scanned keys use "/", so a "\" inside the rest finds nothing.
      {"assets\\sounds\\a.ogg", true, ""},
      {"sub/deep/x.txt", true, "assets/sub/deep/x.txt"},
      {"readme.txt", true, "assets/Readme.TXT"},
      {".svn/entries", true, ""},
      {"sub/.svn/y.txt", true, ""},
      {"secret.txt", true, ""},
      {"assets/secret.txt", true, ""},     // never scanned, so not even "assets/" finds it
      {"hiddendir/inside.txt", true, ""},  // a hidden folder is not entered
      {"missing.txt", true, ""},
      {"sounds", true, ""},
      {"user:saves/slot1.dat", true, "user/Saves/Slot1.dat"},
      {"common:C.TXT", true, "common/c.txt"},
      // A data folder's name is hidden by its whole name, for reading only, and not behind
      // "assets/".
      {"user:hid.dat", true, ""},
      {"assets/user:hid.dat", true, "user/hid.dat"},
      {"user:hid.dat", false, "user/hid.dat"},
      {"user:nothere.dat", true, ""},
      {"desktop:x.txt", false, ""},  // no desktop folder set
      {"::assets/readme.txt", true, "assets/Readme.TXT"},
      {"::ASSETS\\SOUNDS\\a.ogg", true, "assets/Sounds/A.ogg"},
      {"::assets/nope.txt", true, ""},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected.empty() ? "" : c.expected;
    std::string got = Resolved(c.name, c.reading);
    if (!expected.empty() && expected.rfind("assets/", 0) != 0) expected = t.Abs(expected);
    EXPECT_EQ(got, expected) << c.name << (c.reading ? " (read)" : " (write)");
  }
}

TEST_F(MountedTree, UserNamesAreCachedOnceResolved) {
  EXPECT_EQ(Resolved("user:late.dat", true), "");
  t.Write("user/late.dat", "x");
  EXPECT_EQ(Resolved("user:late.dat", true), t.Abs("user/late.dat"));
  t.Remove("user/late.dat");
  // Cached: no further disk test.
  EXPECT_EQ(Resolved("user:late.dat", true), t.Abs("user/late.dat"));

  // A write resolution is cached as well, so the name then resolves for reading.
  EXPECT_EQ(Resolved("user:Out/New.dat", false), t.Abs("user/out/new.dat"));
  EXPECT_EQ(Resolved("user:out/new.dat", true), t.Abs("user/out/new.dat"));
}

TEST_F(MountedTree, RealPathsAreNeverCached) {
  t.Write("loose.txt", "x");
  EXPECT_EQ(Resolved("::loose.txt", true), "loose.txt");
  t.Remove("loose.txt");
  EXPECT_EQ(Resolved("::loose.txt", true), "");
}

TEST_F(MountedTree, DataFolderNamesCannotClimbOut) {
  t.Write("outside.txt", "x");
  for (const char* name : {"user:../outside.txt", "user:..\\outside.txt", "common:x/../../outside.txt",
                           "user:saves/../../common/c.txt", "user:.."}) {
    for (bool reading : {true, false}) {
      EXPECT_EQ(Resolved(name, reading), "") << name;
      TFile f;
      EXPECT_FALSE(f.Open(name, reading ? kFileReadBinary : kFileWriteBinary)) << name;
    }
  }
  EXPECT_EQ(t.Read("outside.txt"), "x");
}

TEST(Vfs, UnsetDataFolderResolvesNothing) {
  TempTree t;
  EXPECT_EQ(std::string(ResolvePath("user:prefs.dat", false).c_str()), "");
  EXPECT_EQ(FileOpen("user:prefs.dat", kFileWriteBinary), nullptr);
}

TEST(Vfs, HiddenListTokens) {
  struct Case {
    const char* text;
    std::set<std::string> hidden;
  };
  const Case cases[] = {
      {"x -* y", {"y"}},
      {"A.TXT\r\nb.txt\t c.txt ", {"a.txt", "b.txt", "c.txt"}},
      {"a -*", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ClearFileMap();
    ParseHiddenList(c.text);
    for (const char* name : {"x", "y", "a", "a.txt", "b.txt", "c.txt"})
      EXPECT_EQ(IsHiddenName(name), c.hidden.count(name) == 1) << c.text << " / " << name;
  }
  ClearFileMap();
}

TEST(Vfs, OversizedHiddenListIsIgnoredWhole) {
  TempTree t;
  t.Write("assets/a.txt", "a");
  t.Write("final.txt", "a.txt " + std::string(kHiddenListMaxBytes, ' '));
  MountFileSystem();
  EXPECT_TRUE(FileExists("a.txt"));
  EXPECT_FALSE(IsHiddenName("a.txt"));
}

// "final.txt" is used below 100000 bytes, and only when it is a regular file: a pipe would
// block the mount until a writer came.
TEST(Vfs, HiddenListIsReadOnlyFromARegularFileBelowTheLimit) {
  const std::string list = "a.txt";
  const struct {
    const char* what;
    std::function<void(const TempTree&)> make;
    bool hidden;
  } cases[] = {
      {"one byte under the limit",
       [&](const TempTree& t) { t.Write("final.txt", list + std::string(kHiddenListMaxBytes - 1 - list.size(), ' ')); },
       true},
      {"at the limit",
       [&](const TempTree& t) { t.Write("final.txt", list + std::string(kHiddenListMaxBytes - list.size(), ' ')); },
       false},
      {"pipe", [](const TempTree& t) { ASSERT_EQ(::mkfifo(t.Abs("final.txt").c_str(), 0600), 0); }, false},
      {"link to an endless device",
       [](const TempTree& t) { std::filesystem::create_symlink("/dev/zero", t.Abs("final.txt")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.Write("assets/a.txt", "a");
    c.make(t);
    MountFileSystem();
    EXPECT_EQ(IsHiddenName("a.txt"), c.hidden);
    EXPECT_EQ(FileExists("a.txt"), !c.hidden);
  }
}

TEST(Vfs, ActivexModeSkipsTheDataFolders) {
  TempTree t;
  t.Write("user/u.txt", "u");
  SetUserFolder(t.Abs("user").c_str());
  TPlatform::SetConfig("activex", "1");
  MountFileSystem();
  EXPECT_EQ(GetFileMapSize(), 1u);  // only the built-in cursor
  // Still resolvable on demand, through the access test.
  EXPECT_TRUE(FileExists("user:u.txt"));
}

TEST(Vfs, MemoryFilesRegisterAndUnregister) {
  TempTree t;
  static const char kData[] = "built-in";
  RegisterMemoryFile("Built/In.bin", kData, 8);
  EXPECT_EQ(Slurp("built/in.bin"), "built-in");
  EXPECT_EQ(std::string(ResolvePath("BUILT/IN.BIN").c_str()).substr(0, 1), "&");
  RegisterMemoryFile("built/in.bin", nullptr, 0);
  EXPECT_FALSE(FileExists("built/in.bin"));
}

// Folder links are followed wherever they lead, in the assets and in the data folder alike: an
// installation whose asset folders are links into a shared data folder keeps them. The disk under
// each real folder is walked once; a second name for a walked folder gives its names again, and
// a link to a folder it lies in ("/", the tree itself, its own folder) is a loop, named once and
// not entered. A link to one file is no walk and stays. The hidden list holds for the names a link
// gives, down to what lies in a folder it names.
TEST(Vfs, ScanFollowsFolderLinksAndWalksEachRealFolderOnce) {
  TempTree t;
  t.Write("assets/inner/in.txt", "in");
  t.Write("assets/inner/secret.txt", "secret");
  t.Write("shared/audio/a.ogg", "a");
  t.Write("shared/audio/deep/b.ogg", "b");
  t.Write("shared/other.txt", "other");
  t.Write("assets2/twin.txt", "twin");
  t.Write("user/mine.txt", "mine");
  // Folders hidden below a link's name: a folder of the tree given again under a link's name, one
  // outside it under the second link to it, and one outside it walked under the link's name.
  t.Write("assets/inner/deep/x.txt", "x");
  t.Write("assets/inner/open/y.txt", "y");
  t.Write("shared/audio/closed/c.ogg", "c");
  t.Write("assets2/shut/z.txt", "z");
  t.Write("final.txt", "alias/secret.txt alias/deep music/closed twin/shut");
  std::error_code ec;
  filetest::fs::create_directory_symlink(t.Root(), t.Abs("assets/root"), ec);
  if (ec) GTEST_SKIP() << "no folder links here";
  struct Link {
    const char* at;      // the link
    std::string target;  // where it leads
    bool folder;
  };
  const Link links[] = {
      {"assets/audio", t.Abs("shared/audio"), true},
      // A second link to the same folder, met after the first.
      {"assets/music", "../shared/audio", true},
      {"assets/away.txt", t.Abs("shared/other.txt"), false},
      // A sibling whose name begins with the tree's: outside it, followed.
      {"assets/twin", t.Abs("assets2"), true},
      // A folder of the tree under a second name.
      {"assets/alias", t.Abs("assets/inner"), true},
      {"assets/self", t.Abs("assets"), true},
      {"assets/inner/up", ".", true},
      // Loops met in a folder outside the tree.
      {"shared/audio/back", t.Abs("shared"), true},
      {"shared/audio/top", "/", true},
      {"user/away", t.Abs("shared/audio"), true},
      {"user/root", "/", true},
      {"user/self", ".", true},
  };
  for (const Link& l : links) {
    if (l.folder)
      filetest::fs::create_directory_symlink(l.target, t.Abs(l.at));
    else
      filetest::fs::create_symlink(l.target, t.Abs(l.at));
  }
  SetUserFolder(t.Abs("user").c_str());
  filetest::LogCapture log(t);
  MountFileSystem();

  const struct {
    const char* name;
    bool found;
  } names[] = {
      {"inner/in.txt", true},          {"audio/a.ogg", true},
      {"audio/deep/b.ogg", true},      {"music/a.ogg", true},
      {"music/deep/b.ogg", true},      {"away.txt", true},
      {"twin/twin.txt", true},         {"alias/in.txt", true},
      {"inner/secret.txt", true},      {"alias/secret.txt", false},  // hidden under this name only
      {"user:mine.txt", true},         {"user:away/a.ogg", true},
      {"user:away/deep/b.ogg", true},  {"root/shared/other.txt", false},
      {"self/inner/in.txt", false},    {"inner/up/in.txt", false},
      {"audio/back/other.txt", false}, {"user:root/shared/other.txt", false},
      {"user:self/mine.txt", false},   {"alias/deep/x.txt", false},
      {"inner/deep/x.txt", true},      {"alias/open/y.txt", true},
      {"music/closed/c.ogg", false},   {"audio/closed/c.ogg", true},
      {"twin/shut/z.txt", false},
  };
  // What the scan put in the map ("user:" names would also resolve on disk by themselves).
  std::set<std::string> mapped;
  str current;
  while (NextFileName(str(), current, true)) mapped.insert(current.c_str());
  for (const auto& n : names) EXPECT_EQ(mapped.count(n.name) == 1, n.found) << n.name;
  EXPECT_EQ(Slurp("music/deep/b.ogg"), "b");
  // One line for each loop, in whichever tree it was met; none for the links followed.
  const std::string text = log.Text();
  const char* loops[] = {"assets/root", "assets/self", "assets/inner/up", "assets/audio/back", "assets/audio/top",
                         "user/root",   "user/self",   "user/away/back",  "user/away/top"};
  for (const char* loop : loops)
    EXPECT_NE(text.find(std::string(loop) + " links to "), std::string::npos) << loop << "\n" << text;
  size_t lines = 0;
  for (size_t at = text.find(" links to "); at != std::string::npos; at = text.find(" links to ", at + 1)) ++lines;
  EXPECT_EQ(lines, std::size(loops)) << text;
}

// Folders and list files named in another case than the code uses are found all the same.
TEST(Vfs, CapitalisedTreeMountsToo) {
  TempTree t;
  t.Write("Assets/Pack.zqp", filetest::PackageWriter().Add("Packed.txt", "packed").Build());
  t.Write("Assets/Sub/F.txt", "f");
  t.Write("Assets/Sub/G.txt", "g");
  t.Write("Final.TXT", "sub/g.txt");
  MountFileSystem();
  EXPECT_EQ(Slurp("sub/f.txt"), "f");
  EXPECT_FALSE(FileExists("sub/g.txt"));
  EXPECT_EQ(Slurp("packed.txt"), "packed");
}

TEST(Vfs, MountPublishesTheSystemCursorUnlessItResolves) {
  TempTree t;
  MountFileSystem();
  TFile f;
  ASSERT_TRUE(f.Open("__SystemCursor__.png"));
  EXPECT_GT(f.GetSize(), 8);
  char signature[8];
  EXPECT_EQ(f.Read(signature, 8), 8);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");

  ClearFileMap();
  static const char kOwn[] = "own";
  RegisterMemoryFile("__systemcursor__.png", kOwn, 3);
  MountFileSystem();
  EXPECT_EQ(Slurp("__systemcursor__.png"), "own");
}

// A disk path that merely looks like a memory or package reference stays a disk path.
TEST(Vfs, KindIsNotGuessedFromTheText) {
  TempTree t;
  t.Write("&12345,99", "disk amp");
  t.Write("@0:0,5", "disk at");
  EXPECT_EQ(Slurp("::&12345,99"), "disk amp");
  EXPECT_EQ(Slurp("::@0:0,5"), "disk at");
  t.Write("u/&1,1", "user amp");
  SetUserFolder(t.Abs("u").c_str());
  EXPECT_EQ(Slurp("user:&1,1"), "user amp");
}

TEST(Vfs, NextFileNameWalksInNameOrder) {
  TempTree t;
  t.Write("assets/b.zqmod", "");
  t.Write("assets/a.txt", "");
  t.Write("assets/dir/c.txt", "");
  t.Write("assets/dir/sub/d.txt", "");
  t.Write("user/strings_en.xml", "");
  t.Write("user/x/y.dat", "");
  SetUserFolder(t.Abs("user").c_str());
  MountFileSystem();

  auto walk = [](const char* prefix, bool recursive) {
    std::vector<std::string> names;
    str current;
    while (NextFileName(prefix, current, recursive)) names.push_back(current.c_str());
    return names;
  };
  using V = std::vector<std::string>;
  // The top level holds the data folders' own top-level names too.
  EXPECT_EQ(walk("", false), (V{"__systemcursor__.png", "a.txt", "b.zqmod", "user:strings_en.xml"}));
  EXPECT_EQ(walk("", true), (V{"__systemcursor__.png", "a.txt", "b.zqmod", "dir/c.txt", "dir/sub/d.txt",
                               "user:strings_en.xml", "user:x/y.dat"}));
  EXPECT_EQ(walk("DIR/", false), (V{"dir/c.txt"}));
  EXPECT_EQ(walk("user:", false), (V{"user:strings_en.xml"}));
  EXPECT_EQ(walk("common:", true), V{});

  // An empty name names no file: the walk passes it, whether it starts there or not.
  static const char kByte[] = "x";
  RegisterMemoryFile("", kByte, 1);
  std::vector<std::string> names;
  str current;
  // Bounded: a walk stuck on one name fails here instead of running for ever.
  while (NextFileName("", current, false) && names.size() <= GetFileMapSize()) names.push_back(current.c_str());
  EXPECT_EQ(names, (V{"__systemcursor__.png", "a.txt", "b.zqmod", "user:strings_en.xml"}));
}

TEST(Vfs, PublisherFolderIsBuiltAndMeasured) {
  TempTree t;
  t.MakeFolder("appdata");
  platform::OverrideAppDataFolder(false, t.Abs("appdata"));
  TPlatform::SetConfig("publisher", "Acme");
  char small[8];
  std::string expected = t.Abs("appdata") + "/Acme/Game/";
  EXPECT_EQ(GetPublisherDataFolder(false, "Game", small, sizeof small), int(expected.size()));
  EXPECT_FALSE(t.Exists("appdata/Acme"));
  char buffer[512];
  EXPECT_EQ(GetPublisherDataFolder(false, "Game", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_TRUE(t.Exists("appdata/Acme/Game"));
  EXPECT_EQ(GetPublisherDataFolder(false, nullptr, buffer, sizeof buffer), -1);

  TPlatform::SetConfig("publisher", "");
  EXPECT_EQ(GetPublisherDataFolder(false, "Game", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), t.Abs("appdata") + "/" + kDefaultPublisherFolder + "Game/");
  platform::OverrideAppDataFolder(false, "");
}

TEST(Vfs, DesktopPathIsMeasuredAndMadeOnlyByAWriteOntoIt) {
  TempTree t;
  platform::OverrideDesktopFolder(t.Abs("Desk"));
  std::string expected = t.Abs("Desk");
  char buffer[512];
  EXPECT_EQ(GetDesktopPath(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_FALSE(t.Exists("Desk"));
  SetDesktopFolder(buffer);
  EXPECT_EQ(FileOpen("desktop:note.txt", kFileReadBinary), nullptr);
  EXPECT_FALSE(t.Exists("Desk"));
  TFile* note = FileOpen("desktop:Notes/note.txt", kFileWriteBinary);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(FileWrite(note, "hi", 2), 2);
  FileClose(note);
  EXPECT_EQ(t.Read("Desk/notes/note.txt"), "hi");
  char small[4];
  EXPECT_EQ(GetDesktopPath(small, sizeof small), int(expected.size()));
  EXPECT_EQ(std::string(small), expected.substr(0, 3));  // cut, terminated
  EXPECT_EQ(GetDesktopPath(nullptr, 10), -1);
  platform::OverrideDesktopFolder("");
}

TEST(Vfs, FolderScanListsFilesAndOnRequestFolders) {
  TempTree t;
  t.Write("f/b.txt", "");
  t.Write("f/a.txt", "");
  t.MakeFolder("f/sub");
  auto list = [&](bool withFolders) {
    FolderScan scan;
    std::vector<std::string> out;
    if (!scan.Open("f")) return out;
    str name;
    bool isFolder = false;
    while (withFolders ? scan.Next(name, &isFolder) : scan.Next(name))
      out.push_back(std::string(name.c_str()) + (withFolders && isFolder ? "/" : ""));
    return out;
  };
  EXPECT_EQ(list(false), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(list(true), (std::vector<std::string>{"a.txt", "b.txt", "sub/"}));
  FolderScan missing;
  EXPECT_FALSE(missing.Open("nope"));
}

TEST(Vfs, WideConversionRoundTrips) {
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e-acute, euro, an emoji
  std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(std::string(WideToUtf8(wide.c_str()).c_str()), text);
  EXPECT_EQ(Utf8ToWide("\xFF"
                       "b"),
            (std::u16string{0xFFFD, u'b'}));
  EXPECT_TRUE(Utf8ToWide("").empty());
  // An overlong "/" must not turn into a folder separator on its way to the file system.
  EXPECT_EQ(Utf8ToWide("..\xC0\xAFx"), (std::u16string{u'.', u'.', 0xFFFD, 0xFFFD, u'x'}));
}

}  // namespace vfstest
