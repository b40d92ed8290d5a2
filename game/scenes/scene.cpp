/*
 * tScene holds one room: its own script state, sprite layers, backgrounds, atlases, ground mesh,
 * click zones, actors, light map and camera. LoadSceneSpec unloads the previous room, finds the
 * room's folder in the scene list, loads its strings, opens a fresh script state, runs the shared
 * script and then the room's script, and reads the global "scene_spec" table into atlases,
 * backgrounds, light map, ground, zones and actors. Unload resets all of this, so nothing a room
 * asked for carries over into the next. Actors live in a list (ticked and sorted by depth) and in
 * a name table, and DeleteActor clears every reference before it frees one.
 */
#include "game/scenes/scene.h"
#include "script/budget.h"

#include "core/clock.h"
#include "core/file.h"
#include "core/errortext.h"
#include "core/log.h"
#include "game/actors/actor.h"
#include "game/binding/dispatch.h"
#include "game/binding/enums.h"
#include "game/binding/gameglobals.h"
#include "game/scenes/imagecache.h"
#include "game/state/gamestate.h"
#include "game/app/scenelist.h"
#include "game/actors/sounddirector.h"
#include "game/binding/textlookup.h"
#include "game/screens/windowbase.h"
#include "online/metrics.h"
#include "render/animsprite.h"
#include "render/animtexture.h"
#include "render/sprite.h"
#include "script/lauxlib.h"
#include "windows/flashmovie.h"

#include <algorithm>
#include <cstring>

namespace {

// Empty until SetSceneHooks is called: GameTimeNow then gives 0 and FrontScene gives the scene it
// is asked on.
tSceneHooks g_hooks;

const ScriptClassDesc kSceneDesc = {"tScene", 0, nullptr, RegisterSceneMethods, &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerScene(kSceneDesc);

// Scene scripts come from packages and need neither the shell nor file writing.
constexpr const char* kRemovedLibraryCalls =
    "os.execute = nil os.exit = nil os.remove = nil os.rename = nil os.tmpname = nil "
    "io.write = nil io.output = nil io.popen = nil io.tmpfile = nil "
    "do local open = io.open "
    "io.open = function(name, mode) mode = mode or 'r' "
    "if mode ~= 'r' and mode ~= 'rb' then return nil, 'files are read only' end "
    "return open(name, mode) end end";

// The keys of an actor spec that its table takes over: pointer texts and handlers.
constexpr const char* kCopiedSpecKeys[] = {
    "point_at_name", "point_at_color", "point_at_color_outline", "point_at_fn", "point_at", "on_collide",
    "on_arrive",     "on_use_inv",     "on_misuse_inv",          "on_hit_edge", "on_click", "cantuse"};

// Only a real string counts; a number or any other type gives an empty value. The length comes
// from lua_strlen, so embedded zero bytes are kept, and the stack is left as it was found.
str SpecString(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_gettable(L, table);
  str value = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1), int(lua_strlen(L, -1))) : str();
  lua_pop(L, 1);
  return value;
}

// Reads a whole file; false when it does not open or reads short.
bool ReadWholeFile(const str& path, std::string& bytes, bool report) {
  TFile file;
  if (!file.Open(path)) {
    if (report) DebugPrint("Couldn't open %s\n", path.c_str());
    return false;
  }
  const int32_t size = file.GetSize();
  // A negative size counts as empty. A zero-length file opens and returns true with no bytes.
  bytes.assign(size_t(size > 0 ? size : 0), '\0');
  if (size > 0 && file.Read(bytes.data(), size) != size) {
    if (report) DebugPrint("Couldn't read %s\n", path.c_str());
    return false;
  }
  return true;
}

// The rect only grows. Because the room starts at {0,0,0,0}, it always holds the origin: a picture
// spanning 100..900 gives a room of 0..900.
void Widen(TRect& room, const TRect& r) {
  room.left = std::min(room.left, r.left);
  room.top = std::min(room.top, r.top);
  room.right = std::max(room.right, r.right);
  room.bottom = std::max(room.bottom, r.bottom);
}

// What a room file's log line says of its failure: a file that did not read gives no message.
const char* FailureText(const str& failure) { return failure.empty() ? "it could not be read" : failure.c_str(); }

// The two depth sentinels map to their layer values; any other depth is used as it is.
int LayerValueOfDepth(int depth) {
  if (depth == kDepthFrontmost) return kFrontmostLayerValue;
  if (depth == kDepthBackmost) return kBackmostLayerValue;
  return depth;
}

}  // namespace

