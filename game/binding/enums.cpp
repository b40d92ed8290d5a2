/*
 * Holds the shared enumerations as constant tables gathered in kEnums. Each table is either a list
 * of name and value pairs that ends at a null name, or an array of names whose position is the
 * value. BuildScriptEnums walks kEnums and publishes each table as a global table in a script
 * state. EnumName maps a value back to its name, and the Get*Name helpers first find their table
 * by its global name. A script writing into its globals never changes these arrays.
 */
#include "game/binding/enums.h"

#include <string_view>

namespace {

// The values are powers of two, so a combined value such as 3 matches no single pair and EnumName
// answers null for it.
const tEnumPair kAflag[] = {{"AFLAG_OBJECT_COLLIDE_DETECT", 1},
                            {"AFLAG_OBJECT_COLLIDE_CAUSE", 2},
                            {"AFLAG_FIXED_HALO", 4},
                            {"AFLAG_SPECIAL_ANIM", 8},
                            {"AFLAG_TALKING", 16},
                            {"AFLAG_SCALE_BY_Y", 32},
                            {"AFLAG_USE_LIGHTMAP", 64},
                            {"AFLAG_HALO_FOR_USE_ONLY", 128},
                            {"AFLAG_IGNORE_GROUND_MESH", 256},
                            {"AFLAG_NO_VOX", 512},
                            {"AFLAG_X_FLIPPABLE", 1024},
                            {"AFLAG_FIXED_SCREEN", 2048},
                            {"AFLAG_NEW_PARTY", 4096},
                            {"AFLAG_NON_SPEECH", 8192},
                            {nullptr, 0}};
const tEnumPair kBag[] = {{"BAG_INV", 0}, {"BAG_MAGIC", 1}, {"BAG_NONE", -1}, {nullptr, 0}};
const tEnumPair kBook[] = {{"BOOK_PRI", 0}, {"BOOK_SEC", 1}, {"BOOK_EDU", 2}, {"BOOK_NONE", -1}, {nullptr, 0}};
const tEnumPair kClamp[] = {{"CLAMP_NONE", 0}, {"CLAMP_SCREEN", 1}, {nullptr, 0}};
// Values need not be in order or contiguous, because a pair list is searched linearly.
const tEnumPair kDepth[] = {{"DEPTH_FRONTMOST", -1}, {"DEPTH_BACKMOST", -2}, {"DEPTH_BY_Y", -3}, {"DEPTH_BY_POLY", -5},
                            {"DEPTH_FIXED", -4},     {"DEPTH_OVER_HUD", -6}, {nullptr, 0}};

const char* const kAnchor[] = {"TOP", "CENTER", "BOTTOM"};
const char* const kHAlign[] = {"LEFT", "CENTER", "RIGHT"};
const char* const kBlendMode[] = {"BLENDMODE_NORMAL", "BLENDMODE_OPAQUE", "BLENDMODE_ADD", "BLENDMODE_SUBTRACT",
                                  "BLENDMODE_MULTIPLY"};
const char* const kDfKey[] = {"NONE", "ESCAPE"};
const char* const kDir[] = {"NONE", "N", "NE", "E", "SE", "S", "SW", "W", "NW"};
const char* const kMode[] = {"NONE", "CUTSCENE", "FOLLOWCLICKS", "STATIC"};
const char* const kMotion[] = {"STAND", "WALK", "SPECIAL"};
const char* const kResponse[] = {"WALKTO", "IGNORE", "INV_HANDLED", "INV_UNHANDLED"};
const char* const kResume[] = {"NONE",
                               "ON_WALKTO",
                               "ON_DELAY",
                               "NOW",
                               "ON_CLICK",
                               "ON_SIGNAL",
                               "ON_NEWPOLY",
                               "ON_ABORT",
                               "ON_ANIM",
                               "ON_PARTY",
                               "ON_FADE",
                               "ON_CHOICE",
                               "ON_VOXDONE",
                               "ON_VOXQUITEDONE",
                               "ON_BGVOXDONE",
                               "ON_BGVOXQUITEDONE",
                               "ON_OTHER_WALKTO",
                               "ON_OTHER_ANIM",
                               "ON_MUSICDONE",
                               "ON_MUSICQUITEDONE",
                               "ON_BGABORT"};

// The count comes from the array's length, so adding a name to an indexed list needs no other
// change.
template <size_t N>
constexpr tScriptEnum Indexed(const char* global, const char* const (&names)[N], const char* fallback) {
  return tScriptEnum{global, nullptr, names, int(N), fallback};
}
constexpr tScriptEnum Pairs(const char* global, const tEnumPair* pairs) {
  return tScriptEnum{global, pairs, nullptr, 0, nullptr};
}

// The array is sized by kScriptEnumCount, and these fourteen entries fill it. This order is the
// build order that ScriptEnums exposes.
const tScriptEnum kEnums[kScriptEnumCount] = {
    Pairs("AFLAG", kAflag),
    Indexed("ANCHOR", kAnchor, "BADANCHOR"),
    Indexed("HALIGN", kHAlign, "BADHALIGN"),
    Pairs("BAG", kBag),
    Indexed("BLENDMODE", kBlendMode, "BADBLENDMODE"),
    Pairs("BOOK", kBook),
    Pairs("CLAMP", kClamp),
    Pairs("DEPTH", kDepth),
    Indexed("DFKEY", kDfKey, "BADDFKEY"),
    Indexed("DIR", kDir, "BADDIR"),
    Indexed("MODE", kMode, "BADMODE"),
    Indexed("MOTION", kMotion, "BADMOTION"),
    Indexed("RESPONSE", kResponse, "BADRESPONSE"),
    Indexed("RESUME", kResume, "BADRESUME"),
};

// Searches linearly by global name, and an unknown name gets the first entry, AFLAG. Every helper
// below passes a name that is present in kEnums.
const tScriptEnum& Find(const char* global) {
  for (const tScriptEnum& e : kEnums)
    if (std::string_view(e.global) == global) return e;
  return kEnums[0];
}

}  // namespace

