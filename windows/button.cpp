/*
 * Implements button behaviour: Init reads a style into sounds, a hit mask, layer pictures and a
 * script action, and the mouse handlers move m_pressState between up, over and pressed. Every
 * change goes through SetPressState and SetVisualState, which pick the sound and the layer. A
 * release while pressed calls Click, then Press, which queues messages and runs the action.
 * RunAction and SetAction share m_actionRunning and m_retiredAction, so an action replaced during
 * its own run is deleted only when the outermost run ends. A radio button switched on uses
 * TRadioButtonSpider to switch off the rest of its group.
 */
#include "windows/button.h"

#include "core/platform.h"
#include "render/soundhooks.h"
#include "render/texture.h"
#include "script/lua.h"
#include "windows/image.h"
#include "windows/luaobject.h"
#include "windows/modalwindow.h"
#include "windows/style.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

TWindow* CreateButton() { return new TButton(); }

// The layer each visual state shows, by whether the button is on.
int32_t LayerFor(int32_t state, bool on) {
  // For a switched-on button the up and pressed pictures swap, and over moves from layer 2 to 3.
  // Clicked and unknown states give -2, which SetVisualState ignores, so the current layer stays.
  // Push buttons always come in with on false.
  switch (state) {
    case kButtonUp: return on ? 1 : 0;
    case kButtonPressed: return on ? 0 : 1;
    case kButtonOver: return on ? 3 : 2;
    default: return -2;
  }
}

// Answers the closure's only upvalue, so the function returns whatever value it was built with.
int ReturnUpvalue(lua_State* state) {
  lua_pushvalue(state, lua_upvalueindex(1));
  return 1;
}

// The name goes in as a value: a name holding "]]" or quotes cannot end up as script text.
void SetGlobalText(lua_State* state, const char* global, const str& text) {
  lua_pushstring(state, global);
  lua_pushlstring(state, text.c_str(), text.length());
  lua_settable(state, LUA_GLOBALSINDEX);
}

// GetButtonName is rebuilt before each run as a closure over this button's name, pushed with its
// length so the whole name is kept.
void SetNameFunction(lua_State* state, const str& name) {
  lua_pushstring(state, "GetButtonName");
  lua_pushlstring(state, name.c_str(), name.length());
  lua_pushcclosure(state, &ReturnUpvalue, 1);
  lua_settable(state, LUA_GLOBALSINDEX);
}

}  // namespace

TButton::LuaAction::LuaAction(TLuaFunction* function) : m_function(function) {}

TButton::LuaAction::~LuaAction() { delete m_function; }

void TButton::LuaAction::Run(TButton* button) {
  // With the prefix the message name becomes, for example, "LuaAction:ok" for a button named "ok".
  // Without a window manager the message is deleted here and nothing runs.
  auto* message = new TMessage(kMessageScriptAction, str(kLuaActionPrefix) + button->GetName(), nullptr);
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) {
    delete message;
    return;
  }
  TWindowScript* script = manager->GetWindowScript();
  if (script && script->GetState()) SetNameFunction(script->GetState(), button->GetName());
  manager->RunScriptAction(m_function, message);
}

TWindowCreator TButton::ClassCreator() { return &CreateButton; }

TButton* TButton::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<TButton*>(window) : nullptr;
}

TButton::TButton() : TLayeredWindow(kButtonLayerCount) {}

// Leaving first releases any mouse capture the button still holds, before both owned actions go.
TButton::~TButton() {
  OnMouseLeave();
  delete m_action;
  delete m_retiredAction;
}

bool TButton::OnAttach() {
  m_pressState = kButtonUp;
  return true;
}

