// Any bytes as the cross-sell page "xsell/xsell.xml": a page with every window the set-up
// names is built in a headless engine, filled by SetupXSell and every link opened, then drawn.
// Any outcome is fine except a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vfs.h"
#include "fuzz/headlessprogram.h"
#include "fuzz/scriptbudget.h"
#include "online/xsell.h"
#include "script/lua.h"
#include "windows/modalwindow.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

namespace {

// Eight description texts with their link windows, the logos, the site link and the centred
// texts: everything SetupXSell fills, hides or moves.
std::string PageLayout() {
  std::string items = "MakeDialog{ XSellWindow{ name = 'xs', w = 800, h = 600, ";
  for (int n = 0; n <= 8; ++n) {
    const std::string y = std::to_string(20 + n * 60);
    if (n > 0)
      items +=
          "Text{ name = 'descrip" + std::to_string(n) + "', x = 10, y = " + y + ", w = 300, h = 50, label = '#' }, ";
    items += "Window{ name = 'xsellbutton" + std::to_string(n) + "', x = 400, y = " + y + ", w = 41, h = 21 }, ";
  }
  items +=
      "Window{ name = 'gamesite', x = 500, y = 20, w = 60, h = 30 }, "
      "Window{ name = 'sitelogo', x = 600, y = 20, w = 60, h = 30 }, "
      "Window{ name = 'tallowicklogo', x = 700, y = 20, w = 60, h = 30 }, "
      "Text{ name = 'centertext1', x = 0, y = 560, w = 400, h = 20, label = '#' }, "
      "Text{ name = 'centertext2', x = 400, y = 560, w = 400, h = 20, label = '#' } } }";
  return items;
}

struct Program : fuzzsupport::THeadlessProgram {
  Program() : THeadlessProgram("mg_fuzz_xsell_") { InstallCrossSellWindow(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Program program;
  static const std::string layout = PageLayout();
  TWindowManager* manager = program.app->GetWindowManager();
  if (!manager || !manager->GetRootWindow()) return 0;

  TWindowScript* script = Program::FreshWindowScript(manager);
  lua_State* L = script->GetState();
  static const uint8_t kNothing = 0;
  RegisterMemoryFile(kCrossSellFile, size ? data : &kNothing, uint32_t(size));

  auto* page = new TModalWindow;
  page->SetSize(800, 600);
  manager->PushModal(page);
  script->PushWindow(page);
  scriptbudget::Arm(L);
  script->DoLuaString(layout.c_str());
  scriptbudget::Arm(L);
  script->DoLuaString("SetupXSell() SetupXSell() for i = -1, 8 do LaunchGameLink(i) end");
  lua_settop(L, 0);
  program.clock.Advance(kBackgroundFrameMs);
  manager->Invalidate();
  manager->UpdateAndDraw();

  script->PopWindow();
  manager->PopModal();
  manager->GetRootWindow()->DeleteChildren();
  fuzzsupport::SendEvent(manager, kEventTick, 0, 0);
  RegisterMemoryFile(kCrossSellFile, nullptr, 0);
  return 0;
}
