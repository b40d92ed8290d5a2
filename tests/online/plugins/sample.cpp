// A plug-in as a portal or metrics vendor would ship it: it takes the key "take",
// marks every value it is asked about and asks for the menu once.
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
  bool QuerySuspended() override {
    Note("QuerySuspended");
    return false;
  }

 private:
  bool m_menu = true;
};
}  // namespace

extern "C" TGameStateHandler* CreateHandler() {
  Note("CreateHandler");
  return new SampleHandler();
}

extern "C" void DestroyHandler(TGameStateHandler* handler) { delete handler; }
