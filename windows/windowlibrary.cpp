/*
 * Gives window scripts the native functions they use to build, find and drive windows. Each
 * function is a member of one TWindowLibrary, which is built inside a userdata of the script's Lua
 * state. Most of them find their window by name in the top page of the manager's stack, or under
 * the script's current window. CreateScriptWindow is the common path for making a script window:
 * it attaches the window to the current window, initialises it from a style table and makes it
 * current. InstallWindowLibrary registers the functions, then the window types, then runs the
 * library chunk. The chunk runs last, so it can use both.
 */
#include "windows/windowlibrary.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "windows/binding.h"
#include "windows/button.h"
#include "windows/flashmovie.h"
#include "windows/image.h"
#include "windows/layeredwindow.h"
#include "windows/luamessage.h"
#include "windows/modalwindow.h"
#include "windows/placement.h"
#include "windows/slider.h"
#include "windows/style.h"
#include "windows/text.h"
#include "windows/textedit.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <string>

extern const unsigned char kScreenInitChunk[];
extern const unsigned int kScreenInitChunk_size;

namespace {

// Stays null until SetCrossSellCreator is called.
TWindowCreator g_crossSellCreator = nullptr;

TWindowManager* Manager() { return TWindowManager::Get(); }

TWindow* TopModal() {
  TWindowManager* manager = Manager();
  return manager ? manager->GetTopModal() : nullptr;
}

// Searches only the top page's subtree, at any depth. It returns null when there is no manager or
// no page.
TWindow* Find(const str& name) {
  TWindow* page = TopModal();
  return page ? page->FindChildWindow(name, -1) : nullptr;
}

// At each level from the top page up its parent chain, the first window of that name there.
TWindow* FindUpward(const str& name) {
  // The top page's own subtree is searched first. Each parent's whole subtree is searched after
  // it, so a window named on a page lower in the chain is still found.
  for (TWindow* level = TopModal(); level; level = level->GetParent())
    if (TWindow* found = level->FindChildWindow(name, -1)) return found;
  return nullptr;
}

str GetConfigText(str key, str fallback) { return TPlatform::GetConfig(key, fallback); }

TMessage* CreateNamedMessage(int32_t type, str name) { return new TMessage(type, name, nullptr); }

int32_t ClampedInt(double value) { return NumberToInt(value); }

// The library's functions over one window script. It lives in its state as a full userdata, so
// the closures that point at it go with the state.
class TWindowLibrary {
 public:
  explicit TWindowLibrary(TWindowScript* script) : m_script(script) {}

  // The style table describes the script's current window, which is the one just created. The
  // unnamed text argument is ignored.
  void PostCreate(TLuaTable* table, str) {
    if (TWindow* window = m_script->GetCurrentWindow()) window->PostInit(TWindowStyle(table));
  }

  // When the window is missing or is of another kind, the script gets a marker text instead of a
  // label. For example, a missing "ok" gives "ok_is_not_found". The result is empty only when
  // there is no page at all.
  str GetLabel(str name) {
    if (!TopModal()) return str();
    TWindow* window = Find(name);
    if (!window) return name + kMissingLabelSuffix;
    if (TText* text = TText::Cast(window)) return text->GetLabel();
    if (TButton* button = TButton::Cast(window)) return button->GetLabel();
    return name + kUnknownLabelSuffix;
  }

  // Hotkeys are kept by the top page, so nothing is registered when the key is empty or the top
  // window is not a TModalWindow.
  void RegisterHotkey(str key, str name) {
    TWindow* page = TopModal();
    if (key.empty() || !page || !page->IsKindOf(TModalWindow::ClassToken())) return;
    static_cast<TModalWindow*>(page)->AddHotKey(key, name);
  }

  // Windows that are neither TText nor TButton, and names not found, are left alone without any
  // report.
  void SetLabel(str name, str text) {
    TWindow* window = Find(name);
    if (TText* label = TText::Cast(window))
      label->SetLabel(text);
    else if (TButton* button = TButton::Cast(window))
      button->SetLabel(text);
  }

