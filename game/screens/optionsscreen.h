// The options screen: volume and speed sliders read from and stored to the current profile, the
// full-screen and mute toggles, and volume changes heard while a slider moves.
#pragma once

#include "windows/window.h"

struct lua_State;

struct TOptionSlider {
  const char* slider;
  const char* key;
  int defaultLevel;
};
inline constexpr TOptionSlider kOptionSliders[] = {
    {"sfxlevelslider", "soundlevel", 750}, {"musiclevelslider", "musiclevel", 750}, {"voxlevelslider", "voxlevel", 750},
    {"walkspeedslider", "walkspeed", 0},   {"talkspeedslider", "talkspeed", 0},
};

class TOptions : public TWindow {
 public:
  TOptions();
  ~TOptions() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TOptions"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;

  // Stores every slider's value in thousandths for the current profile and writes the store.
  void SaveVolumes();
  int LuaSaveVolumes(lua_State* L);

  // The display switched by other means than the page's box (Alt+Enter): an open options page's
  // "fullscreen" box follows the profile's choice.
  static void FollowFullscreen();

 private:
  void ShowFullscreenChoice();
};
