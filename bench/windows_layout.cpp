// Costs of window layouts in a headless engine (scripted host, virtual clock, memory presenter):
// - DoModal of a 100-window layout, loaded from its precompiled chunk, up to its first drawn
//   frame (bar: 16 ms, one frame at 60 Hz; aim: 4 ms);
// - one character typed into a text edit of that page up to the next drawn frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "bench/windowengine.h"
#include "core/entry.h"
#include "core/eventpump.h"
#include "core/platform.h"
#include "core/services.h"
#include "core/vfs.h"
#include "platform/clock.h"
#include "platform/softdevice.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/imagewriters.h"
#include "windows/message.h"
#include "windows/services.h"
#include "windows/textedit.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace {

namespace fs = std::filesystem;

// The script returns a function that loops forever and calls DoModal on the layout each time a
// message named 'open' arrives.
constexpr const char* kMainLoop =
    "return function() while true do local m = WaitForMessage() "
    "if m and m.name == 'open' then DoModal('benchlayout.lua') end end end\n";

// 25 texts, 25 plain windows, 10 sliders (with their knobs), 10 text edits and 10 buttons with a
// label each: 100 windows.
std::string LayoutSource() {
  // The layout is written as Lua constructor calls and compiled later by CompiledLayout.
  std::string out = "MakeDialog{\n";
  for (int i = 0; i < 25; ++i)
    out += "Text{ name = 't" + std::to_string(i) + "', x = " + std::to_string(10 + (i % 5) * 150) +
           ", y = " + std::to_string(10 + (i / 5) * 30) + ", w = 140, h = 24, label = '#Caption " + std::to_string(i) +
           "' },\n";
  for (int i = 0; i < 25; ++i)
    out +=
        "Window{ name = 'w" + std::to_string(i) + "', x = " + std::to_string(i * 30) + ", y = 170, w = 20, h = 20 },\n";
  for (int i = 0; i < 10; ++i)
    out += "Slider{ name = 's" + std::to_string(i) + "', x = " + std::to_string(10 + (i % 2) * 400) +
           ", y = " + std::to_string(200 + (i / 2) * 30) +
           ", w = 300, h = 6, railtop = 'r.png', railmid = 'r.png', railbot = 'r.png', sliderimage = 'k.png', "
           "sliderrollimage = 'k.png', value = 0.5 },\n";
  // Edits alternate between two columns, so e3 lands at x 410, y 390; the typing benchmark looks
  // it up by that name.
  for (int i = 0; i < 10; ++i)
    out += "TextEdit{ name = 'e" + std::to_string(i) + "', x = " + std::to_string(10 + (i % 2) * 400) +
           ", y = " + std::to_string(360 + (i / 2) * 30) + ", w = 300, h = 24, label = 'edit', length = 40 },\n";
  // Buttons step 78 pixels apart, for example b9 at x 712, and each one holds a Text child named
  // 'label'.
  for (int i = 0; i < 10; ++i)
    out += "Button{ name = 'b" + std::to_string(i) + "', x = " + std::to_string(10 + i * 78) +
           ", y = 520, graphics = { 'b.png', 'b.png', 'b.png' }, Text{ name = 'label', w = 70, h = 30, label = '#B" +
           std::to_string(i) + "' } },\n";
  return out + "}\n";
}

// This writer for lua_dump appends each block to the string passed as data, and returning 0 lets
// the dump go on.
int AppendChunk(lua_State*, const void* block, size_t size, void* data) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
  return 0;
}

// The layout's precompiled chunk, as the engine would cache it.
std::string CompiledLayout(lua_State* L) {
  const std::string source = LayoutSource();
  std::string chunk;
  // If the source fails to load, the chunk stays empty, and the layout file is then published with
  // no bytes.
  if (luaL_loadbuffer(L, source.data(), source.size(), "=benchlayout") == 0) lua_dump(L, AppendChunk, &chunk);
  // This drops the loaded function or the error message, so the stack is left as it was found.
  lua_settop(L, 0);
  return chunk;
}

std::string Png(uint32_t width, uint32_t height, uint32_t argb) {
  // The colour function ignores the pixel position, so every pixel gets argb.
  return testsupport::WritePng(testsupport::RgbaPng(width, height, [=](uint32_t, uint32_t) { return argb; }));
}

// A running engine for the length of one benchmark.
class Engine : public benchsupport::TWindowEngine {
 public:
  explicit Engine(std::function<void(TWindowManager*, platform::VirtualClock&)> body)
      : TWindowEngine("mg_bench_layout_", std::move(body)) {}
};

