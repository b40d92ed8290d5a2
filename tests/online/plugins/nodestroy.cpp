// A broken plug-in: it can make a handler but not release one.
#include "core/gamestate.h"

namespace {
class Handler : public TGameStateHandler {
 public:
  bool OnEvent(const char*, const char*) override { return true; }
};
}

extern "C" TGameStateHandler* CreateHandler() { return new Handler(); }
