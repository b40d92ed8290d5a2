// Debug library: the table "debug" and the global "_TRACEBACK".
#include <cstdio>
#include <cstring>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace {

// Adds key = value to the table just below the two pushed values, hence index -3; rawset skips any
// metamethods of that table.
void SetFieldString(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, key);
  lua_pushstring(L, value);
  lua_rawset(L, -3);
}

// Same as SetFieldString, with a numeric value.
void SetFieldInt(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
}

// Argument 1 is a stack level (1 is the caller) or a function, and argument 2 holds the option
// letters, "flnSu" by default; a level past the stack top returns nil.
int db_getinfo(lua_State* L) {
  lua_Debug ar;
  const char* options = luaL_optstring(L, 2, "flnSu");
  if (lua_isnumber(L, 1)) {
    if (!lua_getstack(L, luaL_truncate<int>(lua_tonumber(L, 1)), &ar)) {
      lua_pushnil(L);
      return 1;
    }
  } else if (lua_isfunction(L, 1)) {
    // For a function, the options gain a leading '>' so that lua_getinfo takes the function from
    // the stack top. The formatted string stays on the stack so options keeps pointing at live
    // text, and the loop below skips the '>' in its default case.
    lua_pushfstring(L, ">%s", options);
    options = lua_tostring(L, -1);
    lua_pushvalue(L, 1);
  } else {
    return luaL_argerror(L, 1, "function or level expected");
  }
  if (!lua_getinfo(L, options, &ar)) return luaL_argerror(L, 2, "invalid option");
  lua_newtable(L);
  for (; *options; options++) {
    switch (*options) {
      case 'S':
        SetFieldString(L, "source", ar.source);
        SetFieldString(L, "short_src", ar.short_src);
        SetFieldInt(L, "linedefined", ar.linedefined);
        SetFieldString(L, "what", ar.what);
        break;
      case 'l': SetFieldInt(L, "currentline", ar.currentline); break;
      case 'u': SetFieldInt(L, "nups", ar.nups); break;
      case 'n':
        SetFieldString(L, "name", ar.name);
        SetFieldString(L, "namewhat", ar.namewhat);
        break;
      case 'f':
        lua_pushstring(L, "func");
        // Option 'f' makes lua_getinfo push the function; with the result table and the key above
        // it, it sits at -3 and is copied into the table under "func".
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        break;
      default: break;
    }
  }
  return 1;
}

