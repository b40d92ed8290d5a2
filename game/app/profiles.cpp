#include "game/app/profiles.h"

#include "audio/soundmanager.h"
#include "core/gamestate.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/prefs.h"
#include "core/settingkeys.h"
#include "core/vfs.h"
#include "game/app/gamestart.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/app/scenelist.h"
#include "online/hiscores.h"
#include "online/metrics.h"
#include "script/lua.h"
#include "windows/binding.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <cstring>

namespace {
TSettings* g_settings = nullptr;

constexpr const char* kGameModeState = "gamemode";
constexpr const char* kStartModeTable = "STARTMODE";
constexpr int kMedalTextSize = 256;

TSoundManager* Sound() { return TSoundManager::Instance(); }

void SetGroup(int group, float volume) {
  if (TSoundManager* sound = Sound()) sound->SetGroupVolume(group, volume);
}

str ConfiguredGameModeName() { return TPlatform::GetConfig(str::Format("%s%d", kGameModeNameSettingPrefix, 1), ""); }

void MetCount(str name) { MET_COUNT(name.c_str()); }
void MetBeginHelp() { MET_BeginHelp(); }
void MetEndHelp() { MET_EndHelp(); }

struct tMedalFields {
  char name[kMedalTextSize] = {};
  char scope[kMedalTextSize] = {};
  char mode[kMedalTextSize] = {};
  char data[kMedalTextSize] = {};
};

// The player knows the files by the names in their data folder, without the "user:" root.
str BareFileName(const str& name) {
  const char* text = name.c_str();
  const char* colon = std::strchr(text, ':');
  return str(colon ? colon + 1 : text);
}

bool ReadMedal(const TZqHiscores& hiscores, int index, tMedalFields& out) {
  return hiscores.GetMedal(index, out.name, kMedalTextSize, out.scope, kMedalTextSize, out.mode, kMedalTextSize,
                           out.data, kMedalTextSize);
}
}  // namespace

TSettings* TSettings::Get() { return g_settings; }

TSettings::TSettings(lua_State* state) : TSettings(state, DefaultHiscoreServerLibrary()) {}

TSettings::TSettings(lua_State* state, const std::string& serverLibrary) {
  if (state) Register(state);
  m_prefs = std::make_unique<TPrefs>(true);
  // A damaged file is put aside now, so the menu can name the copy before anything is played.
  if (m_prefs->IsDamaged()) m_prefs->Save();
  m_hiscores = std::make_unique<TZqHiscores>(true, serverLibrary);
  m_hiscores->KeepUnreadFileNow();
  // A save of the game is the next chance for scores and awards that could not be written: the
  // folder may take files again.
  m_prefs->SetAfterSave([this] { m_hiscores->WriteUnwritten(); });
  g_settings = this;
  SetCurrentGameMode(0);
  // A profile without a name (what a damaged file can leave of one) can be neither shown nor told
  // apart from another: it stays in the file with its values, after the named ones, where the
  // chooser does not reach it. The current user keeps pointing at the same profile.
  int current = GetCurrentUser();
  int named = 0;
  for (int user = 0; user < m_prefs->GetUserCount(); ++user) {
    if (m_prefs->GetString(kPrefName, str(), user).empty()) {
      LogPrintf("TSettings: profile %d has no name; it is kept but not offered", user);
      if (current == user) current = -1;
      continue;
    }
    if (user != named) {
      m_prefs->MoveUser(user, named);
      if (current == user)
        current = named;
      else if (current >= named && current < user)
        ++current;
    }
    ++named;
  }
  // Stored only when it differs (none stored is nobody): a run in which the player changes nothing
  // leaves nothing to save, and nothing to keep aside where the store cannot be written.
  const str stored = m_prefs->GetString(kCurrentUserKey, str(), kGlobalPrefsUser);
  if (stored == str::Format("%d", current) || (stored.empty() && current < 0))
    UseUser(current);
  else
    SetCurrentUser(current);
}

