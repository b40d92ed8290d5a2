// The window script's hand-over: messages and commands reach the main coroutine by resuming it
// when it waits in HandleGetMessage, by running at once, or through the script queues; engine
// text arrives as a closure; waits are timed on the application clock; a close request wakes the
// script once.
#include "platform/clock.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/support/corefolders.h"
#include "tests/support/tempfolder.h"
#include "windows/luamessage.h"
#include "windows/luaobject.h"
#include "windows/message.h"
#include "windows/windowscript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace windowscripthandovertest {

std::string Global(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  std::string value = lua_isnil(L, -1)      ? "nil"
                      : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                            : lua_typename(L, lua_type(L, -1));
  lua_pop(L, 1);
  return value;
}

// Counts its own deletions, so a test sees who freed a message and that nothing freed it twice.
class TCountedMessage : public TMessage {
 public:
  TCountedMessage(int32_t type, const char* name, int& deleted) : TMessage(type, name, nullptr), m_deleted(deleted) {}
  ~TCountedMessage() override { ++m_deleted; }

 private:
  int& m_deleted;
};

class TFakeMovie : public TScriptMovie {
 public:
  explicit TFakeMovie(int& deleted) : m_deleted(deleted) {}
  ~TFakeMovie() override { ++m_deleted; }
  bool IsPlaying() const override { return true; }

 private:
  int& m_deleted;
};

// Every resume of this loop appends what it received to "got": "nil" for no values, the
// message as "type:name", a command's result after "+", a closure as "closure".
constexpr const char* kWaitLoop =
    "got = ''\n"
    "function Describe(m, c)\n"
    "  if m == nil and c == nil then return 'nil' end\n"
    "  if m == nil then c() return 'closure' end\n"
    "  local text = m.type .. ':' .. m.name\n"
    "  if c then text = text .. '+' .. tostring(c()) end\n"
    "  return text\n"
    "end\n"
    "return function()\n"
    "  while true do got = got .. Describe(HandleGetMessage(WAIT)) .. ';' end\n"
    "end\n";

// Starts the wait loop with the given arguments of HandleGetMessage; it runs to its first wait.
void StartWaitLoop(TScript& script, const char* wait) {
  std::string text = kWaitLoop;
  text.replace(text.find("WAIT"), 4, wait);
  script.DoLuaString(text.c_str(), -1, 1);
  lua_settop(script.GetState(), 0);
}

class WindowScriptHandOver : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&m_clock); }
  void TearDown() override { platform::SetClock(nullptr); }

  // Starts the coroutine from text that returns a function; it runs to its first yield.
  void Start(const std::string& text) {
    m_script.DoLuaString(text.c_str(), -1, 1);
    lua_settop(L(), 0);
  }
  void StartWaitLoop(const char* wait = "") { windowscripthandovertest::StartWaitLoop(m_script, wait); }
  lua_State* L() { return m_script.GetState(); }
  // A command function made from script text.
  TLuaFunction* Command(const char* body) {
    lua_dostring(L(), (std::string("return function() ") + body + " end").c_str());
    return new TLuaFunction(L());
  }
  std::string Log() const { return m_log.Text(); }

  platform::VirtualClock m_clock{1000};
  testsupport::TempFolder m_folder{"mg_handover_"};
  testsupport::LogCapture m_log{m_folder};
  // Counts the deletions of the test's messages; the script may free one as it closes, after the
  // test's body, so the count outlives it.
  int m_deleted = 0;
  TWindowScript m_script;
};