  str TagHotKeyText(str key, str label, str) { return TagHotKey(key, label); }

  // Nothing happens unless the named window is a TImage.
  void SetBitmap(str name, str image, float scale) {
    TWindow* window = Find(name);
    if (!window || !window->IsKindOf(TImage::ClassToken())) return;
    static_cast<TImage*>(window)->SetTexture(TTexture::Get(image, 0), scale);
  }

  // The placement is computed with the window's current size and its parent's size, so only the
  // position can change. An axis that the result does not mark as applied keeps its current
  // coordinate.
  void SetPosition(str name, int32_t x, int32_t y) {
    TWindow* window = Find(name);
    if (!window) return;
    TPlacementInput input;
    input.x = x;
    input.y = y;
    input.w = window->GetWidth();
    input.h = window->GetHeight();
    if (TWindow* parent = window->GetParent()) {
      input.hasParent = true;
      input.parentWidth = parent->GetWidth();
      input.parentHeight = parent->GetHeight();
    }
    TPlacementResult at = ComputePlacement(input);
    if (!at.placed) return;
    window->SetPosition(at.xApplied ? at.x : window->GetRect().left, at.yApplied ? at.y : window->GetRect().top);
  }

  // Argument 1 is the button name and argument 2 the Lua function. Trimming the stack to two slots
  // leaves that function on top when the TLuaFunction is built from the state. The function
  // returns no Lua values.
  int SetCommand(lua_State* L) {
    TButton* button = TButton::Cast(Find(str(lua_tostring(L, 1))));
    if (!button) return 0;
    lua_settop(L, 2);
    button->SetAction(new TButton::LuaAction(new TLuaFunction(L)));
    return 0;
  }

  // Returns two values to Lua: the label without its "&", and the key text (empty when there is
  // none).
  int StripKey(lua_State* L) {
    str stripped, key;
    StripKeyFromLabel(str(lua_tostring(L, 1)), stripped, key);
    lua_pushstring(L, stripped.c_str());
    lua_pushstring(L, key.c_str());
    return 2;
  }

  void SetWindowName(str name) {
    if (TWindow* window = m_script->GetCurrentWindow()) window->SetName(name);
  }

  // The rectangle table is {left, top, right, bottom}, and a missing entry counts as 0. Reversed
  // edges are swapped. For example, {100, 50, 10, 20} becomes left 10, top 20, right 100, bottom
  // 50.
  void FillRect(TLuaTable* rectTable, TLuaTable* colourTable) {
    TRect rect(ClampedInt(rectTable->GetNumber(1, 0)), ClampedInt(rectTable->GetNumber(2, 0)),
               ClampedInt(rectTable->GetNumber(3, 0)), ClampedInt(rectTable->GetNumber(4, 0)));
    if (rect.left > rect.right) std::swap(rect.left, rect.right);
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    TWindowManager* manager = Manager();
    TWindow* root = manager ? manager->GetRootWindow() : nullptr;
    if (!root) return;
    // The rectangle is cut to the root window. When it lies wholly outside the root, nothing is
    // drawn.
    if (!rect.Intersect(root->GetRect())) return;
    // The colour table's four entries default to 0. The fill is clipped to the same rectangle it
    // covers.
    const TColor colour(float(colourTable->GetNumber(1, 0)), float(colourTable->GetNumber(2, 0)),
                        float(colourTable->GetNumber(3, 0)), float(colourTable->GetNumber(4, 0)));
    TRenderer* renderer = TRenderer::Get();
    renderer->PushClipRect(rect);
    renderer->FillRect(rect, colour);
    renderer->PopClipRect();
  }

  double GetTimer() { return double(TPlatform::GetTimer()); }

