// A room: its ground mesh, its actors, its script state and the sprite layers they draw in. The
// game keeps one main scene for its whole run and a second one for a sub-scene. Scripts see the
// scene as the global "scene" and its ground as "scene.mesh". Main thread only.
#pragma once

#include "core/str.h"
#include "core/stringtable.h"
#include "core/types.h"
#include "game/scenes/background.h"
#include "game/binding/binding.h"
#include "game/actors/choicebox.h"
#include "game/walk/mesh.h"
#include "game/actors/speech.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class tGirl;
class TAnimatedTexture;
class TClock;
class TSprite;
class TFlashMovie;
class TTextLayout;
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
  // The open sub-scene (null: none); with create, one is made when there is none.
  class tScene* (*SubScene)(bool create) = nullptr;
  // Saves the game before a chained scene loads.
  void (*SaveGame)() = nullptr;
  // Plays an effect file.
  void (*PlaySound)(const str& file) = nullptr;
  // Whether the game is paused (fades stand still).
  bool (*IsPaused)() = nullptr;
};

// Fades and the music volume move by at most the step toward their target.
float Approach(float current, float target, float step);
// The label's rectangle: centred on the pointer's x, its bottom 10 above it, moved inside bounds.
TRect PlaceLabel(const TVec2& pointer, int width, int height, const TRect& bounds);
// A text as a quoted script string literal: quotes, backslashes and control characters escaped.
str QuotePopupText(const str& text);

constexpr float kDefaultFadeSpeed = 0.1f;
// Two presses closer in time and place than this are one double click, as desktops count them.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int32_t kDoubleClickSlopPx = 4;
// Forgets the last press a room acted on, as a new process starts. A process's clock only moves
// on, so an old press never pairs with a new one there; a clock started again would let it.
void ForgetRoomPresses();
constexpr int kLabelGap = 10;
// A label whose font did not load is measured by this cell per character.
constexpr int kLabelFallbackCell = 8;
constexpr const char* kClickSounds[] = {nullptr, "clicksound_actor", "clicksound_ground_valid",
                                        "clicksound_ground_edge"};