void TButton::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  str sound = style.GetString("sound", str());
  str rollover = style.GetString("rolloversound", str());
  str mask = style.GetString("mask", str());
  // The kind is read before "on", so SetToggleState below already knows whether this is a radio
  // button.
  m_kind = style.GetInt("type", kButtonPush);
  float scale = static_cast<float>(style.GetNumber("scale", 1.0));
  uint32_t flags = 0;
  if (style.GetBool("sendToParent", false)) flags |= kButtonSendToParent;
  if (style.GetBool("beginGroup", false)) AddFlags(kWindowGroupStart);
  if (style.GetBool("close", false)) flags |= kButtonClose;
  if (style.GetBool("default", false)) flags |= kButtonDefault;
  if (style.GetBool("cancel", false)) flags |= kButtonCancel;
  // m_buttonFlags is overwritten at the next step, so kButtonOn is also put into the new flags to
  // keep the on state.
  if (style.GetBool("on", false)) {
    SetToggleState(true);
    flags |= kButtonOn;
  }
  m_buttonFlags = flags;
  if (ISoundHooks* hooks = GetSoundHooks()) {
    // Entry 0 stays empty, so a change to the up state, which plays entry 0, makes no sound.
    if (!sound.empty()) m_sounds[1] = hooks->GetSound(sound, true, -1);
    if (!rollover.empty()) m_sounds[2] = hooks->GetSound(rollover, true, -1);
  }
  if (!mask.empty()) {
    if (auto texture = TTexture::Get(mask, 0)) {
      uint32_t* pixels = nullptr;
      uint32_t pitch = 0;  // in pixels
      // The texture's rows may be longer than its width, so each row is copied separately.
      // Example: width 10 and pitch 16 copy pixels[35] into copy[23] for row 2, column 3.
      if (texture->Lock(pixels, pitch) && pixels) {
        int32_t width = static_cast<int32_t>(texture->GetWidth()), height = static_cast<int32_t>(texture->GetHeight());
        std::vector<uint32_t> copy(static_cast<size_t>(width) * height);
        for (int32_t row = 0; row < height; ++row)
          for (int32_t column = 0; column < width; ++column)
            copy[static_cast<size_t>(row) * width + column] = pixels[static_cast<size_t>(row) * pitch + column];
        texture->Unlock();
        SetMask(std::move(copy), width, height);
      }
    }
  }
  // Reading an entry may raise a script error: the wrapper is owned so it goes with the unwinding.
  if (std::unique_ptr<TLuaTable> graphics{style.GetTable("graphics")}) {
    std::vector<str> names;
    int count = m_kind == kButtonPush ? kPushButtonImages : kButtonLayerCount;
    for (int i = 0; i < count; ++i) names.push_back(graphics->GetString(i + 1, str()));
    // The table wrapper is released as soon as the names are read, before any pictures are built.
    graphics.reset();
    int32_t mirror = (style.GetBool("hflip", false) ? 1 : 0) | (style.GetBool("vflip", false) ? 2 : 0);
    SetGraphics(names, scale, mirror, style.GetBool("rotate", false));
  }
  // The button owns the new action; SetAction deletes any previous one.
  if (TLuaFunction* command = style.GetFunction("command")) SetAction(new LuaAction(command));
  SelectLayer(kAllLayers);
}

void TButton::SetGraphics(const std::vector<str>& names, float scale, int32_t mirror, bool rotate) {
  size_t count = m_kind == kButtonPush ? kPushButtonImages : kButtonLayerCount;
  TImage* previous = nullptr;
  // Example: names {"up", "", "over"} put a new image0 in layer 0, try to add image0 again in
  // layer 1, and put a new image2 in layer 2.
  for (size_t i = 0; i < count && i < names.size(); ++i) {
    bool fresh = false;
    if (!names[i].empty()) {
      auto* image = new TImage(true);
      image->SetTexture(TTexture::Get(names[i], 0), scale);
      char name[32];
      std::snprintf(name, sizeof name, "image%d", static_cast<int>(i));
      image->SetName(name);
      image->SetMirror(mirror);
      image->SetRotated(rotate);
      previous = image;
      fresh = true;
    }
    SelectLayer(static_cast<int32_t>(i));
    // An empty entry shows the previous picture again; an empty first entry has none.
    if (previous && !AddChild(previous, true) && fresh && !previous->GetParent()) {
      delete previous;
      previous = nullptr;
    }
  }
  FitToChildren();
}

void TButton::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  // OnAttach already set the state to up, so old equals new here: no sound plays, and the up layer
  // is selected now that the pictures exist.
  SetPressState(kButtonUp);
}

void TButton::SetSound(int index, TAssetPtr sound) {
  if (index >= 0 && index < 3) m_sounds[index] = std::move(sound);
}

void TButton::SetMask(std::vector<uint32_t> pixels, int32_t width, int32_t height) {
  // An empty or too-short mask is cleared, and then every point inside the rectangle is a hit. The
  // product is taken in size_t so large sizes do not overflow int.
  if (width < 1 || height < 1 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    m_mask.clear();
    m_maskWidth = m_maskHeight = 0;
    return;
  }
  m_mask = std::move(pixels);
  m_maskWidth = width;
  m_maskHeight = height;
}

void TButton::SetAction(Action* action) {
  Action* old = m_action;
  m_action = action;
  // Setting the same action again must not delete the action now in use.
  if (old == action) return;
  // The action being run goes when its run ends.
  if (m_actionRunning && old && !m_retiredAction) {
    m_retiredAction = old;
  } else {
    delete old;
  }
}