  void DoSelectLayer(int32_t layer) {
    TWindow* window = m_script->GetCurrentWindow();
    if (window && window->IsKindOf(TLayeredWindow::ClassToken()))
      static_cast<TLayeredWindow*>(window)->SelectLayer(layer);
  }

  // Despite the name, this switches the visibility bit. A button being hidden gets OnMouseLeave,
  // so it is not left drawn as hovered. The result is false only when no window of that name is
  // found upward from the top page.
  bool EnableWindow(str name, bool on) {
    TWindow* window = FindUpward(name);
    if (!window) return false;
    const uint32_t flags = window->GetFlags();
    window->SetFlags(on ? (flags | kWindowVisible) : (flags & ~kWindowVisible));
    if (!on)
      if (TButton* button = TButton::Cast(window)) button->OnMouseLeave();
    if (TWindowManager* manager = Manager()) manager->Invalidate();
    return true;
  }

  // False both for a window that is not a button and for a name that is not found.
  bool GetButtonToggleState(str name) {
    TButton* button = TButton::Cast(FindUpward(name));
    return button && button->IsOn();
  }

  void SetButtonToggleState(str name, bool state) {
    if (TButton* button = TButton::Cast(FindUpward(name))) button->SetToggleState(state);
  }

  void PopWindow() { m_script->PopWindow(); }

  // The name is looked for under the script's current window. A name that is not found gives
  // SetFocus a null window, which clears the focus.
  void RealSetFocus(str name) {
    TWindow* current = m_script->GetCurrentWindow();
    TWindowManager* manager = Manager();
    if (!current || !manager) return;
    manager->SetFocus(current->FindChildWindow(name, -1));
  }

  bool StringToClipboard(str text) {
    TPlatform* app = TPlatform::Get();
    return app && app->SetClipboardText(text);
  }

  void UpdateWindow() {
    if (TWindowManager* manager = Manager()) manager->Invalidate();
  }

  // Returns the new page's id text, which IsNamed accepts, so the script can later pop down to
  // this page even when the name is empty. The result is empty when there is no manager.
  str PushModal(str name) {
    TWindowManager* manager = Manager();
    if (!manager) return str();
    auto* page = new TModalWindow();
    page->SetName(name);
    manager->PushModal(page);
    return page->GetIdString();
  }

  // The children leave on the next event, not now: the button whose command cleared its own page
  // is still on the stack below this call.
  void ClearModalChildren() {
    TWindow* page = TopModal();
    if (!page) return;
    // The page's pending tasks are deleted before its children are queued. The page then shrinks
    // to 0×0 at the origin.
    if (page->IsKindOf(TModalWindow::ClassToken()))
      if (TTaskList* tasks = static_cast<TModalWindow*>(page)->GetTaskList()) tasks->DeleteAll();
    page->DeleteChildren();
    page->SetSize(0, 0);
    page->SetPosition(0, 0);
  }

  // Counts the top page and each of its ancestors. A top page that is a direct child of the root
  // gives 2, and no page gives 0.
  double GetWindowDepth() {
    int depth = 0;
    for (TWindow* window = TopModal(); window; window = window->GetParent()) ++depth;
    return depth;
  }

  void DoPopModal(str name) {
    if (TWindowManager* manager = Manager()) manager->DoPopModal(name);
  }

  // Only the style table is kept on the stack. Its "typename" picks the creator from the types
  // registered with the script, such as "Button". The boolean pushed back is CreateScriptWindow's
  // result. When the type is unknown, nothing is pushed.
  int GenericCreate(lua_State* L) {
    binding::TTemporaryScope scope(L);
    lua_settop(L, 1);
    TLuaTable* table = TableFromStack(L, 1);
    if (!lua_istable(L, 1)) return 0;
    const str type = TWindowStyle(table).GetString("typename", str());
    TWindowCreator creator = m_script->FindCreator(type);
    if (!creator) {
      LogPrintf("ERROR: Unknown window type '%s'", type.c_str());
      return 0;
    }
    TWindow* window = creator();
    if (!window) return 0;
    lua_pushboolean(L, CreateScriptWindow(m_script, window, 1));
    return 1;
  }