TSettings::~TSettings() {
  // The store goes first: it writes the file with this run's play time. The score client then
  // writes what it could not before, or says it is lost.
  m_prefs->SetAfterSave(nullptr);
  m_prefs.reset();
  m_hiscores.reset();
  if (g_settings == this) g_settings = nullptr;
}

void TSettings::Register(lua_State* L) {
  RegisterMember<&TSettings::ToggleFullScreen>(L, "ToggleFullScreen", this);
  RegisterMember<&TSettings::ToggleSoundMute>(L, "ToggleSoundMute", this);
  RegisterMember<&TSettings::SetCurrentGameMode>(L, "SetCurrentGameMode", this);
  RegisterMember<&TSettings::GetNumUsers>(L, "GetNumUsers", this);
  RegisterMember<&TSettings::CreateNewUser>(L, "CreateNewUser", this);
  RegisterMember<&TSettings::SetCurrentUser>(L, "SetCurrentUser", this);
  RegisterMember<&TSettings::ChangeCurrentUserName>(L, "ChangeCurrentUserName", this);
  RegisterMember<&TSettings::DeleteUser>(L, "DeleteUser", this);
  RegisterMember<&TSettings::IsNameInUse>(L, "IsNameInUse", this);
  RegisterMember<&TSettings::QuitToMainMenu>(L, "QuitToMainMenu", this);
  RegisterMember<&TSettings::LogHighScore>(L, "LogHighScore", this);
  RegisterMember<&TSettings::NumMedalsToSubmit>(L, "NumMedalsToSubmit", this);
  RegisterMember<&TSettings::NumEarnedMedals>(L, "NumEarnedMedals", this);
  RegisterMember<&TSettings::GetMedalName>(L, "GetMedalName", this);
  RegisterMember<&TSettings::GetMedalType>(L, "GetMedalType", this);
  RegisterMember<&TSettings::GetMedalGameMode>(L, "GetMedalGameMode", this);
  RegisterMember<&TSettings::GetMedalGameData>(L, "GetMedalGameData", this);
  RegisterMember<&TSettings::GetZQGameModeName>(L, "GetZQGameModeName", this);
  RegisterMember<&TSettings::GetZQMedalName>(L, "GetZQMedalName", this);
  RegisterMember<&TSettings::SetStartMode>(L, "SetStartMode", this);
  RegisterMember<&TSettings::IsSavedGamePresent>(L, "IsSavedGamePresent", this);
  RegisterMember<&TSettings::IsSaveWaiting>(L, "IsSaveWaiting", this);
  RegisterFunction(L, "MET_Count", &MetCount);
  RegisterFunction(L, "MET_BeginHelp", &MetBeginHelp);
  RegisterFunction(L, "MET_EndHelp", &MetEndHelp);

  lua_pushstring(L, kStartModeTable);
  lua_newtable(L);
  const std::pair<const char*, int> modes[] = {
      {"NONE", kStartNone}, {"NEW", kStartNew}, {"LOAD", kStartLoad}, {"RESUME", kStartResume}};
  for (const auto& [name, value] : modes) {
    lua_pushstring(L, name);
    lua_pushnumber(L, value);
    lua_settable(L, -3);
  }
  lua_settable(L, LUA_GLOBALSINDEX);
}

int TSettings::GetUserInt(const char* key, int defaultValue) {
  return m_prefs->GetInt(key, defaultValue, GetCurrentUser());
}

void TSettings::ApplyDisplay() {
  if (TPlatform* platform = TPlatform::Get())
    platform->SetDisplayMode(kDisplayWidth, kDisplayHeight, GetUserInt(kPrefFullscreen, -1) == 1);
  ApplySoundVolumes();
}

