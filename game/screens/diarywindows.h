// The diary screens: a list of one book's entries as links that switches between the three
// books, the selected entry's title, body pieces and picture, and the quest list beside a book's
// entry header. The layouts drive them through "SendDiaryMessage".
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "game/screens/windowbase.h"
#include "render/texture.h"

#include <memory>

struct lua_State;
class tDiary;
struct tDiaryEntry;
class TText;

inline constexpr int kDiaryBooks = 3;
inline constexpr uint32_t kDiaryTimerMs = 20;
inline constexpr int kDiaryOutlineSize = 2;
inline constexpr const char* kDiaryPictureFolder = "diary/";
// Key codes as the key events carry them (signed bytes).
inline constexpr int8_t kDiaryKeyPrevious = -126;
inline constexpr int8_t kDiaryKeyNext = -125;
inline constexpr int kDiaryKeyEscape = 27;

// The book the list and the entry window share.
struct TNotesView {
  tDiary* book = nullptr;
  int bookNumber = 0;
  int selected = 0;
  int count = 0;
};
TNotesView& GetNotesView();

// The pieces of an entry that are text: picture pieces ("*" and a name) are shown beside the
// body and never unfold.
int CountTextPieces(const tDiaryEntry& entry);

// Colours in list markup: "'rrggbb'".
str DiaryColourText(const TColor& colour);

class tWindowItemEntry : public dfWindow {
 public:
  tWindowItemEntry();
  ~tWindowItemEntry() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tWindowItemEntry"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override { TWindow::Init(style); }
  void Draw() override;
  bool OnMouseDown(int32_t, int32_t) override { return false; }

  void SetPicture(std::shared_ptr<TTexture> picture) { m_picture = std::move(picture); }
  const std::shared_ptr<TTexture>& GetPicture() const { return m_picture; }

 private:
  std::shared_ptr<TTexture> m_picture;
};

class tWindowItemList : public dfWindow {
 public:
  tWindowItemList();
  ~tWindowItemList() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tWindowItemList"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnKeyDown(uint8_t, int32_t) override { return false; }

  void SelectEntry(int index);
  void ChooseBook(int number);
  void Unfold();
  // The list text as the "listtext" label gets it.
  str BuildListText() const;
  int LuaSendDiaryMessage(lua_State* L);

 private:
  void RefreshEntryWindow();
  void RefreshHintButton();
  void SetListText();
  void FitListText();

  TColor m_outlineColour{0, 0, 0, 1};
  TColor m_pointAtColour{0, 0, 0, 1};
};

class tDiaryWindow : public dfWindow {
 public:
  tDiaryWindow();
  ~tDiaryWindow() override;
  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "tDiaryWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || dfWindow::IsKindOf(token); }
  void Init(const TWindowStyle& style) override;
  void PostInit(const TWindowStyle& style) override;
  bool OnMouseDown(int32_t x, int32_t y) override;
  bool OnMouseMove(int32_t x, int32_t y) override;
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;

  void SelectEntry(int index);
  // The quest list as "quest_list" gets it: white links, each quest numbered or ticked.
  static str BuildQuestList();
  int GetSelected() const { return m_selected; }
  tDiary* GetBook() const { return m_book; }
  int LuaSendDiaryMessage(lua_State* L);

 private:
  tDiary* m_book = nullptr;
  int m_selected = 0;
  int m_count = 0;
};
