/*
 * Tests the loading and dumping of precompiled chunks, both with chunks the script compiler dumps
 * and with chunks written byte by byte. Builder writes a header and then a Fn tree in the order
 * the loader reads them, so a test can bend one field and see the loader's answer. ChunkTest keeps
 * one state per test. Its Load, LoadAndRun and CompileAndDump helpers empty the stack before
 * returning, so calls can follow one another on the same state. Corpus and ReadFile supply the
 * round-trip and truncation tests with script files from the test data directory.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/chunk.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script_harness.h"

namespace chunktest {

// ---------------------------------------------------------------- a chunk builder

// Instructions, as the virtual machine encodes them.
constexpr uint32_t Abc(int op, int a, int b, int c) {
  // Fields are packed from the low bits: op from bit 0, C from bit 6, B from bit 15 and A from bit
  // 24. This matches the sizes 6, 9, 9 and 8 that the header gives OP, C, B and A. Example:
  // Abc(kReturn, 0, 1, 0) = 31 | (1 << 15) = 32799.
  return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 15) |
         (static_cast<uint32_t>(c) << 6);
}
// Bx takes the place of both B and C, from bit 6 up to A, so ABx(kLoadK, 0, 3) = 1 | (3 << 6) =
// 193.
constexpr uint32_t ABx(int op, int a, int bx) {
  return static_cast<uint32_t>(op) | (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(bx) << 6);
}
// Opcode numbers the tests build with; numbers not listed here, such as 29, 40 or 63 below, are
// written raw.
constexpr int kLoadK = 1, kGetUpval = 4, kGetGlobal = 5, kMove = 0, kJmp = 24, kReturn = 31, kClosure = 38;
// The tests use kReturnOne to hand register 0 back, as LoadAndRun's results show, and close most
// code lists with kReturnNone, which is also the code of a default Fn.
constexpr uint32_t kReturnNone = Abc(kReturn, 0, 1, 0);
constexpr uint32_t kReturnOne = Abc(kReturn, 0, 2, 0);

// One constant as Builder::Function writes it: only the member matching type is written, so Num,
// Wide and OfType leave the others empty, and type 0 writes nothing after its type byte.
struct Constant {
  int type;  // 0 nil, 3 number, 4 string, 9 wide string
  double n = 0;
  std::string s;
  std::u16string w;
};

Constant Num(double n) { return Constant{3, n, "", u""}; }
Constant Wide(const std::u16string& w) { return Constant{9, 0, "", w}; }
Constant OfType(int type) { return Constant{type, 0, "", u""}; }

// One function prototype, written by Builder::Function in field order. The defaults give a
// function whose code is a single return, so only the field a test changes makes the chunk bad.
struct Fn {
  std::string source = "@t.lua";
  // When false, a zero length is written in place of the source string, which the nested
  // prototypes below rely on.
  bool writeSource = true;
  int32_t line = 0;
  int nups = 0, nparams = 0, vararg = 0, maxstack = 2;
  std::vector<int32_t> lines;
  std::vector<std::string> upnames;
  std::vector<Constant> k;
  std::vector<Fn> protos;
  std::vector<uint32_t> code{kReturnNone};
};

// Writes chunk bytes into out. big picks the byte order of every multi-byte field, and the
// header's sixth byte tells the loader which order was used.
struct Builder {
  bool big = false;
  std::string out;

  void Byte(int b) { out += static_cast<char>(b & 0xFF); }
  // Writes the low size bytes of v, least significant first unless big is set: Raw(0x0102, 2)
  // gives 02 01, or 01 02 when big.
  void Raw(uint64_t v, int size) {
    for (int i = 0; i < size; i++) Byte(static_cast<int>(v >> (8 * (big ? size - 1 - i : i))));
  }
  void Int(int32_t v) { Raw(static_cast<uint32_t>(v), 4); }
  // Writes the double's bit pattern as an 8-byte integer, so it follows the same byte order as
  // every other field.
  void Number(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Raw(bits, 8);
  }
  // The length counts the terminating zero: "ab" is written as the length 3, then a, b and 0.
  void Str(const std::string& s) {
    Raw(s.size() + 1, 4);
    out += s;
    Byte(0);
  }
  // The defaults give a header the loader accepts; tests pass another version, size list or test
  // number to get each header message.
  void Header(int version = 0x50, const std::vector<int>& sizes = {4, 4, 4, 6, 8, 9, 9, 8},
              double test = 31415926.535897933) {
    out += "\x1bLua";
    Byte(version);
    Byte(big ? 0 : 1);
    for (int s : sizes) Byte(s);
    Number(test);
  }
  void Function(const Fn& f) {
    if (f.writeSource)
      Str(f.source);
    else
      Raw(0, 4);
    Int(f.line);
    Byte(f.nups);
    Byte(f.nparams);
    Byte(f.vararg);
    Byte(f.maxstack);
    std::vector<int32_t> lines = f.lines;
    if (lines.empty()) lines.assign(f.code.size(), 1);
    Int(static_cast<int32_t>(lines.size()));
    for (int32_t l : lines) Int(l);
    Int(0);  // no locals
    Int(static_cast<int32_t>(f.upnames.size()));
    for (const std::string& u : f.upnames) Str(u);
    Int(static_cast<int32_t>(f.k.size()));
    for (const Constant& c : f.k) {
      Byte(c.type);
      if (c.type == 3) Number(c.n);
      if (c.type == 4) Str(c.s);
      if (c.type == 9) {
        // A wide string's count includes a terminating zero unit, and each 16-bit unit goes
        // through Raw, so it follows the byte order.
        Raw(c.w.size() + 1, 4);
        for (char16_t u : c.w) Raw(u, 2);
        Raw(0, 2);
      }
    }
    // Nested prototypes are written in full, recursively, before the code of the function that
    // holds them.
    Int(static_cast<int32_t>(f.protos.size()));
    for (const Fn& p : f.protos) Function(p);
    Int(static_cast<int32_t>(f.code.size()));
    for (uint32_t i : f.code) Raw(i, 4);
  }
};

// The default header, then the whole Fn tree, in the chosen byte order.
std::string BuildChunk(const Fn& f, bool big = false) {
  Builder b;
  b.big = big;
  b.Header();
  b.Function(f);
  return b.out;
}

// lua_dump writer: appends each block to the std::string passed as ud; returning 0 lets the dump
// go on.
int DumpWriter(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh state for each test, with the standard libraries, since one test runs loadstring
    // through xpcall.
    L = lua_open();
    luaL_openstdlibs(L);
    // Starts from an empty stack so that LoadAndRun's results begin at index 1.
    lua_settop(L, 0);
  }
  void TearDown() override { lua_close(L); }

  // Loads bytes; "ok" or the message.
  std::string Load(const std::string& bytes, const char* name = "chunk") {
    int status = luaL_loadbuffer(L, bytes.data(), bytes.size(), name);
    // Describe turns the error value into the text the rows compare with; the stack is cleared on
    // both paths.
    std::string out = status == 0 ? "ok" : scripttest::Describe(L, -1);
    lua_settop(L, 0);
    return out;
  }
  // Loads and runs bytes, answering the results.
  std::string LoadAndRun(const std::string& bytes) {
    if (luaL_loadbuffer(L, bytes.data(), bytes.size(), "chunk") != 0) {
      std::string msg = scripttest::Describe(L, -1);
      lua_settop(L, 0);
      return "load error: " + msg;
    }
    // LUA_MULTRET keeps every returned value, so the loop below finds all of them from index 1 up.
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
      std::string msg = scripttest::Describe(L, -1);
      lua_settop(L, 0);
      return "run error: " + msg;
    }
    std::string out;
    // Results are joined with commas and no spaces, so three results read "7,8,9".
    for (int i = 1; i <= lua_gettop(L); i++) out += (i > 1 ? "," : "") + scripttest::Describe(L, i);
    lua_settop(L, 0);
    return out;
  }
  // Dumps the function on top of the stack.
  std::string DumpTop() {
    std::string out;
    // The test expects lua_dump to answer 1 for the function on top; that function is still there
    // afterwards, and callers clear it.
    EXPECT_EQ(lua_dump(L, DumpWriter, &out), 1);
    return out;
  }
  std::string CompileAndDump(const std::string& source, const std::string& name) {
    int status = luaL_loadbuffer(L, source.data(), source.size(), name.c_str());
    EXPECT_EQ(status, 0) << (status ? lua_tostring(L, -1) : "");
    // An empty string stands for a failed compile, which callers check for.
    std::string out = status == 0 ? DumpTop() : "";
    lua_settop(L, 0);
    return out;
  }

  lua_State* L = nullptr;
};

// Collects the .lua files of the diff and dialect folders and sorts them, since directory_iterator
// yields entries in no set order; this keeps failures in the same order on every run.
std::vector<std::filesystem::path> Corpus() {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"diff", "dialect"})
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(MG_TEST_DATA_DIR) / dir))
      if (e.path().extension() == ".lua") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode, so the bytes reach the compiler unchanged.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------- tests

TEST_F(ChunkTest, HeaderBytesAreFixed) {
  std::string chunk = CompileAndDump("return 1", "=x");
  const unsigned char expected[] = {0x1B, 0x4C, 0x75, 0x61, 0x50, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08,
                                    0x09, 0x09, 0x08, 0xB6, 0x09, 0x93, 0x68, 0xE7, 0xF5, 0x7D, 0x41};
  ASSERT_GE(chunk.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(chunk.data(), expected, sizeof expected), 0);
  EXPECT_EQ(LUAC_HEADERSIZE, sizeof expected);
}

// Compiling a file, loading its dump and dumping it again must give the same bytes, so the loader
// loses nothing the dumper writes.
TEST_F(ChunkTest, DumpLoadDumpIsByteIdenticalOverTheCorpus) {
  auto files = Corpus();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::string first = CompileAndDump(ReadFile(f), "@" + f.filename().string());
    ASSERT_FALSE(first.empty()) << f;
    // The dump is loaded under the name "binary", and DumpTop then dumps the function it leaves on
    // the stack.
    ASSERT_EQ(luaL_loadbuffer(L, first.data(), first.size(), "binary"), 0) << f << ": " << lua_tostring(L, -1);
    std::string second = DumpTop();
    lua_settop(L, 0);
    EXPECT_EQ(first, second) << f;
  }
}

// Hands a chunk out in pieces of a fixed size, the way a file or network reader would.
struct PieceReader {
  // Not owned: the string must outlive the load.
  const std::string* data;
  size_t piece;
  size_t at = 0;
  // lua_Reader that hands out up to piece bytes at a time, pointing straight into the string, and
  // nullptr once everything has been given, which ends the load. With 10 bytes and piece 4, it
  // answers 4, 4, 2, then nullptr.
  static const char* Read(lua_State*, void* ud, size_t* size) {
    auto* r = static_cast<PieceReader*>(ud);
    if (r->at >= r->data->size()) return nullptr;
    *size = std::min(r->piece, r->data->size() - r->at);
    const char* p = r->data->data() + r->at;
    r->at += *size;
    return p;
  }
};

TEST_F(ChunkTest, ChunksReadInPiecesOfAnySizeLoadTheSame) {
  std::string source = "local t = {";
  // 1500 string constants make the chunk larger than three blocks of 4097 bytes. Every piece size
  // below therefore crosses several boundaries, including sizes just under, at and over 4096.
  for (int i = 1; i <= 1500; i++) source += "'k" + std::to_string(i) + "', ";
  source += "} return t[1], t[1500]";
  std::string chunk = CompileAndDump(source, "=many");
  ASSERT_GT(chunk.size(), 3 * 4097u);
  // A piece as large as the whole chunk hands everything out in one call.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{4097}, chunk.size()}) {
    PieceReader r{&chunk, piece};
    ASSERT_EQ(lua_load(L, &PieceReader::Read, &r, "=pieces"), 0) << piece << ": " << lua_tostring(L, -1);
    EXPECT_EQ(DumpTop(), chunk) << piece;
    // Two results, t[1] and t[1500], so "k1500" is on top.
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << piece;
    EXPECT_STREQ(lua_tostring(L, -1), "k1500") << piece;
    lua_settop(L, 0);
  }
}

TEST_F(ChunkTest, WideConstantsRoundTrip) {
  std::string source = "return L\"\\x263A\\xffffA\", L\"\", L\"\\x0000x\", 'n', 1.5, nil";
  std::string chunk = CompileAndDump(source, "=w");
  EXPECT_EQ(LoadAndRun(chunk), std::string("L\"\\u9786\\u65535A\",L\"\",L\"") + '\0' + "x\",n,1.5,nil");
  // An empty wide string is stored as a count of one and a single zero unit.
  EXPECT_NE(chunk.find(std::string("\x09\x01\x00\x00\x00\x00\x00", 7)), std::string::npos);
}

TEST_F(ChunkTest, BothByteOrdersAreRead) {
  Fn f;
  f.k = {
      Wide(u"\x263A"
           u"B")};
  // LOADK puts the wide constant in register 0, kReturnOne hands it back, and kReturnNone is the
  // usual final return.
  f.code = {ABx(kLoadK, 0, 0), kReturnOne, kReturnNone};
  // The same prototype in both orders: the order byte in the header lets the loader read every
  // multi-byte field either way.
  EXPECT_EQ(LoadAndRun(BuildChunk(f, false)), "L\"\\u9786B\"");
  EXPECT_EQ(LoadAndRun(BuildChunk(f, true)), "L\"\\u9786B\"");
  // A number constant checks that 8-byte doubles are swapped too in big order.
  f.k = {Num(31415.25)};
  EXPECT_EQ(LoadAndRun(BuildChunk(f, true)), "31415.25");
}

TEST_F(ChunkTest, UnknownOperationsAreSkipped) {
  Fn f;
  f.k = {Num(7)};
  // Opcodes 40 and 63 pass the loader and the run without changing register 0, so 7 comes back.
  // The first of them has A, B and C at their largest values, 255, 511 and 511.
  f.code = {ABx(kLoadK, 0, 0), Abc(40, 255, 511, 511), Abc(63, 0, 0, 0), kReturnOne, kReturnNone};
  EXPECT_EQ(LoadAndRun(BuildChunk(f)), "7");
}

TEST_F(ChunkTest, MalformedChunksGiveTheLoaderMessages) {
  // A header with the given version, size list and test number, followed by a default function.
  auto header = [](int version, std::vector<int> sizes, double test) {
    Builder b;
    b.Header(version, sizes, test);
    b.Function(Fn{});
    return b.out;
  };
  const std::vector<int> good = {4, 4, 4, 6, 8, 9, 9, 8};
  // Changes one entry of the size list. The index picks which size the message names, in the order
  // int, size_t, Instruction, OP, A, B, C, number.
  auto with = [&](int index, int value) {
    std::vector<int> s = good;
    s[index] = value;
    return header(0x50, s, 31415926.535897933);
  };
  // Applies change to a default Fn and builds the chunk, so each row differs from a loadable chunk
  // in one field.
  auto fn = [](auto change) {
    Fn f;
    change(f);
    return BuildChunk(f);
  };
  // A line of -1, a constant of type 1, code with no final return, and a chunk cut after 30 bytes
  // each get their own message.
  struct Row {
    std::string bytes;
    std::string expected;
  } rows[] = {
      {std::string("\x1bLux") + header(0x50, good, 31415926.535897933).substr(4), "bad signature in chunk"},
      {header(0x51, good, 31415926.535897933), "chunk too new: read version 5.1; expected at most 5.0"},
      {header(0x40, good, 31415926.535897933), "chunk too old: read version 4.0; expected at least 5.0"},
      {with(0, 8), "virtual machine mismatch in chunk: size of int is 4 but read 8"},
      {with(1, 8), "virtual machine mismatch in chunk: size of size_t is 4 but read 8"},
      {with(2, 2), "virtual machine mismatch in chunk: size of Instruction is 4 but read 2"},
      {with(3, 7), "virtual machine mismatch in chunk: size of OP is 6 but read 7"},
      {with(4, 9), "virtual machine mismatch in chunk: size of A is 8 but read 9"},
      {with(5, 8), "virtual machine mismatch in chunk: size of B is 9 but read 8"},
      {with(6, 8), "virtual machine mismatch in chunk: size of C is 9 but read 8"},
      {with(7, 4), "virtual machine mismatch in chunk: size of number is 8 but read 4"},
      {header(0x50, good, 3.5), "unknown number format in chunk"},
      {fn([](Fn& f) { f.line = -1; }), "bad integer in chunk"},
      {fn([](Fn& f) {
         // Upvalue names must number exactly nups: two names for one upvalue give both the count
         // read and the count expected.
         f.nups = 1;
         f.upnames = {"a", "b"};
       }),
       "bad nupvalues in chunk: read 2; expected 1"},
      {fn([](Fn& f) { f.k = {OfType(1)}; }), "bad constant type (1) in chunk"},
      {fn([](Fn& f) { f.code = {ABx(kLoadK, 0, 0)}; }), "bad code in chunk"},
      {BuildChunk(Fn{}).substr(0, 30), "unexpected end of file in chunk"},
  };
  // Each row is loaded under the name "chunk", which is where the "in chunk" ending of every
  // message comes from.
  for (const Row& r : rows) EXPECT_EQ(Load(r.bytes), r.expected);
  // A chunk whose own bytes are its name is named "binary string".
  std::string v51 = header(0x51, good, 31415926.535897933);
  EXPECT_EQ(Load(v51, v51.c_str()), "binary string too new: read version 5.1; expected at most 5.0");
}

TEST_F(ChunkTest, VerifierRefusesOperandsOutsideTheFunction) {
  auto fn = [](auto change) {
    Fn f;
    change(f);
    return BuildChunk(f);
  };
  const std::string rows[] = {
      fn([](Fn& f) {
        // Register 5 lies beyond maxstack 2.
        f.code = {ABx(kLoadK, 5, 0), kReturnNone};
        f.k = {Num(1)};
      }),  // register
      fn([](Fn& f) {
        // Constant index 3 with only one constant.
        f.code = {ABx(kLoadK, 0, 3), kReturnNone};
        f.k = {Num(1)};
      }),  // constant
      fn([](Fn& f) {
        // GETUPVAL while nups is 0.
        f.code = {Abc(kGetUpval, 0, 0, 0), kReturnNone};
      }),             // upvalue
      fn([](Fn& f) {  // a main function cannot have upvalues: its closure gets none
        f.nups = 1;
        f.upnames = {"u"};
        f.code = {Abc(kGetUpval, 0, 0, 0), kReturnNone};
      }),
      fn([](Fn& f) {
        f.code = {ABx(kJmp, 0, 131071 + 5), kReturnNone};
      }),  // jump target
      fn([](Fn& f) {
        f.code = {ABx(kJmp, 0, 0), kReturnNone};
      }),  // jump before start
      fn([](Fn& f) {
        // A global's name must be a plain string constant: a number here and a wide string in the
        // next row are both refused.
        f.code = {ABx(kGetGlobal, 0, 0), kReturnNone};
        f.k = {Num(1)};
      }),  // global name
      fn([](Fn& f) {
        f.code = {ABx(kGetGlobal, 0, 0), kReturnNone};
        f.k = {Wide(u"g")};
      }),
      fn([](Fn& f) { f.maxstack = 251; }),  // stack size
      fn([](Fn& f) {
        // Two line entries for one instruction.
        f.lines = {1, 2};
      }),  // line info
      fn([](Fn& f) {
        // Empty code with empty line info.
        f.code = {};
        f.lines = {};
      }),             // no code
      fn([](Fn& f) {  // closure
        // inner has one upvalue, so the CLOSURE must be followed by one pseudo-instruction; the
        // return after it is not one.
        Fn inner;
        inner.nups = 1;
        inner.writeSource = false;
        f.protos = {inner};
        f.code = {ABx(kClosure, 0, 0), kReturnNone};  // missing pseudo-instruction
      }),
      fn([](Fn& f) {
        // f has no prototypes, so index 1 names none.
        f.code = {ABx(kClosure, 0, 1), kReturnNone};  // no such prototype
      }),
      fn([](Fn& f) {
        Fn inner;
        // Forty upvalues, with only a return left after the CLOSURE.
        inner.nups = 40;
        inner.writeSource = false;
        f.protos = {inner};
        f.code = {ABx(kClosure, 0, 0), kReturnNone};
      }),
  };
  // Every row gets the same message, so the row index in the failure output tells which refusal
  // broke.
  for (size_t i = 0; i < std::size(rows); i++) EXPECT_EQ(Load(rows[i]), "bad code in chunk") << "row " << i;
  // The well-formed closure passes.
  Fn f;
  Fn inner;
  inner.nups = 1;
  inner.writeSource = false;
  inner.code = {Abc(kGetUpval, 0, 0, 0), kReturnOne, kReturnNone};
  f.protos = {inner};
  f.k = {Num(5)};
  // Register 0 gets 5. The CLOSURE into register 1 is followed by MOVE 0 0 0 as its one
  // pseudo-instruction, which binds the inner upvalue to register 0. The inner function reads it
  // with GETUPVAL, and the result 5 shows the capture reached it.
  f.code = {ABx(kLoadK, 0, 0), ABx(kClosure, 1, 0),   Abc(kMove, 0, 0, 0),
            Abc(29, 1, 1, 2),  Abc(kReturn, 1, 2, 0), kReturnNone};
  EXPECT_EQ(LoadAndRun(BuildChunk(f)), "5");
}

TEST_F(ChunkTest, HugeCountsFailBeforeAnythingIsAllocated) {
  for (int field = 0; field < 4; field++) {
    Builder b;
    b.Header();
    b.Str("@t.lua");
    b.Int(0);
    b.Byte(0), b.Byte(0), b.Byte(0), b.Byte(2);
    // line info, locals, upvalue names, constants: one of them claims 2^31 - 1 entries
    for (int i = 0; i < 4; i++) b.Int(i == field ? 0x7FFFFFFF : 0);
    // The claimed entries are not in the chunk, so the loader stops with the end-of-file message.
    EXPECT_EQ(Load(b.out), "unexpected end of file in chunk") << field;
  }
  Builder b;
  b.Header();
  // No string bytes follow the length.
  b.Raw(0xFFFFFFFFu, 4);  // a source string claiming 4 GB
  EXPECT_EQ(Load(b.out), "unexpected end of file in chunk");
}

TEST_F(ChunkTest, EveryTruncationOfAValidChunkIsACleanError) {
  std::string chunk =
      CompileAndDump(ReadFile(std::filesystem::path(MG_TEST_DATA_DIR) / "diff" / "closures.lua"), "@closures.lua");
  ASSERT_GT(chunk.size(), 200u);
  // Every prefix from 1 byte up to one byte short must give the end-of-file message. ASSERT stops
  // at the first prefix that does not, instead of reporting hundreds.
  for (size_t n = 1; n < chunk.size(); n++) ASSERT_EQ(Load(chunk.substr(0, n)), "unexpected end of file in chunk") << n;
  EXPECT_EQ(Load(chunk), "ok");
}

TEST_F(ChunkTest, LoadErrorsBypassTheSurroundingErrorHandler) {
  // loadstring returns nil and the message as values instead of raising, so xpcall reports success
  // and the handler never runs. The chunk is named "binary string" because loadstring names it by
  // its own bytes.
  EXPECT_EQ(scripttest::RunChunk(L,
                                 "return xpcall(function() return loadstring('\\27Lua\\81') end, "
                                 "function(m) return 'handled' end)"),
            "true,nil,binary string too new: read version 5.1; expected at most 5.0");
}

TEST_F(ChunkTest, NestingDeeperThanTheCompilerAllowsIsRefused) {
  Fn f;
  // Each pass wraps the previous function as the single prototype of a new one, 250 levels deep,
  // and every nested copy writes a zero-length source.
  for (int i = 0; i < 250; i++) {
    Fn outer;
    outer.protos = {f};
    outer.protos[0].writeSource = false;
    f = outer;
  }
  // Each level is well formed on its own, so only the depth gets the chunk refused.
  EXPECT_EQ(Load(BuildChunk(f)), "bad code in chunk");
}

}  // namespace chunktest
