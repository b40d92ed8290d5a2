// The enumerations that scripts and native code share. Each scene state gets them as global
// tables of name to number; native code turns values back into names for its log lines. What a
// script assigns into its tables stays in its own state: native code keeps these values.
#pragma once

#include "game/binding/binding.h"

enum eBag { BAG_NONE = -1, BAG_INV = 0, BAG_MAGIC = 1 };
enum eBook { BOOK_NONE = -1, BOOK_PRI = 0, BOOK_SEC = 1, BOOK_EDU = 2 };

struct tEnumPair {
  const char* name;
  int value;
};

// One shared enumeration: a pair list ends at a null name, an indexed list is its names in
// value order with a fallback name for everything outside.
struct tScriptEnum {
  const char* global;
  const tEnumPair* pairs;
  const char* const* names;
  int count;
  const char* fallback;
};

constexpr int kScriptEnumCount = 14;
// In the order they are built.
const tScriptEnum* ScriptEnums();

// Publishes every table as a global of the state.
void BuildScriptEnums(dfLua& lua);

// Pair lists: the first name with the value, null when none. Indexed lists: the name, or the
// table's fallback name for a value outside it.
const char* EnumName(const tScriptEnum& table, int value);
const char* GetBagName(int value);
const char* GetBookName(int value);
const char* GetDirName(int value);
const char* GetModeName(int value);
const char* GetMotionName(int value);
const char* GetResponseName(int value);
const char* GetResumeName(int value);
const char* GetAnchorName(int value);
const char* GetHAlignName(int value);
const char* GetBlendModeName(int value);
const char* GetDfKeyName(int value);
