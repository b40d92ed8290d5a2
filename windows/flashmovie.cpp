/*
 * Plays a movie through the platform's movie host on behalf of a script. Start picks a control
 * program by version, loads the file (filling in translated texts when asked), tells the window
 * manager and can hold back mouse input; each step it took is recorded in a flag, so Stop, also
 * run by the destructor, undoes just those steps and restores the cursor state seen at
 * construction.
 */
#include "windows/flashmovie.h"

#include "core/file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "core/stringtable.h"
#include "platform/host.h"
#include "platform/movie.h"
#include "windows/windowmanager.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

bool IsCursorShown() {
  TPlatform* app = TPlatform::Get();
  return app && app->GetHost() ? app->GetHost()->IsMouseCursorShown() : true;
}

void ShowCursor(bool shown) {
  if (TPlatform* app = TPlatform::Get()) app->ShowMouseCursor(shown);
}

// The list a movie gives for "textvarnames": names separated by commas, semicolons or blanks.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::string name;
  for (char c : list) {
    // For example "a, b;c" gives a, b and c; runs of separators give no empty names.
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

}  // namespace

TFlashMovie::TFlashMovie(const str& name) : m_name(name), m_cursorShown(IsCursorShown()) {}

TFlashMovie::~TFlashMovie() { Stop(); }

void TFlashMovie::RestoreCursor() { ShowCursor(m_cursorShown); }

bool TFlashMovie::Start(bool translate, bool allowInput) {
  platform::MovieHost& host = platform::GetMovieHost();
  if (allowInput) platform::GetHost().SetMouseCapture(false);
  const str broken = TPlatform::GetConfig(kDxBrokenSetting, str());
  // A nonzero broken setting refuses the movie the same way a missing host does.
  if (!host.IsAvailable() || std::atoi(broken.c_str()) != 0) {
    RestoreCursor();
    return false;
  }
  ShowCursor(false);

  int required = translate ? kMovieVersionTranslated : kMovieVersionPlain;
  std::string programId = kMovieProgramIdBase + std::to_string(required);
  const str wanted = TPlatform::GetConfig(kFlashMajorVersionSetting, str());
  // The installation can only raise the version: with "9" a translated movie uses the base plus 9,
  // while "5" keeps the required 6.
  if (!wanted.empty() && std::atoi(wanted.c_str()) > required)
    programId = kMovieProgramIdBase + std::string(wanted.c_str());

  if (!allowInput) m_blocker = host.CreateBlocker();
  m_control = host.CreateControl(programId);
  // A control older than required or a failed load also fails; everything taken so far is released
  // and the cursor restored.
  if (!m_control || m_control->GetMajorVersion() < required || !Load(translate)) {
    if (!m_control) LogPrintf("ERROR: Cannot create movie control %s", programId.c_str());
    m_control.reset();
    if (m_blocker) host.DestroyBlocker();
    m_blocker = false;
    RestoreCursor();
    return false;
  }

  // Set before the manager lookup, so Stop resets the manager's state whenever Start succeeded.
  m_toldManager = true;
  if (TWindowManager* manager = TWindowManager::Get()) {
    manager->SetMoviePlaying(true);
    if (!allowInput) manager->SetMouseBlocked(true);
  }
  if (!allowInput) {
    m_heldInput = true;
    m_control->FilterRightButton(true);
  }
  return true;
}

bool TFlashMovie::Load(bool translate) {
  str file = str("assets/") + m_name;
  if (!FileExists(file)) {
    LogPrintf("ERROR: Movie file %s not found", file.c_str());
    return false;
  }
  m_control->PutText("Movie", file.c_str());
  m_control->PutBool("Loop", false);
  if (translate) {
    // The movie is stopped while its text variables are filled, then started by the Play below.
    m_control->Call("Stop", {}, nullptr);
    std::string list;
    m_control->Call("GetVariable", {"textvarnames"}, &list);
    TStringTable* table = TPlatform::Get() ? TPlatform::Get()->GetStringTable() : nullptr;
    if (table) {
      for (const std::string& name : SplitNames(list))
        m_control->Call("SetVariable", {name, table->GetString(name.c_str()).c_str()}, nullptr);
      std::vector<std::pair<str, str>> labels;
      table->GetFlashLabels(labels);
      for (const auto& [label, text] : labels) {
        // Labels too short to hold the prefix are skipped; "FLASH_TITLE" sets the variable TITLE.
        if (label.length() < kMovieLabelPrefixLength) continue;
        const std::string name(label.c_str() + kMovieLabelPrefixLength, label.length() - kMovieLabelPrefixLength);
        m_control->Call("SetVariable", {name, text.c_str()}, nullptr);
      }
    }
  }
  m_control->Call("Play", {}, nullptr);
  return true;
}

bool TFlashMovie::IsPlaying() const {
  bool playing = false;
  if (m_control) m_control->GetBool("Playing", playing);
  return playing;
}

void TFlashMovie::Stop() {
  // Nothing was started, or it was already stopped: a second call returns here without touching
  // the cursor.
  if (!m_control && !m_blocker && !m_toldManager) return;
  // The right-button filter is lifted while the control still exists, before it is reset.
  if (m_control && m_heldInput) m_control->FilterRightButton(false);
  m_control.reset();
  if (m_blocker) platform::GetMovieHost().DestroyBlocker();
  m_blocker = false;
  if (m_toldManager) {
    if (TWindowManager* manager = TWindowManager::Get()) {
      manager->SetMoviePlaying(false);
      if (m_heldInput) manager->SetMouseBlocked(false);
      manager->Invalidate();
    }
  }
  m_toldManager = false;
  m_heldInput = false;
  RestoreCursor();
}
