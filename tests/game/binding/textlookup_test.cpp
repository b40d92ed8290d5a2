/*
 * Checks the scene text lookups against a small string table loaded from spreadsheet rows. It
 * covers the three script functions registered in Lua, and the native SceneLookup,
 * SceneLookupOrKey and UnescapeLineBreaks. The fixture installs the table as the scene's for each
 * test, and each Lua call's results are read back as one joined string.
 */
#include "game/binding/textlookup.h"

#include "core/stringtable.h"
#include "game/binding/binding.h"
#include "script/lauxlib.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <string>

namespace textlookuptest {

// Builds a minimal spreadsheet XML with one row of two string cells per pair, label then text.
// Texts go in as written, so a C++ \\n reaches the table as a backslash followed by n.
std::string Sheet(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::string out = "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n";
  for (const auto& [label, text] : rows) {
    out += std::string("<Row><Cell><Data ss:Type=\"String\">") + label +
           "</Data></Cell><Cell><Data ss:Type=\"String\">" + text + "</Data></Cell></Row>\n";
  }
  return out + "</Table></Worksheet></Workbook>\n";
}

class TextLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sheet = Sheet({{"TWO_LINES", "first\\nsecond"},
                               {"HASHED", "#hidden"},
                               {"MIDHASH", "a#b"},
                               {"SPEECH", "Mira: look: there"},
                               {"LEADCOLON", ":whole"},
                               {"NOCOLON", "just words"},
                               {"SPEECH_NL", "Mira:one\\ntwo"},
                               {"FMT", "[%1%|%2%|%3%]"},
                               {"PLAIN", "plain"}});
    // The lookups under test read this table once SetSceneStringTable is given it; TearDown sets
    // it back to null after closing Lua.
    table.LoadRows(sheet.data(), sheet.size());
    SetSceneStringTable(&table);
    lua.open();
    lua.openlibs();
    lua_register(lua.state(), "grabstring", GrabString);
    lua_register(lua.state(), "grabformattedstring", GrabFormattedString);
    lua_register(lua.state(), "grabspeechline", GrabSpeechLine);
  }
  void TearDown() override {
    lua.close();
    SetSceneStringTable(nullptr);
  }
  // The results of a call, joined by "|"; "nil" for each nil, "" for none.
  std::string Call(const std::string& call) {
    // Wrapping the call in a table constructor captures every result it returns, and table.getn
    // counts them before they are joined.
    std::string code = "local r = {" + call +
                       "} local out = {} for i = 1, table.getn(r) do out[i] = tostring(r[i]) end "
                       "result = table.concat(out, '|') n = table.getn(r)";
    lua_State* L = lua.state();
    // A load or run error returns its message after error: and clears the stack, so a failing case
    // leaves nothing behind for the next.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=t") || lua_pcall(L, 0, 0, 0)) {
      std::string e = lua_tostring(L, -1);
      lua_settop(L, 0);
      return "error: " + e;
    }
    lua.getglobal("result");
    std::string r = lua_tostring(L, -1);
    // Emptying the stack makes every call start from the same state.
    lua_settop(L, 0);
    return r;
  }

  testsupport::ScratchUserFolder folder;
  TStringTable table;
  dfLua lua;
};

TEST_F(TextLookupTest, ScriptLookups) {
  // grabstring gives the empty string for a text starting with #, for a missing label and for a
  // non-string argument, but keeps a # inside a text.
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {
      {"grabstring('TWO_LINES')", "first\nsecond"},
      {"grabstring('HASHED')", ""},
      {"grabstring('MIDHASH')", "a#b"},
      {"grabstring('MISSING')", ""},
      {"grabstring({})", ""},
      {"grabspeechline('SPEECH')", "Mira| look: there"},
      {"grabspeechline('LEADCOLON')", "|:whole"},
      {"grabspeechline('NOCOLON')", "|just words"},
      {"grabspeechline('SPEECH_NL')", "Mira|one\ntwo"},
      {"grabspeechline('MISSING')", "|"},
      {"grabspeechline(5)", ""},
      {"grabformattedstring('FMT', {'a', 'b', 'c'})", "[a|b|c]"},
      {"grabformattedstring('FMT', {1, nil, 3, n = 3})", "[1||3]"},
      {"grabformattedstring('PLAIN', {})", "plain"},
      {"grabformattedstring('FMT', {1, 2, 3, 4, 5})", "[1|2|3]"},
      {"grabformattedstring('FMT', {1, 2, 3, 4, 5, 6})", ""},
      {"grabformattedstring('FMT', 'x')", ""},
  };
  // grabspeechline splits at the first colon: SPEECH gives Mira and " look: there", space kept. A
  // leading colon or no colon gives an empty speaker and the whole text, and a missing label gives
  // two empty strings. grabformattedstring fills %1% to %3% from the table and shows a nil as
  // empty; n = 3 counts the hole. It accepts five entries and gives nothing for six or for a
  // non-table.
  for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.expected) << c.call;
  std::string log = folder.Log();
  // Each refused call leaves a line in the user folder's log; the speech line's message is the one
  // in capitals.
  for (const char* line : {"BAD CALL OF grabstring", "::stackdump(grabstring)", "BAD CALL OF GRABSPEECHLINE",
                           "::stackdump(grabspeechline)", "Too many params (6) to grabformattedstring",
                           "BAD CALL OF grabformattedstring"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(TextLookupTest, NativeLookups) {
  EXPECT_STREQ(SceneLookup("TWO_LINES").c_str(), "first\nsecond");
  EXPECT_STREQ(SceneLookupOrKey("TWO_LINES").c_str(), "first\nsecond");
  EXPECT_STREQ(SceneLookup("MISSING").c_str(), "#####");
  // The missing-label marker is never shown: the key stands in for it.
  EXPECT_STREQ(SceneLookupOrKey("MISSING").c_str(), "MISSING");
  // Only the \\n escape becomes a line break; \\t stays as its two characters.
  EXPECT_STREQ(UnescapeLineBreaks("a\\nb\\n\\t").c_str(), "a\nb\n\\t");
  SetSceneStringTable(nullptr);
  // With no table set, the key comes back and the failure is logged with the key in brackets.
  EXPECT_STREQ(SceneLookupOrKey("SOME_KEY").c_str(), "SOME_KEY");
  EXPECT_NE(folder.Log().find("Failed to find localized text for [SOME_KEY]"), std::string::npos);
}

}  // namespace textlookuptest
