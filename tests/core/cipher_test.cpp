/*
 * Checks the byte-level ciphers and encodings against fixed vectors and round trips: raw Blowfish
 * blocks, Base64 in both directions, the padded StringCipher, and the play-time and text helpers
 * whose key comes from the computerid setting. Hex and Bytes turn literal test data into byte
 * vectors, which the cases compare with cipher output. StringCipher calls follow one pattern. A
 * null output returns the size needed, and a buffer that is too small returns that size without
 * writing. A call that succeeds returns 0 and leaves the written length in GetLastLength. Settings
 * change through ScopedSetting so each case puts them back.
 */
#include "core/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform.h"
#include "tests/support/corefolders.h"

namespace ciphertest {

// Reads two hex digits per byte, with either letter case accepted by base-16 stoul. The loop stops
// when either digit of a pair is the terminator, so an odd trailing digit is dropped: "0A1" gives
// just {0x0A}.
std::vector<uint8_t> Hex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(uint8_t(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Copies the characters without a terminator, so Bytes("") is empty, which is what the empty
// Base64 case expects back from the decoder.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

using testsupport::ScopedSetting;

// Each field is 16 hex digits, so Hex gives one 8-byte key or block.
struct BlowfishVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published Blowfish test vectors (8-byte keys, ECB).
const BlowfishVector kBlowfishVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
};

// Each block is enciphered in place and compared, then deciphered by the same keyed object to show
// the plain block comes back; the trace labels failures with the key text.
TEST(Blowfish, PublishedVectorsEncipherAndDecipher) {
  for (const BlowfishVector& v : kBlowfishVectors) {
    SCOPED_TRACE(v.key);
    std::vector<uint8_t> key = Hex(v.key), block = Hex(v.plain), expected = Hex(v.cipher);
    TBlowfish bf;
    bf.SetKey(key.data(), key.size());
    bf.EncryptBlocks(block.data(), block.size());
    EXPECT_EQ(block, expected);
    bf.DecryptBlocks(block.data(), block.size());
    EXPECT_EQ(block, Hex(v.plain));
  }
}

// Every case is checked both ways, and the decoder is given an explicit length rather than relying
// on the terminator.
TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    std::vector<uint8_t> bytes = Bytes(plain);
    EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), encoded);
    EXPECT_EQ(Base64Decode(encoded, std::strlen(encoded)), bytes);
  }
}

// Groups without "=" are decoded as if filled: 3 characters carry 18 bits, enough for 2 bytes, and
// 2 carry 12 bits, enough for 1.
TEST(Base64, ShortGroupIsCompletedWithFill) {
  EXPECT_EQ(Base64Decode("Zm8", 3), Bytes("fo"));
  EXPECT_EQ(Base64Decode("Zg", 2), Bytes("f"));
}

// The sealed length is always the next multiple of 8 strictly above the input, so 0 and 7 give 8
// and 8 gives 16. With the last argument false the bytes are raw, and decrypting restores the
// original length through GetLastLength.
TEST(StringCipher, PaddingAddsOneToEightBytes) {
  StringCipher cipher("Qm7tZx2LpW9d");
  const std::pair<int, int> cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}};
  // 32 bytes of 'q' cover the largest input here, 16.
  std::vector<char> data(32, 'q');
  for (const auto& [length, sealed] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(cipher.Encrypt(data.data(), length, nullptr, 0, false), sealed);
    std::vector<uint8_t> out(static_cast<size_t>(sealed));
    ASSERT_EQ(cipher.Encrypt(data.data(), length, out.data(), sealed, false), 0);
    EXPECT_EQ(cipher.GetLastLength(), sealed);
    std::vector<char> back(static_cast<size_t>(sealed));
    ASSERT_EQ(cipher.Decrypt(out.data(), sealed, back.data(), sealed, false), 0);
    EXPECT_EQ(cipher.GetLastLength(), length);
    EXPECT_EQ(std::string(back.data(), size_t(length)), std::string(data.data(), size_t(length)));
  }
}

