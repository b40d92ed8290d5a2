/*
 * Compiles a script file into a dumped chunk and shares that chunk through the asset manager. Load
 * first asks the manager for an asset of this class already registered under the name. Otherwise
 * it opens a separate script state, sets LUA_PATH, compiles the file, dumps the compiled function
 * into a byte string, closes the state and registers the new asset. FromAsset narrows a generic
 * asset to this class only when its class token matches.
 */
#include "windows/scriptcode.h"

#include "script/lauxlib.h"
#include "script/lua.h"

namespace {

// Writer for lua_dump: each piece is appended to the std::string passed as out, and returning 0
// lets the dump continue.
int AppendPiece(lua_State*, const void* piece, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(piece), size);
  return 0;
}

}  // namespace

TClassToken TScriptCode::ClassId() {
  // Only the address of this byte is used as the token, so it is unique to this class for the
  // whole program.
  static const char token = 0;
  return &token;
}

TScriptCode::Ptr TScriptCode::FromAsset(const TAssetPtr& asset) {
  if (!asset || !asset->IsKindOf(ClassId())) return nullptr;
  return std::static_pointer_cast<TScriptCode>(asset);
}

TScriptCode::Ptr TScriptCode::Load(const str& name, const str& searchPath, str* error) {
  if (name.empty()) return nullptr;
  TAssetManager* manager = GetAssetManager();
  if (manager) {
    // An asset under this name that is not of this class is passed over, and compiling goes on.
    if (Ptr live = FromAsset(manager->Find(name))) return live;
  }
  lua_State* L = lua_open();
  if (!L) return nullptr;
  // Set as a value, never spliced into script text: a path is made from file names.
  lua_pushstring(L, "LUA_PATH");
  lua_pushstring(L, searchPath.empty() ? kScriptCodeDefaultPath : searchPath.c_str());
  lua_settable(L, LUA_GLOBALSINDEX);
  Ptr code;
  if (luaL_loadfile(L, name.c_str()) != 0) {
    if (error) *error = str(lua_tostring(L, -1));
  } else {
    std::string bytes;
    // Dumps the function on top of the stack, which is the chunk luaL_loadfile left there.
    lua_dump(L, AppendPiece, &bytes);
    code = std::make_shared<TScriptCode>(std::move(bytes));
  }
  lua_close(L);
  if (code && manager) manager->Register(name, code);
  return code;
}
