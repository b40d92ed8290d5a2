/*
 * Implements three window classes registered by name: an entry list, its entry pane and a diary
 * page. The list and the pane share the TNotesView singleton; the list writes the book, its number
 * and the selection there, and then refreshes the sibling "entry_window" and "hintbutton" it finds
 * through its parent. Layout scripts drive both the list and the page through "SendDiaryMessage",
 * registered on the main Lua state, to page through entries, switch books or unfold hints. Entry
 * pieces pass through GlobalLookup: a piece starting with '*' names a picture, and bodycount is
 * the index of the last text piece revealed. The diary page keeps its own book and selection and
 * shows the quest list.
 */
#include "game/screens/diarywindows.h"

#include "core/log.h"
#include "game/state/diary.h"
#include "game/scenes/imagecache.h"
#include "game/state/gamestate.h"
#include "game/state/quests.h"
#include "game/binding/textlookup.h"
#include "game/screens/windowfunction.h"
#include "render/drawspec.h"
#include "render/textlayout.h"
#include "script/lua.h"
#include "windows/modalwindow.h"
#include "windows/slider.h"
#include "windows/style.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

struct BookName {
  const char* word;
  const char* cover;
  const char* button;
};
// Indexed by book number; ChooseBook and the Lua messages rely on this order.
constexpr BookName kBooks[kDiaryBooks] = {
    {"clues", "cover_item_notes_clues", "C_CLUES"},
    {"sketches", "cover_item_notes_sketches", "C_SKETCHES"},
    {"pills", "cover_item_notes_pills", "C_PILLS"},
};
// The book at this index gets neither the hint link nor the hint button.
constexpr int kBookWithoutHints = 1;

TWindow* CreateItemList() { return new tWindowItemList; }
TWindow* CreateItemEntry() { return new tWindowItemEntry; }
TWindow* CreateDiaryWindow() { return new tDiaryWindow; }

const bool g_registered = [] {
  auto& registry = GetWindowClassRegistry();
  registry.push_back({"tWindowItemList", tWindowItemList::ClassCreator()});
  registry.push_back({"tWindowItemEntry", tWindowItemEntry::ClassCreator()});
  registry.push_back({"tDiaryWindow", tDiaryWindow::ClassCreator()});
  return true;
}();

void Redraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

// Null when there is no window manager or no script.
lua_State* MainState() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  return script ? script->GetState() : nullptr;
}

TColor ToColour(const TColorF& c) { return TColor(c.r, c.g, c.b, c.a); }

uint8_t Channel(float value) { return uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f); }

// Keys become link ids inside quotes: a quote or markup character would end or open markup.
str EscapeLinkId(const str& key) {
  // Drops these characters instead of escaping them, so "o'brien" becomes "obrien".
  std::string out;
  for (const char* p = key.c_str(); *p; ++p) {
    if (*p == '\'' || *p == '<' || *p == '>' || *p == '\\') continue;
    out += *p;
  }
  return str(out.c_str());
}

// An empty string reads its terminator, so the test fails for any printable character.
bool StartsWith(const str& text, char c) { return text.c_str()[0] == c; }

void SetLabel(TWindow* window, const str& text) {
  if (TText* label = TText::Cast(window)) label->SetLabel(text);
}

// Maps the point from `from`'s coordinates through the screen into the text window's coordinates,
// then asks the layout which link is there. Gives an empty id when the window is not text or has
// no layout.
str LinkAt(TWindow* from, TWindow* textWindow, int32_t x, int32_t y, int32_t* tx = nullptr, int32_t* ty = nullptr) {
  TText* text = TText::Cast(textWindow);
  if (!text || !text->GetLayout()) return str();
  from->LocalToScreen(x, y);
  text->ScreenToLocal(x, y);
  if (tx) *tx = x;
  if (ty) *ty = y;
  return text->GetLayout()->GetLinkAt(TVec2(float(x), float(y)), text->GetLineSpacing());
}

// The index of the last entry, or 0 for an empty book.
int SelectedOrZero(int count) { return count > 0 ? count - 1 : 0; }

// An entry's text pieces as the player reads them, up to piece `last` (from 0); pictures
// ("*name") are shown apart, by the list's entry window.
str EntryBodyText(const tDiaryEntry& entry, int last = INT_MAX) {
  // For example, body {A, "*pic", B, C} with last = 1 gives "A\n\nB": the picture is skipped and C
  // stops the loop.
  std::string text;
  int taken = 0;
  for (const str& piece : entry.body) {
    const str looked = GlobalLookup(piece);
    if (StartsWith(looked, '*')) continue;
    if (taken > last) break;
    if (taken > 0) text += "\n\n";
    text += looked.c_str();
    ++taken;
  }
  return str(text.c_str());
}

}  // namespace

