/*
 * Makes a new empty file under /tmp and returns its path.
 */
#include "platform/tempname.h"

#include <cstdlib>
#include <unistd.h>

bool PlatformMakeTempFile(std::string& path) {
  // mkstemp rewrites the six X's in place, so this must be a writable array.
  char name[] = "/tmp/lua_XXXXXX";
  int fd = mkstemp(name);
  if (fd == -1) return false;
  close(fd);
  path = name;
  return true;
}