// Loads and runs the file on the script budget, reports a load or run error to GlobalLuaError ("?"
// when there is no message), and restores the stack top on every path.
bool RunScriptFileReporting(lua_State* L, const str& path) {
  std::string bytes;
  if (!L || !ReadWholeFile(path, bytes, true)) return false;
  const int top = lua_gettop(L);
  if (luaL_loadbuffer(L, bytes.data(), bytes.size(), path.c_str()) != 0) {
    const char* message = lua_tostring(L, -1);
    GlobalLuaError("script load", message ? message : "?");
    lua_settop(L, top);
    return false;
  }
  if (BudgetedPcall(L, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    GlobalLuaError("script execute", message ? message : "?");
    lua_settop(L, top);
    return false;
  }
  lua_settop(L, top);
  return true;
}

void SetSceneHooks(const tSceneHooks& hooks) { g_hooks = hooks; }
const tSceneHooks& SceneHooks() { return g_hooks; }
uint32_t GameTimeNow() {
  TClock* clock = g_hooks.GameClock ? g_hooks.GameClock() : nullptr;
  return clock ? clock->GetTime() : 0;
}

const ScriptClassDesc& tScene::StaticClassDesc() { return kSceneDesc; }

tScene::tScene() {
  m_classDesc = &kSceneDesc;
  // Windows that take clicks ask the game whether an actor waits for one.
  SetClickWaitQuery(&IsWaitingForClick);
  // Each layer starts as an empty sprite so that it is never null; LoadSceneSpec makes them again
  // for each room.
  for (auto& layer : m_layers) layer = TSprite::Create(0, nullptr);
}

tScene::~tScene() { Unload(); }

void tScene::OpenScriptState() { OpenState(true); }

// The previous state is closed first, so nothing the last room's scripts left behind survives. The
// library-removal chunk runs with a plain pcall, and the stack is emptied after it whatever it
// returned.
void tScene::OpenState(bool bind) {
  m_lua.close();
  m_lua.open();
  m_lua.openlibs();
  lua_State* L = m_lua.state();
  if (luaL_loadbuffer(L, kRemovedLibraryCalls, std::strlen(kRemovedLibraryCalls), "=scene") == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, 0);
  // Classes, enumerations, the game's state, bags, books and quests, "sfx" and the game's
  // functions, as every game state has them; the scene binds itself as "scene".
  RegisterGameGlobals(m_lua, false);
  lua_settop(L, 0);
  // LoadSceneSpec opens the state unbound and binds only after the spec has been read.
  if (bind) BindScene();
}

// Binds once per state; a second call logs and returns. The "mesh" field of the script object
// refers to the ground's own script object.
void tScene::BindScene() {
  lua_State* L = m_lua.state();
  if (GetLuaObj(L)) {
    DebugPrint("ERROR: tScene is already bound to its script state\n");
    return;
  }
  CreateLuaObj(m_lua);
  GetLuaObj(L)->Push();
  m_lua.setfield(LUA_GLOBALSINDEX, "scene");
  m_ground.CreateLuaObj(m_lua);
  GetLuaObj(L)->SetObj("mesh", *m_ground.GetLuaObj(L));
}

void tScene::Unload() {
  // The metrics scene is ended only when a room was loaded.
  if (!m_sceneName.empty()) MET_EndScene(m_sceneName.c_str());
  m_sceneName = str();
  m_roomSerial = 0;
  m_lastClickedName = str();
  m_deferredPopup = false;
  m_sceneMode = 0;
  // What the room asked for goes with it: a chain, sub-scene, game over or return left pending
  // would act in whatever game loads next.
  m_chainTarget = str();
  m_subSceneTarget = str();
  m_gameOver = false;
  m_closeRequested = false;
  // Sprites are taken out of their layers before the records go; the layers might still hold them
  // otherwise.
  for (tBackgroundImage& record : m_backgrounds)
    for (const auto& sprite : record.sprites)
      if (sprite && sprite->GetParent()) sprite->GetParent()->RemoveChild(sprite);
  m_backgrounds.clear();
  m_zones.clear();
  m_hoverActor = m_followActor = m_conversationActor = nullptr;
  // The list is moved out and emptied before any actor is freed; DeleteActor does not touch the
  // list itself.
  const std::vector<tGirl*> actors = std::move(m_actors);
  m_actors.clear();
  m_actorTable.clear();
  for (tGirl* actor : actors) DeleteActor(actor);
  m_ground.ReleaseLuaObj();
  m_ground.Clear();
  // Only the binding in the scene's own state goes with it: the page scripts' "scene" stays
  // this object, which the next room loads into.
  if (m_lua.state()) ReleaseLuaObj(m_lua.state());
  // The effects and lines this room's scripts and actors started end with it.
  tSFXManager::Get().StopSoundsOf(m_lua.state());
  m_lua.close();
  m_conversation = false;
  m_bgConversationAborted = false;
  m_hasLabel = false;
  m_labelText = str();
  DeleteLabel();
  // The shared string table is cleared only when it points at this room's table.
  if (GetSceneStringTable() == &m_strings) SetSceneStringTable(nullptr);
  // A box this room filled is emptied and hidden; one it never filled may be another scene's.
  if (m_choiceHandler.IsEmpty())
    m_choiceHandler.Clear();
  else
    m_choiceHandler.DumpChoiceText();
  // These are the defaults for a room that sets no scale: depth 0..600 at scale 1.
  m_roomY0 = 0;
  m_roomY1 = 600;
  m_roomScale0 = m_roomScale1 = 1;
  m_lightmap.clear();
  m_lightmapWidth = m_lightmapHeight = 0;
  m_atlases.clear();
  m_camera = TVec2(0, 0);
  m_cameraMargin = TVec2(kDefaultCameraMargin, kDefaultCameraMargin);
  m_roomClick = m_screenClick = TVec2(0, 0);
}

// Runs the file without telling the player and returns the readable error text and whether the
// budget stopped it. A file that does not read returns false and leaves failure unchanged (empty
// when called from LoadSceneSpec), so FailureText logs it as unreadable.
bool tScene::RunQuietly(const str& path, str& failure, bool& stopped) {
  lua_State* L = m_lua.state();
  std::string bytes;
  stopped = false;
  if (!L || !ReadWholeFile(path, bytes, false)) return false;
  const int top = lua_gettop(L);
  const bool ran = luaL_loadbuffer(L, bytes.data(), bytes.size(), path.c_str()) == 0 && BudgetedPcall(L, 0, 0) == 0;
  if (!ran) {
    failure = ReadableErrorText(lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
    stopped = IsScriptBudgetError(L, -1);
  }
  lua_settop(L, top);
  return ran;
}

// This always returns false. A budget stop is shown without a rerun; any other failure is run
// again with reporting, so the player sees the rerun's own error.
bool tScene::RunReporting(const str& path, const str& failure, bool stopped) {
  lua_State* L = m_lua.state();
  // A run its budget stopped would only be stopped again, after as long: its reason is shown as it is.
  if (stopped) {
    GlobalLuaError("script execute", failure.c_str());
    return false;
  }
  // The second run may get through where the first did not (it ran out of memory or time the second run
  // did not need): the first one's reason is shown then, so no failure goes without one.
  if (RunScriptFileReporting(L, path) && !failure.empty()) GlobalLuaError("script execute", failure.c_str());
  return false;
}

bool tScene::LoadSceneSpec(const str& name) {
  // Whatever script starts the load (the main loop building the game's page, a page's call), the room's scripts
  // and its loading are a run of their own: a room that fails, however costly, costs that room only.
  const tScriptBudgetOfItsOwn ownBudget;
  Unload();
  // Serials start at 1 and rise with each load. Unload sets the serial to 0, so 0 means no room is
  // loaded.
  static uint32_t s_rooms = 0;
  m_roomSerial = ++s_rooms;
  // Voice lines belong to the room that spoke them.
  tSFXManager::Get().DumpVoices();
  m_sceneName = name;
  m_baseFolder = str();
  m_scriptFile = str();
  // There is no break: when several entries carry the name, the last one sets the folder and
  // script. With no match, both stay empty.
  for (const tSceneDesc& desc : GetSceneList()) {
    if (desc.name != name) continue;
    // Scene files always live inside the game's folders.
    if (desc.folder.c_str()[0] == '/') {
      DebugPrint("ERROR: scene %s: folder %s is absolute\n", name.c_str(), desc.folder.c_str());
      m_sceneName = str();
      return false;
    }
    m_baseFolder = desc.folder;
    m_scriptFile = desc.ScriptFile();
  }

  // Three tables are loaded quietly, in this order: the base table, the shared file, and
  // "strings_<name>.xml" from the room's folder.
  m_strings.quiet = true;
  m_strings.Load(kSceneStrings);
  m_strings.LoadFile(kSharedSceneStrings);
  m_strings.LoadFile(ResolveScenePath("strings_" + name + ".xml"));
  m_stringsLoaded = true;
  SetSceneStringTable(&m_strings);

  tGamestate::Get().Set("canreturnfromscene", 0);
  MET_BeginScene(name.c_str());
  m_camera = TVec2(0, 0);
  m_cameraMargin = TVec2(kDefaultCameraMargin, kDefaultCameraMargin);

  // Every layer except the room layer is scaled by kOverHudLayerScale.
  for (int i = 0; i < kSceneLayerCount; ++i) {
    m_layers[i] = TSprite::Create(0, nullptr);
    if (i != kRoomLayer) m_layers[i]->m_spec.transform.Scale(kOverHudLayerScale, kOverHudLayerScale);
  }
  SetCameraPos(0, 0);
  // The HUD atlas goes in first, so it is searched first. A frame name it holds wins over the same
  // name in a room atlas.
  LoadAtlas(kHudAtlas);
  m_choiceHandler.Clear();

  OpenState(false);
  lua_State* L = m_lua.state();
  str failure;
  bool stopped = false;
  // The shared script must succeed before the room's script runs. Either failure returns through
  // RunReporting, which is false.
  if (!RunQuietly(kSharedSceneScript, failure, stopped)) {
    DebugPrint("SHARED.LUA failed: %s\n", FailureText(failure));
    return RunReporting(kSharedSceneScript, failure, stopped);
  }
  if (!RunQuietly(m_scriptFile, failure, stopped)) {
    DebugPrint("FILENAME %s failed: %s\n", m_scriptFile.c_str(), FailureText(failure));
    return RunReporting(m_scriptFile, failure, stopped);
  }

  lua_pushstring(L, "scene_spec");
  lua_gettable(L, LUA_GLOBALSINDEX);
  // A room without a "scene_spec" table fails the load with an empty stack.
  if (!lua_istable(L, -1)) {
    DebugPrint("scene_spec wasn't a table\n");
    lua_settop(L, 0);
    return false;
  }
  const int spec = lua_gettop(L);
  m_roomRect = TRect{0, 0, 0, 0};
  m_screenSize = TVec2(kSceneScreenWidth, kSceneScreenHeight);
  m_camera = TVec2(0, 0);
  bool result = true;
  // Only the table form of the ground can set result to false; atlas and background failures are
  // only logged.
  ReadSpec(spec, result);
  LoadZones(spec);

  // The scene and its mesh are bound before actors spawn, so the actor list is read with "scene"
  // already set in the state.
  BindScene();
  lua_pushstring(L, "actorlist");
  lua_gettable(L, spec);
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    const int count = luaL_getn(L, list);
    // Each entry is pushed to the top, where SpawnActor expects it. The first actor that spawns
    // becomes the follow actor.
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, list, i);
      // An entry that is no table is refused by the spawn itself, which says so.
      tGirl* actor = SpawnActor(TVec2(0, 0));
      if (actor && !m_followActor) m_followActor = actor;
      // This drops whatever the spawn left on the stack, the entry included.
      lua_settop(L, list);
    }
  } else {
    DebugPrint("No actor defined in %s\n", m_scriptFile.c_str());
  }
  lua_settop(L, 0);
  // Still true when there is no actor list.
  return result;
}

