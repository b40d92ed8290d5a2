// A room: its ground mesh, its actors, its script state and the sprite layers they draw in. The
// game keeps one main scene for its whole run and a second one for a sub-scene. Scripts see the
// scene as the global "scene" and its ground as "scene.mesh". Main thread only.
#pragma once

#include "core/str.h"
#include "core/stringtable.h"
#include "core/types.h"
#include "game/background.h"
#include "game/binding.h"
#include "game/mesh.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class tGirl;
class TAnimatedTexture;
class TClock;
class TSprite;
struct lua_State;

// The scene's three layers: drawn over the HUD, unused, and the room itself (backgrounds and
// every actor not over the HUD).
constexpr int kOverHudLayer = 0;
constexpr int kSpareLayer = 1;
constexpr int kRoomLayer = 2;
constexpr int kSceneLayerCount = 3;

// Where a room starts looking and how close to the screen's edge the followed actor may come.
constexpr float kDefaultCameraMargin = 140.0f;
constexpr float kSceneScreenWidth = 800.0f;
constexpr float kSceneScreenHeight = 600.0f;
// Background depths the scripts name: in front of every actor and behind all of them.
constexpr int kDepthFrontmost = -1;
constexpr int kDepthBackmost = -2;
constexpr int kFrontmostLayerValue = 600;
constexpr int kBackmostLayerValue = 0;
// The over-HUD and spare layers are drawn at this scale, as the HUD is.
constexpr float kOverHudLayerScale = 1.6666666f;
constexpr const char* kHudAtlas = "quest/hud/pieces.xml";
constexpr const char* kSharedSceneScript = "quest/shared.lua";
constexpr const char* kSceneStrings = "strings.xml";
constexpr const char* kSharedSceneStrings = "quest/strings_shared.xml";

// Reads the whole file, loads it under its path as chunk name and calls it; load and run errors
// go to GlobalLuaError ("script load", "script execute"). False when anything failed.
bool RunScriptFileReporting(lua_State* L, const str& path);

// The sounds whose completion actors may wait for.
enum class tCompletion { kMusic, kVoice, kBackgroundVoice };

// What the game around its scenes answers for them; installed by the game at start-up. An
// empty hook does the least: the game clock stands at 0, walking is at its plain pace, no
// sound ever completes and the scene itself is in front.
struct tSceneHooks {
  // The game clock, which stands still while the game is paused: it times the actors' turns
  // and paces their animations.
  TClock* (*GameClock)() = nullptr;
  // The player's chosen walking speed in thousandths (the profile's "walkspeed").
  int (*WalkSpeedValue)() = nullptr;
  // Whether the sound is "mostly" (quite = false) or wholly (quite = true) complete.
  bool (*IsComplete)(tCompletion sound, bool quite) = nullptr;
  // The scene in front: the open sub-scene, else the main scene; null: the asking one.
  class tScene* (*FrontScene)() = nullptr;
};
void SetSceneHooks(const tSceneHooks& hooks);
const tSceneHooks& SceneHooks();
// Milliseconds of the game clock.
uint32_t GameTimeNow();

class tScene : public baseObj {
 public:
  static const ScriptClassDesc& StaticClassDesc();

  tScene();
  ~tScene() override;

  // A fresh script state with the standard libraries (less what scene scripts never need), the
  // game's classes and enumerations, the scene bound as "scene" and its ground as "scene.mesh".
  void OpenScriptState();
  dfLua& GetLua() { return m_lua; }
  lua_State* GetLuaState() const { return m_lua.state(); }
  // Deletes every actor, resets the ground and closes the script state.
  void Unload();
  // Turns a scene of the list into a loaded room: strings, a fresh script state running the
  // shared and the scene's script, then the script's "scene_spec" (atlases, backgrounds, light
  // map, ground, actors). False when a script failed or there was no spec.
  bool LoadSceneSpec(const str& name);

  // 0 when the resolved atlas loaded, else 1 (logged).
  int LoadAtlas(const str& name);
  // An atlas frame of the name, else the resolved image file, at the depth (-1 frontmost, -2
  // backmost) with the blend mode; widens the room rectangle. False when neither exists.
  bool AddBackground(const str& image, int depth, int blend);
  bool HasAtlasImage(const str& name) const;
  // Gives the sprite the first atlas frame of the name; false (logged, sprite unchanged) when none.
  bool AssignAtlasTexture(const std::shared_ptr<TSprite>& sprite, const str& name);
  // name + ".dverts" then name + ".dmesh"; the first non-zero loader result, else 0.
  int LoadGround(const str& name);
  void LoadLightmap(const str& name);
  // Cuts the background records' tiles again from their kept pictures (no file is read).
  void ReloadTextures();

  const TRect& GetRoomRect() const { return m_roomRect; }
  const std::vector<tBackgroundImage>& GetBackgrounds() const { return m_backgrounds; }
  const std::vector<std::shared_ptr<TAnimatedTexture>>& GetAtlases() const { return m_atlases; }
  TVec2 GetCameraPosition() const { return m_camera; }
  // A room point p shows on the screen at p - camera.
  TVec2 ScreenToScene(const TVec2& p) const { return p + m_camera; }
  TVec2 SceneToScreen(const TVec2& p) const { return p - m_camera; }
  void SetCameraPosition(const TVec2& p) { m_camera = p; }
  TVec2 GetCameraMargin() const { return m_cameraMargin; }
  TVec2 GetScreenSize() const { return m_screenSize; }
  const TRect& GetTextBounds() const { return m_textBounds; }
  const str& GetScriptFile() const { return m_scriptFile; }
  TStringTable& GetStrings() { return m_strings; }
  bool StringsLoaded() const { return m_stringsLoaded; }
  // Named click areas of the room, each a mesh with a vertex labelled "walkto".
  std::vector<std::unique_ptr<tMesh>>& GetZones() { return m_zones; }

