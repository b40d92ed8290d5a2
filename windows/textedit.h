// The one-line text entry: a text window whose label shows the edited UTF-8 text with a blinking
// caret. It takes typed characters, the cursor keys, delete and paste, limits the length, can
// mask the text as a password, skips a set of characters, and cycles the focus with tab among
// the edits of its page. Every change tells the page with a text-changed message.
#pragma once

#include "core/clock.h"
#include "core/str.h"
#include "windows/text.h"

#include <memory>
#include <vector>

// Edit kinds passed to CanInsert and EditCharacter.
enum TEditKind : int {
  kEditInsert = 0,
  kEditDelete = 1,
  kEditEnter = 2,
  kEditTab = 3,
  kEditPaste = 4,
  kEditRefused = 5,
};

inline constexpr int kDefaultEditLength = 10;
inline constexpr uint32_t kCaretPeriodMs = 800;
// The caret shows from this point of each period on.
inline constexpr uint32_t kCaretHiddenMs = 401;
inline constexpr uint32_t kEditTimerMs = 200;
inline constexpr const char* kCaretTag = "<cursor>";

class TTextEdit;
using TFocusGroup = std::vector<TTextEdit*>;

class TTextEdit : public TText {
 public:
  TTextEdit();
  ~TTextEdit() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static TTextEdit* Cast(TWindow* window);
  const char* GetClassName() const override { return "TTextEdit"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TText::IsKindOf(token); }
  bool OnAttach() override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnTimer() override;
  bool OnChar(uint8_t character) override;
  bool OnText(const str& text) override;
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;
  // Replaces the text and puts the cursor at its end.
  void SetLabel(const str& text) override;
  str GetLabel() const override { return m_text; }
  // The hooks every edit passes through; a subclass turns refusals (kind 5) into sounds.
  virtual bool CanInsert(int kind, uint32_t character);
  virtual bool EditCharacter(int kind, uint32_t code);

  bool InsertText(int kind, const str& text);
  void SetPassword(bool password);
  void SetUtf8(bool utf8) { m_utf8 = utf8; }

  const str& GetText() const { return m_text; }
  int GetCursor() const { return m_cursor; }
  const std::shared_ptr<TFocusGroup>& GetFocusGroup() const { return m_group; }
  TClock& GetCaretClock() { return m_caretClock; }
  // What the label shows now (the masked and escaped text, with the caret tag when shown).
  str GetShownLabel() const;

 private:
  void JoinFocusGroup();
  void Refresh();
  void Changed();
  bool Paste();

  int m_maxLength = kDefaultEditLength;
  std::shared_ptr<TFocusGroup> m_group;
  str m_text;
  int m_cursor = 0;
  bool m_editable = true;
  bool m_utf8 = false;
  bool m_password = false;
  bool m_caretShown = false;
  bool m_joined = false;
  str m_ignore;
  TClock m_caretClock;
};

// UTF-8 steps that never leave the text: a lead byte without its continuation bytes counts as
// one byte.
int Utf8LengthAt(const str& text, int index);
int Utf8LengthBefore(const str& text, int index);
int Utf8CharacterCount(const str& text);
