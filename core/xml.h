// XML documents: a tolerant tokenizer that reads elements, attributes and text into a tree of
// TXmlNode, and a writer whose indented output the reader takes back. Not a conforming parser:
// declarations, document types and comments become elements of their own, CDATA is unknown.
//
// Either side may also meet "ZXML", a zlib stream behind a 12-byte header (little-endian):
//   "ZXML", uint32 compressed length, uint32 uncompressed length, the stream from offset 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/str.h"

class TFile;

constexpr char kZxmlMagic[4] = {'Z', 'X', 'M', 'L'};
constexpr size_t kZxmlHeaderSize = 12;
// A container claiming more text than this is cut to it before anything is allocated.
constexpr uint32_t kZxmlMaxText = 64u << 20;
// A plain document file is read up to the same length; the rest is left unread and logged.
constexpr uint32_t kXmlMaxFileBytes = kZxmlMaxText;
// Nesting deeper than this ends the read there; it keeps recursive teardown and writing safe.
constexpr int kXmlMaxDepth = 2000;
// What ToString reserves on its first call.
constexpr int kXmlInitialReserve = 4096;

// Whether the bytes begin with the "ZXML" magic.
bool IsZxml(const void* data, size_t size);
// Inflates a "ZXML" container into `text` (as many bytes as inflation produced). A damaged
// stream yields what came out before the damage; a header that claims more bytes than are
// present or an absurd text length is logged and cut. False when the bytes are no container.
bool InflateZxml(const void* data, size_t size, std::string& text);

// A source of bytes for the reader.
class TGetChar {
 public:
  virtual ~TGetChar() = default;
  // Puts a byte back; returns it, or -1 when nothing can be put back.
  virtual int Unget(int c) = 0;
  // The next byte, or -1 at the end.
  virtual int GetChar() = 0;
  virtual void Rewind() = 0;

  bool stop = false;  // while set, every read gives -1
  int depth = 0;      // element depth of the reader
};

// Bytes of an engine file (0-255).
class TGetCharFile : public TGetChar {
 public:
  TGetCharFile() = default;
  ~TGetCharFile() override;
  bool Open(const str& name);
  virtual bool Reopen();
  int Unget(int c) override;
  int GetChar() override;
  void Rewind() override;
  TFile* GetFile() { return m_file; }

 private:
  str m_name;
  TFile* m_file = nullptr;
};

// Bytes of a block of memory, as signed characters: bytes above 127 come back negative, and a
// byte 0xFF reads as the end. With `asFile`, bytes come back 0-255 as a file source gives them,
// for file contents already read into memory.
class TGetCharString : public TGetChar {
 public:
  TGetCharString(const char* data, size_t size, bool asFile = false) : m_data(data), m_size(size), m_asFile(asFile) {}
  int Unget(int c) override;
  int GetChar() override;
  void Rewind() override { m_pos = 0; }

 private:
  const char* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_asFile;
};

struct TXmlAttribute {
  str name;
  str value;
  bool quoted = false;  // written between double quotes
};

class TXmlNode {
 public:
  TXmlNode();
  explicit TXmlNode(const char* name);
  virtual ~TXmlNode();
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  // Appends a child with that name; the parent keeps ownership.
  virtual TXmlNode* AddChild(const str& name);
  // Called by the reader when an element head ends without content.
  virtual void OnElementEnd(const str& token);
  // Appends character data, with one blank before it unless the text is empty.
  virtual void AddText(const char* token, int length);
  // Appends an attribute record; duplicates are kept.
  virtual void AddAttribute(const str& name, const str& value, bool quoted);

  // Replaces the first attribute of that name (and flags it quoted), else appends a quoted one.
  void SetAttribute(const str& name, const str& value);
  void SetAttribute(const str& name, int value);

  const str& GetName() const { return m_name; }
  // The first child of exactly that name, or null.
  TXmlNode* FindChild(const str& name) const;
  void ResetChildIterator() { m_childCursor = 0; }
  bool NextChild(str& name, TXmlNode*& child);
  // The value of the first attribute of that name; empty when absent.
  str GetAttribute(const str& name, bool* quoted = nullptr) const;
  void ResetAttributeIterator() { m_attributeCursor = 0; }
  bool NextAttribute(str& name, str& value);
  str GetText() const { return str(m_text.data(), int(m_text.size())); }
  // The character data with any zero bytes a reference put into it.
  const std::string& GetRawText() const { return m_text; }
  size_t GetChildCount() const { return m_children.size(); }
  size_t GetAttributeCount() const { return m_attributes.size(); }
  const std::vector<TXmlAttribute>& GetAttributes() const { return m_attributes; }

  // The document's elements become children of this node. A file that does not open adds
  // nothing (false). At most `maxBytes` are read.
  bool ParseFile(const str& name, uint32_t maxBytes = kXmlMaxFileBytes);
  // A zero-terminated text, read up to its zero. A "ZXML" container needs its size: use the
  // overload below.
  void Parse(const char* text);
  // A text or a "ZXML" container of `size` bytes.
  void Parse(const void* data, size_t size);
  // Reads the content of this node from a source.
  void Parse(TGetChar& source);

  // This node and its subtree, indented by four blanks a level.
  str ToString();
  std::string ToStdString();

 private:
  void Write(std::string& out, int indent) const;

  std::string m_text;
  int m_reserve = kXmlInitialReserve;
  str m_name;
  std::vector<std::unique_ptr<TXmlNode>> m_children;
  size_t m_childCursor = 0;
  std::vector<TXmlAttribute> m_attributes;
  size_t m_attributeCursor = 0;
};

// What the writer emits for text, attribute names and values: control bytes and bytes of 128 or
// more as "&#<decimal>;", the five specials as named references.
str EscapeXml(const str& text);
void EscapeXmlInto(std::string& out, const char* text, size_t length);

// Decodes the five named references and "&#<decimal>;" in character data (also used by the
// string tables). `escaped` tells whether a reference stood at the very start.
std::string DecodeXmlReferences(const char* text, size_t length, bool* escaped = nullptr);
