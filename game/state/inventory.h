// One bag of items the player carries. Items are kept in key order; an item's position is its
// place in that order. The bag also keeps its strip's scroll state.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/binding/binding.h"

#include <cstdint>
#include <map>

class TPrefs;

constexpr int kDefaultItemParameter = 3206;
// Where "GetInventoryLocation" points for an item it cannot place.
constexpr int kUnknownItemX = 400;
constexpr int kUnknownItemY = 600;

struct tInvItem {
  str text;
  str anim;
  str cursor;
  str cantuse;
  float cursor_x = 0;
  float cursor_y = 0;
  uint8_t shown = 1;
  int32_t parameter = kDefaultItemParameter;
};

class tInventory : public baseObj {
 public:
  using Items = std::map<str, tInvItem>;

  tInventory();
  static const ScriptClassDesc& StaticClassDesc();

  void SetBag(const str& name, int id) {
    m_name = name;
    m_bagId = id;
  }
  const str& GetName() const { return m_name; }
  const Items& GetItems() const { return m_items; }
  Items& GetItems() { return m_items; }

  // Script methods.
  void MoveInventory(int n);
  void PositionInventoryForVisibility(const str& key);
  void JumpInventoryToTarget();
  void RemoveInventory(const str& key);
  bool CheckInventory(const str& key);
  int AddInventory(lua_State* L);
  void ShowInventory(const str& key, bool shown);
  TVec2 GetInventoryLocation(const str& key);
  void SetItemDescription(const str& key, const str& textKey);
  void SetItemParameter(const str& key, int parameter);

  // The first item for 0 or less, the empty text at or past the end.
  str KeyAt(int index) const;
  const tInvItem* FindItem(const str& key) const;
  int PositionOf(const str& key) const;
  // Whether the bag has held an item since it was made or last cleared: emptying it by taking
  // items out keeps its window shown.
  bool HasHeldAnItem() {
    if (!m_items.empty()) m_heldAnItem = true;
    return m_heldAnItem;
  }
  bool MoreToLeft() const { return m_firstVisible != 0; }
  bool MoreToRight() const { return uint64_t(m_firstVisible) + m_visibleSlots < m_items.size(); }
  void Clear();

  uint32_t GetFirstVisible() const { return m_firstVisible; }
  void SetFirstVisible(uint32_t first) { m_firstVisible = first; }
  uint32_t GetVisibleSlots() const { return m_visibleSlots; }
  void SetVisibleSlots(uint32_t slots) { m_visibleSlots = slots; }
  TVec2& ShownScroll() { return m_shownScroll; }
  TVec2& WantedScroll() { return m_wantedScroll; }

  void Save(TPrefs& prefs, int slot, int user) const;
  // Reads the bag's items into `items`; false (logged) when the list is broken.
  bool Load(const TPrefs& prefs, int slot, int user, Items& items) const;

 private:
  Items m_items;
  str m_name;
  int32_t m_bagId = 0;
  uint32_t m_firstVisible = 0;
  uint32_t m_visibleSlots = 0;
  TVec2 m_shownScroll;
  TVec2 m_wantedScroll;
  bool m_heldAnItem = false;
};
