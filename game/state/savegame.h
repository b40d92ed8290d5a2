// Saved games as entries of the preference store. A slot's lists are numbered from 0 and end
// with an entry whose "key" is empty; a key that is simply absent before that terminator means
// the file lost entries, which loading reports instead of taking the cut list for the whole.
#pragma once

#include "core/str.h"

class TPrefs;

constexpr const char* kSlotPrefix = "S%d:";
constexpr const char* kValuePrefix = "V:S%d:I%d:";
constexpr const char* kTextPrefix = "S:S%d:I%d:";
constexpr const char* kDiaryPrefix = "D:S%d:I%d:B[%s]";
constexpr const char* kItemPrefix = "I:S%d:I%d:B[%s]";
constexpr const char* kQuestPrefix = "Q:S%d:I%d";

constexpr const char* kSlotItemInUse = "IUSE";
constexpr const char* kSlotScene = "SCENE";
constexpr const char* kSlotLastScene = "LASTSCENE";

// Per-user flags of the game screen, saved with a slot but outside it.
constexpr const char* kDiaryFlagKey = "DIARY";
constexpr const char* kDefaultInvTextKey = "DINVTEXT";
constexpr const char* kHudEnabledKey = "HUDENABLED";

// The preference that names the current user, in the store's global section.
constexpr const char* kCurrentUserKey = "curuser";
constexpr int kGlobalPrefsUser = -1;

// The game screen's flags (set by "SetDiaryEnable", "SetDefaultInventoryWindowText",
// "SetHUDEnable").
struct tGameScreenFlags {
  bool diary = true;
  str defaultInvText;
  bool hudEnabled = true;
};
tGameScreenFlags& GameScreenFlags();

// A prefix filled with the slot, the entry number and a book or bag name where it has one.
str SaveKeyPrefix(const char* format, int slot, int entry, const char* name = nullptr);

bool HasEntry(const TPrefs& prefs, const str& key, int user);
// What a list's "key" entry holds when read back.
enum class tListKey { Entry, End, Missing };
tListKey ReadListKey(const TPrefs& prefs, const str& prefix, int user, str& key);
// Logs the "ERROR:" line of a list that ends without its terminator.
void ReportBrokenList(int user, int slot, const char* list, int entry);

// The user whose slot the scripts save to and load from: the store's "curuser", -1 when none or
// when it names no profile of the store.
int CurrentPrefsUser(const TPrefs& prefs);