TEST_F(WindowScriptHandOver, AWaitingCoroutineIsResumedWithWhatArrives) {
  struct Case {
    const char* name;
    bool message;
    const char* command;  // null: none
    const char* got;
  } cases[] = {
      {"message", true, nullptr, "3:pressed;"},
      {"message and command", true, "return 'ran'", "3:pressed+ran;"},
      {"nothing", false, nullptr, "8:;"},
      {"command only", false, "return 7", "8:+7;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outlives the script, which may free the message as it closes.
    int deleted = 0;
    TWindowScript script;
    windowscripthandovertest::StartWaitLoop(script, "");
    ASSERT_TRUE(script.IsSuspended());
    EXPECT_EQ(script.GetWaitState(), TWindowScript::kWaitForMessage);
    TLuaFunction* command = nullptr;
    if (c.command) {
      lua_dostring(script.GetState(), (std::string("return function() ") + c.command + " end").c_str());
      command = new TLuaFunction(script.GetState());
    }
    TMessage* message = c.message ? new TCountedMessage(kMessageButtonPressed, "pressed", deleted) : nullptr;
    EXPECT_TRUE(script.DeliverMessage(message, command));
    EXPECT_EQ(Global(script.GetState(), "got"), c.got);
    EXPECT_TRUE(script.IsSuspended());
    delete command;
    // The script owns the message now: the collector frees it, once.
    lua_setgcthreshold(script.GetState(), 0);
    EXPECT_EQ(deleted, c.message ? 1 : 0);
  }
}

TEST_F(WindowScriptHandOver, ASuspendedScriptNotWaitingRefusesTheMessageAndRunsTheCommandAtOnce) {
  Start("return function() coroutine.yield() got = 'resumed' end");
  ASSERT_TRUE(m_script.IsSuspended());
  EXPECT_EQ(m_script.GetWaitState(), TWindowScript::kWaitConstructed);
  const int top = lua_gettop(L());
  int& deleted = m_deleted;
  auto* message = new TCountedMessage(kMessageButtonPressed, "pressed", deleted);
  TLuaFunction* command = Command("ran = 'yes' return 1");
  EXPECT_FALSE(m_script.DeliverMessage(message, command));
  EXPECT_EQ(Global(L(), "ran"), "yes");
  EXPECT_EQ(Global(L(), "got"), "nil");
  EXPECT_TRUE(m_script.IsSuspended());
  EXPECT_EQ(lua_gettop(L()), top);
  // Still the caller's.
  EXPECT_EQ(deleted, 0);
  delete message;
  delete command;
}

TEST_F(WindowScriptHandOver, WithoutACoroutineWaitingMessagesAndCommandsAreQueued) {
  // Nothing started yet: both queues take what arrives, in order.
  int& deleted = m_deleted;
  TLuaFunction* first = Command("return 'first'");
  TLuaFunction* second = Command("return 'second'");
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageClose, "a", deleted), first));
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageModalGone, "b", deleted), nullptr));
  EXPECT_TRUE(m_script.DeliverMessage(nullptr, second));
  EXPECT_EQ(lua_gettop(L()), 0);
  m_script.DoLuaString(
      "q = '' for i, m in ipairs(gMessageQueue) do q = q .. m.type .. m.name .. ';' end "
      "c = '' for i, f in ipairs(gCommandQueue) do c = c .. f() .. ';' end "
      "left = tostring(gMessageToQueue) .. tostring(gMessageCommand)");
  EXPECT_EQ(Global(L(), "q"), "1a;6b;");
  EXPECT_EQ(Global(L(), "c"), "first;second;");
  EXPECT_EQ(Global(L(), "left"), "nilnil");

  // While the coroutine runs (a native it called delivers), the same.
  struct Native {
    static int Deliver(lua_State* state) {
      auto* script = static_cast<TWindowScript*>(TScript::FromState(state));
      lua_pushboolean(state, script->DeliverMessage(new TMessage(kMessageQuit, "quit", nullptr), nullptr));
      return 1;
    }
  };
  lua_register(L(), "Deliver", Native::Deliver);
  Start(
      "gMessageQueue = {} return function() taken = tostring(Deliver()) "
      "n = table.getn(gMessageQueue) t = gMessageQueue[1].type coroutine.yield() end");
  EXPECT_EQ(Global(L(), "taken"), "true");
  EXPECT_EQ(Global(L(), "n"), "1");
  EXPECT_EQ(Global(L(), "t"), "5");
  delete first;
  delete second;
}

TEST_F(WindowScriptHandOver, AFailedHandOverDropsTheWaitStateAndLaterMessagesQueue) {
  Start("return function() local m = HandleGetMessage() error('fails on ' .. m.name) end");
  int& deleted = m_deleted;
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageButtonPressed, "wake", deleted), nullptr));
  EXPECT_EQ(m_script.GetWaitState(), TWindowScript::kWaitHandOverFailed);
  EXPECT_NE(Log().find("lua_resume ERROR: "), std::string::npos) << Log();
  EXPECT_NE(Log().find("fails on wake"), std::string::npos) << Log();
  EXPECT_FALSE(m_script.IsSuspended());
  // The state stays usable and the next message goes to the queue.
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageButtonPressed, "later", deleted), nullptr));
  m_script.DoLuaString("n = table.getn(gMessageQueue)");
  EXPECT_EQ(Global(L(), "n"), "1");
}

