// The main menu and its helpers: the menu window (music, welcome line, saved-game and more-games
// buttons), hover areas that show another window, a particle effect in a menu, and the game's
// text edit with typing sounds, a clear-on-first-use initial text and a window it enables.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "windows/textedit.h"
#include "windows/window.h"

#include <cstdint>
#include <memory>

class TLuaParticleSystem;
class TSound;
class TSoundInstance;
struct lua_State;

inline constexpr const char* kMenuMusic = "audio/music/mainmenumusic";
inline constexpr const char* kCrossSellFile = "xsell/xsell.xml";
inline constexpr const char* kTypingSoundFormat = "audio/sfx/sfx_typing_%02d.ogg?group=1000";
inline constexpr int kTypingSounds = 4;
inline constexpr uint32_t kMenuPartyTimerMs = 20;
// The line that tells the player what became of their stored data.
inline constexpr const char* kDamageNoticeWindow = "notice";

class TMainMenu : public TWindow {
 public:
  TMainMenu();
  ~TMainMenu() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TMainMenu"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;
  // While a save waits for the store's file: whether it is written yet.
  bool OnTimer() override;
  // The plate under the notice's lines.
  void Draw() override;

  void SetWelcomeName();
  // Shows the line about the player's stored data: what holds for the whole run on every menu,
  // what happened once on the first menu after it.
  void ShowDamageNotice();
  int LuaSetWelcomeName(lua_State* L);

 private:
  std::shared_ptr<TSoundInstance> m_music;
  // What this page's notice told so far of what happened once; later notices are added to it.
  str m_notice;
  // The notice says a save waits for the file.
  bool m_toldWaiting = false;
};

class TRolloverWindow : public TWindow {
 public:
  TRolloverWindow();
  ~TRolloverWindow() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TRolloverWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnMouseLeave() override;
  bool IsActive() const { return m_active; }

 private:
  void ShowTarget(bool shown);
  void Deactivate();

  str m_target;
  str m_text;
  bool m_active = false;
};

class tMenuParty : public TWindow {
 public:
  tMenuParty();
  ~tMenuParty() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tMenuParty"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;

 private:
  uint32_t PageTime() const;

  TVec2 m_position{0, 0};
  uint32_t m_lastTime = 0;
  std::unique_ptr<TLuaParticleSystem> m_system;
};

class TCustomTextEdit : public TTextEdit {
 public:
  TCustomTextEdit();
  ~TCustomTextEdit() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "TCustomTextEdit"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TTextEdit::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  bool OnMouseUp(int32_t x, int32_t y) override;
  bool OnText(const str& text) override;
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;
  bool IsCleared() const { return m_cleared; }
  // The typing sound a draw r in [0, 1) picks: 1 to 4.
  static int TypingSoundFor(double r);

 private:
  void UpdateEnableWindow();

  std::shared_ptr<TSound> m_typingSounds[kTypingSounds];
  str m_enableWindow;
  bool m_cleared = true;
};
