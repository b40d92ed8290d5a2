// Hostile marked-up text in the built-in font: laid out in a narrow box, hit-tested, rotated and
// drawn into a small target in each write mode.
#include "render/textlayout.h"
#include "render/vecdraw.h"
#include "render/vecfont.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 64 by 64 pixel buffer for the draw calls to write into; locking always succeeds and hands out
// the same vector, and unlocking does nothing, so each draw lands on top of the last.
class Target : public TPixelTarget {
 public:
  bool Lock(TLockedPixels& out) override {
    out = TLockedPixels{m_pixels.data(), kSize, kSize, kSize};
    return true;
  }
  void Unlock() override {}

 private:
  static constexpr int kSize = 64;
  std::vector<uint32_t> m_pixels = std::vector<uint32_t>(kSize * kSize, 0);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process: the font cache and vector drawer must exist before the first layout is
  // created.
  static bool ready = (CreateFontCache(), CreateVecDraw(nullptr), true);
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  TColor ink(1, 1, 1, 1);
  std::unique_ptr<TTextLayout, decltype(&DeleteTextLayout)> layout(
      TTextLayout::Create(text.c_str(), 60, 60, int(size % 16), nullptr, 14, &ink), &DeleteTextLayout);
  TRect bounds;
  layout->GetBounds(bounds, 1.5f);
  layout->GetScrollEndLine(1, 2);
  TVec2 point(20, 10);
  layout->UpdateHoverLink(&point, 1);
  // One shared target serves all three draws below.
  auto target = std::make_shared<Target>();
  layout->SetScrollPosition(0.5f);
  DrawTextBlockInto(layout.get(), TRect(0, 0, 64, 64), 1, 1, 1, target);
  layout->SetRotation(-47, 30, 30);
  layout->SetWriteOptions(false, true);
  DrawTextBlockInto(layout.get(), TRect(0, 0, 64, 64), 0.75f, 0, 0.5f, target);
  layout->SetWriteOptions(true, false);
  layout->DrawInto(TVec2(-20, 40), -1, 1.25f, 0, 1, target);
  return 0;
}