void TSettings::ApplySoundVolumes() {
  float sound = float(GetUserInt(kPrefSoundLevel, kDefaultLevel)) / kLevelScale;
  float music = float(GetUserInt(kPrefMusicLevel, kDefaultLevel)) / kLevelScale;
  float vox = float(GetUserInt(kPrefVoxLevel, kDefaultLevel)) / kLevelScale;
  SetGroup(kGroupEffects, sound);
  SetGroup(kGroupVoice, vox);
  SetGroup(kGroupMusic, music);
  SetGroup(kGroupDefault, sound);
  SetBackgroundVoiceFactor(m_backgroundVoiceFactor);
  SetMasterVolume(GetUserInt(kPrefSoundOff, 0) != 0);
}

void TSettings::SetMasterVolume(bool muted) {
  if (TSoundManager* sound = Sound()) sound->SetMasterVolume(muted ? 0.0f : 1.0f);
}

void TSettings::SetBackgroundVoiceFactor(float factor) {
  if (factor < 0.0f) {
    if (m_backgroundVoiceFactor <= 0.0f) m_backgroundVoiceFactor = 1.0f;
    factor = m_backgroundVoiceFactor;
  } else {
    m_backgroundVoiceFactor = factor;
  }
  SetGroup(kGroupBackgroundVoice, float(GetUserInt(kPrefVoxLevel, kDefaultLevel)) / kLevelScale * factor);
}

void TSettings::StoreFullscreen() {
  TPlatform* platform = TPlatform::Get();
  if (!platform) return;
  m_prefs->SetInt(kPrefFullscreen, platform->IsFullscreen() ? 1 : 0, GetCurrentUser(), true);
}

float TSettings::GetWalkSpeed() { return float(GetUserInt(kPrefWalkSpeed, 0)) / kLevelScale; }

float TSettings::GetTalkSpeed() { return float(GetUserInt(kPrefTalkSpeed, 0)) / kLevelScale; }

str TSettings::GetUserName(int index) {
  if (index < 0 || index >= GetNumUsers()) return str();
  return m_prefs->GetString(kPrefName, str(), index);
}

int TSettings::GetCurrentUser() { return CurrentPrefsUser(*m_prefs); }

bool TSettings::ToggleFullScreen() {
  TPlatform* platform = TPlatform::Get();
  if (!platform || !platform->SetFullscreen(!platform->IsFullscreen())) return false;
  StoreFullscreen();
  return true;
}

void TSettings::ToggleSoundMute() {
  int muted = (GetUserInt(kPrefSoundOff, 0) + 1) % 2;
  m_prefs->SetInt(kPrefSoundOff, muted, GetCurrentUser(), true);
  if (TGameState* state = TGameState::Get()) state->SetStateInt(TGameState::kMuteKey, muted);
  SetMasterVolume(muted != 0);
}

void TSettings::SetCurrentGameMode(int mode) {
  if (mode != 0) return;
  m_gameMode = 0;
  if (TGameState* state = TGameState::Get()) state->SetState(kGameModeState, kStoryModeStateText);
  m_hiscores->SetInfo(kZqInfoGameMode, ConfiguredGameModeName().c_str());
}

int TSettings::GetNumUsers() {
  // The named profiles come first; those without a name after them are not offered.
  int count = 0;
  while (count < m_prefs->GetUserCount() && !m_prefs->GetString(kPrefName, str(), count).empty()) ++count;
  return count;
}

bool TSettings::CreateNewUser(const str& name) {
  int user = GetNumUsers();
  // Made after every profile the store holds, then put before those without a name.
  const int made = m_prefs->GetUserCount();
  if (made >= kPrefsMaxSlot) {
    LogPrintf("ERROR: TSettings: a new profile (%s) is not made: there are %d profiles, as many as the store holds",
              name.c_str(), made);
    return false;
  }
  int sound = GetUserInt(kPrefSoundLevel, kDefaultLevel);
  int music = GetUserInt(kPrefMusicLevel, kDefaultLevel);
  int vox = GetUserInt(kPrefVoxLevel, kDefaultLevel);
  int off = GetUserInt(kPrefSoundOff, 0);
  m_prefs->SetString(kPrefName, name, made, false);
  m_prefs->SetInt(kPrefSoundLevel, sound, made, false);
  m_prefs->SetInt(kPrefMusicLevel, music, made, false);
  m_prefs->SetInt(kPrefVoxLevel, vox, made, false);
  m_prefs->SetInt(kPrefSoundOff, off, made, false);
  if (!name.empty()) m_prefs->MoveUser(made, user);
  m_prefs->Save();
  return true;
}

