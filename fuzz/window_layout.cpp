// Any text as a window layout: a fresh main window script runs DoModal of it under an instruction
// budget in a headless engine (scripted host, virtual clock), then scripted clicks, a drag, typing,
// tab, Return and Escape reach whatever it built, and one frame is drawn. The page and anything it
// pushed are popped before the next input.
// Any outcome is fine except a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/eventpump.h"
#include "core/host.h"
#include "core/platform.h"
#include "core/vfs.h"
#include "fuzz/headlessprogram.h"
#include "fuzz/scriptbudget.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "script/lua.h"
#include "windows/services.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLayoutName = "fuzzlayout.lua";
constexpr const char* kMainName = "fuzzmain.lua";
constexpr const char kMainLoop[] = "return function() fuzzResult = DoModal('fuzzlayout.lua') end\n";
// Pages the layout may push are popped down to the root again; this bounds the loop.
constexpr int kMaxPops = 1000;

struct Program : fuzzsupport::THeadlessProgram {
  Program() : THeadlessProgram("mg_fuzz_layout_") {
    RegisterMemoryFile(kMainName, kMainLoop, uint32_t(sizeof kMainLoop - 1));
  }
};

using fuzzsupport::SendEvent;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Program program;
  TWindowManager* manager = program.app->GetWindowManager();
  if (!manager || !manager->GetRootWindow()) return 0;

  TWindowScript* script = Program::FreshWindowScript(manager);
  lua_State* L = script->GetState();
  const std::string layout(reinterpret_cast<const char*>(data), size);
  RegisterMemoryFile(kLayoutName, layout.data(), uint32_t(layout.size()));

  scriptbudget::Arm(L);
  script->RunScript(kMainName);
  lua_settop(L, 0);

  // Clicks over the screen, a drag across it, typing and the keys pages answer.
  for (int32_t y = 40; y < 600; y += 140)
    for (int32_t x = 40; x < 800; x += 190) {
      scriptbudget::Arm(L);
      SendEvent(manager, kEventMouseMove, x, y);
      SendEvent(manager, kEventLeftDown, x, y);
      SendEvent(manager, kEventLeftUp, x, y);
    }
  scriptbudget::Arm(L);
  SendEvent(manager, kEventLeftDown, 100, 300);
  for (int32_t x = 100; x < 700; x += 60) SendEvent(manager, kEventMouseMove, x, 300);
  SendEvent(manager, kEventLeftUp, 700, 300);
  scriptbudget::Arm(L);
  for (uint32_t c : {uint32_t('a'), uint32_t('<'), 0xE9u, uint32_t('\b'), uint32_t('\t')})
    SendEvent(manager, kEventWideChar, 0, 0, int32_t(c));
  SendEvent(manager, kEventKeyDown, 0, 0, kKeyLeft);
  SendEvent(manager, kEventChar, 0, 0, kKeyEnter);
  scriptbudget::Arm(L);
  program.Idle(manager, 30);
  SendEvent(manager, kEventChar, 0, 0, kKeyEscape);
  scriptbudget::Arm(L);
  program.clock.Advance(kBackgroundFrameMs);
  manager->Invalidate();
  manager->UpdateAndDraw();

  // Back to the root screen for the next input.
  scriptbudget::Arm(L);
  for (int i = 0; i < kMaxPops && manager->GetModalStack().size() > 1; ++i) manager->PopModal();
  manager->GetRootWindow()->DeleteChildren();
  SendEvent(manager, kEventTick, 0, 0);
  RegisterMemoryFile(kLayoutName, nullptr, 0);
  int32_t exitCode = 0;
  program.host.TakeQuitMessage(exitCode);
  return 0;
}
