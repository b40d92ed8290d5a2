/*
 * Reads XML text into a TXmlNode tree and writes a tree back out as indented text. Parse and
 * ParseFile first try to inflate a "ZXML" container. They then feed bytes from a TGetChar source
 * to ParseContent. ParseContent keeps a stack of open nodes and, at each "<", lets
 * ParseElementHead build the element through the node's virtual AddChild, AddAttribute and
 * OnElementEnd. XmlReader splits the bytes into tokens and decodes references on the way. Write
 * emits escaped text through EscapeXmlInto, and DecodeXmlReferences reverses that escaping on the
 * next read.
 */
#include "core/xml.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/byteorder.h"
#include "core/file.h"
#include "core/log.h"

namespace {

// Deflate never expands more than about 1032 to 1; a header claiming more than that cannot be
// honoured, so nothing beyond it is allocated.
constexpr uint64_t kDeflateMaxRatio = 1032;
// Added to the ratio bound so a tiny compressed length still allows some output: a packed length
// of 0 allows 64 bytes, and 100 allows 100 * 1032 + 64 = 103264.
constexpr uint64_t kDeflateRatioSlack = 64;

// The same six characters isspace accepts in the C locale.
bool IsXmlSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// "/" and "?" are not delimiters, so they stay inside the tokens around them.
bool IsTagDelimiter(int c) { return c == '<' || c == '>' || c == '='; }

// atoi over [begin, end) without its overflow trap: out-of-range values clamp.
int ClampedAtoi(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && IsXmlSpace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    // Capping at INT_MAX + 1 keeps the product from overflowing and still lets "-2147483648" reach
    // INT_MIN; "99999999999" caps here and the clamp below turns it into INT_MAX.
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
  }
  if (negative) value = -value;
  return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The name includes its ";", so a reference only matches when terminated; length is the number of
// bytes compared after the "&".
struct NamedReference {
  const char* name;  // without the "&"
  size_t length;
  char replacement;
};

constexpr NamedReference kNamedReferences[] = {
    {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
};

// One reader character: a UTF-8 sequence from a file source is taken whole, so it is put back
// whole too.
struct XmlChar {
  // A count of 0 is the end of input.
  int count = 0;
  int bytes[4] = {};
  bool AtEnd() const { return count == 0; }
  bool Is(int c) const { return count == 1 && bytes[0] == c; }
};

// quoted marks text read between double quotes; escaped is DecodeXmlReferences' leading flag, set
// when a reference stood at the token's first byte.
struct XmlToken {
  std::string text;
  bool quoted = false;
  bool escaped = false;
  // A tag delimiter counts only when no reference produced it.
  bool IsDelimiter(char c) const { return !escaped && text.size() == 1 && text[0] == c; }
};

class XmlReader {
 public:
  explicit XmlReader(TGetChar& source) : m_source(source) {}

  XmlToken ReadToken();

 private:
  int ReadByte() {
    if (m_source.stop) return -1;
    int c = m_source.GetChar();
    // The end is sticky: a string source reads a 0xFF byte as the end, and nothing after it
    // should be taken as more of the document.
    if (c == -1) m_source.stop = true;
    return c;
  }

  // The lead byte decides how many bytes follow (0xE2 takes two more). Continuation bytes are not
  // checked, and the end cuts a sequence short. A signed string source returns lead bytes as
  // negatives, so there every byte is a character of its own.
  XmlChar ReadChar() {
    XmlChar ch;
    int c = ReadByte();
    if (c == -1) return ch;
    ch.bytes[ch.count++] = c;
    int extra = c >= 240 ? 3 : c >= 224 ? 2 : c >= 192 ? 1 : 0;
    for (int i = 0; i < extra; ++i) {
      int d = ReadByte();
      if (d == -1) break;
      ch.bytes[ch.count++] = d;
    }
    return ch;
  }

  // Bytes go back last first, so the next reads return them in their original order.
  void UngetChar(const XmlChar& ch) {
    for (int i = ch.count - 1; i >= 0; --i) m_source.Unget(ch.bytes[i]);
  }

  static void Append(std::string& text, const XmlChar& ch) {
    for (int i = 0; i < ch.count; ++i) text += char(ch.bytes[i]);
  }

  TGetChar& m_source;
};

// Skips whitespace and returns a single delimiter, a quoted string without its quotes, or a run up
// to whitespace or a delimiter. A token with empty text that is not quoted means the input ended.
XmlToken XmlReader::ReadToken() {
  XmlToken token;
  XmlChar ch;
  do {
    ch = ReadChar();
    if (ch.AtEnd()) return token;
  } while (ch.count == 1 && IsXmlSpace(ch.bytes[0]));

  if (ch.count == 1 && IsTagDelimiter(ch.bytes[0])) {
    token.text = char(ch.bytes[0]);
    return token;
  }

  std::string raw;
  // An unterminated quote runs to the end of input.
  if (ch.Is('"')) {
    token.quoted = true;
    for (;;) {
      ch = ReadChar();
      if (ch.AtEnd() || ch.Is('"')) break;
      Append(raw, ch);
    }
  } else {
    Append(raw, ch);
    for (;;) {
      ch = ReadChar();
      if (ch.AtEnd() || (ch.count == 1 && IsXmlSpace(ch.bytes[0]))) break;
      if (ch.count == 1 && IsTagDelimiter(ch.bytes[0])) {
        // For "<br/>", raw is "br/": the ">" and then "/" are put back, giving the tokens "br",
        // "/" and ">". ParseElementHead sees "/" as the last attribute token and gives the element
        // no content.
        UngetChar(ch);
        // "name/>" ends a self-closing head: hand the "/" back so it comes as a token of its own.
        if (ch.bytes[0] == '>' && raw.size() > 1 && raw.back() == '/') {
          raw.pop_back();
          m_source.Unget('/');
        }
        break;
      }
      Append(raw, ch);
    }
  }
  // Decoding only when an "&" is present avoids a second copy of every plain token.
  if (raw.find('&') == std::string::npos)
    token.text = std::move(raw);
  else
    token.text = DecodeXmlReferences(raw.data(), raw.size(), &token.escaped);
  return token;
}

struct ElementHead {
  TXmlNode* child = nullptr;  // descend into it
  bool closing = false;       // the content that asked for this head ends
};

// A comment is matched by prefix because its text may follow "!--" without a blank.
bool IsSpecialElement(const std::string& name) {
  return name == "?xml" || name == "!DOCTYPE" || name.compare(0, 3, "!--") == 0;
}

str ToStr(const std::string& text) { return str(text.data(), int(text.size())); }

// Called just after a "<". It walks name, attribute names, "=" and values until ">". A bare
// attribute name not followed by "=" is replaced by the next one and never stored. The child to
// descend into is returned only when the element is not special and its head did not end in "/" or
// "?".
ElementHead ParseElementHead(TXmlNode* node, XmlReader& reader) {
  enum class State { Name, AttributeName, Value, Closing } state = State::Name;
  TXmlNode* child = nullptr;
  bool special = false;
  std::string pending;
  std::string lastAttributeToken;
  for (;;) {
    XmlToken token = reader.ReadToken();
    if (token.IsDelimiter('>')) {
      if (state == State::Closing) {
        node->OnElementEnd(ToStr(token.text));
        return {nullptr, true};
      }
      if (!child || special || lastAttributeToken == "/" || lastAttributeToken == "?") {
        (child ? child : node)->OnElementEnd(ToStr(token.text));
        return {};
      }
      return {child, false};
    }
    // An empty quoted token counts as a value only after "="; elsewhere an empty token is treated
    // like the end of input inside the head. In a closing tag it still asks the caller to pop.
    if (token.text.empty() && !(token.quoted && state == State::Value)) return {nullptr, state == State::Closing};
    switch (state) {
      case State::Name:
        // "/name" arrives as one token; every token after it is ignored until ">".
        if (token.text[0] == '/') {
          // The name of a closing tag is not compared with the open element.
          state = State::Closing;
          break;
        }
        child = node->AddChild(ToStr(token.text));
        special = IsSpecialElement(token.text);
        state = State::AttributeName;
        break;
      case State::AttributeName:
        if (token.IsDelimiter('=')) {
          state = State::Value;
        } else {
          pending = token.text;
          lastAttributeToken = token.text;
        }
        break;
      case State::Value:
        // The quoted flag is kept so Write puts quotes around the value again, or leaves it bare.
        child->AddAttribute(ToStr(pending), ToStr(token.text), token.quoted);
        pending.clear();
        state = State::AttributeName;
        break;
      case State::Closing: break;
    }
  }
}

// The content of `root` and everything below it. Iterative, so hostile nesting cannot exhaust
// the stack; nesting beyond kXmlMaxDepth ends the read.
void ParseContent(TXmlNode* root, TGetChar& source) {
  // An empty token pops one level. After the end every read is empty too, so the stack drains and
  // the loop ends.
  XmlReader reader(source);
  std::vector<TXmlNode*> open{root};
  while (!open.empty()) {
    source.depth = int(open.size()) - 1;
    XmlToken token = reader.ReadToken();
    if (token.text.empty()) {
      open.pop_back();
      continue;
    }
    TXmlNode* node = open.back();
    if (token.IsDelimiter('<')) {
      ElementHead head = ParseElementHead(node, reader);
      if (head.child) {
        // The root occupies the first slot, so up to kXmlMaxDepth elements nest below it. Beyond
        // that, stop turns every later read into the end and the stack unwinds.
        if (open.size() > size_t(kXmlMaxDepth)) {
          LogPrintf("ERROR: TXmlNode::Parse: elements nested deeper than %d, the rest is ignored", kXmlMaxDepth);
          source.stop = true;
          continue;
        }
        open.push_back(head.child);
      } else if (head.closing) {
        open.pop_back();
      }
      continue;
    }
    // Text tokens are joined with one blank each, so "a   b" and "a\nb" both become "a b".
    node->AddText(token.text.data(), int(token.text.size()));
  }
  source.depth = 0;
}

// Exact and case-sensitive, and zero bytes inside either string take part in the comparison.
bool SameBytes(const str& a, const str& b) {
  return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), size_t(a.length())) == 0;
}

}  // namespace