// Uses the same lookup and '*' test as EntryBodyText, so both agree on which pieces are text.
int CountTextPieces(const tDiaryEntry& entry) {
  int count = 0;
  for (const str& piece : entry.body)
    if (!StartsWith(GlobalLookup(piece), '*')) ++count;
  return count;
}

TNotesView& GetNotesView() {
  static TNotesView view;
  return view;
}

// Drops alpha; white gives "'ffffff'" with the quotes included.
str DiaryColourText(const TColor& colour) {
  return str::Format("'%02x%02x%02x'", Channel(colour.r), Channel(colour.g), Channel(colour.b));
}

namespace {
// The quest links' colour attribute: white keeps the eight digits the list has always written.
}  // namespace

// ---- the entry window

tWindowItemEntry::tWindowItemEntry() = default;
tWindowItemEntry::~tWindowItemEntry() = default;
TWindowCreator tWindowItemEntry::ClassCreator() { return &CreateItemEntry; }

// Draws nothing until a picture is set; the picture is centred in the window.
void tWindowItemEntry::Draw() {
  if (!m_picture) return;
  T2dScope scope;
  m_picture->DrawAt(float(GetWidth() / 2), float(GetHeight() / 2), 1.0f, 1.0f, 0.0f, 0);
}

// ---- the list

tWindowItemList::tWindowItemList() {
  // A new list starts from an empty view rather than the previous list's book.
  TNotesView& view = GetNotesView();
  view.book = nullptr;
  view.selected = 0;
  view.count = 0;
}

tWindowItemList::~tWindowItemList() {
  // The view must not keep answering for a list that is gone.
  TNotesView& view = GetNotesView();
  view.book = nullptr;
  view.selected = 0;
  view.count = 0;
}

TWindowCreator tWindowItemList::ClassCreator() { return &CreateItemList; }

// Registers the handler and takes focus before reading colours; the base Init runs last.
void tWindowItemList::Init(const TWindowStyle& style) {
  RegisterWindowFunction<tWindowItemList, &tWindowItemList::LuaSendDiaryMessage>(MainState(), "SendDiaryMessage", this);
  StartTimer(kDiaryTimerMs, true, true, false);
  if (TModalWindow* page = GetModalWindow()) page->SetFocus(this);
  m_outlineColour = ToColour(style.GetColor("outline_color", TColorF{0, 0, 0, 1}));
  m_pointAtColour = ToColour(style.GetColor("pointat_color", TColorF{0, 0, 0, 1}));
  TWindow::Init(style);
}

void tWindowItemList::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  const int styleBook = style.GetInt("book", 0);
  tGamestate& state = tGamestate::Get();
  int book = styleBook;
  // A new entry in book 1 wins over book 2; only when neither has one does the style's "book"
  // apply.
  if (state.GetBook(1).HasNewEntry())
    book = 1;
  else if (state.GetBook(2).HasNewEntry())
    book = 2;
  ChooseBook(book);
  SelectEntry(SelectedOrZero(GetNotesView().count));
  RefreshHintButton();
}

void tWindowItemList::ChooseBook(int number) {
  // An out-of-range number falls back to book 0 rather than indexing outside kBooks.
  if (number < 0 || number >= kDiaryBooks) {
    DebugPrint("Bad BOOKNUMBER\n");
    number = 0;
  }
  TNotesView& view = GetNotesView();
  tGamestate& state = tGamestate::Get();
  view.book = &state.GetBook(number);
  view.bookNumber = number;
  // Opening a book marks its new entries as seen.
  view.book->ClearNewEntry();
  view.count = int(view.book->GetEntries().size());
  SetLabel(FindChildWindow("notes_list_header", -1), GlobalLookup(kBooks[number].cover));
  SelectEntry(SelectedOrZero(view.count));
  SetListText();
  FitListText();
  for (int i = 0; i < kDiaryBooks; ++i) {
    TWindow* button = FindChildWindow(kBooks[i].button, -1);
    // Only buttons for the other books that have entries are shown.
    SetVisible(button, number != i && !state.GetBook(i).GetEntries().empty());
  }
  RefreshHintButton();
}