void TSettings::SetCurrentUser(int index) {
  // -1 is "nobody"; anything else must name a profile.
  if (index < -1 || index >= GetNumUsers()) return;
  m_prefs->SetInt(kCurrentUserKey, index, kGlobalPrefsUser, true);
  UseUser(index);
}

void TSettings::UseUser(int index) {
  if (index < 0) return;
  m_hiscores->SetInfo(kZqInfoPlayer, GetUserName(index).c_str());
  ApplySoundVolumes();
}

void TSettings::ChangeCurrentUserName(const str& name) {
  int user = GetCurrentUser();
  if (user < 0 || user >= GetNumUsers()) return;
  m_prefs->SetString(kPrefName, name, user, true);
}

void TSettings::DeleteUser(int index) {
  int count = GetNumUsers();
  if (index < 0 || index >= count) return;
  const str name = GetUserName(index);
  m_prefs->DeleteUser(index);
  // The awards and scores are kept under the name: they go with the profile, or a new player of
  // that name would start with them. Another profile of the same name keeps them.
  if (!IsNameInUse(name)) m_hiscores->ForgetPlayer(name);
  SetCurrentUser(index == 0 ? count - 2 : index - 1);
}

bool TSettings::IsNameInUse(const str& name) {
  for (int user = 0; user < GetNumUsers(); ++user)
    if (m_prefs->GetString(kPrefName, str(), user) == name) return true;
  return false;
}

void TSettings::QuitToMainMenu() {
  TWindowManager* manager = TWindowManager::Get();
  while (manager) {
    TWindow* top = manager->GetTopModal();
    if (!top || !top->GetParent()) break;
    if (top->GetName().empty())
      manager->PopModal();
    else
      manager->DoPopModal(top->GetName());
    // A page that would not go must not hold the loop.
    if (manager->GetTopModal() == top) break;
  }
}

void TSettings::LogHighScore() { DebugPrint("TSettings::LogHighScore()\n"); }

int TSettings::NumMedalsToSubmit() { return m_hiscores->GetUnsubmittedMedalCount(); }

int TSettings::NumEarnedMedals() { return m_hiscores->GetMedalCount(); }

str TSettings::GetMedalName(int index) {
  tMedalFields medal;
  return ReadMedal(*m_hiscores, index, medal) ? str(medal.name) : str();
}

int TSettings::GetMedalType(int index) {
  tMedalFields medal;
  return ReadMedal(*m_hiscores, index, medal) && str(medal.scope) == "type" ? 1 : 0;
}

str TSettings::GetMedalGameMode(int index) {
  tMedalFields medal;
  return ReadMedal(*m_hiscores, index, medal) ? str(medal.mode) : str();
}

str TSettings::GetMedalGameData(int index) {
  tMedalFields medal;
  return ReadMedal(*m_hiscores, index, medal) ? str(medal.data) : str();
}

str TSettings::GetZQGameModeName(int index) { return index == 0 ? ConfiguredGameModeName() : str(); }

str TSettings::GetZQMedalName(int index) {
  if (const tAwardDesc* award = GetAward(index)) {
    DebugPrint("GetZQMedalName(%d) returns [%s]\n", index, award->identifier.c_str());
    return award->identifier;
  }
  DebugPrint("GetZQMedalName(%d) returns [NULL]\n", index);
  return str();
}

bool TSettings::SetStartMode(int mode) {
  switch (mode) {
    case kStartNew: return StartNewGame(*m_prefs);
    case kStartLoad:
    case kStartResume: return LoadSavedGame(*m_prefs, kSaveSlot);
    default: DebugPrint("Bad STARTMODE %d\n", mode); return false;
  }
}