// A numeric reference yields one byte, the low eight bits of its value: "&#233;" gives the single
// byte 0xE9 and "&#256;" gives 0. An "&" that starts no known reference is copied as it stands.
std::string DecodeXmlReferences(const char* text, size_t length, bool* escaped) {
  std::string out;
  out.reserve(length);
  bool leading = false;
  // Once no ";" is left, later "&#" are not searched again: a text of many of them would
  // otherwise cost the square of its length.
  bool semicolonLeft = true;
  size_t i = 0;
  while (i < length) {
    if (text[i] == '&') {
      if (i + 1 < length && text[i + 1] == '#') {
        const char* semicolon =
            semicolonLeft ? static_cast<const char*>(std::memchr(text + i + 2, ';', length - i - 2)) : nullptr;
        semicolonLeft = semicolon != nullptr;
        if (semicolon) {
          // Decimal only: a hexadecimal form reads as 0, like atoi would.
          out += char(static_cast<unsigned char>(ClampedAtoi(text + i + 2, semicolon)));
          leading |= i == 0;
          i = size_t(semicolon - text) + 1;
          continue;
        }
      } else {
        bool replaced = false;
        for (const NamedReference& ref : kNamedReferences) {
          // Checking the remaining length first keeps memcmp inside the text.
          if (length - i - 1 >= ref.length && std::memcmp(text + i + 1, ref.name, ref.length) == 0) {
            out += ref.replacement;
            leading |= i == 0;
            i += 1 + ref.length;
            replaced = true;
            break;
          }
        }
        if (replaced) continue;
      }
    }
    out += text[i++];
  }
  if (escaped) *escaped = leading;
  return out;
}