void SetSceneHooks(const tSceneHooks& hooks);
// Adds the scene's script methods to its class.
void RegisterSceneMethods(dfLua& lua);
const tSceneHooks& SceneHooks();
// Milliseconds of the game clock.
uint32_t GameTimeNow();
// Whether an actor of the scene in front waits for a click; never without a running game.
bool IsWaitingForClick();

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
  // The text style of the scene's labels, copied into its choice box and into a new sub-scene.
  const tSpeechSpec& GetSaySpec() const { return m_saySpec; }
  void SetSaySpec(const tSpeechSpec& spec);
  // How opaque background lines are drawn.
  float GetBGVoxAlpha() const { return m_bgVoxAlpha; }
  const str& GetScriptFile() const { return m_scriptFile; }
  TStringTable& GetStrings() { return m_strings; }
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
  bool ChoicesEmpty() const { return m_choiceHandler.IsEmpty(); }
  tChoiceHandler& GetChoiceHandler() { return m_choiceHandler; }
  void SetChoices(const std::vector<str>& keys) { m_choiceHandler.SetKeys(keys); }
  // The scene in front of this one (its sub-scene when one is open).
  tScene& FrontScene();

  // ---- frame
  // The 20 ms tick: game over, the deferred popup, the music fade, pending scenes, actors.
  void Update();
  // One frame of the room: camera follow, sprites, layers, fade, actor updates.
  void Draw();
  void DrawOverHud();
  bool OnMouseDown(const TVec2& screen);
  bool OnMouseMove(const TVec2& screen);
  // The pointer has left the window this scene is shown in: nothing of it is pointed at.
  void OnPointerLeft();
  // Clamped to the room rectangle; a room smaller than the screen pins the camera to 0.
  void SetCameraPos(float x, float y);
  void SetCameraMargin(float x, float y) { m_cameraMargin = TVec2(x, y); }
  void FollowCamera();
  // The fade's colour and alpha move one step toward their targets.
  void AdvanceFade();
  const TColor& GetFade() const { return m_fade; }
  void SetFadeSpeed(float speed) { m_fadeSpeed = speed; }
  void SetFadeOverHud(bool over) { m_fadeOverHud = over; }
  bool AnyWaitingForClick() const;
  bool AnyFollowingClicks() const;
  void PlayClickSound(int result) const;
  void RequestGameOver() { m_gameOver = true; }
  void ChainTo(const str& name) { m_chainTarget = name; }
  void ChainToSubScene(const str& name) { m_subSceneTarget = name; }
  // A sub-scene's request to be closed; the in-game screen's next step closes it.
  bool IsCloseRequested() const { return m_closeRequested; }
  void RequestClose() { m_closeRequested = true; }
  // Whether the in-game screen shows its "bye" button over this scene.
  bool GetByeFlag() const { return m_byeFlag; }
  void SetByeFlag(bool bye) { m_byeFlag = bye; }
  // A popup shown at the next tick (the texts enter the popup script as quoted literals).
  void DeferPopup(const str& graphic, const str& body, const str& title);
  TVec2 GetClickedAtScreen() const { return m_screenClick; }
  TVec2 GetClickedAtWorld() const { return m_roomClick; }
  const str& GetLabelText() const { return m_labelText; }
  // The label's laid-out text (null without a label or when its font did not load).
  TTextLayout* GetLabelLayout() const { return m_labelLayout; }
  // A movie shown over the room; while one is shown the tick neither moves the actors nor
  // carries out chains.
  void DisplayFlash(const str& name);
  bool IsMovieShown() const { return m_movie != nullptr; }
  const TRect& GetLabelRect() const { return m_labelRect; }
  void SetScreenSize(float w, float h) { m_screenSize = TVec2(w, h); }

  // ---- script methods
  TVec2 ScriptGetClickedAtWorld() { return m_roomClick; }
  TVec2 ScriptGetClickedAtScreen() { return m_screenClick; }
  void SetMusicVolumeSpeed(float speed) { m_musicSpeed = speed; }
  void SetMusicVolumeCurrent(float factor) { m_musicVolume = factor; }
  void SetMusicVolumeTarget(float factor) { m_musicTarget = factor; }
  bool IsMusicVolumeFadeDone() { return m_musicVolume == m_musicTarget; }
  void SetFadeColor(const TColor& c) { m_fade = c; }
  void SetFadeTarget(const TColor& c) { m_fadeTarget = c; }
  bool ScriptIsFadeDone() { return IsFadeDone(); }
  void AdjustBGVoxAlpha(float alpha);
  int ScriptSetSaySpec(lua_State* L);
  int ScriptModifySaySpec(lua_State* L);
  int GrabFormattedString(lua_State* L);
  // Scripts give {x, y, w, h}; the reader makes right = x + w, bottom = y + h.
  void SetTextBounds(const TRect& bounds);
  void SetTextBoundsXY(int x, int y);
  void ScriptSetRoomScale(float y0, float y1, float scale0, float scale1) { SetRoomScale(y0, y1, scale0, scale1); }
  int ScriptSpawn(lua_State* L);
  void SetMode(int mode) { m_sceneMode = mode; }
  int GetMode() { return m_sceneMode; }
  void ZapZone(const str& name);
  void ScriptChainTo(const str& name) { ChainTo(name); }
  void ScriptChainToSubScene(const str& name) { ChainToSubScene(name); }
  void GameOver() { RequestGameOver(); }
  // Closes the open sub-scene, else chains to the game state's "returnfromscene".
  void ReturnFromScene();
  // Starts the item's slide in the in-game screen's strip of the bag.
  void DoInvAdd(const str& item, int bag);
  void DoPopup(const str& graphic, const str& body, const str& title) { DeferPopup(graphic, body, title); }
  bool ScriptLoadLightmap(const str& name) {
    LoadLightmap(name);
    return true;
  }
  bool ScriptLoadMesh(const str& name) { return m_ground.LoadMesh(ResolveScenePath(name)) == 0; }
  bool ScriptLoadVerts(const str& name) { return m_ground.LoadVerts(ResolveScenePath(name)) == 0; }
  bool ScriptLoadGround(const str& name) { return LoadGround(name) == 0; }
  int ConversationMode(lua_State* L);
  bool ScriptIsBGConversationAborted() { return IsBGConversationAborted(); }
  void AbortBGConversation(int flag);
  str GrabString(const str& label);
  void ScriptSetScreenSize(const TVec2& size) { m_screenSize = size; }
  void SetScreenPosition(const TVec2& p) { m_screenPosition = p; }
  TVec2 GetScreenPosition() const { return m_screenPosition; }
  int SetCameraFollowActor(lua_State* L);
  void ScriptSetCameraPosition(const TVec2& p) { SetCameraPos(p.x, p.y); }
  TVec2 ScriptGetCameraPosition() { return m_camera; }
  void ScriptSetCameraMargin(const TVec2& p) { m_cameraMargin = p; }
  TVec2 ScriptGetCameraMargin() { return m_cameraMargin; }
  float ScriptComputeRoomScale(float y) { return ComputeRoomScale(y); }

 private:
  void DeleteActor(tGirl* actor);
  // Runs a file of the room without a report; `failure` gets the reason when it fails, `stopped` whether its
  // budget (or the quit) stopped it.
  bool RunQuietly(const str& path, str& failure, bool& stopped);
  // Reports RunQuietly's failure, running the file again with the report unless its budget stopped it; false.
  bool RunReporting(const str& path, const str& failure, bool stopped);
  void OpenState(bool bind);
  void BindScene();
  void ReadSpec(int spec, bool& result);
  void AddBackgroundTable(int table);
  // The spec's named click areas, each a {name, mesh base} entry; a bad entry is logged and skipped.
  void LoadZones(int spec);

  str m_lastClickedName;
  float m_fadeSpeed = kDefaultFadeSpeed;
  bool m_fadeOverHud = false;
  float m_musicVolume = 1, m_musicTarget = 1, m_musicSpeed = 1, m_musicApplied = -1;
  str m_popupGraphic, m_popupBody, m_popupTitle;
  bool m_gameOver = false;
  bool m_closeRequested = false;
  bool m_byeFlag = false;
  str m_labelText;
  TRect m_labelRect;
  bool m_hasLabel = false;
  TTextLayout* m_labelLayout = nullptr;
  // Where the laid-out label's own bounds start inside its layout.
  TRect m_labelBounds;
  void DeleteLabel();
  // Names what lies under the pointer (a screen point): the hover actor, its label and its
  // "point_at_fn" calls.
  void PointAtScreen(const TVec2& screen);
  // Nothing is pointed at any more: the hover actor hears so and the label goes.
  void ForgetHover();
  // What the tick does for the pointer that stands still.
  void RefreshHover();
  // The last pointer position over this scene's window, while it is there; what lies under it
  // is found again every tick, as actors come, go and move and close-ups open and close.
  TVec2 m_pointer{0, 0};
  bool m_pointerInside = false;
  void CreateLabel(const str& text, lua_State* L, const TVec2& pointer);
  void DrawLabel();
  void DrawDeveloperViews();
  tSpeechSpec m_saySpec = SceneSaySpecDefaults();
  float m_bgVoxAlpha = 1;
  std::unique_ptr<TFlashMovie> m_movie;
  void DrawFade();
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
  TVec2 m_screenPosition{0, 0};
  TRect m_textBounds{10, 10, 790, 590};
  TVec2 m_roomClick{0, 0};
  TVec2 m_screenClick{0, 0};
  // Each room loaded into any scene gets a number of its own; 0 while none is.
  uint32_t m_roomSerial = 0;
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
  tChoiceHandler m_choiceHandler{this};
};