  // The message names the current window by its id text, not its name. It is null when there is no
  // current window.
  TMessage* CreateCloseMessage() {
    TWindow* window = m_script->GetCurrentWindow();
    return window ? new TMessage(kMessageClose, window->GetIdString(), nullptr) : nullptr;
  }

  int PostMessage(lua_State* L) { return Post(L, false); }
  int PostMessageToParent(lua_State* L) { return Post(L, true); }

  // A label starting with "#" is taken literally: "#Hello" gives "Hello". Any other label is
  // looked up in the platform's string table with up to five arguments. When there is no table,
  // the label itself is returned.
  str GetString(str label, str a1, str a2, str a3, str a4, str a5) {
    if (label.c_str()[0] == '#') return str(label.c_str() + 1);
    TPlatform* app = TPlatform::Get();
    TStringTable* table = app ? app->GetStringTable() : nullptr;
    return table ? table->GetString(label, a1, a2, a3, a4, a5) : label;
  }

  // A movie that fails to start is deleted here. The script takes over only a started movie.
  bool StartMovie(str name, bool translate, bool allowInput) {
    if (name.empty()) return false;
    auto* movie = new TFlashMovie(name);
    if (!movie->Start(translate, allowInput)) {
      delete movie;
      return false;
    }
    m_script->SetMovie(movie);
    return true;
  }

  bool IsMoviePlaying() { return m_script->GetMovie() && m_script->GetMovie()->IsPlaying(); }

  void StopMovie() { m_script->StopMovie(); }

  // True only for a TImage that currently holds a texture.
  bool ImageLoaded(str name) {
    TWindow* window = Find(name);
    return window && window->IsKindOf(TImage::ClassToken()) && static_cast<TImage*>(window)->GetTexture();
  }

  // A window without a parent is never destroyed this way. Deletion goes through the manager,
  // which pops any stack page held by the window before queueing it.
  void DestroyWindow(str name) {
    TWindow* current = m_script->GetCurrentWindow();
    TWindow* window = current ? current->FindChildWindow(name, -1) : nullptr;
    if (!window || !window->GetParent()) return;
    if (TWindowManager* manager = Manager()) manager->DeferDelete(window);
  }

  void DoFitToChildren() {
    if (TWindow* window = m_script->GetCurrentWindow()) window->FitToChildren();
  }

 private:
  // Only message objects are posted: anything else would be read as a message it is not.
  int Post(lua_State* L, bool toParent) {
    if (!LuaGetObject(L, 1)) luaL_argerror(L, 1, "message object expected");
    // The stack is cut to the message object, so it is on top when the wrapper is built from the
    // state.
    lua_settop(L, 1);
    auto* message = new TLuaMessageWrapper(L);
    // Posting to the parent targets the top page's parent. With no page or no parent the target is
    // null, so the message goes through the listeners and the focus instead.
    if (toParent) {
      TWindow* page = TopModal();
      message->SetTarget(page ? page->GetParent() : nullptr);
    }
    if (TWindowManager* manager = Manager())
      manager->QueueMessage(message);
    else
      delete message;
    return 0;
  }

  TWindowScript* m_script;
};

// The library is built with placement new inside the userdata block.
TWindowLibrary* NewLibrary(lua_State* L, TWindowScript* script) {
  // Anchored in the registry under its own address; the state frees it with itself.
  void* block = lua_newuserdata(L, sizeof(TWindowLibrary));
  auto* library = new (block) TWindowLibrary(script);
  // The light-userdata key is pushed after the value and moved below it, so lua_settable stores
  // registry[address] = userdata.
  lua_pushlightuserdata(L, library);
  lua_insert(L, -2);
  lua_settable(L, LUA_REGISTRYINDEX);
  return library;
}

}  // namespace

