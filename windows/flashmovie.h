// A movie shown over the main window through the platform's movie host: started by the window
// script, polled for its end, stopped on demand or by a close request. While it plays the
// window manager knows, so frames and (without allowed input) mouse buttons wait for it.
#pragma once

#include "core/str.h"
#include "windows/windowscript.h"

#include <memory>

namespace platform {
class MovieControl;
}

// Program identifiers and the major versions they need.
inline constexpr const char* kMovieProgramIdBase = "ShockwaveFlash.ShockwaveFlash.";
inline constexpr int kMovieVersionPlain = 4;
inline constexpr int kMovieVersionTranslated = 6;
// A newer control asked for by the installation.
inline constexpr const char* kFlashMajorVersionSetting = "flashmajorversion";
// Labels handed to a translated movie lose this many leading characters ("FLASH_").
inline constexpr int kMovieLabelPrefixLength = 6;

class TFlashMovie : public TScriptMovie {
 public:
  explicit TFlashMovie(const str& name);
  ~TFlashMovie() override;
  TFlashMovie(const TFlashMovie&) = delete;
  TFlashMovie& operator=(const TFlashMovie&) = delete;

  // False when no movie could be shown; nothing is left behind then.
  bool Start(bool translate, bool allowInput);
  bool IsPlaying() const override;
  // Safe to call twice, and after the window manager is gone.
  void Stop();

  const str& GetName() const { return m_name; }

 private:
  bool Load(bool translate);
  void RestoreCursor();

  str m_name;
  std::unique_ptr<platform::MovieControl> m_control;
  bool m_blocker = false;
  bool m_cursorShown = true;
  bool m_toldManager = false;
  bool m_heldInput = false;
};
