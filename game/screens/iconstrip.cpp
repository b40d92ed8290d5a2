/*
 * Inventory icon strip windows. The strip builds its icons once from style values and an optional
 * Lua generator. Refresh matches the bag's items to those icons by name and eases the strip's
 * scroll. A timer animates a newly added item: it blinks at the slide start point, slides and
 * scales into its slot, then blinks again. Icons glide toward a target on their own timer, track
 * hover with mouse capture, and run their Lua command on release; an atlas image window draws one
 * sprite from the main scene's atlases.
 */
#include "game/screens/iconstrip.h"

#include "core/log.h"
#include "game/binding/binding.h"
#include "game/scenes/imagecache.h"
#include "game/scenes/scene.h"
#include "game/scenes/sceneslots.h"
#include "game/state/inventory.h"
#include "game/state/gamestate.h"
#include "render/drawspec.h"
#include "render/texture.h"
#include "script/budget.h"
#include "script/lua.h"
#include "windows/luaobject.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

TWindow* CreateAtlasImage() { return new tAtlasImage; }
TWindow* CreateIcon() { return new tIcon; }
TWindow* CreateIconStrip() { return new tIconStrip; }

// The strip itself and its direct children.
constexpr int kDirectChildren = 2;

void RequestRedraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

// The error text a failed protected call left on top of the stack.
str ErrorText(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  return text ? str(text) : str("(no message)");
}

}  // namespace

// ---- tAtlasImage -------------------------------------------------------------------------

TWindowCreator tAtlasImage::ClassCreator() { return &CreateAtlasImage; }

void tAtlasImage::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  m_sprite = TAnimatedSprite::Create(0);
  // A frame is assigned only when a main scene exists; otherwise all that happens is the log line.
  const str frame = style.GetString("frame", str());
  // The frame comes from the main scene's atlases, the HUD's among them; the scene logs a frame
  // none of them has.
  if (tScene* main = GetMainScene())
    main->AssignAtlasTexture(m_sprite, frame);
  else
    DebugPrint("AssignAtlasTexture(%s) failed\n", frame.c_str());
}

void tAtlasImage::Draw() {
  if (!m_sprite) return;
  TScreenPass pass;
  // Drawn with a default spec, and only while the screen pass is active.
  if (pass.IsActive()) m_sprite->Draw(TDrawSpec(), -1);
}

bool tAtlasImage::OnTimer() {
  // Each tick asks for a redraw.
  RequestRedraw();
  return true;
}

// ---- tIcon -------------------------------------------------------------------------------

tIcon::tIcon() = default;

tIcon::~tIcon() {
  ClearHoverWindow(this);
  // Undoes the hover and capture taken in OnMouseMove, then frees the command the icon owns.
  if (TWindowManager* manager = TWindowManager::Get()) manager->ReleaseCapture(this);
  delete m_command;
}

TWindowCreator tIcon::ClassCreator() { return &CreateIcon; }

tIcon* tIcon::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<tIcon*>(window) : nullptr;
}

void tIcon::Init(const TWindowStyle& style) {
  TImage::Init(style);
  SetCommand(style.GetFunction("command"));
  Place(GetRect().left, GetRect().top);
}

void tIcon::Place(int32_t x, int32_t y) {
  SetPosition(x, y);
  // With current, target and start all equal, OnTimer has nothing to glide until the target
  // changes.
  m_current = m_target = m_start = TVec2(float(x), float(y));
  StartTimer(kIconTimerMs, true, true, false);
}

void tIcon::SetCommand(TLuaFunction* command) {
  // Passing the same pointer keeps it; any other pointer replaces the old one, which is freed, and
  // the icon now owns the new one.
  if (command == m_command) return;
  delete m_command;
  m_command = command;
}

