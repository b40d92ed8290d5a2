/*
 * Runs a one-line text entry on top of TText: the edited UTF-8 bytes and a byte cursor live in
 * m_text and m_cursor, and every change ends in Refresh, which rebuilds the shown label (masked,
 * escaped, with the caret tag) and pushes it through TText::SetLabel. Typed input comes in through
 * OnChar and OnText and cursor keys through OnKeyDown. Each edit is offered to the virtual hooks
 * EditCharacter and CanInsert before it is applied. Edits of one page share a focus group that Tab
 * cycles through. A repeating timer drives the caret blink, and every accepted change queues a
 * text-entered message carrying the window name.
 */
#include "windows/textedit.h"

#include "core/eventpump.h"
#include "core/platform.h"
#include "render/textlayout.h"
#include "render/vecfont.h"
#include "windows/message.h"
#include "windows/modalwindow.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TWindow* CreateTextEdit() { return new TTextEdit(); }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The markup would read "<" as a tag and "\" as an escape: both get a backslash so typed text
// shows as typed.
void AppendEscaped(std::string& out, const char* text, int count) {
  // Example: "a<b" becomes "a\<b", and a single backslash becomes two.
  for (int i = 0; i < count; ++i) {
    if (text[i] == '<' || text[i] == '\\') out += '\\';
    out += text[i];
  }
}

// Depth-first in child order, never into another page: the first other edit lends its group.
TTextEdit* FindOtherEdit(TWindow* window, const TTextEdit* self) {
  for (TWindow* child : window->GetChildren()) {
    // Windows flagged modal are other pages, so their edits never join this page's group.
    if (child->HasFlags(kWindowModal)) continue;
    if (TTextEdit* edit = TTextEdit::Cast(child); edit && edit != self && edit->GetFocusGroup()) return edit;
    if (TTextEdit* found = FindOtherEdit(child, self)) return found;
  }
  return nullptr;
}

bool HasGlyph(const str& fontName, uint32_t code) {
  TFontCache* cache = GetFontCache();
  // Without a font cache nothing can be checked, so every character is accepted.
  if (!cache) return true;
  TVecFont* font = cache->GetFont(fontName);
  if (font && font->FindGlyph(code) >= 0) return true;
  TVecFont* fallback = cache->GetFont(kFallbackFontFile);
  return fallback && fallback->FindGlyph(code) >= 0;
}

}  // namespace

// Lead bytes 0xF0 to 0xF7 give 4, 0xE0 to 0xEF give 3, 0xC0 to 0xDF give 2, and anything else
// gives 1. For "é" stored as C3 A9 this returns 2. An index outside the text gives 0, which
// callers use as "no character here".
int Utf8LengthAt(const str& text, int index) {
  const int length = text.length();
  if (index < 0 || index >= length) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  const unsigned char lead = bytes[index];
  int count = 1;
  if (lead >= 0xF0 && lead < 0xF8)
    count = 4;
  else if (lead >= 0xE0)
    count = lead < 0xF0 ? 3 : 1;
  else if (lead >= 0xC0)
    count = 2;
  // A sequence cut off by the end of the text, or broken by a byte that is not 10xxxxxx, falls
  // back to one byte, so every step stays inside the text.
  if (index + count > length) return 1;
  for (int i = 1; i < count; ++i)
    if (!IsContinuation(bytes[index + i])) return 1;
  return count;
}

int Utf8LengthBefore(const str& text, int index) {
  index = std::min(index, text.length());
  int at = 0;
  while (at < index) {
    const int step = Utf8LengthAt(text, at);
    // Walks forward from the start because UTF-8 cannot be stepped backwards without knowing where
    // characters begin. Example: for "aé" (61 C3 A9) and index 3, the walk passes 0 (step 1) and
    // then 1 (step 2, reaching 3), so it returns 2. An index inside a character returns only the
    // part before it.
    if (at + step >= index) return index - at;
    at += step;
  }
  return 0;
}

int Utf8CharacterCount(const str& text) {
  int count = 0;
  // Terminates because Utf8LengthAt returns at least 1 for every in-range index. Each malformed
  // byte counts as one character.
  for (int at = 0; at < text.length(); at += Utf8LengthAt(text, at)) ++count;
  return count;
}

