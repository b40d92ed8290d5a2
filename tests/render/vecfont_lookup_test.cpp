// Glyph lookup across the line between the codes found by table and those found by search.
#include "render/vecfont.h"

#include "tests/render/mvec_builder.h"
#include "tests/support/corefolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mvectest::BuildFont;
using mvectest::MakeFont;

namespace vecfontlookuptest {

TEST(VecFontLookup, CodesEitherSideOf128AreFoundAndTheirNeighboursAreNot) {
  // Records are given in ascending code order, and each code's expected index below is its
  // position in this list, 0 through 4.
  auto font = MakeFont(BuildFont({
      {0, 0, 1, -1, 0, 1, {}},
      {'A', 0, 1, -1, 0, 1, {}},
      {127, 0, 1, -1, 0, 1, {}},
      {128, 0, 1, -1, 0, 1, {}},
      {0x1F600, 0, 1, -1, 0, 1, {}},
  }));
  ASSERT_EQ(font->GetGlyphCount(), 5);
  struct Case {
    uint32_t code;
    // An index of -1 means not found; each miss lies one code beside a present code, plus one code
    // with the top bit set.
    int index;
  } cases[] = {
      {0, 0},  {'A', 1},  {127, 2},  {128, 3},  {0x1F600, 4},  //
      {1, -1}, {'@', -1}, {'B', -1}, {126, -1}, {129, -1},    {0x1F5FF, -1}, {0x80000000u, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(font->FindGlyph(c.code), c.index) << c.code;
}

TEST(VecFontLookup, AFontThatFailedItsCheckFindsNoAsciiCode) {
  testsupport::TempFolder folder;
  testsupport::LogCapture log(folder);
  std::vector<uint8_t> data = BuildFont({{'A', 0, 1, -1, 0, 1, {}}, {'B', 0, 1, -1, 0, 1, {}}});
  // The second record starts one record size past the header, so this byte begins its code field.
  data[kFontHeaderSize + kGlyphRecordSize] = 'A';  // the second code now equals the first
  auto font = MakeFont(data);
  // A failed check leaves the font with no glyphs at all, not merely without the duplicate.
  ASSERT_EQ(font->GetGlyphCount(), 0);
  EXPECT_NE(log.Text().find("bad MVC4 data"), std::string::npos);
  // Even 'A', still present in the bytes, is not found once the font is rejected.
  for (uint32_t code : {0u, uint32_t('A'), uint32_t('B'), 127u}) EXPECT_EQ(font->FindGlyph(code), -1) << code;
}

}  // namespace vecfontlookuptest
