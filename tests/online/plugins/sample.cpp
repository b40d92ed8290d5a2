// A plug-in as a portal or metrics vendor would ship it: it takes the key "take",
// marks every value it is asked about, asks for the menu once and, when told to, holds the game.
#include "core/gamestate.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {
// When the environment names a record file, the first call of each kind is noted in it, so a
// test can see from outside that a program loaded the plug-in and asked it.
void Note(const std::string& call) {
  static std::set<std::string> noted;
  const char* path = std::getenv("MG_PLUGIN_RECORD");
  if (!path || !noted.insert(call).second) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs((call + "\n").c_str(), file);
    std::fclose(file);
  }
}

class SampleHandler : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* /*value*/) override {
    Note(std::string("OnEvent ") + key);
    return key[0] == 't' && key[1] == 'a' && key[2] == 'k' && key[3] == 'e' && key[4] == 0;
  }
  str Query(const char* key, const char* value) override {
    Note(std::string("Query ") + key);
    return str("plugin:") + value;
  }
  bool QueryJumpToMenu() override {
    bool ask = m_menu;
    m_menu = false;
    return ask;
  }
  // While the file the environment names exists, the plug-in holds the game as a portal's host
  // does while it shows something of its own. "Holding" is noted once the game has asked many
  // times in a row: only the event pump's wait asks that often, so the game is waiting there.
  bool QuerySuspended() override {
    Note("QuerySuspended");
    const char* hold = std::getenv("MG_PLUGIN_SUSPEND");
    FILE* file = hold ? std::fopen(hold, "r") : nullptr;
    if (!file) {
      m_held = 0;
      return false;
    }
    std::fclose(file);
    if (++m_held >= kWaitingAsks) Note("Holding");
    return true;
  }

 private:
  static constexpr int kWaitingAsks = 100;
  bool m_menu = true;
  int m_held = 0;
};
}  // namespace

extern "C" TGameStateHandler* CreateHandler() {
  Note("CreateHandler");
  return new SampleHandler();
}

extern "C" void DestroyHandler(TGameStateHandler* handler) { delete handler; }