void TButton::RunAction() {
  // A local copy keeps the running action's pointer even if Run replaces m_action.
  Action* action = m_action;
  bool nested = m_actionRunning;
  m_actionRunning = true;
  action->Run(this);
  // Only the outermost run clears the flag and deletes the retired action. A nested run leaves
  // both to it.
  if (nested) return;
  m_actionRunning = false;
  delete m_retiredAction;
  m_retiredAction = nullptr;
}

void TButton::PlaySound(int index) {
  // Three entries: 0 (nothing), 1 the click, 2 the rollover.
  if (index < 0 || index >= 3 || !m_sounds[index]) return;
  if (ISoundHooks* hooks = GetSoundHooks()) hooks->PlaySound(m_sounds[index], false);
}

void TButton::SetPressState(int32_t state) {
  int32_t old = m_pressState;
  m_pressState = state;
  SetVisualState(state, old);
}

void TButton::SetVisualState(int32_t state, int32_t old) {
  // The state doubles as the sound index: over plays entry 2, the rollover sound. Pressed is
  // excluded, and clicked gives index 3, which PlaySound ignores. Click plays the click sound
  // itself.
  if (state != old && state != kButtonPressed && old != kButtonClicked && IsVisible()) PlaySound(state);
  int32_t layer = LayerFor(state, m_kind != kButtonPush && IsOn());
  if (layer >= 0) SelectLayer(layer);
}

