// Any text as a layout of the game's windows: a fresh main window script with the game's window
// types runs DoModal of it under an instruction budget in a headless engine (scripted host,
// virtual clock), with two items in the main bag and the game's scene slots set up as the
// program does (taken down again after each input, with any in-game screen's scenes). Every icon
// strip it built is refreshed and slides an item in; scripted moves and clicks reach its windows
// with the game waiting for a click and not, timers run for a while, and one frame is drawn. The
// page and anything it pushed are popped before the next input.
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
#include "game/scenes/sceneslots.h"
#include "game/screens/iconstrip.h"
#include "game/state/inventory.h"
#include "game/state/gamestate.h"
#include "game/screens/windowbase.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "render/services.h"
#include "script/lua.h"
#include "windows/services.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLayoutName = "fuzzgamelayout.lua";
constexpr const char* kMainName = "fuzzgamemain.lua";
constexpr const char kMainLoop[] = "return function() fuzzResult = DoModal('fuzzgamelayout.lua') end\n";
// Timer ticks after the input: long enough for panels, icons and a slide to move.
constexpr int kTimerTicks = 40;
constexpr uint32_t kTickMs = 20;

bool g_waitingForClick = false;
bool WaitingForClick() { return g_waitingForClick; }

// Every icon strip under the window: refreshed from its bag and sliding the bag's first item in.
class StripVisitor : public TWindowSpider {
 public:
  bool Visit(TWindow* window) override {
    if (tIconStrip* strip = tIconStrip::Cast(window)) {
      str text;
      strip->Refresh(text);
      strip->StartSlide("apple");
    }
    window->WalkSpider(*this, false);
    return true;
  }
};
// Pages the layout may push are popped down to the root again; this bounds the loop.
constexpr int kMaxPops = 1000;

struct Program : fuzzsupport::THeadlessProgram {
  Program() : THeadlessProgram("mg_fuzz_gamelayout_") {
    RegisterMemoryFile(kMainName, kMainLoop, uint32_t(sizeof kMainLoop - 1));
    SetClickWaitQuery(&WaitingForClick);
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
  for (const TWindowClassRecord& record : GetWindowClassRegistry())
    manager->RegisterWindowType(record.name, record.creator);
  // The game's scene slots for the in-game screen, as GameMain sets them up and takes them down.
  InstallSceneServices();
  tGamestate::Get().Reset();
  for (const char* key : {"apple", "key"}) {
    tInvItem item;
    item.anim = "fuzzitem.png";
    item.text = "%s%n";
    tGamestate::Get().GetBag(0).GetItems()[key] = item;
  }
  const std::string layout(reinterpret_cast<const char*>(data), size);
  RegisterMemoryFile(kLayoutName, layout.data(), uint32_t(layout.size()));

  scriptbudget::Arm(L);
  script->RunScript(kMainName);
  lua_settop(L, 0);

  scriptbudget::Arm(L);
  if (TWindow* top = manager->GetTopModal()) {
    StripVisitor strips;
    strips.Visit(top);
  }
  // Clicks over the screen, the game waiting for one every other row, and a drag across it.
  for (int32_t y = 40; y < 600; y += 140) {
    g_waitingForClick = (y / 140) % 2 != 0;
    for (int32_t x = 40; x < 800; x += 190) {
      scriptbudget::Arm(L);
      SendEvent(manager, kEventMouseMove, x, y);
      SendEvent(manager, kEventLeftDown, x, y);
      SendEvent(manager, kEventLeftUp, x, y);
    }
  }
  g_waitingForClick = false;
  scriptbudget::Arm(L);
  SendEvent(manager, kEventLeftDown, 100, 300);
  for (int32_t x = 100; x < 700; x += 60) SendEvent(manager, kEventMouseMove, x, 300);
  SendEvent(manager, kEventLeftUp, 700, 300);
  scriptbudget::Arm(L);
  for (uint32_t c : {uint32_t('a'), uint32_t('<'), 0xE9u, uint32_t('\b'), uint32_t('\t')})
    SendEvent(manager, kEventWideChar, 0, 0, int32_t(c));
  SendEvent(manager, kEventKeyDown, 0, 0, kKeyLeft);
  SendEvent(manager, kEventChar, 0, 0, kKeyEnter);
  for (int i = 0; i < kTimerTicks; ++i) {
    scriptbudget::Arm(L);
    program.Idle(manager, kTickMs);
  }
  // Closing messages the game's dialogs answer.
  scriptbudget::Arm(L);
  if (TWindow* top = manager->GetTopModal()) {
    top->SendMessage(new TMessage(kMessageScriptAction, "startclose", nullptr));
    program.Idle(manager, kTickMs);
  }
  scriptbudget::Arm(L);
  if (TWindow* top = manager->GetTopModal())
    top->SendMessage(new TMessage(kMessageScriptAction, "quickclose", nullptr));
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
  ShutdownSceneServices();
  tGamestate::Get().Reset();
  int32_t exitCode = 0;
  program.host.TakeQuitMessage(exitCode);
  return 0;
}
