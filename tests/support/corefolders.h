// Test scopes over the core's process-wide state: settings, the "user:" folder and the debug
// log. Each puts back what it changed when it goes, so tests never leak into each other.
#pragma once

#include "core/log.h"
#include "core/platform.h"
#include "core/vfs.h"
#include "tests/support/tempfolder.h"

#include <string>

namespace testsupport {

// Sets a setting for the scope's lifetime; the value before comes back afterwards.
class ScopedSetting {
 public:
  ScopedSetting(const char* key, const char* value) : m_key(key), m_old(TPlatform::GetConfig(key, "")) {
    TPlatform::SetConfig(key, value);
  }
  ~ScopedSetting() { TPlatform::SetConfig(m_key, m_old); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  const char* m_key;
  str m_old;
};

// Sends the debug log into "log" under a folder while alive, so tests can read the lines written.
class LogCapture {
 public:
  explicit LogCapture(const TempFolder& folder) : m_folder(folder) { Clear(); }
  ~LogCapture() { SetLogFolder(""); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return m_folder.Read("log/logfile.txt"); }
  // Starts the log afresh.
  void Clear() const { SetLogFolder((m_folder / "log").c_str()); }

 private:
  const TempFolder& m_folder;
};

// A scratch folder that is "user:" while alive, with the debug log inside it. The file map is
// emptied on both ends, so names cached by other tests do not point into it or out of it.
class ScratchUserFolder : public TempFolder {
 public:
  explicit ScratchUserFolder(const std::string& prefix = "mg_user_") : TempFolder(prefix) {
    ClearFileMap();
    SetUserFolder(str(Path().c_str()));
  }
  ~ScratchUserFolder() {
    SetUserFolder("");
    ClearFileMap();
  }

  // Writes a file into the folder and gives its virtual name.
  str WriteUser(const std::string& name, const std::string& bytes) const {
    Write(name, bytes);
    return str(("user:" + name).c_str());
  }
  std::string Log() const { return m_log.Text(); }
  void ClearLog() const { m_log.Clear(); }

 private:
  LogCapture m_log{*this};
};

}  // namespace testsupport
