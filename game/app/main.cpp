// The process entry: hands the engine its services and configuration, then runs it.
#include "audio/services.h"
#include "core/entry.h"
#include "game/app/engineconfig.h"
#include "game/app/gamemain.h"
#include "online/services.h"
#include "platform/signals.h"
#include "platform/standarderror.h"
#include "render/services.h"
#include "windows/services.h"

namespace {
// The show command a desktop start asks for (shown normally).
constexpr int kShowNormal = 1;
}

int main(int argc, char** argv) {
  // First of all: nothing opened below may take the number of a standard stream left closed.
  platform::KeepStandardDescriptorsOpen();
  // Before anything slow: a kill during start-up then quits as one later does.
  platform::CatchTerminationSignalsEarly();
  InstallWindowServices();
  InstallRenderServices();
  InstallAudioServices();
  InstallOnlineServices();
  ConfigureEngine();
  str commandLine = JoinCommandLine(argc, argv);
  PlatformMain(nullptr, nullptr, commandLine.c_str(), kShowNormal, GameMain, 0);
  return 0;
}