// Each byte of 128 or more is escaped alone: UTF-8 "é" (C3 A9) becomes "&#195;&#169;".
// DecodeXmlReferences turns each of those back into one byte, so the text survives a write and a
// read.
void EscapeXmlInto(std::string& out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 32 || c >= 128) {
      // The longest form, "&#255;", is six characters plus the terminating zero.
      char ref[8];
      int n = std::snprintf(ref, sizeof ref, "&#%u;", unsigned(c));
      out.append(ref, size_t(n));
    } else {
      out += char(c);
    }
  }
}

str EscapeXml(const str& text) {
  std::string out;
  EscapeXmlInto(out, text.c_str(), size_t(text.length()));
  return ToStr(out);
}

bool IsZxml(const void* data, size_t size) {
  return data && size >= sizeof kZxmlMagic && std::memcmp(data, kZxmlMagic, sizeof kZxmlMagic) == 0;
}

bool InflateZxml(const void* data, size_t size, std::string& text) {
  text.clear();
  if (!IsZxml(data, size)) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // True with empty text, so the caller parses nothing rather than reading the container's bytes
  // as plain XML.
  if (size < kZxmlHeaderSize) {
    LogPrintf("ERROR: ZXML container of %zu bytes has no complete header", size);
    return true;
  }
  uint32_t packed = LoadLittle32(bytes + 4);
  uint32_t plain = LoadLittle32(bytes + 8);
  size_t present = size - kZxmlHeaderSize;
  if (packed > present) {
    LogPrintf("ERROR: ZXML compressed length %u exceeds the %zu bytes present", packed, present);
    packed = uint32_t(present);
  }
  if (plain > kZxmlMaxText) {
    LogPrintf("ERROR: ZXML text length %u exceeds the limit of %u bytes", plain, kZxmlMaxText);
    plain = kZxmlMaxText;
  }
  uint64_t reachable = uint64_t(packed) * kDeflateMaxRatio + kDeflateRatioSlack;
  // The buffer is the smaller of the claimed length and what the packed bytes can produce.
  text.resize(size_t(std::min<uint64_t>(plain, reachable)));
  uLongf produced = uLongf(text.size());
  // A damaged stream still reports what it produced before the damage; that much is used.
  uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, bytes + kZxmlHeaderSize, uLong(packed));
  // produced never exceeds the buffer, so this only shrinks the text to the bytes written.
  text.resize(std::min<size_t>(produced, text.size()));
  return true;
}

