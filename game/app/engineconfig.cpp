/*
 * Writes the engine settings the game needs before the engine starts: its name and handle, UTF-8
 * text mode, one numbered setting for each game mode and each medal, and the Speex data source.
 */
#include "game/app/engineconfig.h"

#include "audio/datasource.h"
#include "core/platform.h"
#include "core/settingkeys.h"

namespace {
constexpr const char* kGameModeNames[] = {"story_mode"};
constexpr const char* kMedalNames[] = {
    "quillmarsh_chapterone",
    "quillmarsh_chaptertwo",
    "quillmarsh_chapterthree",
    "quillmarsh_chapterfour",
    "quillmarsh_virelinebuttoncollector",
    "quillmarsh_rubybuttoncollector",
    "quillmarsh_topazbuttoncollector",
    "quillmarsh_mastercollector",
    "quillmarsh_frequentflyer",
    "quillmarsh_bigwinner",
    "quillmarsh_ambassadorship",
    "quillmarsh_fini",
};
}

void ConfigureEngine() {
  TPlatform::SetConfig(kGameNameSetting, "quillmarsh");
  TPlatform::SetConfig(kUtf8ModeSetting, "1");
  // The cipher key is not compiled in: "encryptionkey" comes from the settings file
  // ("::assets/settings.xml"), which is read before anything enciphers.
  TPlatform::SetConfig(kGameHandleSetting, "quillmarsh");
  // Numbering starts at 1, so the first medal is stored under the medal prefix followed by "1".
  int index = 1;
  for (const char* name : kGameModeNames)
    TPlatform::SetConfig(str::Format("%s%d", kGameModeNameSettingPrefix, index++), name);
  index = 1;
  for (const char* name : kMedalNames)
    TPlatform::SetConfig(str::Format("%s%d", kGameMedalNameSettingPrefix, index++), name);
  // Registered last, after every setting above is written.
  RegisterSpeexDataSource();
}