  const str& GetName() const { return m_sceneName; }
  void SetName(const str& name) { m_sceneName = name; }
  const str& GetBaseFolder() const { return m_baseFolder; }
  void SetBaseFolder(const str& folder) { m_baseFolder = folder; }
  // "./x" and "x" live in the scene's folder; any other path stays as it is.
  str ResolveScenePath(const str& name) const;

  tMesh& GetGround() { return m_ground; }
  const std::shared_ptr<TSprite>& GetLayer(int index) const { return m_layers[index]; }

  // Makes an actor from the spec table on top of the scene state's stack, at `at`.
  tGirl* SpawnActor(const TVec2& at);
  const std::vector<tGirl*>& GetActors() const { return m_actors; }
  // The first actor of the list with the name; empty slots are skipped.
  tGirl* FindActor(const str& name) const;
  tGirl* FindActor(const char* name) const;
  tGirl* GetFollowActor() const { return m_followActor; }
  void SetFollowActor(tGirl* actor) { m_followActor = actor; }
  tGirl* GetHoverActor() const { return m_hoverActor; }
  void SetHoverActor(tGirl* actor) { m_hoverActor = actor; }
  tGirl* GetConversationActor() const { return m_conversationActor; }
  // The first actor whose zone holds the room point; zones only for use wait for an item.
  tGirl* ActorAt(const TVec2& p) const;
  // Ticks every actor, then removes the expired ones.
  void UpdateActors();
  // Actors tell the scene their depth changed; the order is rebuilt before the next pass.
  void MarkOrderDirty() { m_orderDirty = true; }
  // Sorts the actors frontmost first when their depths changed.
  void SortActors();

  // Depth scale along y for actors with SCALE_BY_Y.
  void SetRoomScale(float y0, float y1, float scale0, float scale1);
  float ComputeRoomScale(float y) const;
  // The light map's colour under a room point, opaque white without one.
  uint32_t SampleLightmap(float x, float y) const;
  void SetLightmap(std::vector<uint32_t> pixels, int width, int height);

  bool IsFadeDone() const;
  void SetFade(const TColor& current, const TColor& target);
  bool IsBGConversationAborted() const;
  void SetBGConversationAborted(bool aborted) { m_bgConversationAborted = aborted; }
  bool GetConversationMode() const { return m_conversation; }
  void SetConversationMode(bool on, tGirl* actor);
  // Whether the scene's choice box holds no choices.
  bool ChoicesEmpty() const { return m_choices.empty(); }
  void SetChoices(std::vector<str> choices) { m_choices = std::move(choices); }
  // The scene in front of this one (its sub-scene when one is open).
  tScene& FrontScene();

 private:
  void DeleteActor(tGirl* actor);
  bool RunQuietly(const str& path);
  void OpenState(bool bind);
  void BindScene();
  void ReadSpec(int spec, bool& result);
  void AddBackgroundTable(int table);

  str m_lastClickedName;
  str m_chainTarget;
  str m_subSceneTarget;
  str m_scriptFile;
  TStringTable m_strings;
  bool m_stringsLoaded = false;
  bool m_deferredPopup = false;
  int m_sceneMode = 0;
  TVec2 m_cameraMargin{kDefaultCameraMargin, kDefaultCameraMargin};
  TRect m_roomRect{0, 0, 0, 0};
  TVec2 m_screenSize{kSceneScreenWidth, kSceneScreenHeight};
  TVec2 m_camera{0, 0};
  TRect m_textBounds{10, 10, 790, 590};
  TVec2 m_roomClick{0, 0};
  TVec2 m_screenClick{0, 0};
  std::vector<std::shared_ptr<TAnimatedTexture>> m_atlases;
  std::vector<tBackgroundImage> m_backgrounds;
  std::vector<std::unique_ptr<tMesh>> m_zones;
  str m_baseFolder;
  str m_sceneName;
  std::shared_ptr<TSprite> m_layers[kSceneLayerCount];
  tMesh m_ground;
  dfLua m_lua;
  std::vector<tGirl*> m_actors;
  // Name to actor, as the scripts registered them; a later actor of a name takes its entry.
  std::map<str, tGirl*> m_actorTable;
  tGirl* m_followActor = nullptr;
  tGirl* m_hoverActor = nullptr;
  tGirl* m_conversationActor = nullptr;
  bool m_conversation = false;
  bool m_bgConversationAborted = false;
  bool m_orderDirty = true;
  float m_roomY0 = 0, m_roomY1 = 600, m_roomScale0 = 1, m_roomScale1 = 1;
  std::vector<uint32_t> m_lightmap;
  int m_lightmapWidth = 0, m_lightmapHeight = 0;
  TColor m_fade{0, 0, 0, 1};
  TColor m_fadeTarget{0, 0, 0, 0};
  std::vector<str> m_choices;
};