TGetCharFile::~TGetCharFile() { FileClose(m_file); }

// Any previously open file is closed first; the name is kept for Reopen.
bool TGetCharFile::Open(const str& name) {
  FileClose(m_file);
  m_name = name;
  m_file = FileOpen(name.c_str(), kFileReadBinary);
  return m_file != nullptr;
}

bool TGetCharFile::Reopen() { return Open(str(m_name)); }

// The byte passed in is ignored: the file position moves back one byte, so the next GetChar
// rereads what was there. At the file's start nothing moves and -1 comes back.
int TGetCharFile::Unget(int c) {
  if (!m_file || FileTell(m_file) <= 0) return -1;
  FileSeek(m_file, -1, kSeekCurrent);
  return c;
}

int TGetCharFile::GetChar() { return m_file ? FileGetc(m_file) : -1; }

void TGetCharFile::Rewind() {
  if (m_file) FileSeek(m_file, 0, kSeekStart);
}

// The data is not written; only the position moves back, so the original byte is read again.
int TGetCharString::Unget(int c) {
  if (m_pos == 0) return -1;
  --m_pos;
  return c;
}

int TGetCharString::GetChar() {
  if (m_pos >= m_size) return -1;
  unsigned char c = static_cast<unsigned char>(m_data[m_pos++]);
  return m_asFile ? int(c) : int(static_cast<signed char>(c));
}

TXmlNode::TXmlNode() = default;

TXmlNode::TXmlNode(const char* name) : m_name(name) {}

TXmlNode::~TXmlNode() = default;