void tScene::ReadSpec(int spec, bool& result) {
  lua_State* L = m_lua.state();
  lua_pushstring(L, "atlas");
  lua_gettable(L, spec);
  // "atlas" may be one string or an array of strings. Non-string entries and empty names are
  // skipped.
  if (lua_type(L, -1) == LUA_TSTRING) {
    const str atlas(lua_tostring(L, -1));
    if (!atlas.empty()) LoadAtlas(atlas);
  } else if (lua_istable(L, -1)) {
    const int count = luaL_getn(L, lua_gettop(L));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, -1, i);
      const str atlas = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1)) : str();
      lua_pop(L, 1);
      if (!atlas.empty()) LoadAtlas(atlas);
    }
  }
  lua_settop(L, spec);

  lua_pushstring(L, "bg_image");
  lua_gettable(L, spec);
  // A single "bg_image" string goes at depth 1 with blend 0.
  if (lua_type(L, -1) == LUA_TSTRING)
    AddBackground(str(lua_tostring(L, -1)), 1, 0);
  else if (lua_istable(L, -1))
    AddBackgroundTable(lua_gettop(L));
  lua_settop(L, spec);

  lua_pushstring(L, "lightmap");
  lua_gettable(L, spec);
  if (lua_type(L, -1) == LUA_TSTRING) LoadLightmap(str(lua_tostring(L, -1)));
  lua_settop(L, spec);

  lua_pushstring(L, "ground");
  lua_gettable(L, spec);
  if (lua_type(L, -1) == LUA_TSTRING) {
    const str ground(lua_tostring(L, -1));
    // LoadGround returns the first non-zero code, and only code 1 is logged; the string form never
    // changes result.
    if (LoadGround(ground) == 1) DebugPrint("LoadGround(%s) failed\n", ground.c_str());
  } else if (lua_istable(L, -1)) {
    const str verts = SpecString(L, lua_gettop(L), "verts");
    const str mesh = SpecString(L, lua_gettop(L), "mesh");
    // In the table form, "verts" and "mesh" are each optional, and a non-zero load code from
    // either makes result false.
    if (!verts.empty() && m_ground.LoadVerts(verts) != 0) result = false;
    if (!mesh.empty() && m_ground.LoadMesh(mesh) != 0) result = false;
  } else {
    DebugPrint("No ground string or table detected\n");
  }
  lua_settop(L, spec);
}

