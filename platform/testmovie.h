#pragma once
// A movie host for tests: every call on the host and its controls is written to one log in
// order, and the answers (availability, version, variables, the playing state) are set by the
// test.

#include "platform/movie.h"

#include <map>
#include <string>
#include <vector>

namespace platform {

class RecordingMovieHost final : public MovieHost {
 public:
  // --- what tests set ---
  bool available = true;
  bool failCreate = false;
  bool failBlocker = false;
  int majorVersion = 8;
  bool playing = true;
  // Answers of "GetVariable" by variable name; anything else answers the empty text.
  std::map<std::string, std::string> variables;

  // --- what tests read ---
  // One line per call: "create <id>", "blocker", "unblock", "version", "put <name> <value>",
  // "get <name>", "call <method> <arg> ...", "filter on|off", "release".
  std::vector<std::string> calls;
  int liveControls = 0;
  bool blockerUp = false;
  bool filtering = false;

  // --- MovieHost ---
  bool IsAvailable() override { return available; }
  std::unique_ptr<MovieControl> CreateControl(const std::string& programId) override;
  bool CreateBlocker() override;
  void DestroyBlocker() override;
};

}  // namespace platform
