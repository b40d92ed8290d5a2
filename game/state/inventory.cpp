/*
 * Holds one bag's items, keyed by item key, together with the scroll of the on-screen strip that
 * shows them. An item's position is its place in m_items' iteration order. The scroll methods
 * combine that position with m_visibleSlots, m_firstVisible and the wanted and shown scroll
 * vectors. Removing an item also touches the shared tGamestate, clearing the item in use or the
 * captured item when it is the one removed. Save writes the items as a numbered list ended by an
 * empty key, and Load reads such a list into a map the caller passes.
 */
#include "game/state/inventory.h"

#include "core/log.h"
#include "core/prefs.h"
#include "game/binding/dispatch.h"
#include "game/app/gamehooks.h"
#include "game/screens/cursortable.h"
#include "game/screens/iconstrip.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/binding/textlookup.h"

#include <cmath>
#include <cstring>

namespace {

void RegisterInventory(dfLua& lua) {
  using dispatch::AddMethod;
  AddMethod(lua, "MoveInventory", &tInventory::MoveInventory);
  AddMethod(lua, "PositionInventoryForVisibility", &tInventory::PositionInventoryForVisibility);
  AddMethod(lua, "JumpInventoryToTarget", &tInventory::JumpInventoryToTarget);
  AddMethod(lua, "RemoveInventory", &tInventory::RemoveInventory);
  AddMethod(lua, "CheckInventory", &tInventory::CheckInventory);
  AddMethod(lua, "AddInventory", &tInventory::AddInventory);
  AddMethod(lua, "ShowInventory", &tInventory::ShowInventory);
  AddMethod(lua, "GetInventoryLocation", &tInventory::GetInventoryLocation);
  AddMethod(lua, "SetItemDescription", &tInventory::SetItemDescription);
  AddMethod(lua, "SetItemParameter", &tInventory::SetItemParameter);
}

const ScriptClassDesc kInventoryDesc = {"tInventory", 0, []() -> baseObj* { return new tInventory(); },
                                        RegisterInventory, &baseObj::StaticClassDesc()};
ScriptClassRegistrar g_registerInventory(kInventoryDesc);

// Hot spots are floats in memory and whole numbers in the store; out-of-range values saturate.
int Truncate(float v) {
  // NaN fails v == v and saves as 0; other values truncate toward zero, so 3.7 saves as 3 and -2.5
  // as -2.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int(v);
}

// Keys compare as C strings.
bool Same(const str& a, const str& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

const ScriptClassDesc& tInventory::StaticClassDesc() { return kInventoryDesc; }

tInventory::tInventory() { m_classDesc = &kInventoryDesc; }

void tInventory::MoveInventory(int n) {
  // The first visible slot stays within 0 through items minus visible slots, computed in 64 bits
  // so that a large or negative n cannot wrap. With 7 items and 4 slots the last start is 3: from
  // 2, n = 5 lands at 3 and n = -5 at 0. A bag that fits its slots always shows from 0.
  if (m_items.size() > m_visibleSlots) {
    int64_t last = int64_t(m_items.size()) - m_visibleSlots;
    int64_t first = int64_t(m_firstVisible) + n;
    m_firstVisible = uint32_t(first < 0 ? 0 : first > last ? last : first);
  } else {
    m_firstVisible = 0;
  }
}

void tInventory::PositionInventoryForVisibility(const str& key) {
  int position = PositionOf(key);
  if (position < 0) {
    DebugPrint("Can't make non-owned item %s visible\n", key.c_str());
    return;
  }
  // The offset is the item's slot relative to the wanted scroll. An item past the last visible
  // slot scrolls the bag forward until it sits in that slot, and an item before the scroll scrolls
  // it back; an item already visible changes nothing. With 4 slots, scroll 0 and position 6, the
  // offset of 6 exceeds 3, so the scroll becomes 3 and the item shows in slot 3.
  float offset = float(position) - m_wantedScroll.x;
  // With no visible slots "last" is the largest unsigned value: the bag never scrolls forward.
  uint32_t last = m_visibleSlots - 1u;
  // The comparison is done in double, which holds every uint32 value exactly.
  if (offset > 0 && double(offset) > double(last)) {
    m_wantedScroll.x += offset - float(last);
    m_firstVisible = uint32_t(m_wantedScroll.x);
  } else if (offset < 0) {
    m_wantedScroll.x += offset;
    // A backward scroll never sets the first visible slot below 0.
    m_firstVisible = m_wantedScroll.x > 0 ? uint32_t(m_wantedScroll.x) : 0;
  }
}

void tInventory::JumpInventoryToTarget() {
  // Both scrolls snap to the first visible slot, so the strip shows it at once; the shown y takes
  // the wanted y.
  m_wantedScroll.x = float(m_firstVisible);
  m_shownScroll.x = float(m_firstVisible);
  m_shownScroll.y = m_wantedScroll.y;
}

void tInventory::RemoveInventory(const str& key) {
  tGamestate& game = tGamestate::Get();
  // Only the key is compared, not the bag, and both clears happen before the erase so the game
  // holds no key the bag has just lost.
  if (Same(key, game.GetItemInUse())) game.ClearInvUsage();
  if (Same(key, game.GetCapturedItemRaw())) game.ClearCapturedUsage();
  m_items.erase(key);
}

bool tInventory::CheckInventory(const str& key) { return m_items.count(key) != 0; }

int tInventory::AddInventory(lua_State* L) {
  int top = lua_gettop(L);
  int index = top;
  // A trailing boolean is skipped, so the item table is either the last argument or the one before
  // it.
  if (top >= 1 && lua_isboolean(L, top)) index = top - 1;
  if (index < 1 || !lua_istable(L, index)) return 0;
  // The table is copied to the top of the stack before the dfLuaTable is built over the state.
  lua_pushvalue(L, index);
  dfLua lua(L);
  dfLuaTable table(lua, "item");
  str key = table.GetString("key");
  if (key.empty()) {
    // An empty key would end the bag's saved list early and lose every item after it.
    DebugPrint("ERROR: tInventory[%s]::AddInventory without a key\n", m_name.c_str());
    return 0;
  }
  tInvItem item;
  // Only the text goes through SceneLookupOrKey; the other fields are kept as given.
  item.text = SceneLookupOrKey(table.GetString("text"));
  item.anim = table.GetString("anim");
  item.cursor = table.GetString("cursor");
  item.cantuse = table.GetString("cantuse");
  if (dfLuaTable* hot = table.GetTable("cursor_hot")) {
    const float x = hot->GetFloat("x"), y = hot->GetFloat("y");
    // Values within 0 through kMaxCursorHotSpot keep their fractions; any other value is replaced
    // by ClampHotSpot's whole number and logged. The table returned by GetTable is deleted here
    // once it has been read.
    item.cursor_x = (x >= 0 && x <= float(kMaxCursorHotSpot)) ? x : float(ClampHotSpot(x));
    item.cursor_y = (y >= 0 && y <= float(kMaxCursorHotSpot)) ? y : float(ClampHotSpot(y));
    if (item.cursor_x != x || item.cursor_y != y)
      DebugPrint("ERROR: tInventory[%s]::AddInventory(%s): hot spot (%f, %f) off the cursor, read as (%d, %d)\n",
                 m_name.c_str(), key.c_str(), x, y, int(item.cursor_x), int(item.cursor_y));
    delete hot;
  }
  // An existing key is overwritten with a freshly built item, so its shown flag and parameter
  // return to the values a new tInvItem starts with.
  m_items[key] = item;
  // This flag is raised on every add and lowered only by Clear.
  m_heldAnItem = true;
  PositionInventoryForVisibility(key);
  // The new item shows where it went; with no strip of this bag on screen there is nothing to show.
  SlideNewItem(m_name, key);
  return 0;
}

void tInventory::ShowInventory(const str& key, bool shown) {
  auto it = m_items.find(key);
  // The flag is stored as 1 or 0, and unknown keys are ignored.
  if (it != m_items.end()) it->second.shown = shown ? 1 : 0;
}

TVec2 tInventory::GetInventoryLocation(const str& key) {
  int position = PositionOf(key);
  if (position < 0) {
    DebugPrint("Asked for an unknown inv item %s\n", key.c_str());
    return TVec2(kUnknownItemX, kUnknownItemY);
  }
  int x = 0, y = 0;
  auto locate = GameHooks().GetInventoryLocation;
  // Without a strip to ask, the answer is the same safe point as for an unknown item.
  if (!locate || !locate(m_name, position, m_shownScroll.x, x, y)) return TVec2(kUnknownItemX, kUnknownItemY);
  return TVec2(float(x), float(y));
}

void tInventory::SetItemDescription(const str& key, const str& textKey) {
  auto it = m_items.find(key);
  if (it != m_items.end()) it->second.text = SceneLookupOrKey(textKey);
}

void tInventory::SetItemParameter(const str& key, int parameter) {
  auto it = m_items.find(key);
  if (it != m_items.end()) it->second.parameter = parameter;
}

str tInventory::KeyAt(int index) const {
  if (m_items.empty()) return str();
  // A zero or negative index gives the first key; an index past the end, or an empty bag, gives
  // the empty text.
  if (index <= 0) return m_items.begin()->first;
  if (size_t(index) >= m_items.size()) return str();
  return std::next(m_items.begin(), index)->first;
}

const tInvItem* tInventory::FindItem(const str& key) const {
  auto it = m_items.find(key);
  return it == m_items.end() ? nullptr : &it->second;
}

int tInventory::PositionOf(const str& key) const {
  auto it = m_items.find(key);
  // Answers -1 when the key is absent, otherwise the item's place in iteration order.
  return it == m_items.end() ? -1 : int(std::distance(m_items.begin(), it));
}

void tInventory::Clear() {
  m_items.clear();
  m_firstVisible = 0;
  // The strip's scroll goes with it: left behind, the strip would slide back from the old
  // game's place and the next item brought into view would be measured from there.
  m_wantedScroll = TVec2();
  m_shownScroll = TVec2();
  // A new game's bag starts as a new bag: its window stays hidden until it holds something.
  m_heldAnItem = false;
}

void tInventory::Save(TPrefs& prefs, int slot, int user) const {
  int n = 0;
  // Items are numbered from 0 in iteration order under this slot and bag name; the shown flag is
  // not among the fields written.
  for (const auto& [key, item] : m_items) {
    str prefix = SaveKeyPrefix(kItemPrefix, slot, n++, m_name.c_str());
    prefs.SetString(prefix + "key", key, user, false);
    prefs.SetString(prefix + "text", item.text, user, false);
    prefs.SetString(prefix + "anim", item.anim, user, false);
    prefs.SetString(prefix + "cursor", item.cursor, user, false);
    prefs.SetInt(prefix + "cursor_x", Truncate(item.cursor_x), user, false);
    prefs.SetInt(prefix + "cursor_y", Truncate(item.cursor_y), user, false);
    prefs.SetString(prefix + "cantuse", item.cantuse, user, false);
    prefs.SetInt(prefix + "parameter", item.parameter, user, false);
  }
  // The empty key after the last item marks the list's end, where Load stops.
  prefs.SetString(SaveKeyPrefix(kItemPrefix, slot, n, m_name.c_str()) + "key", str(), user, false);
}

bool tInventory::Load(const TPrefs& prefs, int slot, int user, Items& items) const {
  // Loops until ReadListKey reports the end marker, which answers true, or a missing key, which is
  // reported and answers false. Items go into `items`, not into the bag.
  for (int n = 0;; ++n) {
    str prefix = SaveKeyPrefix(kItemPrefix, slot, n, m_name.c_str());
    str key;
    switch (ReadListKey(prefs, prefix, user, key)) {
      case tListKey::End: return true;
      case tListKey::Missing: ReportBrokenList(user, slot, m_name.c_str(), n); return false;
      case tListKey::Entry: break;
    }
    tInvItem item;
    item.text = prefs.GetString(prefix + "text", str(), user);
    item.anim = prefs.GetString(prefix + "anim", str(), user);
    item.cursor = prefs.GetString(prefix + "cursor", str(), user);
    // Hot spots come back as clamped whole numbers, and a missing parameter falls back to
    // kDefaultItemParameter.
    item.cursor_x = float(ClampHotSpot(prefs.GetInt(prefix + "cursor_x", 0, user)));
    item.cursor_y = float(ClampHotSpot(prefs.GetInt(prefix + "cursor_y", 0, user)));
    item.cantuse = prefs.GetString(prefix + "cantuse", str(), user);
    item.parameter = prefs.GetInt(prefix + "parameter", kDefaultItemParameter, user);
    items[key] = item;
  }
}