// AddChild with init lets the child's OnAttach refuse, and the refused child is deleted here as
// well.
bool CreateScriptWindow(TWindowScript* script, TWindow* window, int stackIndex) {
  TWindow* parent = script->GetCurrentWindow();
  // A window no parent takes has no owner: it goes at once.
  if (!parent || !parent->AddChild(window, true)) {
    delete window;
    return false;
  }
  lua_State* L = script->GetState();
  // The style table is copied to the top of the stack, because the TLuaTable below is built from
  // whatever value is on top.
  lua_pushvalue(L, stackIndex);
  // A script error inside Init unwinds through here: the style's anchor must go with it.
  {
    std::unique_ptr<TLuaTable> table = std::make_unique<TLuaTable>(L);
    window->Init(TWindowStyle(table.get()));
  }
  // Once the window is current, later script calls create their windows inside it until the script
  // pops it.
  script->PushWindow(window);
  // The globals take the window's size after Init has applied the placement.
  script->DoLuaString(
      str::Format("gDialogWidth = %d; gDialogHeight= %d ;", int(window->GetWidth()), int(window->GetHeight())));
  return true;
}

void InstallWindowLibrary(TWindowScript* script) {
  lua_State* L = script->GetState();
  // The stack height is saved so that registration, and the chunk run later, leave the stack as
  // they found it.
  const int top = lua_gettop(L);
  TWindowLibrary* library = NewLibrary(L, script);
  RegisterMember<&TWindowLibrary::PostCreate>(L, "PostCreate", library);
  RegisterMember<&TWindowLibrary::GetLabel>(L, "GetLabel", library);
  RegisterMember<&TWindowLibrary::RegisterHotkey>(L, "_RegisterHotkey", library);
  RegisterMember<&TWindowLibrary::SetLabel>(L, "SetLabel", library);
  RegisterMember<&TWindowLibrary::TagHotKeyText>(L, "TagHotKey", library);
  RegisterMember<&TWindowLibrary::SetBitmap>(L, "_SetBitmap", library);
  RegisterMember<&TWindowLibrary::SetPosition>(L, "SetPosition", library);
  RegisterRawMember<&TWindowLibrary::SetCommand>(L, "SetCommand", library);
  RegisterRawMember<&TWindowLibrary::StripKey>(L, "StripKeyFromLabel", library);
  RegisterMember<&TWindowLibrary::SetWindowName>(L, "SetWindowName", library);
  RegisterMember<&TWindowLibrary::FillRect>(L, "FillRect", library);
  RegisterMember<&TWindowLibrary::GetTimer>(L, "GetTimer", library);
  RegisterFunction(L, "GetConfig", &GetConfigText);
  RegisterMember<&TWindowLibrary::DoSelectLayer>(L, "DoSelectLayer", library);
  RegisterMember<&TWindowLibrary::EnableWindow>(L, "EnableWindow", library);
  RegisterMember<&TWindowLibrary::GetButtonToggleState>(L, "GetButtonToggleState", library);
  RegisterMember<&TWindowLibrary::SetButtonToggleState>(L, "SetButtonToggleState", library);
  RegisterMember<&TWindowLibrary::PopWindow>(L, "PopWindow", library);
  RegisterMember<&TWindowLibrary::RealSetFocus>(L, "RealSetFocus", library);
  RegisterMember<&TWindowLibrary::StringToClipboard>(L, "StringToClipboard", library);
  RegisterMember<&TWindowLibrary::UpdateWindow>(L, "UpdateWindow", library);
  RegisterMember<&TWindowLibrary::PushModal>(L, "PushModal", library);
  RegisterMember<&TWindowLibrary::ClearModalChildren>(L, "ClearModalChildren", library);
  RegisterMember<&TWindowLibrary::GetWindowDepth>(L, "GetWindowDepth", library);
  RegisterMember<&TWindowLibrary::DoPopModal>(L, "DoPopModal", library);
  RegisterRawMember<&TWindowLibrary::GenericCreate>(L, "GenericCreate", library);
  RegisterFunction(L, "CreateNamedMessage", &CreateNamedMessage);
  RegisterMember<&TWindowLibrary::CreateCloseMessage>(L, "CreateCloseMessage", library);
  RegisterRawMember<&TWindowLibrary::PostMessage>(L, "PostMessage", library);
  RegisterRawMember<&TWindowLibrary::PostMessageToParent>(L, "PostMessageToParent", library);
  RegisterMember<&TWindowLibrary::GetString>(L, "_GetString", library);
  RegisterMember<&TWindowLibrary::StartMovie>(L, "StartMovie", library);
  RegisterMember<&TWindowLibrary::IsMoviePlaying>(L, "IsMoviePlaying", library);
  RegisterMember<&TWindowLibrary::StopMovie>(L, "StopMovie", library);
  RegisterMember<&TWindowLibrary::ImageLoaded>(L, "ImageLoaded", library);
  RegisterMember<&TWindowLibrary::DestroyWindow>(L, "DestroyWindow", library);
  RegisterMember<&TWindowLibrary::DoFitToChildren>(L, "DoFitToChildren", library);
  lua_settop(L, top);

  // These are the "typename" values GenericCreate accepts, apart from any types registered later.
  script->RegisterType("Slider", TSlider::ClassCreator());
  script->RegisterType("Bitmap", TImage::ClassCreator());
  script->RegisterType("Button", TButton::ClassCreator());
  script->RegisterType("Text", TText::ClassCreator());
  script->RegisterType("TextEdit", TTextEdit::ClassCreator());
  script->RegisterType("Window", TWindow::ClassCreator());

  // The chunk runs after the functions and types are in place, so it can call and create them
  // while it runs.
  lua_dobuffer(L, reinterpret_cast<const char*>(kScreenInitChunk), kScreenInitChunk_size, kScreenInitChunkName);
  lua_settop(L, top);
}

