// How the game's parts reach each other at run time, in one place.
//
// The game state, the scenes and the script binding sit below the screens and the program's
// entry, so they call upward through hooks that the parts above fill in. GameMain wires them in
// two steps and unwires them at the end:
//
// WireGameServices, before the profiles and settings exist:
//   tGameHooks (app/gamehooks.h)     the game state's cached images, awards and preference store
//   SetGlobalLuaErrorHook (binding)  a script error anywhere shows the player the error dialog
//   SetScriptBudgetReport (script)   so does a front-end or animation script stopped by its budget
//
// WireSceneServices, once the main scene stands (scenes/sceneslots.cpp, InstallSceneServices):
//   tSceneHooks (scenes/scene.h)     a scene's front scene, sub-scene, sounds, clock, pause, saves
//   SetMetricsSceneHook (online)     the progress metric names the scene in front
//   SetCurrentSceneHook (binding)    window scripts see the scene in front as "scene"
//   tGameHooks.FrontSceneFollowsClicks
//   SetSceneStartHandler (app/gamestart.h), the way a started game reaches its room:
//     "New game" -> StartNewGame -> StartScene -> the handler -> the room loads at once when the
//     in-game screen is open, else when the screen's TGame::PostInit calls LoadStartedScene.
//
// The in-game screen fills two more for as long as it exists (TGame's constructor):
//   tHudHooks (scenes/hudfunctions.h) the window the HUD functions show and hide children of
//   tGameHooks.GetInventoryLocation  the strip slot an item added to a bag slides into
//
// Windows of the game's pages that draw for a scene reach the scene slots (scenes/sceneslots.h)
// directly, with no hook, since they stand above the scenes:
//   tSubGame (scenes/subscenewindow.cpp)  draws and ticks the open sub-scene
//   TOverhud (screens/hudpopup.cpp)      draws the over-the-HUD pass of the scene in front: actors
//     at DEPTH_OVER_HUD and a fade the room put over the HUD; scripts/game.lua puts it above the
//     bar. It only draws: mouse events go on to the windows under it, and TGame::FollowPointer
//     looks beneath it for what the pointer is over.
//   tAtlasImage (screens/iconstrip.cpp)  on any page (a room's popup): takes its frame from the
//     main scene's atlases
//
// Parts of the game that call the platform (TPlatform::Get()) directly, with no hook:
//   tCursorTable (screens/cursortable.cpp)  a cursor goes to TPlatform::SetCursor, which the host
//     keeps (for the portal to put back) and hands to the display's SetMouseTexture
//   GlobalLookup (binding/textlookup.cpp)  the engine's texts come from the platform's string
//     table, which it loads from "strings.xml" (and extra string tables) at its start
//   TSettings::QuitToMainMenu (app/profiles.cpp)  "quit" from the game pops every page over the
//     root screen off the platform's window manager; the main loop then opens the menu again
//
// A click takes this way: the platform's event pump (core/eventpump.cpp) -> GameMain's loop ->
// TWindowManager::HandleEvent -> TGame::OnMouseDown (scenes/ingamescreen.cpp) ->
// tScene::OnMouseDown (scenes/sceneframe.cpp) -> HandleClick for each actor (actors/actorclick.cpp),
// which walks the actor that follows clicks or runs the clicked actor's script handler.
#pragma once

void WireGameServices();
void WireSceneServices();
// Unloads both scenes and removes the hooks of the second step.
void UnwireGame();