int db_getlocal(lua_State* L) {
  lua_Debug ar;
  // Unlike getinfo, a level outside the stack raises an error instead of returning nil.
  if (!lua_getstack(L, luaL_checkint(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
  const char* name = lua_getlocal(L, &ar, luaL_checkint(L, 2));
  if (name == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  // lua_getlocal already pushed the value; pushing the name and then copying the value returns
  // name, value.
  lua_pushstring(L, name);
  lua_pushvalue(L, -2);
  return 2;
}

int db_setlocal(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, luaL_checkint(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
  luaL_checkany(L, 3);
  // lua_setlocal assigns the value at the stack top, which is the last argument given, and the
  // name of the local it set is returned.
  lua_pushstring(L, lua_setlocal(L, &ar, luaL_checkint(L, 2)));
  return 1;
}

// With get, this reads upvalue n of the Lua function at index 1; with set, it writes it, taking
// the new value from the stack top. Returning no results means n is out of range.
int AuxUpvalue(lua_State* L, bool get) {
  int n = luaL_checkint(L, 2);
  luaL_checktype(L, 1, LUA_TFUNCTION);
  if (lua_iscfunction(L, 1)) return 0;  // native upvalues stay out of scripts' reach
  const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
  if (name == nullptr) return 0;
  lua_pushstring(L, name);
  // For get, the name goes below the pushed value so the results are name, value; for set,
  // inserting at -1 leaves the name where it is.
  lua_insert(L, -(get ? 2 : 1));
  return get ? 2 : 1;
}

int db_getupvalue(lua_State* L) { return AuxUpvalue(L, true); }

int db_setupvalue(lua_State* L) {
  luaL_checkany(L, 3);
  return AuxUpvalue(L, false);
}

// Registry key of the script-level hook function.
const char kHookKey = 'h';

// The one C hook behind script hooks. It looks up the function that db_sethook stored under the
// address of kHookKey and calls it with the event name and the current line; if no function is
// stored, it returns at once.
void HookDispatch(lua_State* L, lua_Debug* ar) {
  static const char* const kHookNames[] = {"call", "return", "line", "count", "tail return"};
  lua_pushlightuserdata(L, const_cast<char*>(&kHookKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  int event = ar->event;
  // Event codes 0 to 4 index kHookNames in order, so 2 gives "line"; any other code gives "?".
  lua_pushstring(L, (event >= 0 && event <= 4) ? kHookNames[event] : "?");
  if (ar->currentline >= 0)
    lua_pushnumber(L, ar->currentline);
  else
    lua_pushnil(L);
  lua_call(L, 2, 0);
}

// The letters may come in any order: "lc" with count 0 gives LUA_MASKCALL | LUA_MASKLINE, and ""
// with count 100 gives LUA_MASKCOUNT alone.
int MakeMask(const char* smask, int count) {
  int mask = 0;
  if (std::strchr(smask, 'c')) mask |= LUA_MASKCALL;
  if (std::strchr(smask, 'r')) mask |= LUA_MASKRET;
  if (std::strchr(smask, 'l')) mask |= LUA_MASKLINE;
  if (count > 0) mask |= LUA_MASKCOUNT;
  return mask;
}

int db_sethook(lua_State* L) {
  // The budget a run is under is a hook too, though no debug hook: a script's hook never takes its place, or the
  // script could lift the limit on its own run and loop for ever. Under a budget the script's hook is not set.
  if (lua_limithook != nullptr && lua_gethook(L) == lua_limithook) return 0;
  // Passing no function clears the hook; settop(1) puts nil at index 1 so the registry entry below
  // is cleared too.
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 1);
    lua_sethook(L, nullptr, 0, 0);
  } else {
    const char* smask = luaL_checkstring(L, 2);
    int count = luaL_optint(L, 3, 0);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_sethook(L, HookDispatch, MakeMask(smask, count), count);
  }
  // The script function, or nil, is kept in the registry for HookDispatch to find.
  lua_pushlightuserdata(L, const_cast<char*>(&kHookKey));
  lua_pushvalue(L, 1);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

int db_gethook(lua_State* L) {
  int mask = lua_gethookmask(L);
  lua_Hook hook = lua_gethook(L);
  // Any other C hook is reported by this text only, since it has no script function.
  if (hook != nullptr && hook != HookDispatch) {
    lua_pushstring(L, "external hook");
  } else {
    lua_pushlightuserdata(L, const_cast<char*>(&kHookKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
  }
  // Holds at most three letters and the terminator; the count event has no letter and comes back
  // as the third result.
  char smask[4];
  int i = 0;
  if (mask & LUA_MASKCALL) smask[i++] = 'c';
  if (mask & LUA_MASKRET) smask[i++] = 'r';
  if (mask & LUA_MASKLINE) smask[i++] = 'l';
  smask[i] = '\0';
  lua_pushstring(L, smask);
  lua_pushnumber(L, lua_gethookcount(L));
  return 3;
}

int db_debug(lua_State* L) {
  for (;;) {
    char buffer[250];
    std::fputs("lua_debug> ", stderr);
    // The loop ends at end of input or on a line that is exactly "cont"; fgets keeps the newline,
    // so the comparison includes it. A longer line is read in pieces of at most 249 characters,
    // and each piece runs as its own chunk.
    if (std::fgets(buffer, sizeof buffer, stdin) == nullptr || std::strcmp(buffer, "cont\n") == 0) return 0;
    if (luaL_loadbuffer(L, buffer, std::strlen(buffer), "=(debug command)") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      const char* msg = lua_tostring(L, -1);
      std::fputs(msg != nullptr ? msg : "(error object is not a string)", stderr);
      std::fputs("\n", stderr);
    }
    // Drops the error message and anything else left over, including db_debug's own arguments.
    lua_settop(L, 0);
  }
}

// Entries printed before and after the gap of a deep traceback.
constexpr int kTracebackHead = 12;
constexpr int kTracebackTail = 10;

int db_traceback(lua_State* L) {
  int level = 1;  // level 0 is this function
  bool firstPart = true;
  lua_Debug ar;
  // The message argument stays at index 1 and is joined into the result; a non-string or
  // wide-string argument is returned unchanged.
  if (lua_gettop(L) == 0)
    lua_pushstring(L, "");
  else if (!lua_isstring(L, 1) || lua_type(L, 1) == LUA_TWSTRING)
    return 1;
  else
    lua_pushstring(L, "\n");
  lua_pushstring(L, "stack traceback:");
  while (lua_getstack(L, level++, &ar)) {
    // level has already been advanced, so this first runs at the twelfth frame. With frames 1 to
    // 30, frames 1 to 11 print, then "...", then level moves up until level+10 passes the top,
    // leaving frames 21 to 30. If frame 23 does not exist, level-- puts the twelfth frame back and
    // nothing is skipped.
    if (level > kTracebackHead && firstPart) {
      if (!lua_getstack(L, level + kTracebackTail, &ar)) {
        level--;
      } else {
        lua_pushstring(L, "\n\t...");
        while (lua_getstack(L, level + kTracebackTail, &ar)) level++;
      }
      firstPart = false;
      continue;
    }
    lua_pushstring(L, "\n\t");
    lua_getinfo(L, "Snl", &ar);
    lua_pushfstring(L, "%s:", ar.short_src);
    if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
    // The namewhat letters g, l, f and m mark global, local, field and method names. Any other
    // frame is described from what: main chunk, "?" for C or tail calls, or else the function's
    // source and first line.
    switch (*ar.namewhat) {
      case 'g':
      case 'l':
      case 'f':
      case 'm': lua_pushfstring(L, " in function `%s'", ar.name); break;
      default:
        if (*ar.what == 'm')
          lua_pushstring(L, " in main chunk");
        else if (*ar.what == 'C' || *ar.what == 't')
          lua_pushstring(L, " ?");
        else
          lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        break;
    }
    // Joining the whole stack after each frame keeps it at one string plus the next frame's
    // pieces, however deep the traceback goes.
    lua_concat(L, lua_gettop(L));
  }
  // Joins any pieces still apart, such as the header when no frame was printed.
  lua_concat(L, lua_gettop(L));
  return 1;
}

const luaL_reg kDebugLib[] = {
    {"getlocal", db_getlocal},     {"getinfo", db_getinfo},
    {"gethook", db_gethook},       {"getupvalue", db_getupvalue},
    {"sethook", db_sethook},       {"setlocal", db_setlocal},
    {"setupvalue", db_setupvalue}, {"debug", db_debug},
    {"traceback", db_traceback},   {nullptr, nullptr},
};

}  // namespace

// Registers the table under LUA_DBLIBNAME, then copies its traceback entry into the global
// _TRACEBACK; rawget at -3 reaches the library table under the two pushed names.
int luaopen_debug(lua_State* L) {
  luaL_openlib(L, LUA_DBLIBNAME, kDebugLib, 0);
  lua_pushstring(L, "_TRACEBACK");
  lua_pushstring(L, "traceback");
  lua_rawget(L, -3);
  lua_settable(L, LUA_GLOBALSINDEX);
  return 1;
}
