// The game's lookups of player-visible text: the scene's string table (filled when a scene loads)
// and the engine's global one. Every lookup turns a stored backslash-n into a line break.
#pragma once

#include "core/str.h"
#include "script/lua.h"

class TStringTable;

constexpr int kMaxFormatParams = 5;

// The scene in front publishes its table here; null when no scene is loaded.
void SetSceneStringTable(TStringTable* table);
TStringTable* GetSceneStringTable();

str UnescapeLineBreaks(const str& text);
str SceneLookup(const str& key);
// The key itself, with a log line, when the scene has no text for it.
str SceneLookupOrKey(const str& key);
str GlobalLookup(const str& key);

// The scene object's script methods, reading their own arguments from the top of the stack.
int GrabString(lua_State* L);
int GrabFormattedString(lua_State* L);
int GrabSpeechLine(lua_State* L);