void TButton::SetToggleState(bool on) {
  // The group is switched off before this button's own flag is set. The spider skips the button
  // itself.
  if (m_kind == kButtonRadio && on) {
    TRadioButtonSpider spider(this);
    spider.Run();
  }
  if (on) {
    m_buttonFlags |= kButtonOn;
  } else {
    m_buttonFlags &= ~kButtonOn;
  }
  // Applying the current state again selects the layer that matches the new on flag.
  SetPressState(m_pressState);
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

bool TButton::IsShown() const {
  // The walk stops at the first modal window after checking that it is visible, so windows above
  // the page do not count.
  for (const TWindow* window = this; window; window = window->GetParent()) {
    if (!window->IsVisible()) return false;
    if (window->HasFlags(kWindowModal)) return true;
  }
  return true;
}

bool TButton::LeaveIfMissed(int32_t x, int32_t y) {
  bool hit = GetLocalRect().Contains(x, y);
  if (hit && m_maskWidth >= 1 && m_maskHeight >= 1) {
    float across = static_cast<float>(GetWidth()) / static_cast<float>(m_maskWidth);
    float down = static_cast<float>(GetHeight()) / static_cast<float>(m_maskHeight);
    float column, row;
    // Example: a 100-pixel-wide button with a 50-pixel mask gives across 2. At x 40 division gives
    // column 20. Multiplication gives column 80, which lies outside the mask and so counts as a
    // hit.
    if (IsEnabled(kFixButtonMaskSetting)) {
      column = across > 0 ? static_cast<float>(x) / across : -1;
      row = down > 0 ? static_cast<float>(y) / down : -1;
    } else {
      column = static_cast<float>(x) * across;
      row = static_cast<float>(y) * down;
    }
    // A column or row outside the mask counts as a hit.
    if (std::isfinite(column) && std::isfinite(row) && column >= 0 && row >= 0 && column < m_maskWidth &&
        row < m_maskHeight) {
      uint32_t pixel = m_mask[static_cast<size_t>(row) * m_maskWidth + static_cast<size_t>(column)];
      // A pixel is solid when any of its three low bytes is above the threshold.
      hit = ((pixel >> 16) & 0xFF) > kButtonMaskThreshold || ((pixel >> 8) & 0xFF) > kButtonMaskThreshold ||
            (pixel & 0xFF) > kButtonMaskThreshold;
    }
  }
  if (hit) return false;
  OnMouseLeave();
  return true;
}

bool TButton::OnMouseDown(int32_t x, int32_t y) {
  // Capture is taken only from the up state; a button already in over took it on its first move.
  if (m_pressState == kButtonUp)
    if (TWindowManager* manager = TWindowManager::Get()) manager->SetCapture(this);
  SetPressState(kButtonPressed);
  // A press that misses the mask resets the button to up straight away, and a later release then
  // does nothing.
  LeaveIfMissed(x, y);
  return true;
}

bool TButton::OnMouseMove(int32_t x, int32_t y) {
  if (LeaveIfMissed(x, y)) return false;
  // Capture is taken on entry so that the move that leaves the button still arrives here and
  // resets it.
  if (m_pressState == kButtonUp) {
    SetPressState(kButtonOver);
    if (TWindowManager* manager = TWindowManager::Get()) manager->SetCapture(this);
  }
  return true;
}

bool TButton::OnMouseUp(int32_t x, int32_t y) {
  if (m_pressState == kButtonUp || LeaveIfMissed(x, y)) return true;
  // Only a release while pressed clicks. When Click answers false it has already left, so nothing
  // more is done.
  if (m_pressState == kButtonPressed && !Click()) return true;
  if (IsShown()) {
    SetPressState(kButtonOver);
  } else {
    OnMouseLeave();
  }
  return true;
}

bool TButton::OnMouseLeave() {
  if (m_pressState != kButtonUp)
    if (TWindowManager* manager = TWindowManager::Get()) manager->ReleaseCapture(this);
  SetPressState(kButtonUp);
  return true;
}

bool TButton::Click() {
  // Old is given as pressed, so no sound plays, and the clicked state keeps the current layer.
  SetVisualState(kButtonClicked, kButtonPressed);
  if (m_sounds[1] && IsShown()) PlaySound(1);
  // The page is saved before Press, so it can later be compared with the top modal.
  TModalWindow* page = GetModalWindow();
  if (!Press()) {
    if (m_kind == kButtonRadio) {
      SetToggleState(true);
    } else if (m_kind == kButtonToggle) {
      // A toggle flips its flag directly; a radio button only ever switches on.
      m_buttonFlags ^= kButtonOn;
      SetPressState(m_pressState);
    }
    TWindowManager* manager = TWindowManager::Get();
    if (manager && manager->GetTopModal() == page) return true;
  }
  OnMouseLeave();
  return false;
}

bool TButton::Press() {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return false;
  if (m_buttonFlags & kButtonClose) {
    if (TModalWindow* page = GetModalWindow()) {
      manager->QueueMessage(new TMessage(kMessageClose, page->GetIdString(), nullptr));
      // Each close button records its own name in the return-value global for the page's script.
      if (TWindowScript* script = manager->GetWindowScript(); script && script->GetState())
        SetGlobalText(script->GetState(), kReturnValueGlobal, GetName());
    }
  }
  TWindow* top = manager->GetTopModal();
  // Example: with send-to-parent set, the message goes to the parent of the top modal window, or
  // to null when there is no modal window.
  TWindow* target = (m_buttonFlags & kButtonSendToParent) ? (top ? top->GetParent() : nullptr) : GetParent();
  auto* message = new TMessage(kMessageButtonPressed, GetName(), target);
  if (!m_action) {
    manager->QueueMessage(message);
    return false;
  }
  RunAction();
  TWindow* root = manager->GetRootWindow();
  // The button is still in the window tree after its action, so the message is queued and the
  // button carries on as usual.
  if (root && (root == this || root->IsAncestorOf(this))) {
    manager->QueueMessage(message);
    return false;
  }
  // The button has left the tree: only a send-to-parent message is still delivered, and true tells
  // Click to leave.
  if (m_buttonFlags & kButtonSendToParent) {
    manager->QueueMessage(message);
  } else {
    delete message;
  }
  return true;
}

void TRadioButtonSpider::Run() {
  TWindow* parent = m_button->GetParent();
  if (!parent) return;
  m_secondPass = false;
  m_groupStart = nullptr;
  m_reachedButton = false;
  // Children in the order they were added: back of the list first.
  parent->WalkSpider(*this, true);
  // Without a group start nothing is switched off.
  if (!m_groupStart) return;
  m_secondPass = true;
  m_inGroup = false;
  parent->WalkSpider(*this, true);
}

bool TRadioButtonSpider::Visit(TWindow* window) {
  if (!m_secondPass) {
    // The group-start check comes before the check for the button, so a button that starts a group
    // is its own group start.
    if (window->HasFlags(kWindowGroupStart)) m_groupStart = window;
    if (window == m_button) return false;
    return true;
  }
  // In the second pass windows are skipped until the recorded group start. Every later button up
  // to the next group start is switched off, except this one.
  if (!m_inGroup) {
    if (window != m_groupStart) return true;
    m_inGroup = true;
  } else if (window->HasFlags(kWindowGroupStart)) {
    return false;
  }
  if (window != m_button)
    if (TButton* other = TButton::Cast(window)) other->SetToggleState(false);
  return true;
}