TEST_F(WindowScriptHandOver, APlainYieldAfterTheFirstWaitStillReceivesMessages) {
  Start("return function() HandleGetMessage() local m = coroutine.yield() got = m.name end");
  int& deleted = m_deleted;
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageButtonPressed, "first", deleted), nullptr));
  ASSERT_TRUE(m_script.IsSuspended());
  EXPECT_EQ(m_script.GetWaitState(), TWindowScript::kWaitForMessage);
  EXPECT_TRUE(m_script.DeliverMessage(new TCountedMessage(kMessageButtonPressed, "second", deleted), nullptr));
  EXPECT_EQ(Global(L(), "got"), "second");
}

TEST_F(WindowScriptHandOver, OnlyAMessageEndsAWaitWithoutATimeOut) {
  for (const char* wait : {"", "1, 2"}) {
    SCOPED_TRACE(wait);
    TWindowScript script;
    windowscripthandovertest::StartWaitLoop(script, wait);
    EXPECT_FALSE(script.IsScheduled());
    m_clock.Advance(100000);
    EXPECT_FALSE(script.Ready(0));
    EXPECT_EQ(Global(script.GetState(), "got"), "");
    EXPECT_TRUE(script.DeliverMessage(new TMessage(kMessageButtonPressed, "m", nullptr), nullptr));
    EXPECT_EQ(Global(script.GetState(), "got"), "3:m;");
  }
}

