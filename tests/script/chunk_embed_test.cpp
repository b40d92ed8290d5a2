/*
 * Checks a chunk that is built into the program at build time. Its first bytes must equal the dump
 * header the loader expects, and lua_dobuffer must run it. The globals it defines (kSampleName,
 * GetDelay, SetDelay) must then answer through the fixture's Run.
 */
#include <cstring>

#include "lib_fixture.h"

extern const unsigned char kSampleChunk[];
extern const unsigned int kSampleChunk_size;

namespace chunkembedtest {

using EmbeddedChunkTest = LibTest;

TEST_F(EmbeddedChunkTest, BuildTimeChunkLoadsAndRuns) {
  const unsigned char header[] = {0x1B, 0x4C, 0x75, 0x61, 0x50, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08,
                                  0x09, 0x09, 0x08, 0xB6, 0x09, 0x93, 0x68, 0xE7, 0xF5, 0x7D, 0x41};
  ASSERT_GT(kSampleChunk_size, sizeof header);
  EXPECT_EQ(std::memcmp(kSampleChunk, header, sizeof header), 0);
  ASSERT_EQ(lua_dobuffer(L, reinterpret_cast<const char*>(kSampleChunk), kSampleChunk_size, "sample"), 0);
  EXPECT_EQ(Run("return kSampleName, GetDelay()"), "embedded,16");
  EXPECT_EQ(Run("SetDelay(40) return GetDelay()"), "40");
}

}  // namespace chunkembedtest