void tScene::LoadZones(int spec) {
  lua_State* L = m_lua.state();
  lua_pushstring(L, "zones");
  lua_gettable(L, spec);
  // A missing "zones" is silent; any other non-table value is logged.
  if (!lua_istable(L, -1)) {
    if (!lua_isnil(L, -1)) DebugPrint("ERROR: scene %s: zones is not a table\n", m_sceneName.c_str());
    lua_settop(L, spec);
    return;
  }
  const int list = lua_gettop(L);
  const int count = luaL_getn(L, list);
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, list, i);
    str name, base;
    if (lua_istable(L, -1)) {
      const int entry = lua_gettop(L);
      lua_rawgeti(L, entry, 1);
      if (lua_type(L, -1) == LUA_TSTRING) name = str(lua_tostring(L, -1));
      lua_rawgeti(L, entry, 2);
      if (lua_type(L, -1) == LUA_TSTRING) base = str(lua_tostring(L, -1));
    }
    lua_settop(L, list);
    // Each entry is {name, base}. An entry such as {"door"} with no mesh is logged and skipped,
    // and later entries still load.
    if (name.empty() || base.empty()) {
      DebugPrint("ERROR: scene %s: zone #%d needs a name and a mesh\n", m_sceneName.c_str(), i);
      continue;
    }
    // A zone missing either file would take clicks it cannot answer: it stays out of the list.
    auto zone = std::make_unique<tMesh>();
    zone->SetName(name);
    const str path = ResolveScenePath(base);
    // Verts load first; the mesh is not tried when the verts fail.
    if (zone->LoadVerts(path + ".dverts") != 0 || zone->LoadMesh(path + ".dmesh") != 0) {
      DebugPrint("ERROR: scene %s: zone %s did not load from %s\n", m_sceneName.c_str(), name.c_str(), path.c_str());
      continue;
    }
    m_zones.push_back(std::move(zone));
  }
  lua_settop(L, spec);
}