// Children are held by unique_ptr, so the returned pointer stays valid as the vector grows.
TXmlNode* TXmlNode::AddChild(const str& name) {
  auto child = std::make_unique<TXmlNode>();
  child->m_name = name;
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

void TXmlNode::OnElementEnd(const str&) {}

void TXmlNode::AddText(const char* token, int length) {
  if (length <= 0) return;
  if (!m_text.empty()) m_text += ' ';
  m_text.append(token, size_t(length));
}

void TXmlNode::AddAttribute(const str& name, const str& value, bool quoted) {
  m_attributes.push_back(TXmlAttribute{name, value, quoted});
}

// Only the first match changes; later duplicates keep their old values.
void TXmlNode::SetAttribute(const str& name, const str& value) {
  for (TXmlAttribute& attribute : m_attributes) {
    if (SameBytes(attribute.name, name)) {
      attribute.value = value;
      attribute.quoted = true;
      return;
    }
  }
  AddAttribute(name, value, true);
}

void TXmlNode::SetAttribute(const str& name, int value) { SetAttribute(name, str::Format("%d", value)); }

TXmlNode* TXmlNode::FindChild(const str& name) const {
  for (const auto& child : m_children) {
    if (SameBytes(child->m_name, name)) return child.get();
  }
  return nullptr;
}

// The cursor belongs to the node, so two walks over the same node share it. ResetChildIterator
// starts a new walk.
bool TXmlNode::NextChild(str& name, TXmlNode*& child) {
  if (m_childCursor >= m_children.size()) return false;
  child = m_children[m_childCursor++].get();
  name = child->m_name;
  return true;
}

str TXmlNode::GetAttribute(const str& name, bool* quoted) const {
  for (const TXmlAttribute& attribute : m_attributes) {
    if (SameBytes(attribute.name, name)) {
      if (quoted) *quoted = attribute.quoted;
      return attribute.value;
    }
  }
  return str();
}

bool TXmlNode::NextAttribute(str& name, str& value) {
  if (m_attributeCursor >= m_attributes.size()) return false;
  const TXmlAttribute& attribute = m_attributes[m_attributeCursor++];
  name = attribute.name;
  value = attribute.value;
  return true;
}

// A negative size counts as 0. The return is true for any file that opens, even one that yields no
// elements.
bool TXmlNode::ParseFile(const str& name, uint32_t maxBytes) {
  TFile file;
  if (!file.Open(name, kFileReadBinary)) return false;
  int64_t size = std::max(file.GetSize(), 0);
  if (size > int64_t(maxBytes)) {
    LogPrintf("ERROR: TXmlNode::ParseFile(%s): %lld bytes exceed the limit of %u, the rest is not read", name.c_str(),
              static_cast<long long>(size), maxBytes);
    size = maxBytes;
  }
  // Read whole, the size known first: nothing here reads until an end that may never come.
  std::string bytes(size_t(size), '\0');
  int32_t read = bytes.empty() ? 0 : file.Read(bytes.data(), int32_t(bytes.size()));
  if (read < int32_t(bytes.size())) {
    LogPrintf("ERROR: TXmlNode::ParseFile(%s): read %d of its %lld bytes, the document is cut there", name.c_str(),
              std::max(read, 0), static_cast<long long>(size));
    bytes.resize(size_t(std::max(read, 0)));
  }
  std::string inflated;
  // Inflated text is read as signed characters, so a 0xFF byte in it ends the read. The plain
  // bytes below are read as file bytes (0-255), which lets ReadChar group UTF-8 sequences.
  if (InflateZxml(bytes.data(), bytes.size(), inflated)) {
    TGetCharString source(inflated.data(), inflated.size());
    Parse(source);
    return true;
  }
  TGetCharString source(bytes.data(), bytes.size(), true);
  Parse(source);
  return true;
}

void TXmlNode::Parse(const char* text) {
  if (text) Parse(text, std::strlen(text));
}

// Plain text here is read as signed characters: bytes above 127 are taken one at a time, and 0xFF
// ends the read.
void TXmlNode::Parse(const void* data, size_t size) {
  if (!data) return;
  std::string inflated;
  if (InflateZxml(data, size, inflated)) {
    TGetCharString source(inflated.data(), inflated.size());
    Parse(source);
    return;
  }
  TGetCharString source(static_cast<const char*>(data), size);
  Parse(source);
}

// New elements and text are added after whatever the node already holds.
void TXmlNode::Parse(TGetChar& source) { ParseContent(this, source); }

// Each attribute goes on its own line four blanks deeper, and every element gets an explicit
// closing tag, even an empty one. The text sits on its own line at the node's indent; on reading,
// these line breaks only separate tokens.
void TXmlNode::Write(std::string& out, int indent) const {
  out.append(size_t(indent), ' ');
  out += '<';
  out.append(m_name.c_str(), size_t(m_name.length()));
  for (const TXmlAttribute& attribute : m_attributes) {
    out += '\n';
    out.append(size_t(indent) + 4, ' ');
    EscapeXmlInto(out, attribute.name.c_str(), size_t(attribute.name.length()));
    out += '=';
    if (attribute.quoted) out += '"';
    EscapeXmlInto(out, attribute.value.c_str(), size_t(attribute.value.length()));
    if (attribute.quoted) out += '"';
  }
  out += ">\n";
  if (!m_text.empty()) {
    out.append(size_t(indent), ' ');
    EscapeXmlInto(out, m_text.data(), m_text.size());
    out += '\n';
  }
  for (const auto& child : m_children) child->Write(out, indent + 4);
  out.append(size_t(indent), ' ');
  out += "</";
  EscapeXmlInto(out, m_name.c_str(), size_t(m_name.length()));
  out += ">\n";
}

std::string TXmlNode::ToStdString() {
  std::string out;
  out.reserve(size_t(m_reserve));
  Write(out, 0);
  // The next call reserves the last output's length plus one, so serializing the same node again
  // needs one allocation, capped at INT_MAX.
  if (out.size() >= size_t(m_reserve)) m_reserve = int(std::min<size_t>(out.size() + 1, INT_MAX));
  return out;
}

str TXmlNode::ToString() { return ToStr(ToStdString()); }
