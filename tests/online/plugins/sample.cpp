// A plug-in as a portal or metrics vendor would ship it: it takes the key "take",
// marks every value it is asked about and asks for the menu once.
#include "core/gamestate.h"

namespace {
class SampleHandler : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* /*value*/) override {
    return key[0] == 't' && key[1] == 'a' && key[2] == 'k' && key[3] == 'e' && key[4] == 0;
  }
  str Query(const char* /*key*/, const char* value) override { return str("plugin:") + value; }
  bool QueryJumpToMenu() override {
    bool ask = m_menu;
    m_menu = false;
    return ask;
  }

 private:
  bool m_menu = true;
};
}

extern "C" TGameStateHandler* CreateHandler() { return new SampleHandler(); }

extern "C" void DestroyHandler(TGameStateHandler* handler) { delete handler; }
