/*
 * A MovieControl that logs every call as a line in its host's calls and answers from the host's
 * public fields. A control counts itself in liveControls for its lifetime. Destroying it logs
 * "release" and clears filtering, so a test can see that the control was let go.
 */
#include "platform/testmovie.h"

namespace platform {
namespace {

class RecordingControl final : public MovieControl {
 public:
  // The control keeps a reference to the host, so the host must outlive every control it made.
  explicit RecordingControl(RecordingMovieHost& host) : m_host(host) { ++m_host.liveControls; }
  ~RecordingControl() override {
    m_host.calls.push_back("release");
    m_host.filtering = false;
    --m_host.liveControls;
  }

  int GetMajorVersion() override {
    m_host.calls.push_back("version");
    return m_host.majorVersion;
  }
  bool PutText(const std::string& property, const std::string& value) override {
    m_host.calls.push_back("put " + property + " " + value);
    return true;
  }
  bool PutBool(const std::string& property, bool value) override {
    m_host.calls.push_back("put " + property + (value ? " true" : " false"));
    return true;
  }
  bool GetBool(const std::string& property, bool& out) override {
    m_host.calls.push_back("get " + property);
    // Only "Playing" is known: any other property gives false, with out set to false.
    out = property == "Playing" && m_host.playing;
    return property == "Playing";
  }
  bool Call(const std::string& method, const std::vector<std::string>& arguments, std::string* result) override {
    std::string line = "call " + method;
    for (const std::string& argument : arguments) line += " " + argument;
    m_host.calls.push_back(line);
    // Play and Stop change playing, so a later GetBool("Playing") sees the new state.
    if (method == "Play") m_host.playing = true;
    if (method == "Stop") m_host.playing = false;
    if (result) {
      // result is cleared first, so an unknown variable or a method other than GetVariable leaves
      // it empty.
      result->clear();
      if (method == "GetVariable" && !arguments.empty()) {
        auto found = m_host.variables.find(arguments[0]);
        if (found != m_host.variables.end()) *result = found->second;
      }
    }
    return true;
  }
  void FilterRightButton(bool on) override {
    m_host.calls.push_back(on ? "filter on" : "filter off");
    m_host.filtering = on;
  }

 private:
  RecordingMovieHost& m_host;
};

}  // namespace

std::unique_ptr<MovieControl> RecordingMovieHost::CreateControl(const std::string& programId) {
  calls.push_back("create " + programId);
  // The "create" line is logged even when creation is made to fail.
  if (failCreate) return nullptr;
  return std::make_unique<RecordingControl>(*this);
}

bool RecordingMovieHost::CreateBlocker() {
  calls.push_back("blocker");
  if (failBlocker) return false;
  blockerUp = true;
  return true;
}

void RecordingMovieHost::DestroyBlocker() {
  calls.push_back("unblock");
  blockerUp = false;
}

}  // namespace platform
