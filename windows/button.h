// Clickable windows: push buttons, toggles and radio buttons drawn from three or four pictures
// kept in layers, with rollover and click sounds, an optional hit mask and an optional script
// action. A pressed button tells its owner with a button-pressed message.
#pragma once

#include "render/asset.h"
#include "windows/layeredwindow.h"
#include "windows/spider.h"

#include <cstdint>
#include <memory>
#include <vector>

class TLuaFunction;

enum TButtonKind : int32_t { kButtonPush = 0, kButtonToggle = 1, kButtonRadio = 2 };
enum TButtonState : int32_t { kButtonUp = 0, kButtonPressed = 1, kButtonOver = 2, kButtonClicked = 3 };

// Button flags.
inline constexpr uint32_t kButtonSendToParent = 1;
inline constexpr uint32_t kButtonOn = 2;
inline constexpr uint32_t kButtonClose = 4;
inline constexpr uint32_t kButtonDefault = 8;
inline constexpr uint32_t kButtonCancel = 16;

inline constexpr int kButtonLayerCount = 4;
inline constexpr int kPushButtonImages = 3;
// Mask pixels with every colour byte at or below this let clicks through.
inline constexpr uint32_t kButtonMaskThreshold = 19;
inline constexpr const char* kFixButtonMaskSetting = "fixbuttonmask";
inline constexpr const char* kReturnValueGlobal = "gReturnValue";
inline constexpr const char* kLuaActionPrefix = "LuaAction:";

class TButton : public TLayeredWindow {
 public:
  // What a pressed button runs.
  class Action {
   public:
    virtual ~Action() = default;
    virtual void Run(TButton* button) = 0;
  };
  // Calls or resumes a script function in the window script with a script-action message.
  class LuaAction : public Action {
   public:
    explicit LuaAction(TLuaFunction* function);
    ~LuaAction() override;
    void Run(TButton* button) override;
    TLuaFunction* GetFunction() const { return m_function; }

   private:
    TLuaFunction* m_function;
  };

  TButton();
  ~TButton() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  // The window as a button, or null.
  static TButton* Cast(TWindow* window);
  const char* GetClassName() const override { return "TButton"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TLayeredWindow::IsKindOf(token); }
  bool OnAttach() override;
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseUp(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
  // Plays the click and presses; true while the button's page is still on top.
  virtual bool Click();
  virtual void SetVisualState(int32_t state, int32_t old);
  virtual void SetPressState(int32_t state);

  // The label is the text window named "label" inside the button; empty when there is none.
  void SetLabel(const str& text);
  str GetLabel();
  // A radio button switched on switches off the rest of its group first.
  void SetToggleState(bool on);
  bool IsOn() const { return (m_buttonFlags & kButtonOn) != 0; }
  // True only when the button's action took the button off the screen.
  bool Press();
  // True (after leaving) when the point misses the button or its mask.
  bool LeaveIfMissed(int32_t x, int32_t y);
  // It and every ancestor up to its page are visible, and the page too.
  bool IsShown() const;

  int32_t GetKind() const { return m_kind; }
  void SetKind(int32_t kind) { m_kind = kind; }
  int32_t GetPressState() const { return m_pressState; }
  uint32_t GetButtonFlags() const { return m_buttonFlags; }
  void SetButtonFlags(uint32_t flags) { m_buttonFlags = flags; }
  // The button owns the action; replacing a running action deletes the old one when it ends.
  void SetAction(Action* action);
  Action* GetAction() const { return m_action; }
  // Entry 1 the click sound, entry 2 the rollover sound.
  void SetSound(int index, TAssetPtr sound);
  // A copy of the hit mask: 32-bit pixels, row after row.
  void SetMask(std::vector<uint32_t> pixels, int32_t width, int32_t height);
  // The pictures of a "graphics" list, one per layer; an empty name reuses the previous one.
  void SetGraphics(const std::vector<str>& names, float scale, int32_t mirror, bool rotate);

 private:
  void PlaySound(int index);
  void RunAction();

  int32_t m_kind = kButtonPush;
  int32_t m_pressState = kButtonUp;
  uint32_t m_buttonFlags = 0;
  Action* m_action = nullptr;
  // Set while the action runs; a replaced action is deleted when the run ends.
  Action* m_retiredAction = nullptr;
  bool m_actionRunning = false;
  TAssetPtr m_sounds[3];
  std::vector<uint32_t> m_mask;
  int32_t m_maskWidth = 0;
  int32_t m_maskHeight = 0;
};

// Switches off the buttons of a radio group: from the last group start at or before the
// button up to the next group start.
class TRadioButtonSpider : public TWindowSpider {
 public:
  explicit TRadioButtonSpider(TButton* button) : m_button(button) {}
  bool Visit(TWindow* window) override;
  // Runs both passes over the button's parent.
  void Run();

 private:
  TButton* m_button;
  TWindow* m_groupStart = nullptr;
  bool m_reachedButton = false;
  bool m_secondPass = false;
  bool m_inGroup = false;
};