void SetCrossSellCreator(TWindowCreator creator) { g_crossSellCreator = creator; }

TWindowCreator GetCrossSellCreator() { return g_crossSellCreator; }

// Does nothing while no window script is bound.
void TWindowManager::RegisterWindowType(const str& name, TWindowCreator creator) {
  if (TWindowScript* script = GetWindowScript()) script->RegisterType(name, creator);
}

// Only the key's last character counts, compared without case, and only its first occurrence in
// the label is tagged. For example, key "@F" and label "Off" give "O<u>f</u>f". An empty key, or a
// character the label lacks, returns the label unchanged.
str TagHotKey(const str& key, const str& label) {
  if (key.empty()) return label;
  const char wanted = char(std::tolower(static_cast<unsigned char>(key.c_str()[key.length() - 1])));
  const std::string text(label.c_str());
  for (size_t i = 0; i < text.size(); ++i) {
    if (char(std::tolower(static_cast<unsigned char>(text[i]))) != wanted) continue;
    const std::string tagged = text.substr(0, i) + "<u>" + text[i] + "</u>" + text.substr(i + 1);
    return str(tagged.c_str());
  }
  return label;
}

// Only the first "&" is removed. For example, "&File" gives "File" and key "@F". The key stays
// empty when "&" is last in the label, or when the byte after it lies outside the tested ranges.
void StripKeyFromLabel(const str& label, str& stripped, str& key) {
  const std::string text(label.c_str());
  const size_t at = text.find('&');
  key = str();
  if (at == std::string::npos) {
    stripped = label;
    return;
  }
  stripped = str((text.substr(0, at) + text.substr(at + 1)).c_str());
  const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
  if ((next >= 0x01 && next <= 0x7F) || (next >= 0x80 && next <= 0xBF))
    key = str((std::string("@") + char(next)).c_str());
}
