// mglua: runs one script file of the engine's dialect with the standard
// libraries open. Usage: mglua script.lua [arguments...]
// The arguments are in the global table "arg" (arg[0] is the script name).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Reads the file in binary mode and fails only when the file cannot be opened.
bool ReadWholeFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Used as the pcall message handler; if the global _TRACEBACK is a function it returns that
// function's result, and otherwise it returns the original error value unchanged.
int Traceback(lua_State* L) {
  lua_pushstring(L, "_TRACEBACK");
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  return 1;
}

// Standard output is flushed first, so anything the script printed appears before the error
// message.
void Report(lua_State* L, const char* progname) {
  const char* msg = lua_tostring(L, -1);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", progname, msg != nullptr ? msg : "(error object is not a string)");
  lua_pop(L, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s script.lua [arguments...]\n", argv[0]);
    return 1;
  }
  std::string source;
  if (!ReadWholeFile(argv[1], source)) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  lua_State* L = lua_open();
  if (L == nullptr) {
    std::fprintf(stderr, "%s: cannot create state: not enough memory\n", argv[0]);
    return 1;
  }
  luaL_openstdlibs(L);

  lua_newtable(L);
  // The index is i - 1, so the program name goes at -1, the script path at 0 and the first script
  // argument at 1.
  for (int i = 0; i < argc; i++) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_pushstring(L, "arg");
  lua_insert(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);

  // The "@" prefix makes error messages name the chunk as a file path.
  std::string chunkname = std::string("@") + argv[1];
  int status = luaL_loadbuffer(L, source.data(), source.size(), chunkname.c_str());
  if (status == 0) {
    // The handler is inserted below the chunk, so the error-handler index that pcall gets points
    // at it; it is removed afterwards so the stack ends up as it was.
    int base = lua_gettop(L);
    lua_pushcfunction(L, Traceback);
    lua_insert(L, base);
    status = lua_pcall(L, 0, 0, base);
    lua_remove(L, base);
  }
  if (status != 0) Report(L, argv[0]);
  std::fflush(stdout);
  lua_close(L);
  return status == 0 ? 0 : 1;
}
