// Any text as the script of an animation file: a sprite showing the animation prepares its
// script (the animation library, then the text), plays "DoAnim" and the first function the text
// defines, and is stepped and drawn for 40 frames, under an instruction budget and a memory
// ceiling in every state and coroutine it makes. Any outcome is fine except a crash, a sanitizer
// report or a hang.
#include "animfuzz.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/task.h"
#include "core/xml.h"
#include "fuzz/scriptbudget.h"
#include "platform/clock.h"
#include "render/animsprite.h"
#include "render/scripthooks.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/services.h"

namespace {

constexpr int kFrames = 40;
constexpr uint32_t kFrameMs = 30;
constexpr const char* kAnimationName = "fuzz/scripted";

// Coroutines a script makes would run outside the budget: each gets its own.
int ArmedCreate(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  if (lua_State* co = lua_tothread(L, -1)) scriptbudget::Arm(co);
  return 1;
}

void ArmCoroutines(lua_State* L) {
  lua_pushstring(L, "coroutine");
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushstring(L, "create");
  lua_pushstring(L, "create");
  lua_gettable(L, -3);
  lua_pushcclosure(L, ArmedCreate, 1);
  lua_settable(L, -3);
  lua_pop(L, 1);
  lua_dostring(L,
               "coroutine.wrap = function(f) local co = coroutine.create(f) "
               "return function(...) local r = {coroutine.resume(co, unpack(arg))} "
               "if not r[1] then error(r[2], 2) end return unpack(r, 2) end end");
}

// The toolkit's script objects, each state and coroutine armed as it is made.
class ArmedHooks final : public IScriptHooks {
 public:
  explicit ArmedHooks(IScriptHooks* inner) : m_inner(inner) {}
  TAnimTask* CreateScript() override {
    TAnimTask* script = m_inner->CreateScript();
    if (script) {
      lua_State* L = m_inner->GetState(script);
      scriptbudget::Arm(L);
      ArmCoroutines(L);
    }
    return script;
  }
  TAnimTask* CreateThread(TAnimTask* parent) override {
    TAnimTask* thread = m_inner->CreateThread(parent);
    if (thread) scriptbudget::Arm(m_inner->GetState(thread));
    return thread;
  }
  lua_State* GetState(TAnimTask* script) override { return m_inner->GetState(script); }
  void DoLuaString(TAnimTask* script, const str& text) override {
    scriptbudget::Arm(m_inner->GetState(script));
    m_inner->DoLuaString(script, text);
  }
  bool IsSuspended(TAnimTask* script) override { return m_inner->IsSuspended(script); }
  str GetSearchPath() override { return m_inner->GetSearchPath(); }
  void SetSearchPath(const str& path) override { m_inner->SetSearchPath(path); }
  TAssetPtr LoadScriptCode(const str& name) override { return m_inner->LoadScriptCode(name); }
  TClassToken ScriptCodeClassId() override { return m_inner->ScriptCodeClassId(); }

 private:
  IScriptHooks* m_inner;
};

// The name after the text's first "function ", if it is a plain name.
str FirstFunction(const std::string& text) {
  size_t at = text.find("function ");
  if (at == std::string::npos) return str();
  at += 9;
  size_t end = at;
  while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
  return str(text.data() + at, int(end - at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = animfuzz::MakeDisplay();
  static TTaskList tasks;
  static const bool hooked = [] {
    InstallScriptHooks();
    static ArmedHooks armed(GetScriptHooks());
    SetScriptHooks(&armed);
    TAnimatedSprite::SetTaskList(&tasks);
    return true;
  }();
  (void)hooked;
  scriptbudget::LimitMemory();
  animfuzz::PublishSheet();

  // The text goes in as the description's script attribute, escaped so it comes back whole.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string description =
      "<sequence name=\"s\"><img name=\"sheet.png\"/><framelist>"
      "<frame x=\"0\" w=\"4\" h=\"4\" regx=\"1\" regy=\"1\"/><frame x=\"4\" w=\"4\" h=\"4\"/></framelist>"
      "<script luascript=\"";
  EscapeXmlInto(description, text.data(), text.size());
  description += "\"/></sequence>";
  const std::string file = std::string(kAnimationName) + ".xml";
  RegisterMemoryFile(file.c_str(), description.data(), uint32_t(description.size()));
  {
    TAnimatedSprite::Ptr sprite = TAnimatedSprite::Create(0);
    sprite->SetTexture(TAnimatedTexture::Get(kAnimationName, "", ""));
    sprite->Play("DoAnim");
    const str named = FirstFunction(text);
    if (!named.empty()) sprite->Play(named);
    TRenderer* renderer = TRenderer::Get();
    for (int i = 0; i < kFrames; ++i) {
      auto& clock = static_cast<platform::VirtualClock&>(platform::GetClock());
      clock.Advance(kFrameMs);
      if (TAnimTask* script = sprite->GetScript()) scriptbudget::Arm(GetScriptHooks()->GetState(script));
      tasks.Run(0);
      if (ready && renderer->BeginDraw(false)) {
        if (renderer->Begin2d()) {
          sprite->Draw(TDrawSpec(TVec2(32, 32), 1, 1, 0), -1);
          renderer->End2d();
        }
        renderer->EndDraw(false);
      }
    }
    sprite->Die();
  }
  tasks.DeleteAll();
  RegisterMemoryFile(file.c_str(), nullptr, 0);
  lua_allochook = nullptr;
  return 0;
}
