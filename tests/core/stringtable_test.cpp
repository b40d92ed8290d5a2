#include "core/stringtable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/platform.h"
#include "core/vfs.h"
#include "tests/support/corefolders.h"
#include "tests/support/zxml.h"

namespace stringtabletest {

// One spreadsheet row per pair, as a spreadsheet program saves it.
std::string Sheet(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::string out = "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n";
  for (const auto& [label, text] : rows) {
    out += "<Row><Cell><Data ss:Type=\"String\">";
    out += label;
    out += "</Data></Cell><Cell><Data ss:Type=\"String\">";
    out += text;
    out += "</Data></Cell></Row>\n";
  }
  return out + "</Table></Worksheet></Workbook>\n";
}

using testsupport::Zxml;

// A scratch "user:" folder and a log of our own, so log lines can be checked.
class StringTableTest : public ::testing::Test {
 protected:
  str Write(const char* name, const std::string& bytes) { return m_folder.WriteUser(name, bytes); }
  std::string Log() { return m_folder.Log(); }

  testsupport::ScratchUserFolder m_folder{"mg_stringtable_"};
};

TEST_F(StringTableTest, RowsBecomeLabelsAndLaterFilesWin) {
  TStringTable table;
  ASSERT_TRUE(table.Load(Write("strings.xml", Sheet({{"HELLO", "Hello"}, {"BYE", "Bye &amp; &#65;&lt;"}}))));
  EXPECT_STREQ(table.GetString("BYE").c_str(), "Bye & A<");
  ASSERT_TRUE(table.LoadFile(Write("strings2.xml", Sheet({{"HELLO", "Hi"}, {"NEW", "New"}}))));
  EXPECT_STREQ(table.GetString("HELLO").c_str(), "Hi");
  EXPECT_STREQ(table.GetString("BYE").c_str(), "Bye & A<");
  EXPECT_EQ(table.GetCount(), 3u);
  // Load starts over; LoadFile of a file that does not open leaves the table as it was.
  ASSERT_TRUE(table.Load(Write("strings3.xml", Sheet({{"ONLY", "one"}}))));
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_FALSE(table.LoadFile("user:missing.xml"));
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_FALSE(table.Load("user:missing.xml"));
  EXPECT_EQ(table.GetCount(), 0u);
}

// A file that is no XML at all holds no rows: one error line names it, instead of only the
// "#####" of every label looked up later. Sheets in any of their usual forms say nothing.
TEST_F(StringTableTest, AFileThatIsNoXmlIsNamedOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;  // null: nothing logged
  } cases[] = {
      {"text.xml", "title = Quillmarsh\nstart = Begin\n",
       "ERROR: user:text.xml: not an XML document, it holds no strings"},
      {"binary.xml", std::string("\x89PNG\r\n\x1a\n\0\0<Row>", 14), "ERROR: user:binary.xml: not an XML document"},
      {"empty.xml", "", "ERROR: user:empty.xml: empty, it holds no strings"},
      {"blank.xml", " \r\n\t", "ERROR: user:blank.xml: empty, it holds no strings"},
      {"bom.xml", "\xEF\xBB\xBF" + Sheet({{"A", "alpha"}}), nullptr},
      {"indented.xml", "\r\n  " + Sheet({{"A", "alpha"}}), nullptr},
      {"packed.xml", Zxml(Sheet({{"A", "alpha"}})), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Log().size();
    TStringTable table;
    str name = Write(c.name, c.bytes);
    EXPECT_TRUE(table.Load(name));
    std::string log = Log().substr(before);
    size_t errors = 0;
    for (size_t at = log.find("ERROR: "); at != std::string::npos; at = log.find("ERROR: ", at + 1)) ++errors;
    EXPECT_EQ(errors, c.line ? 1u : 0u) << log;
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      EXPECT_EQ(table.GetCount(), 0u);
    } else {
      EXPECT_STREQ(table.GetString("A").c_str(), "alpha");
    }
  }
}

TEST_F(StringTableTest, CompressedTablesLoadLikePlainOnes) {
  TStringTable table;
  ASSERT_TRUE(table.Load(Write("strings.xml", Zxml(Sheet({{"A", "alpha"}, {"B", "beta"}})))));
  EXPECT_STREQ(table.GetString("B").c_str(), "beta");
}

TEST_F(StringTableTest, MalformedRowsAreSkipped) {
  TStringTable table;
  table.LoadRows(nullptr, 0);
  std::string text =
      "<Row></Row>"                                      // no cell: nothing
      "<Row><Data>LONELY</Data></Row>"                   // no second cell: empty text
      "<Row><Data x='1'>  SPACED </Data><Data>t</Data>"  // cell text kept as it stands
      "<Row><Data>TRAILING</Data><Data>to the end";      // text runs to the end
  table.LoadRows(text.data(), text.size());
  str value;
  EXPECT_EQ(table.GetCount(), 3u);
  ASSERT_TRUE(table.Lookup("LONELY", value));
  EXPECT_STREQ(value.c_str(), "");
  ASSERT_TRUE(table.Lookup("  SPACED ", value));
  EXPECT_STREQ(value.c_str(), "t");
  ASSERT_TRUE(table.Lookup("TRAILING", value));
  EXPECT_STREQ(value.c_str(), "to the end");
}