// Walks entries 1, 2, ... until it meets one that is neither a string nor a table, such as the nil
// past the end. A string entry takes its index as its depth; a table entry is {image, depth, blend
// = n}. For {"sky.png", {"floor.png", 5, blend = 1}}, sky goes at depth 1 and floor at depth 5
// with blend 1.
void tScene::AddBackgroundTable(int table) {
  lua_State* L = m_lua.state();
  for (int i = 1;; ++i) {
    lua_rawgeti(L, table, i);
    if (lua_type(L, -1) == LUA_TSTRING) {
      AddBackground(str(lua_tostring(L, -1)), i, 0);
    } else if (lua_istable(L, -1)) {
      const int entry = lua_gettop(L);
      lua_rawgeti(L, entry, 1);
      const str image = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1)) : str();
      lua_rawgeti(L, entry, 2);
      const int depth = lua_isnumber(L, -1) ? dfLua(L).toint(-1) : 0;
      lua_pushstring(L, "blend");
      lua_gettable(L, entry);
      const int blend = lua_isnumber(L, -1) ? dfLua(L).toint(-1) : 0;
      lua_settop(L, table);
      // A table entry with no image name ends the whole walk, not just that entry. A failed
      // AddBackground does not end it.
      if (image.empty()) return;
      AddBackground(image, depth, blend);
      continue;
    } else {
      lua_settop(L, table);
      return;
    }
    lua_settop(L, table);
  }
}

// Returns 0 on success and 1 on failure; the name is resolved against the room's folder.
int tScene::LoadAtlas(const str& name) {
  const str path = ResolveScenePath(name);
  TAnimatedTexture::Ptr atlas = LoadImageWithMask(path);
  if (!atlas) {
    DebugPrint("Failed to load atlas %s\n", path.c_str());
    return 1;
  }
  m_atlases.push_back(std::move(atlas));
  return 0;
}

// Atlases are searched in load order, and the first one holding a frame with this name draws it as
// an animated sprite on that frame. Otherwise the name is loaded as a picture file. The room rect
// grows in both cases.
bool tScene::AddBackground(const str& image, int depth, int blend) {
  const int layerValue = LayerValueOfDepth(depth);
  for (const auto& atlas : m_atlases) {
    const int32_t frame = FindImageFrame(atlas.get(), image);
    if (frame < 0) continue;
    atlas->SetFrame(frame);
    Widen(m_roomRect, atlas->GetFrameBounds(frame));
    TAnimatedSprite::Ptr sprite = TAnimatedSprite::Create(layerValue);
    if (!sprite) return false;
    sprite->SetTexture(atlas);
    sprite->SetCurrentFrame(frame);
    sprite->m_spec = TDrawSpec(TVec2(0, 0), 1.0f, kRoomSpriteScale, 0);
    sprite->m_spec.blendMode = blend;
    m_layers[kRoomLayer]->AddChild(sprite);
    return true;
  }
  tBackgroundImage record;
  // A picture that fails to load adds nothing and returns false.
  if (!record.Load(ResolveScenePath(image), layerValue, blend)) return false;
  Widen(m_roomRect, record.rect);
  record.AddToLayer(m_layers[kRoomLayer]);
  // The record is moved in after its sprites are already children of the layer; the list holds
  // shared pointers, so the layer keeps the same sprite objects.
  m_backgrounds.push_back(std::move(record));
  return true;
}