// Deciphering the output by hand with the key derived as the cipher does shows that an empty input
// becomes one block of eight pad bytes, each holding the count 8.
TEST(StringCipher, EmptyInputEnciphersAWholeBlockOfEights) {
  StringCipher cipher("Qm7tZx2LpW9d");
  uint8_t out[8];
  ASSERT_EQ(cipher.Encrypt("", 0, out, sizeof out, false), 0);
  // The key is the 12 characters with the last three forced to "AAA", Base64-decoded.
  std::vector<uint8_t> key = Base64Decode("Qm7tZx2LpAAA", 12);
  // 12 Base64 characters carry 72 bits, which is 9 bytes.
  ASSERT_EQ(key.size(), 9u);
  TBlowfish bf;
  bf.SetKey(key.data(), key.size());
  bf.DecryptBlocks(out, sizeof out);
  for (uint8_t b : out) EXPECT_EQ(b, 8);
}

// Shorter key text is extended with 'A', and anything from the tenth character on is replaced or
// ignored, so only the first nine characters change the output, as the 'i' to 'j' case shows.
TEST(StringCipher, KeyTextIsExtendedCutAndItsTailIgnored) {
  const char* message = "secret text";
  auto seal = [&](const char* key) {
    StringCipher cipher(key);
    std::vector<uint8_t> out(16);
    // 11 message bytes plus 5 pad bytes fill the 16-byte buffer exactly.
    cipher.Encrypt(message, int(std::strlen(message)), out.data(), int(out.size()), false);
    return out;
  };
  EXPECT_EQ(seal("abcde"), seal("abcdeAAAAAAA"));
  EXPECT_EQ(seal("abcdefghiXYZ"), seal("abcdefghiAAA"));
  EXPECT_EQ(seal("abcdefghiXYZ-longer"), seal("abcdefghiAAA"));
  EXPECT_NE(seal("abcdefghiAAA"), seal("abcdefghjAAA"));
}

TEST(StringCipher, ArmouredOutputEndsWithCountedZero) {
  StringCipher cipher("Qm7tZx2LpW9d");
  int needed = cipher.Encrypt("hello", 5, nullptr, 0, true);
  EXPECT_EQ(needed, 13);  // 8 enciphered bytes -> 12 Base64 characters + zero
  std::vector<char> out(size_t(needed), '#');
  EXPECT_EQ(cipher.Encrypt("hello", 5, out.data(), needed - 1, true), needed);  // too small
  ASSERT_EQ(cipher.Encrypt("hello", 5, out.data(), needed, true), 0);
  EXPECT_EQ(out.back(), '\0');
  EXPECT_EQ(std::strlen(out.data()), 12u);
  // In armoured mode the last length counts the terminating zero.
  EXPECT_EQ(cipher.GetLastLength(), 13);
}

// A size query or a too-small buffer reports the 4 plain bytes ("abc" with its zero) and leaves
// both the buffer and GetLastLength as they were.
TEST(StringCipher, DecryptAsksForTheSizeWithoutTouchingState) {
  StringCipher cipher("Qm7tZx2LpW9d");
  char sealed[32];
  ASSERT_EQ(cipher.Encrypt("abc", 4, sealed, sizeof sealed, true), 0);
  int lastBefore = cipher.GetLastLength();
  EXPECT_EQ(cipher.Decrypt(sealed, int(std::strlen(sealed)), nullptr, 0, true), 4);
  EXPECT_EQ(cipher.GetLastLength(), lastBefore);
  char small[2] = {'x', 'y'};
  EXPECT_EQ(cipher.Decrypt(sealed, int(std::strlen(sealed)), small, sizeof small, true), 4);
  EXPECT_EQ(small[0], 'x');
}