bool tIcon::OnTimer() {
  float dx = m_target.x - m_current.x, dy = m_target.y - m_current.y;
  if (dx != 0.0f || dy != 0.0f) {
    float length = std::sqrt(dx * dx + dy * dy);
    // Moves at most kIconGlideStep per tick along the line: an offset of 30,40 has length 50 and
    // is scaled by kIconGlideStep/50 when it is longer than the step, while a shorter offset lands
    // exactly.
    if (length > kIconGlideStep) {
      dx *= kIconGlideStep / length;
      dy *= kIconGlideStep / length;
    }
    m_current.x += dx;
    m_current.y += dy;
    // The position is truncated to whole pixels while m_current keeps the fraction, so small steps
    // still add up.
    SetPosition(int32_t(m_current.x), int32_t(m_current.y));
  }
  return true;
}

bool tIcon::OnMouseMove(int32_t, int32_t) {
  SetHoverWindow(this);
  if (TWindowManager* manager = TWindowManager::Get()) manager->SetCapture(this);
  // Bit value 1 marks the pointer as inside, and OnMouseUp requires it.
  m_hover |= 1;
  return true;
}

bool tIcon::OnMouseLeave() {
  ClearHoverWindow(this);
  if (TWindowManager* manager = TWindowManager::Get()) manager->ReleaseCapture(this);
  m_hover &= ~1u;
  return true;
}

bool tIcon::OnMouseDown(int32_t, int32_t) {
  if (IsGameWaitingForClick()) {
    DebugPrint("Game grabs clicks from icon\n");
    // Returning false leaves the click to the game while it is waiting for one.
    return false;
  }
  return true;
}

bool tIcon::OnMouseUp(int32_t, int32_t) {
  // A release with no earlier move over the icon does nothing.
  if (!(m_hover & 1)) return false;
  lua_State* L = m_command ? m_command->GetState() : nullptr;
  if (!L) {
    DebugPrint("tIcon with NO FUNCTION!\n");
    return true;
  }
  const int top = lua_gettop(L);
  m_command->Push();
  if (BudgetedPcall(L, 0, 0) != 0) GlobalLuaError("tIcon::OnMouseUp", ErrorText(L).c_str());
  // The stack goes back to its height before the call whether the call succeeded or failed, error
  // message included.
  lua_settop(L, top);
  return true;
}

// ---- tIconStrip --------------------------------------------------------------------------

tIconStrip::~tIconStrip() = default;

TWindowCreator tIconStrip::ClassCreator() { return &CreateIconStrip; }

tIconStrip* tIconStrip::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<tIconStrip*>(window) : nullptr;
}

void tIconStrip::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  // A negative count becomes 0, and then no icons are built.
  m_maxIcons = std::max(style.GetInt("maxicons", 0), 0);
  m_iconBase = style.GetString("iconbase", str());
  const int32_t baseX = style.GetInt("ibase_x", 0);
  m_gap = style.GetInt("igap_x", 0);
  m_height = style.GetInt("h", 0);
  m_bag = style.GetInt("bag", 0);
  m_visibleIcons = style.GetInt("visibleicons", 0);
  // The width is the base plus one gap per icon: base 10, 6 icons and gap 40 give 250.
  SetSize(baseX + m_maxIcons * m_gap, GetHeight());

  std::unique_ptr<TLuaFunction> generator{style.GetFunction("icongen")};
  lua_State* L = generator ? generator->GetState() : nullptr;
  for (int32_t i = 0; i < m_maxIcons; ++i) {
    auto* icon = new tIcon;
    icon->SetName(str::Format("%s_%d", m_iconBase.c_str(), int(i)));
    icon->SetPosition(baseX + i * m_gap, 0);
    if (L) {
      const int top = lua_gettop(L);
      generator->Push();
      lua_pushnumber(L, m_bag);
      lua_pushnumber(L, i);
      // The generator gets the bag index and the icon index and returns one value; nil leaves the
      // icon without a command.
      if (BudgetedPcall(L, 2, 1) != 0)
        GlobalLuaError("tIconStrip::init", ErrorText(L).c_str());
      else if (!lua_isnil(L, -1))
        icon->SetCommand(new TLuaFunction(L));
      lua_settop(L, top);
    }
    // Added first: its glide timer runs on the page's clock.
    if (AddChild(icon, true))
      icon->Place(baseX + i * m_gap, 0);
    else
      delete icon;
  }
}

