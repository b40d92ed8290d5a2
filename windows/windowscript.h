// The main window script: the script whose state holds the window library, in which window
// layouts, dialogs and the main loop run. The main loop is one long-running coroutine that waits
// for messages inside HandleGetMessage; messages and engine text reach it either by resuming it
// at once or through the script queues "gMessageQueue" and "gCommandQueue".
#pragma once

#include "core/str.h"
#include "windows/script.h"

#include <map>
#include <vector>

struct lua_State;
class TLuaFunction;
class TMessage;
class TWindow;

// Makes a new window of one script window type.
using TWindowCreator = TWindow* (*)();

// A movie the window script holds while a script shows one. Deleting it stops the movie.
class TScriptMovie {
 public:
  virtual ~TScriptMovie() = default;
  virtual bool IsPlaying() const = 0;
};

class TWindowScript : public TScript {
 public:
  // Wait states: constructed, waiting in HandleGetMessage, a message hand-over failed.
  static constexpr int kWaitConstructed = 1;
  static constexpr int kWaitForMessage = 3;
  static constexpr int kWaitHandOverFailed = 0;

  // Null: a script state of its own (the usual case). The state gets "IsEnabled",
  // "HandleGetMessage" and the message metatable.
  explicit TWindowScript(lua_State* state = nullptr);
  ~TWindowScript() override;

  // Labels are looked up in the string table when set.
  bool GetLabelLookup() const { return m_labelLookup; }
  void SetLabelLookup(bool lookup) { m_labelLookup = lookup; }

  // The windows being built or worked on; the last one is the current window. Not owned.
  TWindow* GetCurrentWindow() const { return m_windows.empty() ? nullptr : m_windows.back(); }
  const std::vector<TWindow*>& GetWindowStack() const { return m_windows; }
  // Empties the stack and pushes the window.
  void SetCurrentWindow(TWindow* window);
  void PushWindow(TWindow* window);
  // Drops the current window unless it is the only one: the stack never runs empty.
  void PopWindow();
  // A window being destroyed leaves the stack.
  void ForgetWindow(TWindow* window);

  // Defines the script constructor of the type and stores the creator (a second registration
  // replaces the first).
  void RegisterType(const str& name, TWindowCreator creator);
  // Null for a name that is not registered.
  TWindowCreator FindCreator(const str& name);

  int GetWaitState() const { return m_waitState; }

  // A message (or null) and a command (or null) that end at the script. True when the script
  // took them: the message is then the script's. False leaves the message with the caller,
  // who deletes it; the command belongs to the caller either way.
  bool DeliverMessage(TMessage* message, TLuaFunction* command);

  // Resumes the waiting coroutine with (nil, closure); true when that resume succeeded.
  bool AcceptClosure() override;

  // The movie a script started; the script owns it. Setting a new one deletes the old one.
  TScriptMovie* GetMovie() const { return m_movie; }
  void SetMovie(TScriptMovie* movie);
  // Stops and deletes the movie, if any.
  void StopMovie();

  // A close request: while a movie is held, the movie ends and the waiting coroutine is
  // resumed once with no values; without a movie nothing happens. ResumeIfWaiting is the same
  // operation, so a close request never wakes the script twice.
  void EndMovie();
  void ResumeIfWaiting() { EndMovie(); }

  // The script function "HandleGetMessage"([timeout]): schedules the wake-up and yields.
  int HandleGetMessage(lua_State* state);

 private:
  // Pushes the message as the script sees it and consumes it; a null message becomes an empty
  // script-action message.
  void PushMessage(TMessage* message);

  std::vector<TWindow*> m_windows;
  std::map<str, TWindowCreator> m_types;
  int m_waitState = kWaitConstructed;
  TScriptMovie* m_movie = nullptr;
  bool m_labelLookup = false;
};