TWindowCreator TTextEdit::ClassCreator() { return &CreateTextEdit; }

TTextEdit* TTextEdit::Cast(TWindow* window) {
  return window && window->IsKindOf(ClassToken()) ? static_cast<TTextEdit*>(window) : nullptr;
}

TTextEdit::TTextEdit() {
  // Focusable so that a left press on the edit, or inside it, gives it the focus (see
  // TWindow::OnEvent). The clock starts here so the caret phase in Refresh runs from construction.
  AddFlags(kWindowFocusable);
  m_caretClock.Reset();
  m_caretClock.Start();
}

TTextEdit::~TTextEdit() {
  // Only this edit leaves the shared group. The vector lives on while the other edits still hold
  // it.
  if (m_group) m_group->erase(std::remove(m_group->begin(), m_group->end(), this), m_group->end());
}

void TTextEdit::JoinFocusGroup() {
  // Called from OnAttach, Init and Draw, because the edit may have no page yet at the first of
  // these. It joins only once a page is found, and m_joined is set only then.
  if (m_joined) return;
  TModalWindow* page = GetModalWindow();
  if (!page) return;
  m_joined = true;
  // A repeating timer of kEditTimerMs; each tick calls OnTimer and so Refresh, which is what makes
  // the caret blink.
  StartTimer(kEditTimerMs, true, true, false);
  if (TTextEdit* other = FindOtherEdit(page, this)) {
    m_group = other->m_group;
  } else {
    m_group = std::make_shared<TFocusGroup>();
  }
  m_group->push_back(this);
}

bool TTextEdit::OnAttach() {
  JoinFocusGroup();
  return true;
}

void TTextEdit::Init(const TWindowStyle& style) {
  JoinFocusGroup();
  // The edit's own style values are read before TText::Init runs.
  const bool password = style.GetBool("password", false);
  const double length = style.GetNumber("length", kDefaultEditLength);
  const str ignore = style.GetString("ignore", str());
  m_utf8 = style.GetBool("utf8", false);
  TWindowManager* manager = TWindowManager::Get();
  // Look-up is switched off during TText::Init so the initial label is kept as written rather than
  // resolved as a string-table key. Afterwards the value SetLabelLookup returned is put back.
  const bool lookup = manager ? manager->SetLabelLookup(false) : false;
  TText::Init(style);
  if (manager) manager->SetLabelLookup(lookup);
  SetPassword(password);
  m_maxLength = NumberToInt(length);
  m_ignore = ignore;
}

void TTextEdit::Draw() {
  JoinFocusGroup();
  TText::Draw();
}

bool TTextEdit::OnTimer() {
  Refresh();
  return true;
}

void TTextEdit::SetPassword(bool password) {
  m_password = password;
  Refresh();
}

void TTextEdit::SetLabel(const str& text) {
  m_text = text;
  m_cursor = m_text.length();
  Refresh();
}

str TTextEdit::GetShownLabel() const {
  // The mask is one star per byte, so a two-byte character shows as "**".
  const std::string shown = m_password ? std::string(size_t(m_text.length()), '*') : std::string(m_text.c_str());
  const int cursor = std::clamp(m_cursor, 0, int(shown.size()));
  std::string label;
  // The caret tag is inserted unescaped between the two escaped halves, so only it is read as
  // markup. Example: "a<b" with the cursor at 1 gives "a<cursor>\<b".
  if (m_caretShown && m_editable) {
    AppendEscaped(label, shown.data(), cursor);
    label += kCaretTag;
    AppendEscaped(label, shown.data() + cursor, int(shown.size()) - cursor);
  } else {
    AppendEscaped(label, shown.data(), int(shown.size()));
  }
  return str(label.c_str());
}