TEST_F(StringTableTest, RowsThatNeverCloseTheirCellsStayInsideTheirRow) {
  // Each search ends at the next row: a cell tag, its ">" or its closing "<" is never taken from
  // a later row, and many broken rows cost no more than reading them once (a search running on
  // to the end of the text made a megabyte of them take minutes).
  const std::string good = "<Row><Data>GOOD</Data><Data>kept</Data></Row>";
  struct Case {
    const char* name;
    std::string row;  // repeated many times before the good row
  };
  const Case cases[] = {
      {"rows without cells", "<Row"},
      {"cells without their \">\"", "<Row<Data"},
      {"one cell whose text runs into the next row", "<Row><Data>x"},
  };
  constexpr size_t kRows = 60000;
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < kRows; ++i) text += c.row;
    text += good;
    TStringTable table;
    table.LoadRows(text.data(), text.size());
    str value;
    ASSERT_TRUE(table.Lookup("GOOD", value)) << c.name;
    EXPECT_STREQ(value.c_str(), "kept") << c.name;
    EXPECT_LE(table.GetCount(), 2u) << c.name;
  }
}

struct ExpandCase {
  const char* text;      // the text of the label under test
  const char* argument;  // argument 1 (others are "two", "three", ...)
  const char* expected;
};

TEST_F(StringTableTest, ExpandArgumentsReferencesAndPercentSigns) {
  const ExpandCase cases[] = {
      {"Hello %1% world", "X", "Hello X world"},
      {"%1%%2%%5%", "one", "onetwofive"},
      {"bad %6%", "X", "#####"},
      {"bad %0%", "X", "#####"},
      {"100%%", "X", "100%"},
      {"50%", "X", "50%"},
      {"%%%%", "X", "%%"},
      {"See %OTHER%", "X", "See raw %1% text"},
      {"See %NOWHERE%", "X", "#####"},
      {"by argument %1%", "%OTHER%", "by argument raw %1% text"},
      {"by argument %1%", "%%", "by argument %"},
      {"by argument %1%", "%", "#####"},
      {"by argument %1%", "%x", "#####"},
      {"by argument %1%", "%NOWHERE%", "#####"},
      // An unmatched "%": its escape runs to the end, then copying resumes after the "%".
      {"a %1", "X", "a X1"},
      {"a %b c", "X", "#####"},
  };
  const std::string sheet = Sheet({{"OTHER", "raw %1% text"}});
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.text);
    TStringTable table;
    table.LoadRows(sheet.data(), sheet.size());
    std::string row = Sheet({{"T", c.text}});
    table.LoadRows(row.data(), row.size());
    EXPECT_STREQ(table.GetString("T", c.argument, "two", "three", "four", "five").c_str(), c.expected);
  }
}

TEST_F(StringTableTest, FailuresLogUnlessQuiet) {
  TStringTable table;
  std::string sheet = Sheet({{"OPEN", "a %1"}});
  table.LoadRows(sheet.data(), sheet.size());
  EXPECT_STREQ(table.GetString("NOPE").c_str(), "#####");
  table.GetString("OPEN", "X");
  std::string log = Log();
  EXPECT_NE(log.find(" ##### : Missing string for label 'NOPE'"), std::string::npos);
  EXPECT_NE(log.find("Non-matched percent (%) escape found in string OPEN, 'a %1'"), std::string::npos);

  table.quiet = true;
  EXPECT_STREQ(table.GetString("QUIET").c_str(), "#####");
  EXPECT_EQ(Log().find("QUIET"), std::string::npos);
}

TEST_F(StringTableTest, StringTestModeHidesEverythingButBlanks) {
  TStringTable table;
  std::string sheet = Sheet({{"T", "two words"}});
  table.LoadRows(sheet.data(), sheet.size());
  TPlatform::SetConfig(kStringTestSetting, "1");
  str shown = table.GetString("T");
  TPlatform::SetConfig(kStringTestSetting, "0");
  EXPECT_STREQ(shown.c_str(), "xxx xxxxx");
  EXPECT_STREQ(table.GetString("T").c_str(), "two words");
}

TEST_F(StringTableTest, FlashLabelsPreferThePrefixThenThePattern) {
  std::vector<std::pair<str, str>> labels;
  TStringTable prefixed;
  std::string sheet = Sheet({{"FLASH_B", "b"}, {"FLASH_A", "a"}, {"flash01_02", "p"}, {"OTHER", "o"}});
  prefixed.LoadRows(sheet.data(), sheet.size());
  prefixed.GetFlashLabels(labels);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_STREQ(labels[0].first.c_str(), "FLASH_A");
  EXPECT_STREQ(labels[1].second.c_str(), "b");

  labels.clear();
  TStringTable patterned;
  sheet = Sheet({{"flash01_02", "p"}, {"flash7x", "one number"}, {"flashy", "no"}, {"Flash01_02", "no"}});
  patterned.LoadRows(sheet.data(), sheet.size());
  patterned.GetFlashLabels(labels);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_STREQ(labels[0].first.c_str(), "flash01_02");
  EXPECT_STREQ(labels[1].first.c_str(), "flash7x");
}

}  // namespace stringtabletest