void tWindowItemList::SelectEntry(int index) {
  TNotesView& view = GetNotesView();
  // Clamps into the book, so index 7 with 5 entries selects 4; an empty book selects 0.
  view.selected = view.count > 0 ? std::clamp(index, 0, view.count - 1) : 0;
  RefreshEntryWindow();
  RefreshHintButton();
  SetListText();
  Redraw();
}

// Lists entries newest first, from the last index down, one link per entry separated by blank
// lines. Only the selected entry is wrapped in an outline tag.
str tWindowItemList::BuildListText() const {
  const TNotesView& view = GetNotesView();
  if (!view.book) return str();
  const auto& entries = view.book->GetEntries();
  std::string text;
  for (int i = int(entries.size()) - 1; i >= 0; --i) {
    const tDiaryEntry& entry = entries[size_t(i)];
    std::string link = std::string("<a id='") + EscapeLinkId(entry.key).c_str() +
                       "' color=" + DiaryColourText(m_pointAtColour).c_str() + ">" + GlobalLookup(entry.title).c_str() +
                       "</a>";
    if (i == view.selected)
      link = std::string("<outline color=") + DiaryColourText(m_outlineColour).c_str() +
             str::Format(" size=%d>", kDiaryOutlineSize).c_str() + link + "</outline>";
    // The first link written is the last index, so every other link gets a separator before it.
    if (i != int(entries.size()) - 1) text += "\n\n";
    text += link;
  }
  return str(text.c_str());
}

void tWindowItemList::SetListText() {
  const str text = BuildListText();
  DebugPrint("SET STRING TO [[%s]]\n", text.c_str());
  SetLabel(FindChildWindow("listtext", -1), text);
}

// Resizes the text to its laid-out height and moves it to the top. The slider appears only when
// the text is at least as tall as the scroll window; with no scroll window the height is 0, so any
// slider is shown. The slider value then goes back to 0.
void tWindowItemList::FitListText() {
  TText* text = TText::Cast(FindChildWindow("listtext", -1));
  TWindow* scroll = FindChildWindow("listscrollwindow", -1);
  if (!text || !text->GetLayout()) return;
  TRect bounds;
  text->GetLayout()->GetBounds(bounds, 1.0f);
  const int height = bounds.Height();
  text->SetSize(text->GetWidth(), std::max(1, height));
  text->SetPosition(0, 0);
  const int windowHeight = scroll ? scroll->GetHeight() : 0;
  DebugPrint("TEXT HEIGHT WAS %d, WINDOW HEIGHT WAS %d\n", height, windowHeight);
  if (TSlider* slider = AsSlider(FindChildWindow("slider", -1))) {
    SetVisible(slider, height >= windowHeight);
    slider->SetValue(0, false);
  }
}

// Clears the picture first so entries without one show none. Every picture piece is loaded, and
// the last one that loads stays.
void tWindowItemList::RefreshEntryWindow() {
  TWindow* parent = GetParent();
  TWindow* found = parent ? parent->FindChildWindow("entry_window", -1) : nullptr;
  if (!found || !found->IsKindOf(tWindowItemEntry::ClassToken())) return;
  auto* entryWindow = static_cast<tWindowItemEntry*>(found);
  entryWindow->SetPicture(nullptr);
  TWindow* bodyWindow = entryWindow->FindChildWindow("item_body", -1);
  TWindow* titleWindow = entryWindow->FindChildWindow("item_title", -1);
  const TNotesView& view = GetNotesView();
  const tDiaryEntry* entry = nullptr;
  if (view.book && view.selected < int(view.book->GetEntries().size()))
    entry = &view.book->GetEntries()[size_t(view.selected)];
  if (!entry) {
    SetLabel(bodyWindow, str());
    SetLabel(titleWindow, str());
    return;
  }
  for (const str& piece : entry->body) {
    const str text = GlobalLookup(piece);
    if (!StartsWith(text, '*')) continue;
    // For example, "*map" loads "diary/map".
    const str name = str(kDiaryPictureFolder) + (text.c_str() + 1);
    std::shared_ptr<TTexture> picture = LoadCachedImage(name, str());
    if (picture)
      entryWindow->SetPicture(picture);
    else
      DebugPrint("Failed to load %s\n", name.c_str());
  }
  // The pieces unfolded so far.
  std::string body = EntryBodyText(*entry, entry->bodycount).c_str();
  if (view.bookNumber != kBookWithoutHints) {
    // Pieces remain while bodycount is below the last text index. With 3 text pieces and bodycount
    // 0, one piece shows and the link is offered.
    if (entry->bodycount < CountTextPieces(*entry) - 1) {
      const str more = GlobalLookup("diary_hint_click_for_more");
      // Lookup text starting with '#' is left out of the body.
      if (!StartsWith(more, '#'))
        body += std::string("\n\n<a id='click_for_more' color = 'ffffffff'>") + more.c_str() + "</a>\n";
    } else {
      const str none = GlobalLookup("diary_hint_no_more_hints");
      if (!StartsWith(none, '#')) body += std::string("\n\n") + none.c_str();
    }
  }
  SetLabel(bodyWindow, str(body.c_str()));
  SetLabel(titleWindow, GlobalLookup(entry->title));
}

