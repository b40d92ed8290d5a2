// A room: its ground mesh, its actors, its script state and the sprite layers they draw in. The
// game keeps one main scene for its whole run and a second one for a sub-scene. Scripts see the
// scene as the global "scene" and its ground as "scene.mesh". Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/binding.h"
#include "game/mesh.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class tGirl;
class TClock;
class TSprite;
struct lua_State;

// The scene's three layers: drawn over the HUD, unused, and the room itself (backgrounds and
// every actor not over the HUD).
constexpr int kOverHudLayer = 0;
constexpr int kSpareLayer = 1;
constexpr int kRoomLayer = 2;
constexpr int kSceneLayerCount = 3;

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
