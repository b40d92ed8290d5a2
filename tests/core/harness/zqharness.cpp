// A test harness library: hands the program another command line and names the
// window (a host-window socket, from the environment) that hears about the end.
#include <cstdlib>

extern "C" int TestHook(const char** commandLine) {
  static const char* replaced = "--multiple options=harness=1";
  *commandLine = replaced;
  const char* window = std::getenv("MG_TEST_HARNESS_WINDOW");
  return window ? std::atoi(window) : -1;
}
