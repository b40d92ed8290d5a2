// The high-score screen: the local table of the current game mode or a table fetched from the
// high-score service, with game mode and category choice, paging through the global list and
// the outcome of a submission. The layout names the windows; this class switches them.
#pragma once

#include "core/str.h"
#include "game/screens/windowbase.h"
#include "windows/window.h"

#include <cstdint>

class TText;
class TZqHiscores;
struct lua_State;

inline constexpr int kHiscoreRows = 10;
inline constexpr int kHiscoreScrollStep = 10;
inline constexpr uint32_t kHiscorePollMs = 20;
inline constexpr int kHiscoreErrorBytes = 512;
inline constexpr int kHiscoreLargestNameSize = 20;
inline constexpr int kHiscoreSmallestNameSize = 2;
// Moving the left panel when only the local table is offered.
inline constexpr int kHiscoreLocalPanelShift = 130;

enum THiscoreState : int32_t {
  kHiscoreLocal = 0,
  kHiscoreWaitCategories = 1,
  kHiscoreWaitScores = 2,
  kHiscoreGlobal = 4,
  kHiscoreError = 5,
};

class THiscore : public TWindow {
 public:
  THiscore();
  ~THiscore() override;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  const char* GetClassName() const override { return "THiscore"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  void PostInit(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;
  bool OnTimer() override;

  void UpdateText();
  void UpdateButtons();
  int32_t GetState() const { return m_state; }
  int32_t GetScrollOffset() const { return m_scrollOffset; }
  int32_t GetCategoryIndex() const { return m_categoryIndex; }
  int32_t GetSubmissionResult() const { return m_submissionResult; }
  void SubmissionDone(bool qualified);

  int LuaGetState(lua_State* L);
  int LuaScoreAvailable(lua_State* L);
  int LuaUpdateText(lua_State* L);
  int LuaSubmissionDone(lua_State* L);

 private:
  struct Row {
    TWindow* name = nullptr;
    TWindow* score = nullptr;
    TWindow* rank = nullptr;
    TWindow* icon = nullptr;
  };
  TZqHiscores* Client() const;
  TWindow* Find(const char* name);
  void SetText(TWindow* window, const str& text);
  void FitName(TText* text, const str& name);
  void FillRows();
  bool ScoreAvailable() const;

  int32_t m_state = kHiscoreLocal;
  int32_t m_submissionResult = 0;
  str m_errorText;
  int32_t m_categoryIndex = 0;
  int32_t m_scrollOffset = 0;
  Row m_rows[kHiscoreRows];
  TWindow* m_gameMode = nullptr;
};

// The setting read as a flag: "1", "true" or any other non-zero number.
bool HiscoreSettingOn(const char* key);
