/*
 * Reads typed values from a script style table, falling back through a chain of default styles.
 * PushValue does the only lookup: it leaves the found value on top of the stack, or nothing, and
 * each getter pops what was pushed. PopBool turns the top value into a flag and pops it.
 */
#include "windows/style.h"

#include "core/log.h"
#include "script/lua.h"

bool PopBool(lua_State* L) {
  bool value = false;
  switch (lua_type(L, -1)) {
    // nil is false; a number is true when it is not zero.
    case LUA_TNIL: break;
    case LUA_TBOOLEAN: value = lua_toboolean(L, -1) != 0; break;
    case LUA_TNUMBER: value = lua_tonumber(L, -1) != 0; break;
    case LUA_TSTRING: LogPrintf("PopBool used on lua string %s", lua_tostring(L, -1)); break;
    default:
      LogPrintf("PopBool used on a type that isn't a number, a boolean, or nil. (type: %d)", lua_type(L, -1));
      break;
  }
  lua_pop(L, 1);
  return value;
}

bool TWindowStyle::PushValue(const char* key) const {
  lua_State* L = m_table->GetState();
  m_table->Push();
  // The style's own "parent" takes no part: the chain starts at the default style.
  int parentSteps = 0;
  // The stack holds the current link in the chain. The first step tries the style, then the global
  // default style; later steps follow that style's "parent" field. Each failed step pushes the
  // next link and removes the old one.
  for (bool first = true;; first = false) {
    lua_pushstring(L, key);
    // Only the style itself can reach the else branch without being a table, because later links
    // end the loop when they are not tables; a non-table style looks the key up as a global name.
    if (lua_istable(L, -2)) {
      lua_gettable(L, -2);
    } else {
      lua_gettable(L, LUA_GLOBALSINDEX);
    }
    if (!lua_isnil(L, -1)) {
      lua_remove(L, -2);
      return true;
    }
    lua_pop(L, 1);
    if (first) {
      lua_pushstring(L, kDefaultStyleGlobal);
      lua_gettable(L, LUA_GLOBALSINDEX);
    } else {
      // A chain of parents is given up after kMaxStyleParentSteps hops.
      if (++parentSteps > kMaxStyleParentSteps) break;
      lua_pushstring(L, "parent");
      lua_gettable(L, -2);
    }
    lua_remove(L, -2);
    if (!lua_istable(L, -1)) break;
  }
  // Pops the final link that was not a table.
  lua_pop(L, 1);
  return false;
}

double TWindowStyle::GetNumber(const char* key, double fallback) const {
  if (!PushValue(key)) return fallback;
  lua_State* L = m_table->GetState();
  // A found value that is not a number or numeric text reads 0 here, not the fallback.
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

int TWindowStyle::GetInt(const char* key, int fallback) const {
  return NumberToInt(GetNumber(key, static_cast<double>(fallback)));
}

str TWindowStyle::GetString(const char* key, const str& fallback) const {
  if (!PushValue(key)) return fallback;
  lua_State* L = m_table->GetState();
  const char* text = lua_tostring(L, -1);
  // lua_tostring returns null for values other than text and numbers, which become an empty
  // string.
  str value = text ? text : "";
  lua_pop(L, 1);
  return value;
}

TColorF TWindowStyle::GetColor(const char* key, const TColorF& fallback) const {
  if (!PushValue(key)) return fallback;
  lua_State* L = m_table->GetState();
  TColorF color;
  // A found value that is not a table gives a default-constructed color, not the fallback.
  if (lua_istable(L, -1)) {
    float* parts[] = {&color.r, &color.g, &color.b, &color.a};
    for (int i = 0; i < 4; ++i) {
      lua_pushnumber(L, i + 1);
      lua_gettable(L, -2);
      *parts[i] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
  } else {
    // Indexing a non-table would raise inside a window's Init, far from the style's author.
    LogPrintf("ERROR: style color %s is not a table", key);
  }
  lua_pop(L, 1);
  return color;
}

bool TWindowStyle::GetBool(const char* key, bool fallback) const {
  if (!PushValue(key)) return fallback;
  return PopBool(m_table->GetState());
}

TLuaTable* TWindowStyle::GetTable(const char* key) const {
  if (!PushValue(key)) return nullptr;
  // Any found value gets a wrapper, whether it is a table or not.
  return new TLuaTable(m_table->GetState());
}

TLuaFunction* TWindowStyle::GetFunction(const char* key) const {
  if (!PushValue(key)) return nullptr;
  return new TLuaFunction(m_table->GetState());
}