bool tScene::HasAtlasImage(const str& name) const {
  for (const auto& atlas : m_atlases)
    if (FindImageFrame(atlas.get(), name) >= 0) return true;
  return false;
}

// With a null sprite this only sets the atlas frame and reports true when the name exists.
// Animated sprites also get the frame index.
bool tScene::AssignAtlasTexture(const std::shared_ptr<TSprite>& sprite, const str& name) {
  for (const auto& atlas : m_atlases) {
    const int32_t frame = FindImageFrame(atlas.get(), name);
    if (frame < 0) continue;
    atlas->SetFrame(frame);
    if (sprite) {
      sprite->SetTexture(atlas);
      if (sprite->IsKindOf(TAnimatedSprite::ClassId()))
        static_cast<TAnimatedSprite*>(sprite.get())->SetCurrentFrame(frame);
    }
    return true;
  }
  DebugPrint("AssignAtlasTexture(%s) failed\n", name.c_str());
  return false;
}

// Verts load first; a non-zero code is returned without trying the mesh.
int tScene::LoadGround(const str& name) {
  if (int result = m_ground.LoadVerts(name + ".dverts")) return result;
  return m_ground.LoadMesh(name + ".dmesh");
}

void tScene::LoadLightmap(const str& name) {
  // The map is cleared first, so any failure leaves no light map, and SampleLightmap then gives
  // 0xFFFFFFFF.
  m_lightmap.clear();
  m_lightmapWidth = m_lightmapHeight = 0;
  std::shared_ptr<TTexture> image = LoadCachedImage(ResolveScenePath(name), "?simple");
  if (!image) {
    DebugPrint("ERROR: light map %s did not load\n", name.c_str());
    return;
  }
  uint32_t* locked = nullptr;
  uint32_t pitch = 0;
  if (!image->Lock(locked, pitch) || !locked) {
    DebugPrint("ERROR: light map %s has no pixels\n", name.c_str());
    return;
  }
  const int width = int(image->GetWidth()), height = int(image->GetHeight());
  // Rows are copied by pitch, counted in pixels. With width 300 and pitch 320, row y starts at
  // locked[y * 320]; columns at or past the pitch stay 0.
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width && uint32_t(x) < pitch; ++x)
      pixels[size_t(y) * width + x] = locked[size_t(y) * pitch + x];
  image->Unlock();
  SetLightmap(std::move(pixels), width, height);
}

// Only file backgrounds are rebuilt. BuildSprites detaches the old tiles, then the new ones are
// added to the room layer; atlas sprites are left as they are.
void tScene::ReloadTextures() {
  DebugPrint("tScene::ReloadTextures()\n");
  for (tBackgroundImage& record : m_backgrounds) {
    record.BuildSprites();
    record.AddToLayer(m_layers[kRoomLayer]);
  }
}

// "./x" and "x" become the folder followed by "x", and "a/b" stays as it is. The folder is
// prefixed as it stands, with nothing added between.
str tScene::ResolveScenePath(const str& name) const {
  const char* text = name.c_str();
  if (std::strncmp(text, "./", 2) == 0) return m_baseFolder + str(text + 2);
  if (!std::strchr(text, '/')) return m_baseFolder + name;
  return name;
}

// This does not touch m_actors, so callers take the actor out of the list themselves. Every table
// entry pointing at the actor is erased, whatever its key.
void tScene::DeleteActor(tGirl* actor) {
  if (!actor) return;
  if (m_hoverActor == actor) m_hoverActor = nullptr;
  if (m_followActor == actor) m_followActor = nullptr;
  if (m_conversationActor == actor) m_conversationActor = nullptr;
  for (auto it = m_actorTable.begin(); it != m_actorTable.end();) {
    if (it->second == actor)
      it = m_actorTable.erase(it);
    else
      ++it;
  }
  delete actor;
}