// RegisterMemoryFile receives pointers into these strings, so layout must be filled before
// Publish, and the Files object must outlive every read.
struct Files {
  std::string main = kMainLoop, rail = Png(12, 6, 0xFF808080), knob = Png(20, 20, 0xFFFFFFFF),
              button = Png(70, 30, 0xFF405070), layout;
  void Publish() {
    RegisterMemoryFile("benchmain.lua", main.data(), uint32_t(main.size()));
    RegisterMemoryFile("r.png", rail.data(), uint32_t(rail.size()));
    RegisterMemoryFile("k.png", knob.data(), uint32_t(knob.size()));
    RegisterMemoryFile("b.png", button.data(), uint32_t(button.size()));
    RegisterMemoryFile("benchlayout.lua", layout.data(), uint32_t(layout.size()));
  }
  // Each name is registered again with a null pointer and a size of 0, so nothing keeps pointing
  // at strings being destroyed.
  ~Files() {
    for (const char* name : {"benchmain.lua", "r.png", "k.png", "b.png", "benchlayout.lua"})
      RegisterMemoryFile(name, nullptr, 0);
  }
};

// The result is true when the frame step cleared the redraw flag, meaning a frame was drawn.
bool Draw(TWindowManager* manager, platform::VirtualClock& clock) {
  clock.Advance(kBackgroundFrameMs);
  manager->Invalidate();
  manager->UpdateAndDraw();
  return !manager->NeedsRedraw();
}

void Send(TWindowManager* manager, int32_t type, int32_t parameter = 0) {
  // The event carries zero coordinates, so only type and parameter matter.
  manager->HandleEvent(MakeEvent(type, 0, 0, parameter, 0));
}

void BM_DoModalToFirstFrame(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock& clock) {
    TWindowScript* script = manager->GetWindowScript();
    Files files;
    files.layout = CompiledLayout(script->GetState());
    files.Publish();
    if (!script->RunScript("benchmain.lua")) {
      state.SkipWithError("the main loop did not start");
      return;
    }
    TWindow* root = manager->GetRootWindow();
    for (auto _ : state) {
      // The timed span runs from delivering 'open' through the first drawn frame.
      script->DeliverMessage(new TMessage(kMessageButtonPressed, "open", nullptr), nullptr);
      // If the root is still the top modal, DoModal never pushed the page.
      if (manager->GetTopModal() == root || !Draw(manager, clock)) {
        state.SkipWithError("the page was not shown");
        break;
      }
      // Popping the page and sending a tick happen outside the timing, and each iteration starts
      // again with the root on top.
      state.PauseTiming();
      manager->DoPopModal(manager->GetTopModal()->GetIdString());
      Send(manager, kEventTick);
      state.ResumeTiming();
    }
  });
}

void BM_TypedCharacterToNextFrame(benchmark::State& state) {
  Engine engine([&](TWindowManager* manager, platform::VirtualClock& clock) {
    TWindowScript* script = manager->GetWindowScript();
    Files files;
    files.layout = CompiledLayout(script->GetState());
    files.Publish();
    // This result goes unchecked, and the Cast check below catches a page that never opened.
    script->RunScript("benchmain.lua");
    script->DeliverMessage(new TMessage(kMessageButtonPressed, "open", nullptr), nullptr);
    TWindow* edit = manager->GetTopModal()->FindChildWindow("e3", -1);
    if (!TTextEdit::Cast(edit)) {
      state.SkipWithError("no text edit");
      return;
    }
    manager->SetFocus(edit);
    // One frame is drawn before timing starts, so the focus change is not counted in the first
    // iteration.
    Draw(manager, clock);
    int typed = 0;
    for (auto _ : state) {
      // typed is increased first, so typed 1 sends 'b' and typed 30 sends a backspace. If each
      // letter adds one character, at most 29 are added to the 4 in "edit" before the reset,
      // reaching 33, below the length of 40.
      Send(manager, kEventWideChar, (++typed % 30 == 0) ? '\b' : 'a' + typed % 26);
      if (!Draw(manager, clock)) {
        state.SkipWithError("no frame");
        break;
      }
      // Keep the text short of its limit.
      if (typed % 30 == 0) static_cast<TTextEdit*>(edit)->SetLabel("edit");
    }
  });
}

BENCHMARK(BM_DoModalToFirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedCharacterToNextFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The macro defines main, which runs every registered benchmark.
BENCHMARK_MAIN();
