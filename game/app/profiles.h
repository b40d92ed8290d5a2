// The player profiles and their choices: the preference store and the high-score client live
// here, the profiles are the store's numbered users, and the front-end scripts reach them through
// the functions this object registers in the main window-script state.
#pragma once

#include "core/str.h"

#include <memory>
#include <string>
#include <vector>

class TPrefs;
class TZqHiscores;
struct lua_State;

// Sound groups of the game's sounds.
constexpr int kGroupDefault = 0;
constexpr int kGroupEffects = 1000;
constexpr int kGroupMusic = 1001;
constexpr int kGroupVoice = 1002;
constexpr int kGroupBackgroundVoice = 1003;

// Preference keys.
constexpr const char* kPrefName = "name";
constexpr const char* kPrefSoundOff = "soundoff";
constexpr const char* kPrefSoundLevel = "soundlevel";
constexpr const char* kPrefMusicLevel = "musiclevel";
constexpr const char* kPrefVoxLevel = "voxlevel";
constexpr const char* kPrefWalkSpeed = "walkspeed";
constexpr const char* kPrefTalkSpeed = "talkspeed";
constexpr const char* kPrefFullscreen = "fullscreen";
// String-table lines that tell the player what became of their stored data: found damaged and
// kept aside as a copy; not readable for want of the key, so nothing is saved this run; the
// score file not readable and moved aside; a save that could not be made; one that cannot be
// made while something that is no file stands under the lock's name; each of those two where
// nothing can be kept beside the file either; files in which earlier runs kept what they could
// not save; a save that waits for another program to let go of the file; the score file not
// written, and where nothing can be kept beside it either; what earlier runs kept beside the
// score file taken back in, waiting for another copy to let go of it, or not readable and moved
// aside.
constexpr const char* kDamageNoticeLabel = "menu_damaged";
constexpr const char* kNoKeyNoticeLabel = "menu_nokey";
constexpr const char* kScoresDamagedNoticeLabel = "menu_damaged_scores";
constexpr const char* kUnusableFolderNoticeLabel = "menu_unusable";
constexpr const char* kNotSavedNoticeLabel = "menu_notsaved";
constexpr const char* kLockBlockedNoticeLabel = "menu_lockblocked";
constexpr const char* kNotSavedLostNoticeLabel = "menu_notsaved_lost";
constexpr const char* kLockBlockedLostNoticeLabel = "menu_lockblocked_lost";
constexpr const char* kKeptEarlierNoticeLabel = "menu_keptunsaved";
constexpr const char* kSaveWaitingNoticeLabel = "menu_savewaiting";
constexpr const char* kScoresNotSavedNoticeLabel = "menu_scoresnotsaved";
constexpr const char* kScoresNotSavedLostNoticeLabel = "menu_scoresnotsaved_lost";
constexpr const char* kScoresTakenInNoticeLabel = "menu_scorestakenin";
constexpr const char* kScoresKeptWaitingNoticeLabel = "menu_scoreskeptwaiting";
constexpr const char* kScoresKeptDamagedNoticeLabel = "menu_scoreskeptdamaged";
// Volumes are thousandths; this is what a user who never chose one hears.
constexpr int kDefaultLevel = 750;
constexpr float kLevelScale = 1000.0f;

enum tStartMode : int { kStartNone = 0, kStartNew = 1, kStartLoad = 2, kStartResume = 3 };

constexpr const char* kStoryModeStateText = "Story";
constexpr int kDisplayWidth = 800;
constexpr int kDisplayHeight = 600;

class TSettings {
 public:
  // state: the main window-script state (null registers nothing). serverLibrary: where the
  // high-score client looks for its local server.
  explicit TSettings(lua_State* state, const std::string& serverLibrary);
  explicit TSettings(lua_State* state);
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // The live object, or null.
  static TSettings* Get();

  TPrefs& GetPrefs() { return *m_prefs; }
  TZqHiscores& GetHiscores() { return *m_hiscores; }
  int GetCurrentGameMode() const { return m_gameMode; }

  void ApplyDisplay();
  void ApplySoundVolumes();
  void SetBackgroundVoiceFactor(float factor);
  void StoreFullscreen();
  float GetWalkSpeed();
  float GetTalkSpeed();
  float GetWalkSpeedFactor() { return 1.0f + 2.0f * GetWalkSpeed(); }
  str GetUserName(int index);
  int GetCurrentUser();
  int GetUserInt(const char* key, int defaultValue);

  // Script functions.
  bool ToggleFullScreen();
  void ToggleSoundMute();
  void SetCurrentGameMode(int mode);
  int GetNumUsers();
  // False (and a log line) when the store holds as many profiles as it can: none is made.
  bool CreateNewUser(const str& name);
  void SetCurrentUser(int index);
  void ChangeCurrentUserName(const str& name);
  void DeleteUser(int index);
  bool IsNameInUse(const str& name);
  // Pops every page over the bottom one (the root screen), where the main loop opens the menu.
  void QuitToMainMenu();
  void LogHighScore();
  int NumMedalsToSubmit();
  int NumEarnedMedals();
  str GetMedalName(int index);
  int GetMedalType(int index);
  str GetMedalGameMode(int index);
  str GetMedalGameData(int index);
  str GetZQGameModeName(int index);
  str GetZQMedalName(int index);
  bool SetStartMode(int mode);
  bool IsSavedGamePresent();
  // Whether the last save waits for another program to let go of the file: nothing is written yet.
  bool IsSaveWaiting();

  // What the player is to be told about one of their files: the string-table label of the
  // line, the file's name and the kept copy's name.
  struct DataNotice {
    str label;
    str file;
    str copy;
  };
  // What holds while it lasts, told on every menu: nothing can be kept in the data folder (its
  // path and why); the store could not read its file for want of the key and writes nothing; a
  // save waits for another program to let go of the store's file. Empty when none holds.
  std::vector<DataNotice> GetStandingDataNotices() const;
  // Once a run, every such notice: the store found its file damaged (or could not read it) and
  // kept it aside; the score file could not be read and was moved aside; earlier runs left files
  // of what they could not save (the data folder). Empty afterwards, and whenever none of that
  // happened. A save that failed since the last call is told each time it happens (with what
  // blocks the lock, when something does), and whether what is not saved can be kept beside the
  // file at the end, as it is then; so is a write of the score file that failed.
  std::vector<DataNotice> TakeDataNotices();

 private:
  void Register(lua_State* state);
  void SetMasterVolume(bool muted);
  // What follows the choice of a profile (-1: nobody): its name to the score client, its volumes.
  void UseUser(int index);

  std::unique_ptr<TPrefs> m_prefs;
  std::unique_ptr<TZqHiscores> m_hiscores;
  int m_gameMode = 0;
  float m_backgroundVoiceFactor = 1.0f;
  bool m_damageTold = false;
};