void tWindowItemList::RefreshHintButton() {
  TWindow* parent = GetParent();
  TWindow* hint = parent ? parent->FindChildWindow("hintbutton", -1) : nullptr;
  if (!hint) return;
  const TNotesView& view = GetNotesView();
  bool shown = false;
  // Uses the same remaining-pieces test as RefreshEntryWindow, so the button and the link appear
  // together.
  if (view.book && view.bookNumber != kBookWithoutHints && view.selected < int(view.book->GetEntries().size())) {
    const tDiaryEntry& entry = view.book->GetEntries()[size_t(view.selected)];
    shown = entry.bodycount < CountTextPieces(entry) - 1;
  }
  SetVisible(hint, shown);
}

void tWindowItemList::Unfold() {
  TNotesView& view = GetNotesView();
  if (!view.book || view.selected >= int(view.book->GetEntries().size())) return;
  tDiaryEntry& entry = view.book->GetEntries()[size_t(view.selected)];
  // Reveals one piece per call and stops at the last text piece.
  if (entry.bodycount < CountTextPieces(entry) - 1) {
    DebugPrint("UNFOLDING BODY\n");
    ++entry.bodycount;
  } else {
    DebugPrint("No more bodies to unfold\n");
  }
  RefreshEntryWindow();
  RefreshHintButton();
}

bool tWindowItemList::OnMouseDown(int32_t x, int32_t y) {
  int32_t tx = 0, ty = 0;
  const str id = LinkAt(this, FindChildWindow("listtext", -1), x, y, &tx, &ty);
  DebugPrint("PT[%d, %d]TMP[%d, %d]CLICKED BUTTON [%s]\n", x, y, tx, ty, id.c_str());
  // A click outside any link is left for other handlers.
  if (id.empty()) return false;
  const TNotesView& view = GetNotesView();
  int index = view.book ? view.book->FindEntry(id) : -1;
  // An id missing from the book (−1) selects the first entry.
  SelectEntry(std::max(0, index));
  return true;
}

int tWindowItemList::LuaSendDiaryMessage(lua_State* L) {
  // A non-string argument becomes "" and ends as an unknown message.
  const char* word = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
  // Before a book is chosen there is nothing to page through.
  if (!GetNotesView().book) return 0;
  const TNotesView& view = GetNotesView();
  if (std::strcmp(word, "go_left") == 0) {
    SelectEntry(view.selected - 1);
  } else if (std::strcmp(word, "go_right") == 0) {
    SelectEntry(view.selected + 1);
  } else if (std::strcmp(word, "hint") == 0) {
    Unfold();
  } else {
    for (int i = 0; i < kDiaryBooks; ++i)
      if (std::strcmp(word, kBooks[i].word) == 0) {
        ChooseBook(i);
        return 0;
      }
    DebugPrint("Unknown message %s\n", word);
  }
  return 0;
}

// ---- the diary window

tDiaryWindow::tDiaryWindow() = default;
tDiaryWindow::~tDiaryWindow() = default;
TWindowCreator tDiaryWindow::ClassCreator() { return &CreateDiaryWindow; }

void tDiaryWindow::Init(const TWindowStyle& style) {
  RegisterWindowFunction<tDiaryWindow, &tDiaryWindow::LuaSendDiaryMessage>(MainState(), "SendDiaryMessage", this);
  StartTimer(kDiaryTimerMs, true, true, false);
  if (TModalWindow* page = GetModalWindow()) page->SetFocus(this);
  tGamestate& state = tGamestate::Get();
  int book = 0;
  // Book 2 is preferred over book 1 here, the reverse of the list's order; otherwise book 0 is
  // used.
  if (state.GetBook(2).HasNewEntry())
    book = 2;
  else if (state.GetBook(1).HasNewEntry())
    book = 1;
  m_book = &state.GetBook(book);
  m_book->ClearNewEntry();
  m_count = int(m_book->GetEntries().size());
  m_selected = SelectedOrZero(m_count);
  // The base Init runs after the book is picked; the labels are filled in PostInit.
  TWindow::Init(style);
}

