/*
 * The options page window. Its constructor binds the script function "SaveVolumes" to this
 * instance and records the page as the one shown. PostInit sets the full-screen and mute boxes and
 * every slider from the current profile, dividing stored integers by kLevelScale. Slider-moved
 * messages change the sound groups' volumes at once, without storing anything. SaveVolumes
 * multiplies the slider values back and writes them. FollowFullscreen reaches the shown page
 * through the file's pointer.
 */
#include "game/screens/optionsscreen.h"

#include "audio/soundmanager.h"
#include "core/prefs.h"
#include "game/app/profiles.h"
#include "game/screens/windowbase.h"
#include "game/screens/windowfunction.h"
#include "windows/button.h"
#include "windows/message.h"
#include "windows/slider.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <cstring>

namespace {

TWindow* CreateOptions() { return new TOptions; }

// Runs during static initialisation and adds "TOptions" to the window class registry under this
// file's creator.
const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"TOptions", TOptions::ClassCreator()});
  return true;
}();

// The options page on the screen, if any: there is never more than one.
TOptions* g_shown = nullptr;

void SetGroupVolume(int group, float volume) {
  if (TSoundManager* sound = TSoundManager::Instance()) sound->SetGroupVolume(group, volume);
}

}  // namespace

TOptions::TOptions() {
  if (TWindowManager* manager = TWindowManager::Get())
    if (TWindowScript* script = manager->GetWindowScript())
      RegisterWindowFunction<TOptions, &TOptions::LuaSaveVolumes>(script->GetState(), "SaveVolumes", this);
  // The page built last becomes the shown one.
  g_shown = this;
}

TOptions::~TOptions() {
  // Clears the pointer only when it still names this page, so destroying an older page leaves a
  // newer page's pointer in place.
  if (g_shown == this) g_shown = nullptr;
}

void TOptions::FollowFullscreen() {
  if (g_shown) g_shown->ShowFullscreenChoice();
}

void TOptions::ShowFullscreenChoice() {
  TSettings* settings = TSettings::Get();
  if (!settings) return;
  if (TButton* fullscreen = TButton::Cast(FindChildWindow("fullscreen", -1)))
    fullscreen->SetToggleState(settings->GetUserInt(kPrefFullscreen, 0) == 1);
}

TWindowCreator TOptions::ClassCreator() { return &CreateOptions; }

void TOptions::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  TSettings* settings = TSettings::Get();
  if (!settings) return;
  ShowFullscreenChoice();
  if (TButton* mute = TButton::Cast(FindChildWindow("mutebox", -1)))
    mute->SetToggleState(settings->GetUserInt(kPrefSoundOff, 0) == 1);
  // A profile without a stored value gets 750 for the three volume sliders and 0 for the two speed
  // sliders. Sliders missing from the layout are skipped.
  for (const TOptionSlider& entry : kOptionSliders)
    if (TSlider* slider = AsSlider(FindChildWindow(entry.slider, -1)))
      slider->SetValue(float(settings->GetUserInt(entry.key, entry.defaultLevel)) / kLevelScale, false);
}

void TOptions::SaveVolumes() {
  TSettings* settings = TSettings::Get();
  if (!settings) return;
  TPrefs& prefs = settings->GetPrefs();
  const int user = settings->GetCurrentUser();
  // Stays false when the layout has none of the sliders, and then nothing is written.
  bool any = false;
  for (const TOptionSlider& entry : kOptionSliders)
    if (TSlider* slider = AsSlider(FindChildWindow(entry.slider, -1))) {
      // The product is truncated toward zero when it is stored.
      prefs.SetInt(entry.key, int(slider->GetValue() * kLevelScale), user, false);
      any = true;
    }
  // One write for all five values.
  if (any) prefs.Save();
}

// The script entry ignores its arguments and returns no values.
int TOptions::LuaSaveVolumes(lua_State*) {
  SaveVolumes();
  return 0;
}

bool TOptions::OnMessage(TMessage* message) {
  if (!message || message->GetType() != kMessageSliderMoved) return false;
  TSlider* slider = AsSlider(message->GetTarget());
  // When the message's target is not a slider, the slider is looked up by the message's name
  // instead.
  if (!slider) slider = AsSlider(FindChildWindow(message->GetName(), -1));
  if (!slider) return false;
  const str& name = message->GetName();
  const float value = slider->GetValue();
  if (name == "sfxlevelslider") {
    SetGroupVolume(kGroupEffects, value);
  } else if (name == "musiclevelslider") {
    SetGroupVolume(kGroupMusic, value);
  } else if (name == "voxlevelslider") {
    SetGroupVolume(kGroupVoice, value);
    SetGroupVolume(kGroupBackgroundVoice, value);
  } else {
    // The speed sliders and any other names return false, so the message is not claimed here.
    return false;
  }
  return true;
}
