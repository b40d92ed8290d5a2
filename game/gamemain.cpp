/*
 * Titles the window from the global table's "windowtitle" entry, or a default when that entry is
 * absent or empty. It sets an 800 by 600 display and pumps platform events until a quit arrives. A
 * close request posts a quit, and every event still reaches the window manager when one exists.
 */
#include "game/gamemain.h"

#include "core/eventpump.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "windows/windowmanager.h"

namespace {
constexpr const char* kDefaultWindowTitle = "Quillmarsh";

str WindowTitle(TPlatform* platform) {
  str title;
  TStringTable* table = platform->GetStringTable();
  if (table && table->Lookup("windowtitle", title) && !title.empty()) return title;
  return kDefaultWindowTitle;
}
}

int GameMain(TPlatform* platform, const char* /*commandLine*/) {
  platform->SetWindowTitle(WindowTitle(platform));
  platform->SetDisplayMode(kScreenWidth, kScreenHeight, false);

  TInputEvent event;
  for (;;) {
    platform->GetEvent(event);
    if (event.type == kEventQuit) break;
    if (event.type == kEventClose) {
      // Nothing asks "really quit?" yet: a close request ends the game.
      LogPrintf("GameMain: close requested");
      platform->PostQuit(0);
    }
    if (TWindowManager* manager = platform->GetWindowManager()) manager->HandleEvent(event);
  }
  LogPrintf("GameMain: quit");
  return 0;
}