void tDiaryWindow::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  SelectEntry(m_selected);
  SetLabel(FindChildWindow("quest_list", -1), BuildQuestList());
}

str tDiaryWindow::BuildQuestList() {
  const tQuestset& quests = tGamestate::Get().GetQuests();
  std::string text;
  for (size_t i = 0; i < quests.GetCount(); ++i) {
    const tQuestEntry* quest = quests.GetAt(i);
    if (!quest) continue;
    // The number is the index plus one, with skipped and completed quests still counted; a
    // completed third quest shows "[x] " and the next shows "4. ".
    text += quest->complete ? std::string("[x] ") : std::string(str::Format("%d. ", int(i) + 1).c_str());
    text += std::string("<a id='") + EscapeLinkId(quest->key).c_str() + "' color = 'ffffffff'>" + quest->title.c_str() +
            "</a>\n";
  }
  return str(text.c_str());
}

void tDiaryWindow::SelectEntry(int index) {
  m_selected = m_count > 0 ? std::clamp(index, 0, m_count - 1) : 0;
  Redraw();
  TWindow* entryText = FindChildWindow("diary_entry", -1);
  TWindow* header = FindChildWindow("diary_header", -1);
  if (!m_book || m_selected >= int(m_book->GetEntries().size())) {
    SetLabel(entryText, str());
    SetLabel(header, str());
  } else {
    const tDiaryEntry& entry = m_book->GetEntries()[size_t(m_selected)];
    SetLabel(header, "Diary: " + GlobalLookup(entry.title));
    // The whole entry is shown; unlike the list's pane, nothing is held back by bodycount.
    SetLabel(entryText, EntryBodyText(entry));
  }
  // Each arrow shows only when there is an entry on that side.
  SetVisible(FindChildWindow("left_arrow", -1), m_selected > 0);
  SetVisible(FindChildWindow("right_arrow", -1), m_selected + 1 < m_count);
}

bool tDiaryWindow::OnMouseDown(int32_t x, int32_t y) {
  const str body = LinkAt(this, FindChildWindow("diary_entry", -1), x, y);
  // A link in the body takes the click and changes nothing.
  if (!body.empty()) {
    DebugPrint("CLICKED ON BODY [%s]\n", body.c_str());
    return true;
  }
  const str item = LinkAt(this, FindChildWindow("quest_list", -1), x, y);
  if (!item.empty()) {
    DebugPrint("CLICKED ON LINEITEM %s\n", item.c_str());
    const tQuestEntry* quest = tGamestate::Get().GetQuests().Find(item);
    // A quest link replaces the page text and header with the quest's; an unknown id blanks them.
    SetLabel(FindChildWindow("diary_entry", -1), quest ? quest->body : str());
    SetLabel(FindChildWindow("diary_header", -1), quest ? quest->title : str());
    // A page that was empty asks for no frame when its text is set; the pointer resting on the
    // quest would leave the page unshown.
    Redraw();
    return true;
  }
  // A click elsewhere restores the selected entry and is reported as unhandled.
  SelectEntry(m_selected);
  return false;
}

bool tDiaryWindow::OnMouseMove(int32_t x, int32_t y) {
  // Each text child gets the move in its own coordinates before the base window handles it.
  for (const char* name : {"diary_entry", "quest_list"}) {
    TWindow* text = FindChildWindow(name, -1);
    if (!text) continue;
    int32_t tx = x, ty = y;
    LocalToScreen(tx, ty);
    text->ScreenToLocal(tx, ty);
    text->OnMouseMove(tx, ty);
  }
  return dfWindow::OnMouseMove(x, y);
}

bool tDiaryWindow::OnKeyDown(uint8_t key, int32_t) {
  // Read as signed so the byte matches the negative key constants.
  const int8_t code = int8_t(key);
  if (code == kDiaryKeyPrevious) {
    SelectEntry(m_selected - 1);
    return true;
  }
  if (code == kDiaryKeyNext) {
    SelectEntry(m_selected + 1);
    return true;
  }
  // Escape is reported as handled but does nothing else here.
  return key == kDiaryKeyEscape;
}

int tDiaryWindow::LuaSendDiaryMessage(lua_State* L) {
  const char* word = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
  if (std::strcmp(word, "go_left") == 0)
    SelectEntry(m_selected - 1);
  else if (std::strcmp(word, "go_right") == 0)
    SelectEntry(m_selected + 1);
  else
    DebugPrint("Unknown message %s\n", word);
  return 0;
}
