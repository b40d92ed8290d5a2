/*
 * Checks the command-line readers: option pairs stored into Settings, the cheat code, the host
 * window handle, the working folder, and joining argv back into one line. ParseOptionPairs writes
 * into the global Settings map, so each case clears it first and the test clears it again at the
 * end.
 */
#include "core/entry.h"
#include "core/platform.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace entrytest {
TEST(CommandLineTest, OptionPairs) {
  struct Case {
    const char* commandLine;
    std::map<std::string, std::string> expected;
  };
  // A word without '=' stores nothing, an empty value is kept, and a trailing '&' adds no pair. A
  // doubled '&' leaves one '&' at the start of the next key, and a value may keep a space when a
  // later '&' continues the list, as "1 later" shows.
  const Case cases[] = {
      {"options=a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"options=x=1&y=2 word", {{"x", "1"}, {"y", "2"}}},
      {"options=x=1 a=b", {{"x", "1"}, {"a", "b"}}},
      {"options= a=b", {}},
      {"options=a=1 later&x=2", {{"a", "1 later"}, {"x", "2"}}},
      {"options=novalue", {}},
      {"options=a=", {{"a", ""}}},
      {"options=a=1&", {{"a", "1"}}},
      {"-x options=k=v&&j=w", {{"k", "v"}, {"&j", "w"}}},
  };
  for (const Case& c : cases) {
    // Clears the shared map so each case sees only its own pairs.
    Settings::Clear();
    ParseOptionPairs(c.commandLine);
    std::map<std::string, std::string> stored;
    // Copies into std::string keys so the map compares with the expected table.
    for (const auto& [key, value] : Settings::Map()) stored[key.c_str()] = value.c_str();
    EXPECT_EQ(stored, c.expected) << c.commandLine;
  }
  Settings::Clear();
}

TEST(CommandLineTest, CheatCodeNeverReadsPastTheText) {
  struct Case {
    const char* commandLine;
    bool found;
    const char* code;
  };
  // The marker may sit inside a word and be followed by a space or '='. The code ends at the next
  // space, so a bare marker, one trailing space or two spaces give an empty code but still count
  // as found.
  const Case cases[] = {
      {"--cheat abc def", true, "abc"}, {"x--cheat=zz", true, "zz"}, {"--cheat", true, ""}, {"-a --cheat", true, ""},
      {"--cheat ", true, ""},           {"--cheat  x", true, ""},    {"--chea", false, ""},
  };
  for (const Case& c : cases) {
    // A copy of exactly the text's size lets the sanitizer see any read past it.
    std::string copy(c.commandLine);
    // Pre-filled so a found case must overwrite it.
    str code("untouched");
    EXPECT_EQ(ReadCheatCode(copy.c_str(), code), c.found) << c.commandLine;
    if (c.found) {
      EXPECT_STREQ(code.c_str(), c.code) << c.commandLine;
    }
  }
}

TEST(CommandLineTest, HostWindowAndWorkingFolder) {
  uint32_t handle = 99;
  // The value after "-wnd=" is read as hex, and an empty value gives 0.
  EXPECT_TRUE(ReadHostWindowHandle("-wnd=1f -x", handle));
  EXPECT_EQ(handle, 0x1Fu);
  EXPECT_TRUE(ReadHostWindowHandle("-wnd=", handle));
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(ReadHostWindowHandle("-wn=3", handle));

  struct Case {
    const char* commandLine;
    const char* folder;
  };
  // Quotes around the folder are optional; an unclosed quote runs to the end of the text.
  const Case cases[] = {
      {"-wd=\"/a b/c\" -x", "/a b/c"},
      {"-wd=/a/b -x", "/a/b"},
      {"-wd=\"/open", "/open"},
      {"-wd=", ""},
  };
  for (const Case& c : cases) {
    str folder;
    ASSERT_TRUE(ReadWorkingFolder(c.commandLine, folder)) << c.commandLine;
    EXPECT_STREQ(folder.c_str(), c.folder) << c.commandLine;
  }
}

// argv[0] is skipped, and an argument holding a space gets quotes, around the part after '=' when
// it has one; with only argv[0] the result is empty.
TEST(CommandLineTest, ArgumentsJoinWithQuotedValues) {
  const char* argv[] = {"quillmarsh", "-wd=/a b", "--multiple", "two words"};
  EXPECT_STREQ(JoinCommandLine(4, argv).c_str(), "-wd=\"/a b\" --multiple \"two words\"");
  EXPECT_STREQ(JoinCommandLine(1, argv).c_str(), "");
}
}  // namespace entrytest