tGirl* tScene::SpawnActor(const TVec2& at) {
  lua_State* L = m_lua.state();
  if (!L) return nullptr;
  // The spec must be a table on top of the stack; anything else is refused after the assertion.
  dfLua luaSpec(L);
  // The spec must be a table on top of the stack.
  MG_ASSERT(luaSpec.gettop() >= 1);
  if (luaSpec.gettop() < 1) return nullptr;
  MG_ASSERT(luaSpec.istable());
  if (!luaSpec.istable()) return nullptr;
  const int spec = lua_gettop(L);
  tGirl* actor = tGirl::Create(m_lua);
  actor->SetScene(this);
  // The actor is listed and the order marked dirty before its name is read, so even an unnamed
  // actor is ticked and sorted.
  m_actors.push_back(actor);
  MarkOrderDirty();
  actor->JumpToPoint(at);
  actor->MakeCoroutine();

  str name = SpecString(L, spec, "name");
  // A missing name is reported but the spawn goes on, and the actor keeps an empty name.
  if (name.empty()) {
    str text = str::Format("No name provided for actor #%d", int(m_actors.size()));
    m_lua.reporterror("Spawn", text.c_str());
  }
  actor->SetName(name);

  // A "gfx" table holds the graphics keys instead of the spec itself.
  int gfx = spec;
  lua_pushstring(L, "gfx");
  lua_gettable(L, spec);
  if (lua_istable(L, -1))
    gfx = lua_gettop(L);
  else
    lua_pop(L, 1);
  // In the gfx table, "anim" may be one file or an array. The array stops at its first non-string
  // or empty entry.
  str anim = SpecString(L, gfx, "anim");
  if (!anim.empty()) actor->RegisterAnimFile(anim);
  lua_pushstring(L, "anim");
  lua_gettable(L, gfx);
  if (lua_istable(L, -1)) {
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      str file = lua_type(L, -1) == LUA_TSTRING ? str(lua_tostring(L, -1)) : str();
      lua_pop(L, 1);
      if (file.empty()) break;
      actor->RegisterAnimFile(file);
    }
  }
  // This pops whatever "anim" pushed, table or not.
  lua_pop(L, 1);
  const str image = SpecString(L, gfx, "image");
  if (!image.empty()) actor->LoadImage(image);
  // The "gfx" table is popped only when one was pushed.
  if (gfx != spec) lua_pop(L, 1);

  str halo = SpecString(L, spec, "halo");
  // The halo's load codes are not checked; the actor keeps the zone whatever loaded.
  if (!halo.empty()) {
    auto zone = std::make_unique<tMesh>();
    zone->SetName(name);
    str base = ResolveScenePath(halo);
    zone->LoadVerts(base + ".dverts");
    zone->LoadMesh(base + ".dmesh");
    actor->SetZone(std::move(zone));
  }

  // A table hotspot is read as a point; a string hotspot names a vertex of the ground mesh.
  lua_pushstring(L, "hotspot");
  lua_gettable(L, spec);
  if (lua_istable(L, -1)) {
    actor->SetHotspot(dispatch::ReadVec2(m_lua, -1));
  } else if (lua_type(L, -1) == LUA_TSTRING) {
    str zone(lua_tostring(L, -1));
    TVec2 point;
    if (m_ground.LookupVertPosition(zone, point))
      actor->SetHotspot(point);
    else
      DebugPrint("named hotspot [%s] with no actor zone\n", zone.c_str());
  }
  lua_pop(L, 1);

  // A duplicate name is reported, and the table then points at the newer actor while the older one
  // stays in the list.
  if (m_actorTable.count(name)) m_lua.reporterror("Attempt to spawn duplicate actor", name.c_str());
  m_actorTable[name] = actor;

  // The actor's script table gets "actorspec" set to the spec, plus a copy of each listed key that
  // is not nil.
  dfLuaObj* table = actor->GetLuaObj(L);
  table->Push();
  lua_pushstring(L, "actorspec");
  lua_pushvalue(L, spec);
  lua_settable(L, -3);
  for (const char* key : kCopiedSpecKeys) {
    // The key is pushed twice: once to stay as the settable key, once to be consumed by the
    // lookup.
    lua_pushstring(L, key);
    lua_pushstring(L, key);
    lua_gettable(L, spec);
    if (lua_isnil(L, -1))
      lua_pop(L, 2);
    else
      lua_settable(L, -3);
  }
  lua_pop(L, 1);

  lua_pushstring(L, "command");
  lua_gettable(L, spec);
  if (lua_isfunction(L, -1)) actor->StartProc(lua_gettop(L), L);
  // The spec stays on top for the caller, which clears the stack itself.
  lua_settop(L, spec);
  return actor;
}

// A linear walk of the list, returning the first name that matches; the name table is not used.
tGirl* tScene::FindActor(const str& name) const {
  for (tGirl* actor : m_actors)
    if (actor && actor->GetName() == name) return actor;
  return nullptr;
}

tGirl* tScene::FindActor(const char* name) const {
  for (tGirl* actor : m_actors)
    if (actor && std::strcmp(actor->GetName().c_str(), name) == 0) return actor;
  return nullptr;
}

// Returns the first actor in list order whose zone holds the point; after SortActors that means
// the highest depth value first. A fixed halo is tested in room coordinates, any other relative to
// the actor's position.
tGirl* tScene::ActorAt(const TVec2& p) const {
  const bool itemInUse = !tGamestate::Get().GetItemInUse().empty();
  for (tGirl* actor : m_actors) {
    if (!actor || !actor->GetZone()) continue;
    if (actor->TestFlag(AFLAG_HALO_FOR_USE_ONLY) && !itemInUse) continue;
    const TVec2 local = actor->TestFlag(AFLAG_FIXED_HALO) ? p : p - actor->GetPosition();
    if (actor->GetZone()->PolyCollide(local) != -1) return actor;
  }
  return nullptr;
}

