// Pages of the manager's stack (the root screen, dialogs, full-screen pages) and windows that
// show one layer of their children at a time.
#pragma once

#include "core/clock.h"
#include "core/str.h"
#include "core/task.h"
#include "windows/spider.h"
#include "windows/window.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class TButton;

// "@" keys fire whatever the modifiers; others are "shift-", "ctrl-", "alt-" in that order and
// the last character upper-cased (ASCII only).
str NormalizeHotKey(const str& text);

class TModalWindow : public TWindow {
 public:
  TModalWindow();
  ~TModalWindow() override;

  static TClassToken ClassToken();
  const char* GetClassName() const override { return "TModalWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  // Starts or resumes the page clock.
  bool OnAttach() override;
  void PostInit(const TWindowStyle& style) override;
  // Claims close messages; a named one pops the pages down to the window of that name.
  bool OnMessage(TMessage* message) override;
  // Return and Escape press the default and cancel buttons.
  bool OnChar(uint8_t character) override;
  // Hot keys click their buttons.
  bool OnKeyDown(uint8_t key, int32_t modifiers) override;
  // Hands the focus on to the page's focus window.
  void OnFocus(TWindow* previous) override;
  // An empty button name removes the key.
  virtual void AddHotKey(const str& key, const str& buttonName);

  // The page's tasks (its window timers and script tasks) run on its clock.
  void AddTask(TTask* task);
  void RunTasks(int pass);
  TTaskList* GetTaskList() { return m_tasks.get(); }
  TClock* GetClock() { return &m_clock; }

  TWindow* GetFocus() const { return m_focus; }
  void SetFocus(TWindow* window);
  // A page that has been answered and is on its way out takes no more input: the second click of
  // a double click, or a key pressed after the answer, could otherwise answer it again, the other
  // way, while it slides out.
  void SetLeaving() { m_leaving = true; }
  bool IsLeaving() const { return m_leaving; }
  // Windows inside the page that cover it; the page is opaque while there is one.
  void SetChildOpaque(TWindow* window, bool opaque);
  // The button name for a normalised key text, or empty.
  str GetHotKeyButton(const str& normalisedKey) const;

 private:
  void ClickHotKeyButton(const str& buttonName);

  std::unique_ptr<TTaskList> m_tasks;
  TWindow* m_focus = nullptr;
  std::set<const TWindow*> m_opaqueChildren;
  TClock m_clock;
  std::map<str, str> m_hotKeys;
  bool m_leaving = false;
};

// Finds the page's shown default and cancel buttons (the last of each in walk order).
class FindDefault : public TWindowSpider {
 public:
  bool Visit(TWindow* window) override;
  TButton* GetDefault() const { return m_default; }
  TButton* GetCancel() const { return m_cancel; }

 private:
  TButton* m_default = nullptr;
  TButton* m_cancel = nullptr;
};