TEST_F(WindowScriptHandOver, ATimeOutIsDueAfterItsMillisecondsOnTheApplicationClock) {
  struct Case {
    const char* wait;
    uint32_t delay;
  } cases[] = {
      {"400", 400},
      {"2.9", 2},
      {"nil", 0},
      {"-5", 0},
      {"0/0", 0},
      {"-1/0", 0},
      {"1e300", uint32_t(std::numeric_limits<int32_t>::max())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    TWindowScript script;
    const uint32_t start = m_clock.Milliseconds();
    windowscripthandovertest::StartWaitLoop(script, c.wait);
    ASSERT_TRUE(script.IsScheduled());
    EXPECT_EQ(script.GetDueTime() - start, c.delay);
  }

  // Either side of the due time; the time-out resumes with no values and waits again.
  StartWaitLoop("400");
  m_clock.Advance(399);
  EXPECT_FALSE(m_script.Ready(0));
  m_clock.Advance(1);
  ASSERT_TRUE(m_script.Ready(0));
  EXPECT_TRUE(m_script.DoTask());
  EXPECT_EQ(Global(L(), "got"), "nil;");
  m_clock.Advance(399);
  EXPECT_FALSE(m_script.Ready(0));
  m_clock.Advance(2);
  EXPECT_TRUE(m_script.Ready(0));
}

TEST_F(WindowScriptHandOver, ANilTimeOutResumesOnTheNextIdlePassWithNoValues) {
  StartWaitLoop("nil");
  ASSERT_TRUE(m_script.Ready(0));
  // The frame pass never runs scripts.
  EXPECT_FALSE(m_script.Ready(1));
  EXPECT_TRUE(m_script.DoTask());
  EXPECT_EQ(Global(L(), "got"), "nil;");
  EXPECT_TRUE(m_script.IsSuspended());
}

TEST_F(WindowScriptHandOver, EngineTextReachesAWaitingCoroutineAsAClosure) {
  StartWaitLoop();
  m_script.DoLuaString("ran = 'inside'");
  EXPECT_EQ(Global(L(), "got"), "closure;");
  EXPECT_EQ(Global(L(), "ran"), "inside");
  EXPECT_EQ(lua_gettop(L()), 1);

  // Text that itself waits: the coroutine stays inside it until the next message.
  lua_settop(L(), 0);
  m_script.DoLuaString("local m = HandleGetMessage() inner = m.name");
  EXPECT_EQ(Global(L(), "inner"), "nil");
  EXPECT_TRUE(m_script.DeliverMessage(new TMessage(kMessageButtonPressed, "ok", nullptr), nullptr));
  EXPECT_EQ(Global(L(), "inner"), "ok");
  EXPECT_EQ(Global(L(), "got"), "closure;closure;");
}

TEST_F(WindowScriptHandOver, APlainScriptRunsACallWhileSuspendedAtOnceWithSixArguments) {
  TScript script(nullptr);
  lua_State* S = script.GetState();
  script.DoLuaString("return function() coroutine.yield() end", -1, 1);
  lua_settop(S, 0);
  ASSERT_TRUE(script.IsSuspended());
  script.DoLuaString("function Seen(...) seen = arg.n .. ':' .. table.concat(arg, ',') return 'back' end");
  lua_settop(S, 0);
  lua_pushstring(S, "Seen");
  lua_gettable(S, LUA_GLOBALSINDEX);
  for (int i = 1; i <= 8; ++i) lua_pushnumber(S, i);
  ASSERT_EQ(script.RunFunction(8, 1), 0);
  EXPECT_EQ(Global(S, "seen"), "6:1,2,3,4,5,6");
  EXPECT_STREQ(lua_tostring(S, -1), "back");
  EXPECT_EQ(lua_gettop(S), 1);
  EXPECT_EQ(Global(S, "GetClosure"), "function");
  EXPECT_TRUE(script.IsSuspended());
}

TEST_F(WindowScriptHandOver, ACloseRequestWakesTheScriptOnceAndOnlyWhileAMovieIsHeld) {
  StartWaitLoop();
  int movies = 0;
  // Without a movie nothing wakes.
  m_script.EndMovie();
  m_script.ResumeIfWaiting();
  EXPECT_EQ(Global(L(), "got"), "");

  m_script.SetMovie(new TFakeMovie(movies));
  const int top = lua_gettop(L());
  m_script.EndMovie();
  EXPECT_EQ(movies, 1);
  EXPECT_EQ(m_script.GetMovie(), nullptr);
  EXPECT_EQ(Global(L(), "got"), "nil;");
  EXPECT_EQ(lua_gettop(L()), top);
  m_script.ResumeIfWaiting();
  m_script.EndMovie();
  EXPECT_EQ(Global(L(), "got"), "nil;");

  // A second movie replaces the first; the script's end deletes the last one.
  m_script.SetMovie(new TFakeMovie(movies));
  m_script.SetMovie(new TFakeMovie(movies));
  EXPECT_EQ(movies, 2);
  {
    TWindowScript other;
    other.SetMovie(new TFakeMovie(movies));
  }
  EXPECT_EQ(movies, 3);
}

TEST_F(WindowScriptHandOver, TheWindowStackNeverRunsEmptyByPopping) {
  TWindow* a = reinterpret_cast<TWindow*>(0x10);
  TWindow* b = reinterpret_cast<TWindow*>(0x20);
  EXPECT_EQ(m_script.GetCurrentWindow(), nullptr);
  m_script.PopWindow();
  m_script.SetCurrentWindow(a);
  m_script.PushWindow(b);
  EXPECT_EQ(m_script.GetCurrentWindow(), b);
  m_script.PopWindow();
  m_script.PopWindow();
  EXPECT_EQ(m_script.GetCurrentWindow(), a);
  EXPECT_EQ(m_script.GetWindowStack().size(), 1u);
  m_script.PushWindow(b);
  m_script.SetCurrentWindow(b);
  EXPECT_EQ(m_script.GetWindowStack().size(), 1u);
  m_script.ForgetWindow(b);
  EXPECT_EQ(m_script.GetCurrentWindow(), nullptr);
}

TEST_F(WindowScriptHandOver, RegisteringATypeDefinesItsConstructorAndReplacesTheCreator) {
  struct Creators {
    static TWindow* First() { return reinterpret_cast<TWindow*>(0x1); }
    static TWindow* Second() { return reinterpret_cast<TWindow*>(0x2); }
  };
  m_script.DoLuaString(
      "made = '' function Creating(name, t) made = made .. name end "
      "function DoWindow(t) done = t.typename end");
  m_script.RegisterType("Thing", &Creators::First);
  m_script.RegisterType("Thing", &Creators::Second);
  EXPECT_EQ(m_script.FindCreator("Thing"), &Creators::Second);
  EXPECT_EQ(m_script.FindCreator("Nothing"), nullptr);
  m_script.DoLuaString("local build = Thing({}) build()");
  EXPECT_EQ(Global(L(), "made"), "Thing");
  EXPECT_EQ(Global(L(), "done"), "Thing");
}

TEST_F(WindowScriptHandOver, TheOwnerIsFoundUnderAKeyScriptsCannotReach) {
  EXPECT_EQ(TScript::FromState(L()), &m_script);
  m_script.DoLuaString("_SCRIPT = nil");
  EXPECT_EQ(TScript::FromState(L()), &m_script);
  TScript* thread = m_script.Create();
  EXPECT_EQ(TScript::FromState(thread->GetState()), &m_script);
  delete thread;
}

}  // namespace windowscripthandovertest
