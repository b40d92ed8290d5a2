#include "core/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/vfs.h"
#include "tests/support/corefolders.h"
#include "tests/support/zxml.h"

#include <sys/stat.h>

namespace xmltest {

// A compact picture of a tree: name[attr=value, attr="quoted"]{text}(children...).
std::string Dump(TXmlNode& node) {
  std::string out = node.GetName().c_str();
  str name;
  if (node.GetAttributeCount()) {
    out += '[';
    bool first = true;
    for (const TXmlAttribute& a : node.GetAttributes()) {
      const char* q = a.quoted ? "\"" : "";
      out += std::string(first ? "" : ",") + a.name.c_str() + "=" + q + a.value.c_str() + q;
      first = false;
    }
    out += ']';
  }
  if (!node.GetRawText().empty()) out += "{" + node.GetRawText() + "}";
  if (node.GetChildCount()) {
    out += '(';
    TXmlNode* child = nullptr;
    node.ResetChildIterator();
    bool first = true;
    while (node.NextChild(name, child)) {
      out += first ? "" : " ";
      out += Dump(*child);
      first = false;
    }
    out += ')';
  }
  return out;
}

std::string ParseAndDump(const std::string& text) {
  TXmlNode root;
  root.Parse(text.c_str());
  return Dump(root);
}

using testsupport::Zxml;

struct ParseCase {
  const char* input;
  const char* tree;
};

TEST(XmlReader, TokenizerRules) {
  const ParseCase cases[] = {
      // Unquoted and quoted values, a blank kept inside quotes, self-closing: no content.
      {"<a b=1 c=\"x y\"/>", "(a[b=1,c=\"x y\"])"},
      {"<a b=1 c=\"x y\" />after", "{after}(a[b=1,c=\"x y\"])"},
      // White space runs collapse; "=" and a stray ">" are words of their own; quotes vanish.
      {"<t>one  \t\n two</t>", "(t{one two})"},
      {"<t>x=y</t>", "(t{x = y})"},
      {"<t>a > b</t>", "(t{a > b})"},
      {"<t>say \"hi there\"</t>", "(t{say hi there})"},
      // A leading reference makes "<" text, not a tag.
      {"<t>&lt;b&gt;</t>", "(t{<b>})"},
      {"<t v=\"&amp;&lt;&gt;&quot;&apos;\" w=&foo;/>", "(t[v=\"&<>\"'\",w=&foo;])"},
      {"<t v=\"&#65;&#66;C\"/>", "(t[v=\"ABC\"])"},
      // Single quotes do not delimit.
      {"<a b='x y'/>", "(a[b='x])"},
      // Duplicates are kept in order; an empty quoted value is a value.
      {"<a x=\"1\" x=\"2\" e=\"\"/>", "(a[x=\"1\",x=\"2\",e=\"\"])"},
      // A closing tag closes whatever is open, whatever its name.
      {"<a><b></c>x</a>", "(a{x}(b))"},
      // Missing closing tags end at the end of the input.
      {"<a><b>text", "(a(b{text}))"},
      // Declarations, document types and comments are elements of their own, never descended into.
      {"<?xml version=\"1.0\"?><!DOCTYPE html><!-- a note --><r/>", "(?xml[version=\"1.0\"] !DOCTYPE !-- r)"},
      {"<!--x--><r>in</r>", "(!--x-- r{in})"},
      // A pending attribute name without "=" is dropped.
      {"<a flag b=2>t</a>", "(a[b=2]{t})"},
      {"", ""},
      {"   ", ""},
      {"plain words", "{plain words}"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    // The root is unnamed, so its picture starts with its text or children.
    EXPECT_EQ(ParseAndDump(c.input), c.tree);
  }
}

TEST(XmlReader, ReferencesDecodeToBytes) {
  TXmlNode root;
  root.Parse("<t hex=\"&#x41;\" big=\"&#256;\" utf=\"&#195;&#169;\" raw=\"\xC3\xA9\"/>");
  TXmlNode* t = root.FindChild("t");
  ASSERT_TRUE(t);
  // Hexadecimal references read as atoi does: zero.
  str hex = t->GetAttribute("hex");
  EXPECT_EQ(hex.length(), 0);
  EXPECT_EQ(t->GetAttribute("big").length(), 0);
  EXPECT_STREQ(t->GetAttribute("utf").c_str(), "\xC3\xA9");
  EXPECT_STREQ(t->GetAttribute("raw").c_str(), "\xC3\xA9");
}

TEST(XmlReader, NumericReferencesWithoutTheirSemicolonStayAsText) {
  // A "&#" takes everything up to the next ";" as its number; with none left it stays as it
  // stands, and so do all later ones, however many there are.
  std::string unterminated;
  for (size_t i = 0; i < 200000; ++i) unterminated += "&#";
  struct Case {
    std::string text, decoded;
  };
  const Case cases[] = {
      {"&#65;", "A"},
      {"&#65", "&#65"},
      {"a&#b&#c", "a&#b&#c"},
      {"&#;", std::string(1, '\0')},
      {"&#1&#66;", "\x01"},
      {"&#66;&#67", "B&#67"},
      {"&#66;&#67&amp;", "BC"},
      {unterminated + "&lt", unterminated + "&lt"},
      {unterminated + "&lt;", std::string(1, '\0')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeXmlReferences(c.text.data(), c.text.size()), c.decoded) << c.text.substr(0, 20);
}

TEST(XmlReader, StringSourceEndsAtByteFF) {
  TXmlNode root;
  root.Parse("<a>one\xFFtwo</a><b/>");
  EXPECT_EQ(Dump(root), "(a{one})");
}

TEST(XmlReader, QueriesAreExactAndIterationKeepsDocumentOrder) {
  TXmlNode root;
  root.Parse("<r><Item n=1/><item n=2/><item n=3/></r>");
  TXmlNode* r = root.FindChild("r");
  ASSERT_TRUE(r);
  EXPECT_STREQ(r->FindChild("item")->GetAttribute("n").c_str(), "2");
  EXPECT_EQ(r->FindChild("ITEM"), nullptr);
  bool quoted = true;
  EXPECT_STREQ(r->FindChild("Item")->GetAttribute("n", &quoted).c_str(), "1");
  EXPECT_FALSE(quoted);
  EXPECT_STREQ(r->FindChild("Item")->GetAttribute("missing").c_str(), "");

  std::string names;
  str name;
  TXmlNode* child = nullptr;
  r->ResetChildIterator();
  while (r->NextChild(name, child)) names += std::string(name.c_str()) + child->GetAttribute("n").c_str() + ";";
  EXPECT_EQ(names, "Item1;item2;item3;");
  EXPECT_FALSE(r->NextChild(name, child));
}

TEST(XmlReader, HostileNestingStopsAtTheDepthLimit) {
  std::string deep;
  for (int i = 0; i < kXmlMaxDepth + 500; ++i) deep += "<a>";
  TXmlNode root;
  root.Parse(deep.c_str());
  int depth = 0;
  for (TXmlNode* node = &root; node->GetChildCount(); node = node->FindChild("a")) ++depth;
  EXPECT_LE(depth, kXmlMaxDepth + 1);
  EXPECT_GE(depth, kXmlMaxDepth);
  // Writing the deep tree back must not fail either.
  EXPECT_GT(root.ToString().length(), 0);
}

TEST(XmlWriter, LayoutIsIndentedAndNeverSelfClosing) {
  TXmlNode settings("Settings");
  settings.SetAttribute("LowMemoryVideo", "1");
  EXPECT_STREQ(settings.ToString().c_str(), "<Settings\n    LowMemoryVideo=\"1\">\n</Settings>\n");

  TXmlNode root("root");
  TXmlNode* child = root.AddChild("child");
  child->SetAttribute("n", 5);
  child->AddText("hello", 5);
  child->AddText("world", 5);
  root.AddChild("empty");
  root.AddAttribute("bare", "v", false);
  EXPECT_STREQ(root.ToString().c_str(),
               "<root\n    bare=v>\n"
               "    <child\n        n=\"5\">\n    hello world\n    </child>\n"
               "    <empty>\n    </empty>\n"
               "</root>\n");
}

TEST(XmlWriter, EscapesControlHighAndSpecialBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\there\n", "tab&#9;here&#10;"},
      {"\xC3\xA9", "&#195;&#169;"},
      {"\x7F", "\x7F"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_STREQ(EscapeXml(in).c_str(), out);
  }
}

TEST(XmlWriter, SetAttributeReplacesTheFirstAndQuotesIt) {
  TXmlNode root;
  root.Parse("<a b=1 b=2/>");
  TXmlNode* a = root.FindChild("a");
  a->SetAttribute("b", "x y");
  a->SetAttribute("c", 7);
  EXPECT_EQ(Dump(*a), "a[b=\"x y\",b=2,c=\"7\"]");
}

TEST(XmlWriter, RoundTripsThroughTheReader) {
  TXmlNode doc("doc");
  doc.SetAttribute("title", "A & B <\"quoted\"> 'x'");
  doc.SetAttribute("utf", "caf\xC3\xA9 \xE2\x82\xAC");
  TXmlNode* list = doc.AddChild("list");
  for (int i = 0; i < 3; ++i) {
    TXmlNode* item = list->AddChild("item");
    item->SetAttribute("index", i);
    std::string text = "line " + std::to_string(i) + " <tag> & more";
    item->AddText(text.data(), int(text.size()));
  }
  doc.AddChild("blank");
  TXmlNode* zero = doc.AddChild("zero");
  zero->AddText("a\0b", 3);

  std::string written = doc.ToStdString();
  TXmlNode back;
  back.Parse(written.c_str());
  ASSERT_EQ(back.GetChildCount(), 1u);
  TXmlNode* copy = back.FindChild("doc");
  ASSERT_TRUE(copy);
  EXPECT_EQ(Dump(*copy), Dump(doc));
  EXPECT_EQ(copy->ToStdString(), written);
}

TEST(Zxml, ContainerInflatesIntoTheTree) {
  std::string text = "<r><a k=\"v\">hello</a></r>";
  std::string zxml = Zxml(text, uint32_t(text.size()));
  TXmlNode root;
  root.Parse(zxml.data(), zxml.size());
  EXPECT_EQ(Dump(root), "(r(a[k=\"v\"]{hello}))");
}

TEST(Zxml, DamagedContainersGiveAPrefixAndNeverOverrun) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "<item n=\"" + std::to_string(i) + "\"/>";
  std::string good = Zxml(text, uint32_t(text.size()));

  struct Damage {
    const char* what;
    std::string bytes;
    size_t minItems, maxItems;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x55;
  std::string shortText = Zxml(text, 100);     // claims less text than the stream holds
  std::string huge = Zxml(text, 0xFFFFFFFFu);  // claims far more than could ever come out
  std::string lying = good;
  lying[4] = '\xFF';
  lying[5] = '\xFF';  // compressed length beyond the bytes present
  std::string truncated = good.substr(0, good.size() / 2);
  const Damage cases[] = {
      {"intact", good, 200, 200},
      {"flipped byte", flipped, 0, 200},
      {"short text length", shortText, 1, 10},
      {"absurd text length", huge, 200, 200},
      {"compressed length past the end", lying, 200, 200},
      {"truncated stream", truncated, 0, 199},
      {"header only", good.substr(0, 12), 0, 0},
      {"magic only", good.substr(0, 4), 0, 0},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    TXmlNode root;
    root.Parse(d.bytes.data(), d.bytes.size());
    EXPECT_GE(root.GetChildCount(), d.minItems);
    EXPECT_LE(root.GetChildCount(), d.maxItems);
  }
}

class XmlFileTest : public ::testing::Test {
 protected:
  str Write(const char* name, const std::string& bytes) { return m_folder.WriteUser(name, bytes); }

  testsupport::ScratchUserFolder m_folder{"mg_xml_"};
};

TEST_F(XmlFileTest, FilesReadTextOrContainerAndKeepEveryByte) {
  // A file source hands out bytes 0-255: 0xFF is a byte like any other, UTF-8 stays whole.
  const std::string text = "<a v=\"caf\xC3\xA9\">x\xFFy \xF0\x9F\x98\x80</a>";
  TXmlNode plain;
  ASSERT_TRUE(plain.ParseFile(Write("plain.xml", text)));
  EXPECT_EQ(Dump(plain), "(a[v=\"caf\xC3\xA9\"]{x\xFFy \xF0\x9F\x98\x80})");

  TXmlNode packed;
  ASSERT_TRUE(packed.ParseFile(Write("packed.xml", Zxml("<r><a k=\"v\">hello</a></r>", 26))));
  EXPECT_EQ(Dump(packed), "(r(a[k=\"v\"]{hello}))");

  TXmlNode damaged;
  std::string broken = Zxml("<r><a k=\"v\">hello</a></r>", 26);
  broken.resize(broken.size() - 6);
  EXPECT_TRUE(damaged.ParseFile(Write("damaged.xml", broken)));

  TXmlNode missing;
  EXPECT_FALSE(missing.ParseFile("user:missing.xml"));
  EXPECT_EQ(missing.GetChildCount(), 0u);
}

// A settings file that is a link to an endless device or a pipe nobody writes must not hang
// start-up: only regular files are read.
TEST_F(XmlFileTest, OnlyRegularFilesAreRead) {
  const std::string fifo = m_folder / "pipe.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_folder / "zero.xml");
  for (const char* name : {"user:pipe.xml", "user:zero.xml", "::/dev/zero"}) {
    SCOPED_TRACE(name);
    TXmlNode root;
    EXPECT_FALSE(root.ParseFile(name));
    EXPECT_EQ(root.GetChildCount(), 0u);
  }
  EXPECT_NE(m_folder.Log().find("is not a regular file, so it is not read"), std::string::npos);
}

// A document is read up to a limit (by default the container's text limit). The file's last
// byte lies just inside or just outside it.
TEST_F(XmlFileTest, DocumentsAreReadUpToTheLimit) {
  constexpr uint32_t kLimit = 400;
  for (int64_t beyond : {-1, 0, 1}) {
    SCOPED_TRACE(beyond);
    const size_t size = size_t(int64_t(kLimit) + beyond);
    Write("big.xml", "<a/>" + std::string(size - 5, 'p') + "q");
    TXmlNode root;
    ASSERT_TRUE(root.ParseFile("user:big.xml", kLimit));
    EXPECT_NE(root.FindChild("a"), nullptr);
    const std::string text = root.GetRawText();
    EXPECT_EQ(text.size(), std::min<size_t>(size, kLimit) - 4);
    EXPECT_EQ(text.back() == 'q', beyond <= 0);
    EXPECT_EQ(m_folder.Log().find("401 bytes exceed the limit of 400") != std::string::npos, beyond > 0);
  }
  static_assert(kXmlMaxFileBytes == kZxmlMaxText);
}

TEST_F(XmlFileTest, SelfClosingHeadsPutTheirSlashBackInAFileToo) {
  TXmlNode root;
  ASSERT_TRUE(root.ParseFile(Write("self.xml", "<a b=1/><c/>tail")));
  EXPECT_EQ(Dump(root), "{tail}(a[b=1] c)");
}

}  // namespace xmltest
