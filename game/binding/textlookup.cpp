/*
 * Looks up player text by key in the scene's string table, whose pointer the scene sets, or in the
 * platform's global table, turning each stored backslash-n pair into a line break. The Grab
 * functions are Lua C functions that take their key from the stack top and push the text. They
 * return no value when a call is malformed.
 */
#include "game/binding/textlookup.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "game/binding/binding.h"
#include "script/lauxlib.h"

#include <cstring>

namespace {

TStringTable* g_sceneTable = nullptr;

str Lookup(TStringTable* table, const str& key) {
  if (!table) return str();
  return UnescapeLineBreaks(table->GetString(key, str(), str(), str(), str(), str()));
}

bool IsText(lua_State* L, int index) {
  int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

str TextAt(lua_State* L, int index) {
  if (!IsText(L, index)) return str();
  // The value is copied before lua_tostring, so a number argument is converted in the copy and the
  // caller's slot keeps its type. The explicit length keeps embedded zero bytes.
  lua_pushvalue(L, index);
  str text(lua_tostring(L, -1), int(lua_strlen(L, -1)));
  lua_pop(L, 1);
  return text;
}

void PushStr(lua_State* L, const str& text) { lua_pushlstring(L, text.c_str(), size_t(text.length())); }

}  // namespace

void SetSceneStringTable(TStringTable* table) { g_sceneTable = table; }
TStringTable* GetSceneStringTable() { return g_sceneTable; }

str UnescapeLineBreaks(const str& text) {
  // A negative find means there is no pair, and the text comes back uncopied.
  if (text.find("\\n") < 0) return text;
  str out = text;
  out.replace("\\n", "\n");
  return out;
}

str SceneLookup(const str& key) { return Lookup(g_sceneTable, key); }

str SceneLookupOrKey(const str& key) {
  str text = SceneLookup(key);
  // The table answers a missing label with its "#####" marker, which must not reach the player.
  if (!text.empty() && std::strcmp(text.c_str(), kMissingString) != 0) return text;
  // For example, a key "door_open" with no entry logs this line and comes back as "door_open".
  DebugPrint("Failed to find localized text for [%s]\n", key.c_str());
  return key;
}

str GlobalLookup(const str& key) {
  TPlatform* platform = TPlatform::Get();
  return Lookup(platform ? platform->GetStringTable() : nullptr, key);
}

int GrabString(lua_State* L) {
  if (!IsText(L, -1)) {
    dfLua(L).stackdump("grabstring");
    DebugPrint("BAD CALL OF grabstring\n");
    return 0;
  }
  str text = SceneLookup(TextAt(L, -1));
  // A text beginning "#" is what the table gives for a missing label; it is never shown.
  if (text.empty() || text[0] == '#') return 0;
  PushStr(L, text);
  return 1;
}

int GrabFormattedString(lua_State* L) {
  // Without a parameter table the length below would raise out of native code.
  if (lua_gettop(L) < 2 || !lua_istable(L, -1)) {
    dfLua(L).stackdump("grabformattedstring");
    DebugPrint("BAD CALL OF grabformattedstring\n");
    return 0;
  }
  str key = TextAt(L, -2);
  lua_pushvalue(L, -1);
  dfLua lua(L);
  dfLuaTable params(lua, "paramtable");
  params.Push();
  int n = luaL_getn(L, -1);
  lua_pop(L, 1);
  // At most kMaxFormatParams entries are taken: a table of six entries is logged and the call
  // returns no value.
  if (n >= kMaxFormatParams + 1) {
    DebugPrint("Too many params (%d) to grabformattedstring\n", n);
    return 0;
  }
  str arguments[kMaxFormatParams];
  // Lua arrays are 1-based, so entry i+1 fills arguments[i].
  for (int i = 0; i < n; ++i) arguments[i] = params.GetStringAt(i + 1);
  str text = g_sceneTable ? UnescapeLineBreaks(g_sceneTable->Expand(key, n < 0 ? 0 : n, arguments)) : str();
  PushStr(L, text);
  return 1;
}

int GrabSpeechLine(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING) {
    dfLua(L).stackdump("grabspeechline");
    DebugPrint("BAD CALL OF GRABSPEECHLINE\n");
    return 0;
  }
  str text = SceneLookup(TextAt(L, -1));
  if (std::strcmp(text.c_str(), kMissingString) == 0) text = str();
  // The text splits at its first colon into speaker and line: "Mia:Hi" gives "Mia" and "Hi". A
  // colon at position 0, or none at all, gives an empty speaker and the whole text. A missing text
  // gives two empty strings.
  int colon = text.find(':');
  if (colon > 0) {
    PushStr(L, text.substr(0, colon));
    PushStr(L, text.substr(colon + 1));
  } else {
    PushStr(L, str());
    PushStr(L, text);
  }
  return 2;
}