void TTextEdit::Refresh() {
  TWindowManager* manager = TWindowManager::Get();
  bool caret = false;
  // The caret shows only while this edit has the focus, in the later part of each kCaretPeriodMs.
  // A clock time of 1000 gives 200 (hidden); 1300 gives 500 (shown).
  if (manager && manager->GetFocus() == this) caret = m_caretClock.GetTime() % kCaretPeriodMs >= kCaretHiddenMs;
  if (caret != m_caretShown) {
    m_caretShown = caret;
    // A redraw is requested only when the caret flips. The label itself is rebuilt on every call.
    if (manager) manager->Invalidate();
  }
  TText::SetLabel(GetShownLabel());
}

void TTextEdit::Changed() {
  if (TWindowManager* manager = TWindowManager::Get())
    manager->QueueMessage(new TMessage(kMessageTextEntered, GetName(), nullptr));
}

bool TTextEdit::InsertText(int kind, const str& text) {
  int index = 0;
  // Only the first code point of the text reaches the hooks.
  const uint32_t code = DecodeUtf8(text.c_str(), text.length(), index);
  return EditCharacter(kind, code);
}

bool TTextEdit::CanInsert(int kind, uint32_t character) {
  switch (kind) {
    case kEditDelete:
    case kEditPaste: return true;
    case kEditInsert:
      if (m_utf8) return true;
      // Without utf8, the byte length must stay below the limit after adding one. With the default
      // of 10, a text of 8 bytes can grow to 9, but 9 bytes refuses.
      if (m_text.length() + 1 < m_maxLength) return true;
      // Its result is not needed: the call only passes the refusal to an override of CanInsert.
      CanInsert(kEditRefused, character);
      return false;
    default: return false;
  }
}

bool TTextEdit::EditCharacter(int kind, uint32_t code) {
  if (kind == kEditInsert) {
    // With utf8, the limit counts characters instead of bytes, and a character with no glyph in
    // the layout's font or the fallback font is refused too.
    bool refuse = m_utf8 && Utf8CharacterCount(m_text) >= m_maxLength;
    if (!refuse && GetLayout()) refuse = !HasGlyph(GetLayout()->GetFontName(), code);
    if (refuse) {
      // Non-ASCII refusals go through EditCharacter so an override still sees the full code point.
      // With the base class, that call ends in CanInsert(kEditRefused, ' ').
      if (code > 127)
        EditCharacter(kEditRefused, code);
      else
        CanInsert(kEditRefused, code);
      return false;
    }
  }
  // CanInsert only ever sees ASCII: higher codes reach it as a space.
  return CanInsert(kind, code < 128 ? code : ' ');
}

bool TTextEdit::OnChar(uint8_t character) {
  const char text[2] = {char(character), 0};
  return OnText(str(text, 1));
}

bool TTextEdit::OnText(const str& text) {
  // A non-editable edit or empty text is not taken, so the event passes on.
  if (!m_editable || text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.c_str()[0]);
  bool changed = false;
  // A refused key or a Tab that moved the focus is still this field's: answered as handled, so
  // it is neither offered again as a byte nor passed on to the page.
  bool taken = true;
  if (first == kKeyBackspace) {
    if (m_cursor > 0) {
      if (CanInsert(kEditDelete, first)) {
        const int step = Utf8LengthBefore(m_text, m_cursor);
        std::string edited(m_text.c_str());
        edited.erase(size_t(m_cursor - step), size_t(step));
        m_text = str(edited.c_str(), int(edited.size()));
        m_cursor -= step;
        Refresh();
        changed = true;
      }
    } else {
      // Backspace at the start deletes nothing. It is only offered to the hooks as a refusal.
      changed = InsertText(kEditRefused, text);
    }
  } else if (first == kKeyTab) {
    // With the base hooks kEditTab is refused, so the focus moves on. An override that accepts Tab
    // keeps the focus here.
    changed = InsertText(kEditTab, text);
    taken = changed;
    if (!changed && m_group && !m_group->empty()) {
      auto at = std::find(m_group->begin(), m_group->end(), this);
      // The next edit in the group, wrapping from the last to the first. An edit missing from its
      // group also goes to the first.
      TTextEdit* next = (at == m_group->end() || at + 1 == m_group->end()) ? m_group->front() : *(at + 1);
      if (TWindowManager* manager = TWindowManager::Get()) {
        manager->SetFocus(next);
        taken = true;
      }
    }
  } else if (first == kKeyEnter) {
    // Not taken, Return goes on to the page's default button.
    changed = InsertText(kEditEnter, text);
    taken = changed;
  } else if (first < 0x20) {
    return false;
  } else if (first >= 0x80 && !m_password && !m_utf8) {
    return false;
  } else {
    const int length = Utf8LengthAt(text, 0);
    const str character(text.c_str(), length);
    // Any character found in m_ignore as a substring is dropped, yet it still counts as a change,
    // so the text-entered message is still sent.
    if (std::strstr(m_ignore.c_str(), character.c_str())) {
      changed = true;
    } else if (InsertText(kEditInsert, character)) {
      std::string edited(m_text.c_str());
      edited.insert(size_t(m_cursor), character.c_str(), size_t(length));
      m_text = str(edited.c_str(), int(edited.size()));
      m_cursor += length;
      Refresh();
      changed = true;
    }
  }
  if (changed) Changed();
  return taken;
}