TEST(StringCipher, DecryptToStringRoundTripsAndToleratesMissingFill) {
  StringCipher cipher("Qm7tZx2LpW9d");
  const char* text = "1234567";  // 8 bytes with its zero -> 16 enciphered -> one "=" of fill
  char sealed[64];
  ASSERT_EQ(cipher.Encrypt(text, 8, sealed, sizeof sealed, true), 0);
  EXPECT_STREQ(cipher.DecryptToString(sealed).c_str(), text);
  std::string trimmed(sealed);
  ASSERT_EQ(trimmed.back(), '=');
  trimmed.pop_back();
  // Removing one trailing '=' still decodes, because short groups are completed as in the Base64
  // fill test; an empty text gives an empty string.
  EXPECT_STREQ(cipher.DecryptToString(str(trimmed.c_str())).c_str(), text);
  EXPECT_STREQ(cipher.DecryptToString("").c_str(), "");
}

// A wrong key yields text other than the original, and a damaged block yields an empty result,
// with no exception either way.
TEST(StringCipher, WrongKeyOrDamageGivesGarbageOrNothingNeverACrash) {
  StringCipher right("Qm7tZx2LpW9d"), wrong("ZZZZZZZZZAAA");
  char sealed[64];
  ASSERT_EQ(right.Encrypt("payload", 8, sealed, sizeof sealed, true), 0);
  str other = wrong.DecryptToString(sealed);
  EXPECT_STRNE(other.c_str(), "payload");
  // A pad byte out of range (here: above the length) gives an empty result.
  std::vector<uint8_t> block(8, 0);
  block[7] = 9;
  std::vector<uint8_t> key = Base64Decode("Qm7tZx2LpAAA", 12);
  TBlowfish bf;
  bf.SetKey(key.data(), key.size());
  bf.EncryptBlocks(block.data(), block.size());
  // With a null output Decrypt reports the plain length, and that is 0 once the pad count is
  // rejected.
  EXPECT_EQ(right.Decrypt(block.data(), 8, nullptr, 0, false), 0);
  // Lengths that are not whole blocks are zero-filled, not read past.
  EXPECT_GE(right.Decrypt(block.data(), 5, nullptr, 0, false), 0);
}

// Sealed play time decodes only under the computerid it was made with. Empty text, foreign text or
// a changed identifier all decode to 0, and the full 32-bit maximum survives the round trip.
TEST(MachineCipher, PlayTimeRoundTripsOnlyOnTheSameMachine) {
  ScopedSetting id("computerid", "0123456789ABCDEF");
  str sealed = EncodePlayTime(123456);
  EXPECT_EQ(DecodePlayTime(sealed), 123456u);
  EXPECT_EQ(DecodePlayTime(""), 0u);
  EXPECT_EQ(DecodePlayTime(EncryptMachineText("something else")), 0u);
  EXPECT_EQ(DecodePlayTime(EncodePlayTime(4294967295u)), 4294967295u);
  // The identifier is changed after sealing so the same sealed text is tried under another key.
  TPlatform::SetConfig("computerid", "FEDCBA9876543210");
  EXPECT_EQ(DecodePlayTime(sealed), 0u);
}

// An empty identifier falls back to the key in kMachineKeySetting, so changing that setting
// changes the sealed output.
TEST(MachineCipher, EmptyIdentifierFallsBackToTheDefaultKeySetting) {
  ScopedSetting id("computerid", "");
  str withDefault = EncryptMachineText("abc");
  EXPECT_STREQ(DecryptMachineText(withDefault).c_str(), "abc");
  {
    // The default key is the same text an identifier "KMPRTVX" would give.
    ScopedSetting same("computerid", "KMPRTVX");
    EXPECT_STREQ(EncryptMachineText("abc").c_str(), withDefault.c_str());
  }
  ScopedSetting other(kMachineKeySetting, "OTHERKEY");
  EXPECT_STRNE(EncryptMachineText("abc").c_str(), withDefault.c_str());
}

}  // namespace ciphertest
