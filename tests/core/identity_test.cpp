/*
 * Tests the machine identifier and GUID text. A fake adapter folder, redirected through
 * OverrideNetClassFolder, holds an address, ifindex and type file for each adapter.
 * ComputeComputerIdFrom maps an 8-byte address table to a fixed-length text whose characters
 * alternate between two ranges, which ExpectIdentifierShape checks. GUID tests check both a known
 * byte record and that random GUIDs differ.
 */
#include "core/identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/system.h"
#include "tests/support/tempfolder.h"

namespace identitytest {

bool IsHexDigitLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length is asserted first so that the loop never indexes past the text; even positions must
// lie in 0x40..0x5F and odd ones in 0x42..0x50.
void ExpectIdentifierShape(const str& id) {
  ASSERT_EQ(id.length(), kComputerIdLength);
  for (int i = 0; i < kComputerIdLength; i += 2) {
    unsigned char even = static_cast<unsigned char>(id[i]);
    unsigned char odd = static_cast<unsigned char>(id[i + 1]);
    EXPECT_GE(even, 0x40);
    EXPECT_LE(even, 0x5F);
    EXPECT_GE(odd, 0x42);
    EXPECT_LE(odd, 0x50);
  }
}

// A stand-in for the machine's adapter folder.
// A folder of its own for each test: tests run side by side and must not see each other's.
class TFakeAdapters {
 public:
  // Each instance redirects adapter reads to its own temporary folder, and the destructor restores
  // the default.
  TFakeAdapters() { platform::OverrideNetClassFolder(m_folder.Path()); }
  ~TFakeAdapters() { platform::OverrideNetClassFolder(""); }
  // Each value is written with a trailing line feed, and the type defaults to 1.
  void Add(const std::string& name, const std::string& address, int index, int type = 1) {
    m_folder.Write(name + "/address", address + "\n");
    m_folder.Write(name + "/ifindex", std::to_string(index) + "\n");
    m_folder.Write(name + "/type", std::to_string(type) + "\n");
  }

 private:
  testsupport::TempFolder m_folder{"mg_identity_"};
};

TEST(ComputerId, FromAnAddressTable) {
  const struct {
    uint8_t address[8];
    const char* expected;
  } cases[] = {
      // All zero: every x is 0, so each pair is '@' and 66 + i.
      {{0, 0, 0, 0, 0, 0, 0, 0}, "@B@C@D@E@F@G@H@I"},
      // a[6] and a[7] are replaced by a[3] and a[4] whatever the field held there.
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xEE, 0xEE}, "QBSDQDWHQFFJWKDK"},
  };
  for (const auto& tc : cases) {
    str id = ComputeComputerIdFrom(tc.address);
    EXPECT_STREQ(id.c_str(), tc.expected);
    ExpectIdentifierShape(id);
  }
  // Alternating 0xFF and 0x00 bytes still have to give a well-formed identifier.
  uint8_t high[8] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0};
  ExpectIdentifierShape(ComputeComputerIdFrom(high));
}

TEST(ComputerId, SameMachineSameIdentifier) {
  TFakeAdapters adapters;
  adapters.Add("lo", "00:00:00:00:00:00", 1, 772);
  adapters.Add("eth1", "de:ad:be:ef:00:02", 3);
  adapters.Add("eth0", "00:11:22:33:44:55", 2);
  str first = ComputeComputerId();
  str second = ComputeComputerId();
  EXPECT_STREQ(first.c_str(), second.c_str());
  uint8_t eth0[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
  // The expected identifier is eth0's address padded with two zero bytes, even though eth1 was
  // added first and lo has a lower index.
  EXPECT_STREQ(first.c_str(), ComputeComputerIdFrom(eth0).c_str());
}

TEST(ComputerId, WithoutAnAdapterItIsRandomButWellFormed) {
  TFakeAdapters none;
  str a = ComputeComputerId();
  str b = ComputeComputerId();
  ExpectIdentifierShape(a);
  ExpectIdentifierShape(b);
  // With no adapters the identifier is random, so two calls differ while both keep the shape.
  EXPECT_STRNE(a.c_str(), b.c_str());
}

TEST(Guid, TextIs32LowerCaseHexDigitsOfTheWordsInMemoryOrder) {
  const uint8_t record[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                              0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Each 4-byte group is printed as a word read low byte first: bytes 78 56 34 12 give "12345678",
  // and BC 9A F0 DE give "def09abc".
  EXPECT_STREQ(GuidToString(record).c_str(), "12345678def09abc0403020108070605");

  str a = CreateGuidString();
  str b = CreateGuidString();
  ASSERT_EQ(a.length(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(IsHexDigitLower(a[i])) << a.c_str();
  EXPECT_STRNE(a.c_str(), b.c_str());
  uint8_t g1[16], g2[16];
  CreateGuid(g1);
  CreateGuid(g2);
  EXPECT_NE(std::memcmp(g1, g2, 16), 0);
}

}  // namespace identitytest
