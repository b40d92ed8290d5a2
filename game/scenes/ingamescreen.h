// The window the game is played in: it draws the main scene, hands the mouse to it, ticks the
// scene in front every 20 ms together with the HUD around it (diary pulse, bag strips and their
// arrows, "bye" and "return", the item description), takes Escape for the pause dialog and the
// developer keys, and closes a sub-scene that asked to be closed. At most one exists at a time.
#pragma once

#include "core/str.h"
#include "core/task.h"
#include "game/screens/windowbase.h"

#include <cstdint>

class TImage;
class tDFButton;

constexpr const char* kGameWindowType = "TGame";
constexpr uint32_t kGameTickMs = 20;
// The diary image pulses with sin(tick / 5) while "flash_diary" is set, else stays at 0.7.
constexpr int kDiaryPulseDivisor = 5;
constexpr float kDiaryRestingAlpha = 0.7f;
constexpr const char* kFlashDiaryKey = "flash_diary";
constexpr const char* kDiaryImageName = "image0";
constexpr const char* kByeWindowName = "bye";
constexpr const char* kReturnWindowName = "return";
constexpr const char* kInventoryDescName = "inv_desc";
constexpr const char* kLeftArrowSuffix = "_left";
constexpr const char* kRightArrowSuffix = "_right";
constexpr const char* kPauseScriptText = "EnterPause(); DoModal('scripts/pause.lua'); ExitPause();";
constexpr const char* kDiaryScriptText =
    "EnterPause(); dfSetStatus(\"++DiaryAccesses\"); DoModal(\"diary/primary.lua\"); ExitPause(); ";
// The developer keys (virtual-key codes), live only with "cheatmode" on.
constexpr uint8_t kKeyF4 = 0x73;
constexpr uint8_t kKeyF5 = 0x74;
constexpr uint8_t kKeyF6 = 0x75;
constexpr uint8_t kKeyF7 = 0x76;
constexpr uint8_t kKeyF8 = 0x77;
constexpr int kSpeechBoxModes = 3;

// Cuts the main scene's tiles again once the display device gives back its textures.
class tTRLTask : public TTask {
 public:
  bool Ready(int /*pass*/) override { return true; }
  bool DoTask() override;
};

class TGame : public dfWindow {
 public:
  TGame();
  ~TGame() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  // The open in-game screen, or null.
  static TGame* Get();
  const char* GetClassName() const override { return kGameWindowType; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override { return Update(); }
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;

  // One 20 ms step of the game; always true (the timer keeps running).
  bool Update();
  // The pause dialog, run through the window script with this window.
  void QueuePause();
  // Opens the diary when a book has a new entry and nothing covers the game's page.
  void CheckDiaryRequest();
  // Whether the page on top of the stack is the one holding this window.
  bool HoldsTopPage() const;
  // Only the top page's timers run, so the game's own tick never sees a page opened over it: the
  // room lets go of the pointer (its name and its cursor) once when one does.
  void FollowCoveringPage();

  tDFButton* GetDiaryButton() const;
  TImage* GetDiaryImage() const;
  tTRLTask& GetRestoreTask() { return m_restoreTask; }

 private:
  void UpdateBags(str& description);
  // Windows open and close under a resting pointer: the room's label and the cursor follow what
  // lies under it now.
  void FollowPointer();
  // Children, held by serial: a script may delete them while the game runs.
  int32_t m_diaryButtonSerial = -1;
  int32_t m_diaryImageSerial = -1;
  str m_nameText;
  tTRLTask m_restoreTask;
  // What lay under the pointer at the last tick (compared, never followed).
  const TWindow* m_underPointer = nullptr;
  const TWindow* m_topUnderPointer = nullptr;
  bool m_restoreTaskAdded = false;
};

// Steps taken by every in-game screen since the program started.
int GameTickCount();
// The main loop's questions to the in-game screen, asked once per event: a page newly opened over
// the game's; with the program inactive and the game's page on top (unpaused), the pause dialog;
// then the diary request.
void CheckGameScreenRequests(bool active);
// "SendGameMessage": holds no window, so a call after the in-game screen closed is safe.
void SendGameMessage(str message);