const tScriptEnum* ScriptEnums() { return kEnums; }

void BuildScriptEnums(dfLua& lua) {
  lua_State* L = lua.state();
  for (const tScriptEnum& e : kEnums) {
    lua_newtable(L);
    // The table is duplicated so one reference becomes the global while the other stays on top for
    // dfLuaTable, which takes the top value. Both refer to the same table.
    lua_pushvalue(L, -1);
    lua.setfield(LUA_GLOBALSINDEX, e.global);
    dfLuaTable table(lua, e.global);
    if (e.pairs) {
      for (const tEnumPair* p = e.pairs; p->name; ++p) table.SetInt(p->name, p->value);
    } else {
      // An indexed name's value is its position, so in DIR, NONE is 0, N is 1 and E is 3.
      for (int i = 0; i < e.count; ++i) table.SetInt(e.names[i], i);
    }
  }
}

const char* EnumName(const tScriptEnum& table, int value) {
  if (table.pairs) {
    // The first match wins, so a value listed twice would report its earlier name.
    for (const tEnumPair* p = table.pairs; p->name; ++p)
      if (p->value == value) return p->name;
    return nullptr;
  }
  // The unsigned compare also rejects negatives, since -1 becomes a huge unsigned value. So
  // GetDirName(-1) and GetDirName(9) both answer BADDIR, while GetDirName(2) answers NE.
  return unsigned(value) < unsigned(table.count) ? table.names[value] : table.fallback;
}

// Each helper repeats the linear Find on every call. Pair-list helpers can answer null:
// GetBagName(-1) is BAG_NONE, but GetBagName(5) is null.
const char* GetBagName(int value) { return EnumName(Find("BAG"), value); }
const char* GetBookName(int value) { return EnumName(Find("BOOK"), value); }
const char* GetDirName(int value) { return EnumName(Find("DIR"), value); }
const char* GetModeName(int value) { return EnumName(Find("MODE"), value); }
const char* GetMotionName(int value) { return EnumName(Find("MOTION"), value); }
const char* GetResponseName(int value) { return EnumName(Find("RESPONSE"), value); }
const char* GetResumeName(int value) { return EnumName(Find("RESUME"), value); }
const char* GetAnchorName(int value) { return EnumName(Find("ANCHOR"), value); }
const char* GetHAlignName(int value) { return EnumName(Find("HALIGN"), value); }
const char* GetBlendModeName(int value) { return EnumName(Find("BLENDMODE"), value); }
const char* GetDfKeyName(int value) { return EnumName(Find("DFKEY"), value); }