bool TTextEdit::Paste() {
  // Paste asks the hooks first; the base CanInsert allows kEditPaste.
  if (!EditCharacter(kEditPaste, 0)) return false;
  TPlatform* app = TPlatform::Get();
  const str clip = app ? app->GetClipboardText() : str();
  if (!m_utf8) {
    for (int i = 0; i < clip.length(); ++i)
      if (static_cast<unsigned char>(clip.c_str()[i]) >= 0xC0) return false;
  }
  std::string kept;
  int characters = 0;
  // Keeps at most m_maxLength characters. The filtering below then works byte by byte.
  for (int at = 0; at < clip.length() && characters < m_maxLength; ++characters) {
    const int step = Utf8LengthAt(clip, at);
    kept.append(clip.c_str() + at, size_t(step));
    at += step;
  }
  std::string filtered;
  for (char c : kept) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (std::memchr(m_ignore.c_str(), c, size_t(m_ignore.length()))) continue;
    filtered += c;
  }
  // A paste replaces the whole text rather than inserting at the cursor, and leaves the cursor at
  // the end. If nothing survives the filtering, the text is cleared.
  m_text = str();
  m_cursor = 0;
  if (!filtered.empty()) {
    EditCharacter(kEditInsert, ' ');
    m_text = str(filtered.c_str(), int(filtered.size()));
    m_cursor = m_text.length();
  }
  Refresh();
  return true;
}

bool TTextEdit::OnKeyDown(uint8_t key, int32_t modifiers) {
  // Keys are compared as signed bytes.
  const int code = static_cast<int8_t>(key);
  if (code == kKeyLeft) {
    if (m_cursor == 0) {
      CanInsert(kEditRefused, key);
    } else if (CanInsert(kEditDelete, key)) {
      m_cursor -= Utf8LengthBefore(m_text, m_cursor);
      Refresh();
    }
    return true;
  }
  if (code == kKeyRight) {
    if (m_cursor >= m_text.length()) {
      CanInsert(kEditRefused, key);
    } else if (CanInsert(kEditDelete, key)) {
      m_cursor += Utf8LengthAt(m_text, m_cursor);
      Refresh();
    }
    return true;
  }
  if (code == kKeyDelete) {
    if (m_cursor >= m_text.length()) {
      CanInsert(kEditRefused, key);
    } else {
      std::string edited(m_text.c_str());
      // Delete removes the character at the cursor, leaves the cursor in place, and asks no hook.
      edited.erase(size_t(m_cursor), size_t(Utf8LengthAt(m_text, m_cursor)));
      m_text = str(edited.c_str(), int(edited.size()));
      Refresh();
      Changed();
    }
    return true;
  }
  // Keys above 'Z' are not taken here.
  if (code > 'Z') return false;
  if ((code == 'V' && (modifiers & kModControl)) || code == kKeyInsert) {
    if (Paste()) Changed();
    return true;
  }
  // Any other plain key up to 'Z' is reported as handled. With Control, Alt or the extended
  // modifier held, it passes on.
  return (modifiers & (kModControl | kModAlt | kModExtended)) == 0;
}
