// Hostile bytes as a credits file: split into columns, laid out in the three column boxes,
// scrolled through a pass and drawn into a small target.
#include "game/screens/credits.h"
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 96 x 96 block of pixels in memory for the text to be drawn into; Lock always succeeds and
// Unlock has nothing to release.
class Target : public TPixelTarget {
 public:
  bool Lock(TLockedPixels& out) override {
    out = TLockedPixels{m_pixels.data(), kSize, kSize, kSize};
    return true;
  }
  void Unlock() override {}

 private:
  static constexpr int kSize = 96;
  std::vector<uint32_t> m_pixels = std::vector<uint32_t>(kSize * kSize, 0);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression makes the font cache and the vector drawing once per process, before the
  // first input.
  static bool ready = (CreateFontCache(), CreateVecDraw(nullptr), true);
  (void)ready;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The pad comes from the input's length, 0 to 6, so it varies without spending input bytes: a
  // 10-byte input gives 3.
  const int pad = int(size % 7);
  TCreditsColumns columns = BuildCreditsColumns(bytes, "ffcc33ff", pad);
  TColor ink(1, 1, 1, 1);
  const str* texts[3] = {&columns.left, &columns.centre, &columns.right};
  const int widths[3] = {40, 90, 40};
  auto target = std::make_shared<Target>();
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
        TTextLayout::Create(*texts[i], widths[i], 96, i == 1 ? kTextCentre : 0, nullptr, 12, &ink), &DeleteTextLayout);
    const int lines = layout->GetLineCount();
    for (int step = 0; step <= 4; ++step) {
      // The scroll steps through quarters of the line count; 8 lines gives 0, 2, 4, 6 and 8.
      layout->SetScrollPosition(float(lines) * float(step) / 4.0f);
      DrawTextBlockInto(layout.get(), TRect(0, 0, widths[i], 96), 1, 0, 1, target);
    }
  }
  return 0;
}
