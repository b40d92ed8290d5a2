// Hostile "MVC4" font data: checked, then used to lay out and draw a text into a small target,
// so any outline the check lets through is walked by the rasteriser.
#include "core/vfs.h"
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

class Target : public TPixelTarget {
 public:
  bool Lock(TLockedPixels& out) override {
    out = TLockedPixels{m_pixels.data(), kSize, kSize, kSize};
    return true;
  }
  void Unlock() override {}

 private:
  static constexpr int kSize = 48;
  std::vector<uint32_t> m_pixels = std::vector<uint32_t>(kSize * kSize, 0xFF808080u);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TZqMiniVecDraw* draw = CreateVecDraw(nullptr);
  // Outlines are cached by address, and each run frees its font.
  draw->ClearCache();
  std::vector<uint8_t> bytes(data, data + size);
  RegisterMemoryFile("fonts/fuzz.mvec", bytes.data(), uint32_t(bytes.size()));
  CreateFontCache();
  {
    TFontCache probe;
    TVecFont* font = probe.GetFont("fonts/fuzz.mvec");
    for (int i = -1; font && i <= font->GetGlyphCount(); ++i) font->GetFitFactor(i), font->GetOutline(i);
  }
  TColor ink(0, 0, 0, 1);
  std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
      TTextLayout::Create("Wg_ <b>bold</b> <i>it</i><outline>o</outline> <u>u</u>\xC3\xA9<cursor>", 40, 40, 0,
                          "fonts/fuzz.mvec", 12, &ink),
      &DeleteTextLayout);
  auto target = std::make_shared<Target>();
  DrawTextBlockInto(layout.get(), TRect(2, 2, 46, 46), 1, 0, 1, target);
  layout->SetRotation(33, 10, 10);
  DrawTextBlockInto(layout.get(), TRect(2, 2, 46, 46), 1, 0, 1, target);
  DeleteFontCache();
  RegisterMemoryFile("fonts/fuzz.mvec", nullptr, 0);
  return 0;
}
