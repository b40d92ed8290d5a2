// The main window script: the script state in which window layouts, dialogs and the
// main loop script run.
#pragma once

struct lua_State;

class TWindowScript {
 public:
  // Without a thread: a script state of its own with the standard libraries. Either way the
  // state gets "IsEnabled" (a setting's value read as an integer is not 0).
  explicit TWindowScript(lua_State* thread);
  virtual ~TWindowScript();
  TWindowScript(const TWindowScript&) = delete;
  TWindowScript& operator=(const TWindowScript&) = delete;

  lua_State* GetState() const { return m_state; }

  // Labels are looked up in the string table when set.
  bool GetLabelLookup() const { return m_labelLookup; }
  void SetLabelLookup(bool lookup) { m_labelLookup = lookup; }

  // A close request: a playing movie ends and a waiting coroutine gets one wake-up.
  void EndMovie();
  void ResumeIfWaiting();

 private:
  lua_State* m_state = nullptr;
  bool m_ownsState = false;
  bool m_labelLookup = false;
};

// The game-state channel's script functions ("GetState", "_SetState",
// "QueryMuteGame", "QueryRestartMode", "QueryJumpToMenu") as globals of the state.
void RegisterGameStateFunctions(lua_State* state);