void tScene::UpdateActors() {
  // By index, over the actors of the tick's start: a handler may spawn actors, which grows the
  // list under this loop; the new ones take their first tick with the next update.
  const size_t count = m_actors.size();
  for (size_t i = 0; i < count; ++i)
    if (m_actors[i] && !m_actors[i]->IsExpired()) m_actors[i]->Tick();
  // Expired actors are nulled in the list and the list is compacted before any is deleted, so each
  // deletion happens with the actor already out of the list.
  std::vector<tGirl*> expired;
  for (tGirl*& actor : m_actors) {
    if (!actor || !actor->IsExpired()) continue;
    auto entry = m_actorTable.find(actor->GetName());
    // A mismatch is only logged; the actor is still deleted.
    if (entry == m_actorTable.end() || entry->second != actor)
      DebugPrint("SCENE DIDN'T HAVE ACTOR %s registered\n", actor->GetName().c_str());
    expired.push_back(actor);
    actor = nullptr;
  }
  m_actors.erase(std::remove(m_actors.begin(), m_actors.end(), nullptr), m_actors.end());
  for (tGirl* actor : expired) DeleteActor(actor);
}

// Sorts only when marked dirty. Higher depth values come first, a null counts as 0, and the order
// among equal depths is not kept.
void tScene::SortActors() {
  if (!m_orderDirty) return;
  m_orderDirty = false;
  std::sort(m_actors.begin(), m_actors.end(),
            [](const tGirl* a, const tGirl* b) { return (a ? a->GetDepthValue() : 0) > (b ? b->GetDepthValue() : 0); });
}

void tScene::SetRoomScale(float y0, float y1, float scale0, float scale1) {
  m_roomY0 = y0;
  m_roomY1 = y1;
  m_roomScale0 = scale0;
  m_roomScale1 = scale1;
}

// Scale is interpolated linearly and clamped. With y0 = 100, y1 = 500 and scales 0.5 to 1.0, y =
// 300 gives t = 0.5 and scale 0.75, while y = 50 gives 0.375, clamped to 0.5. Equal y values log
// and use t = 0.5.
float tScene::ComputeRoomScale(float y) const {
  float t = 0.5f;
  if (m_roomY0 == m_roomY1)
    DebugPrint("bad inv_flerp(%f, %f)\n", double(m_roomY0), double(m_roomY1));
  else
    t = (y - m_roomY0) / (m_roomY1 - m_roomY0);
  const float s = m_roomScale0 + (m_roomScale1 - m_roomScale0) * t;
  if (s < m_roomScale0) return m_roomScale0;
  if (s > m_roomScale1) return m_roomScale1;
  return s;
}

// With no map every point is white. Coordinates clamp to the edges: x = -3 gives column 0, x =
// 12.7 gives 12, and x = 1e9 gives width - 1.
uint32_t tScene::SampleLightmap(float x, float y) const {
  if (m_lightmap.empty() || m_lightmapWidth <= 0 || m_lightmapHeight <= 0) return 0xFFFFFFFFu;
  // Compared as floats first: a huge coordinate would not fit the integer.
  const int ix = x <= 0 ? 0 : x >= float(m_lightmapWidth - 1) ? m_lightmapWidth - 1 : int(x);
  const int iy = y <= 0 ? 0 : y >= float(m_lightmapHeight - 1) ? m_lightmapHeight - 1 : int(y);
  return m_lightmap[size_t(ix) + size_t(m_lightmapWidth) * size_t(iy)];
}

void tScene::SetLightmap(std::vector<uint32_t> pixels, int width, int height) {
  // Bad dimensions or too few pixels clear the map. Pixels past width * height are kept but never
  // read.
  if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height)) {
    m_lightmap.clear();
    m_lightmapWidth = m_lightmapHeight = 0;
    return;
  }
  m_lightmap = std::move(pixels);
  m_lightmapWidth = width;
  m_lightmapHeight = height;
}

// Done only when every component matches exactly.
bool tScene::IsFadeDone() const {
  return m_fade.r == m_fadeTarget.r && m_fade.g == m_fadeTarget.g && m_fade.b == m_fadeTarget.b &&
         m_fade.a == m_fadeTarget.a;
}

void tScene::SetFade(const TColor& current, const TColor& target) {
  m_fade = current;
  m_fadeTarget = target;
}

// Logs on every call that returns true.
bool tScene::IsBGConversationAborted() const {
  if (m_bgConversationAborted) DebugPrint("NOTICE that tScene::IsBGConversationAborted() returns true\n");
  return m_bgConversationAborted;
}

void tScene::SetConversationMode(bool on, tGirl* actor) {
  m_conversation = on;
  m_conversationActor = actor;
}

// Without a hook, or when the hook gives null, the scene asked is its own front scene.
tScene& tScene::FrontScene() {
  tScene* front = g_hooks.FrontScene ? g_hooks.FrontScene() : nullptr;
  return front ? *front : *this;
}