tInventory* tIconStrip::FindBag() {
  // Only indices 0 to kBagCount-1 name a bag.
  if (m_bag >= 0 && m_bag < kBagCount) return &tGamestate::Get().GetBag(m_bag);
  // Layouts give the index; one that names no bag shows nothing rather than reading past them.
  if (!m_badBagLogged) DebugPrint("tIconStrip[%s]: no bag %d\n", GetName().c_str(), int(m_bag));
  // Set after logging, so each strip reports a bad index once.
  m_badBagLogged = true;
  return nullptr;
}

void tIconStrip::Refresh(str& text) {
  tInventory* bag = FindBag();
  if (!bag) {
    for (TWindow* child : GetChildren()) Hide(child);
    return;
  }
  const str inHand = tGamestate::Get().GetInvUsage();
  TVec2& shown = bag->ShownScroll();
  const TVec2& wanted = bag->WantedScroll();
  // On each axis the shown scroll eases toward the wanted one by at most kStripScrollStep per
  // call.
  shown.x += std::clamp(wanted.x - shown.x, -kStripScrollStep, kStripScrollStep);
  shown.y += std::clamp(wanted.y - shown.y, -kStripScrollStep, kStripScrollStep);
  // The x scroll counts slots: gap 40 and shown.x 2 place the strip at -80, while y is taken as
  // pixels.
  SetPosition(int32_t(-float(m_gap) * shown.x), int32_t(shown.y));
  bag->SetVisibleSlots(uint32_t(std::max(m_visibleIcons, 0)));
  // Kept for the slide, whose end point is measured from the first visible slot.
  m_firstShown = int32_t(bag->GetFirstVisible());

  const str base = bag->GetName() + "_obj";
  int32_t slot = 0;
  for (const auto& [key, item] : bag->GetItems()) {
    // Icons are looked up as bagname_obj_slot among the strip and its direct children, in the
    // order GetItems yields the items.
    tIcon* icon = tIcon::Cast(FindChildWindow(str::Format("%s_%d", base.c_str(), int(slot)), kDirectChildren));
    ++slot;
    // Copied as it is: item texts may hold any character, "%" too.
    if (key == inHand) text = item.text;
    if (!icon) continue;
    // The item in hand, the one sliding in and hidden items keep their place without a picture.
    if (key == inHand || key == m_slidItem || !item.shown) {
      icon->SetTexture(nullptr, 1.0f);
      Show(icon);
      icon->SetSize(m_gap, m_height);
      continue;
    }
    std::shared_ptr<TTexture> image = LoadCachedImage(item.anim, str());
    if (!image) {
      DebugPrint("Couldn't find Inventory Anim %s\n", item.anim.c_str());
      // The icon keeps whatever texture and visibility it already had.
      continue;
    }
    icon->SetTexture(image, 1.0f);
    Show(icon);
    icon->SetSize(m_gap, m_height);
  }
  // Slots after the last item are hidden, up to m_maxIcons.
  for (; slot < m_maxIcons; ++slot)
    Hide(FindChildWindow(str::Format("%s_%d", base.c_str(), int(slot)), kDirectChildren));
}

void tIconStrip::StartSlide(const str& item) {
  tInventory* bag = FindBag();
  const tInvItem* data = bag ? bag->FindItem(item) : nullptr;
  // An item that is not in the bag, or a missing bag, starts nothing.
  if (!data) return;
  m_slidItem = item;
  m_itemSprite = TAnimatedSprite::Create(0);
  m_itemSprite->SetTexture(LoadCachedImage(data->anim, str()));
  // It blinks in the middle of the screen before it slides.
  m_itemSprite->m_spec = TDrawSpec(TVec2(kSlideStartX, kSlideStartY), 1.0f, 1.0f, 0);
  // Starting again mid-slide resets the phase and counters, so the new item blinks from the
  // beginning.
  m_backSprite.reset();
  m_phase = kSlideBlinkStart;
  m_ticks = m_blinks = 0;
  StartTimer(kStripTimerMs, true, true, false);
}