bool TSettings::IsSavedGamePresent() {
  return tGamestate::HasSavedGame(*m_prefs, kSaveSlot, CurrentPrefsUser(*m_prefs));
}

bool TSettings::IsSaveWaiting() { return m_prefs->IsSavePending(); }

std::vector<TSettings::DataNotice> TSettings::GetStandingDataNotices() const {
  std::vector<DataNotice> notices;
  // The folder is looked at once, at start-up: what stood in its way stands for the whole run.
  const str unusable = GetUserFolderProblem();
  if (!unusable.empty()) notices.push_back({kUnusableFolderNoticeLabel, GetUserFolder(), unusable});
  // A store read without the key writes nothing for as long as it stays unread.
  if (m_prefs->IsUnreadWithoutKey()) notices.push_back({kNoKeyNoticeLabel, BareFileName(kPrefsFileName), str()});
  // Told until the save is written: it is not yet, though the game goes on as if it were.
  if (m_prefs->IsSavePending()) notices.push_back({kSaveWaitingNoticeLabel, BareFileName(kPrefsFileName), str()});
  return notices;
}

std::vector<TSettings::DataNotice> TSettings::TakeDataNotices() {
  std::vector<DataNotice> notices;
  if (!m_damageTold) {
    m_damageTold = true;
    const str& kept = m_prefs->GetDamagedCopyName();
    if (!kept.empty()) notices.push_back({kDamageNoticeLabel, BareFileName(kPrefsFileName), BareFileName(kept)});
    const str& scores = m_hiscores->GetKeptCopyName();
    if (!scores.empty())
      notices.push_back({kScoresDamagedNoticeLabel, BareFileName(kHiscoreFileName), BareFileName(scores)});
    if (!m_prefs->GetKeptEarlier().empty())
      notices.push_back({kKeptEarlierNoticeLabel, BareFileName(kPrefsFileName), GetUserFolder()});
    if (m_hiscores->GetKeptTakenIn() > 0)
      notices.push_back({kScoresTakenInNoticeLabel, BareFileName(kHiscoreFileName), str()});
    else if (m_hiscores->IsKeptWaiting())
      notices.push_back({kScoresKeptWaitingNoticeLabel, BareFileName(kHiscoreFileName), str()});
    const str& keptDamaged = m_hiscores->GetDamagedKeptName();
    if (!keptDamaged.empty())
      notices.push_back({kScoresKeptDamagedNoticeLabel, BareFileName(kHiscoreFileName), BareFileName(keptDamaged)});
  }
  // Where the data folder cannot be used at all, the player was told that nothing is saved.
  str unsaved;
  if (m_prefs->TakeSaveFailure(unsaved) && GetUserFolderProblem().empty()) {
    // What is not saved is kept beside the file at the end: promised only where that can be done
    // now. Where it cannot, the player hears at once that it will be lost.
    const bool keepable = m_prefs->CanKeepUnsaved();
    const std::string& blocking = m_prefs->GetBlockingLock();
    if (blocking.empty())
      notices.push_back({keepable ? kNotSavedNoticeLabel : kNotSavedLostNoticeLabel, BareFileName(kPrefsFileName),
                         BareFileName(unsaved)});
    else
      notices.push_back({keepable ? kLockBlockedNoticeLabel : kLockBlockedLostNoticeLabel, BareFileName(kPrefsFileName),
                         str(blocking.c_str())});
  }
  // As for the store: that what is not written is kept is promised only where it can be now.
  if (m_hiscores->TakeWriteFailure() && GetUserFolderProblem().empty())
    notices.push_back({m_hiscores->CanKeepUnwritten() ? kScoresNotSavedNoticeLabel : kScoresNotSavedLostNoticeLabel,
                       BareFileName(kHiscoreFileName), str()});
  return notices;
}