str StripWindowName(const str& bagName) { return bagName + "_strip"; }

bool SlideNewItem(const str& bagName, const str& key) {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return false;
  const str name = StripWindowName(bagName);
  for (TWindow* page : manager->GetModalStack()) {
    // The first page in modal-stack order that holds the bag's strip gets the slide; returns false
    // when no page does.
    if (tIconStrip* strip = tIconStrip::Cast(page->FindChildWindow(name, -1))) {
      strip->StartSlide(key);
      return true;
    }
  }
  return false;
}

void tIconStrip::Blink() {
  // Toggles only once every kSlideBlinkTicks ticks, and each toggle counts as one blink.
  if (m_ticks % kSlideBlinkTicks != 0) return;
  ++m_blinks;
  if (m_itemSprite) m_itemSprite->SetVisible(!m_itemSprite->IsVisible());
}

void tIconStrip::EndSlide() {
  m_phase = kSlideIdle;
  m_slidItem = str();
  m_itemSprite.reset();
  m_backSprite.reset();
  DebugPrint("COMPLETED ZOOM SLIDE\n");
}

bool tIconStrip::OnTimer() {
  ++m_ticks;
  RequestRedraw();
  switch (m_phase) {
    case kSlideBlinkStart:
      Blink();
      // After kSlideBlinkSteps toggles the sprite is made visible, so the slide does not start
      // hidden.
      if (m_blinks >= kSlideBlinkSteps) {
        m_phase = kSlideMoving;
        m_ticks = m_blinks = 0;
        if (m_itemSprite) m_itemSprite->SetVisible(true);
      }
      return true;
    case kSlideMoving: {
      tInventory* bag = FindBag();
      // t runs from 0 to 1 over kSlideTicks ticks.
      const float t = float(m_ticks) / float(kSlideTicks);
      const int32_t itemSlot = bag ? bag->PositionOf(m_slidItem) : 0;
      // The centre of the item's slot relative to the first visible one: slot 5, first 2, gap 40
      // and height 60 give 140,30 before conversion to screen coordinates.
      int32_t endX = (itemSlot - m_firstShown) * m_gap + m_gap / 2, endY = m_height / 2;
      LocalToScreen(endX, endY);
      if (m_itemSprite) {
        TVec2 at(kSlideStartX + (float(endX) - kSlideStartX) * t, kSlideStartY + (float(endY) - kSlideStartY) * t);
        std::shared_ptr<TTexture> texture = m_itemSprite->GetTexture();
        float scale = 1.0f;
        if (texture && texture->GetWidth() > 0) {
          float from = float(texture->GetWidth());
          // The width eases from the texture's own to kSlideEndSize: width 64, end size 32 and t
          // 0.5 give (64 - 16)/64 = 0.75.
          scale = (from + (kSlideEndSize - from) * t) / from;
        }
        m_itemSprite->m_spec = TDrawSpec(at, 1.0f, scale, 0);
      }
      if (m_ticks >= kSlideTicks) {
        m_phase = kSlideBlinkEnd;
        m_ticks = m_blinks = 0;
      }
      return true;
    }
    case kSlideBlinkEnd:
      Blink();
      if (m_blinks >= kSlideBlinkSteps) EndSlide();
      return true;
    // In the idle phase the item is cleared and false is returned.
    default: m_slidItem = str(); return false;
  }
}

void tIconStrip::Draw() {
  // Fitted to its children on every draw; the slide sprites are drawn only while an item is
  // sliding and the screen pass is active.
  FitToChildren();
  if (m_slidItem.empty()) return;
  TScreenPass pass;
  if (!pass.IsActive()) return;
  if (m_backSprite) m_backSprite->Draw(TDrawSpec(), -1);
  if (m_itemSprite) m_itemSprite->Draw(TDrawSpec(), -1);
}
