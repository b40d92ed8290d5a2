// Engine functions as script globals. Each registered name becomes a native closure whose one
// upvalue is a small userdata holding the target; the closure's function is an adaptor shared by
// every target of the same signature, which reads and converts the arguments, calls the target
// and pushes its result.
//
// Script errors unwind native frames as C++ exceptions, so an adaptor reads every argument
// before the target runs: a conversion can then never fail halfway through a change of engine
// state.
#pragma once

#include "core/str.h"
#include "script/lua.h"
#include "windows/luamessage.h"
#include "windows/luaobject.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace binding {

// How one parameter kind is read from the stack. The adaptor pads missing arguments with nil
// first, so every index read here is valid.
template <class T, class = void>
struct TArg;

template <>
struct TArg<str> {
  static str Read(lua_State* state, int index) { return str(lua_tostring(state, index)); }
};

template <>
struct TArg<bool> {
  static bool Read(lua_State* state, int index) { return lua_toboolean(state, index) != 0; }
};

template <class T>
struct TArg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4>> {
  static T Read(lua_State* state, int index) { return static_cast<T>(NumberToInt(lua_tonumber(state, index))); }
};

template <>
struct TArg<float> {
  // A double beyond the float range becomes an infinity of its sign instead of an undefined
  // conversion.
  static float Read(lua_State* state, int index) {
    const double value = lua_tonumber(state, index);
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  }
};

template <>
struct TArg<TLuaTable*> {
  // Whatever the value is gets wrapped; the adaptor's call owns the wrapper.
  static TLuaTable* Read(lua_State* state, int index) { return TableFromStack(state, index); }
};

template <>
struct TArg<TMessage*> {
  static TMessage* Read(lua_State* state, int index) { return static_cast<TMessage*>(LuaGetObject(state, index)); }
};

// How a result is pushed; answers the result count.
template <class R>
inline int PushResult(lua_State* state, R&& result) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, str>) {
    lua_pushstring(state, result.c_str());
  } else if constexpr (std::is_same_v<T, bool>) {
    lua_pushboolean(state, result ? 1 : 0);
  } else if constexpr (std::is_arithmetic_v<T>) {
    lua_pushnumber(state, static_cast<lua_Number>(result));
  } else {
    static_assert(std::is_convertible_v<T, TMessage*>, "unsupported result kind");
    // Scripts own a pushed message; a null one is nil rather than an empty box.
    if (result)
      PushMessageObject(state, result);
    else
      lua_pushnil(state);
  }
  return 1;
}

// Table wrappers made while reading arguments live until the call that made them returns, even
// when it returns by a script error; calls nested inside release only their own.
class TTemporaryScope {
 public:
  explicit TTemporaryScope(lua_State* state) : m_state(state), m_mark(TemporaryMark(state)) {}
  ~TTemporaryScope() { ReleaseTemporaries(m_state, m_mark); }
  TTemporaryScope(const TTemporaryScope&) = delete;
  TTemporaryScope& operator=(const TTemporaryScope&) = delete;

 private:
  lua_State* m_state;
  size_t m_mark;
};

template <class... A, size_t... I>
std::tuple<std::decay_t<A>...> ReadArguments([[maybe_unused]] lua_State* state, std::index_sequence<I...>) {
  // Braced initialisation evaluates left to right, so arguments are read in stack order.
  return std::tuple<std::decay_t<A>...>{TArg<std::decay_t<A>>::Read(state, static_cast<int>(I) + 1)...};
}

template <class R, class... A, class Call>
int InvokeUnscoped(lua_State* state, Call&& call) {
  if (lua_gettop(state) < static_cast<int>(sizeof...(A))) lua_settop(state, static_cast<int>(sizeof...(A)));
  auto arguments = ReadArguments<A...>(state, std::index_sequence_for<A...>{});
  if constexpr (std::is_void_v<R>) {
    std::apply(call, std::move(arguments));
    return 0;
  } else {
    return PushResult(state, std::apply(call, std::move(arguments)));
  }
}

template <class R, class... A, class Call>
int Invoke(lua_State* state, Call&& call) {
  // Only a call that makes table wrappers pays for the scope that releases them; the lookup of
  // the state's list would otherwise double the cost of a small call.
  if constexpr ((std::is_same_v<std::decay_t<A>, TLuaTable*> || ...)) {
    TTemporaryScope scope(state);
    return InvokeUnscoped<R, A...>(state, std::forward<Call>(call));
  } else {
    return InvokeUnscoped<R, A...>(state, std::forward<Call>(call));
  }
}

// Upvalue of a bound member: the object and a thunk that knows the member pointer, two plain
// pointers whatever size the member pointer itself has.
template <class R, class... A>
struct TBoundMember {
  void* object;
  R (*thunk)(void* object, A... arguments);
};

template <class R, class... A>
struct TPlainFunction {
  R (*function)(A... arguments);
};

template <auto Member, class C, class R, class... A>
R MemberThunk(void* object, A... arguments) {
  return (static_cast<C*>(object)->*Member)(std::forward<A>(arguments)...);
}

template <class R, class... A>
int MemberAdaptor(lua_State* state) {
  const auto* target = static_cast<const TBoundMember<R, A...>*>(lua_touserdata(state, lua_upvalueindex(1)));
  return Invoke<R, A...>(state, [target](auto&&... arguments) -> R {
    return target->thunk(target->object, std::forward<decltype(arguments)>(arguments)...);
  });
}

template <class R, class... A>
int FunctionAdaptor(lua_State* state) {
  const auto* target = static_cast<const TPlainFunction<R, A...>*>(lua_touserdata(state, lua_upvalueindex(1)));
  return Invoke<R, A...>(state, target->function);
}

// Members that read their own arguments and answer their own result count.
template <class C, int (C::*Member)(lua_State*)>
int RawThunk(void* object, lua_State* state) {
  return (static_cast<C*>(object)->*Member)(state);
}

inline int RawAdaptor(lua_State* state) {
  const auto* target = static_cast<const TBoundMember<int, lua_State*>*>(lua_touserdata(state, lua_upvalueindex(1)));
  return target->thunk(target->object, state);
}

template <class T>
struct TMemberTraits;
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...)> {
  using Class = C;
  template <auto Member>
  static void Fill(void* block, C* object) {
    new (block) TBoundMember<R, A...>{object, &MemberThunk<Member, C, R, A...>};
  }
  static constexpr lua_CFunction kAdaptor = &MemberAdaptor<R, A...>;
  static constexpr size_t kSize = sizeof(TBoundMember<R, A...>);
};
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...) const> : TMemberTraits<R (C::*)(A...)> {
  template <auto Member>
  static void Fill(void* block, const C* object) {
    new (block) TBoundMember<R, A...>{const_cast<C*>(object), &ConstThunk<Member>};
  }

 private:
  template <auto Member>
  static R ConstThunk(void* object, A... arguments) {
    return (static_cast<const C*>(object)->*Member)(std::forward<A>(arguments)...);
  }
};

// Pseudo-indices stay as they are; a relative index is made absolute before anything is pushed.
inline int AbsoluteIndex(lua_State* state, int index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(state) + index + 1 : index;
}

// Stores the closure under the name in the table at tableIndex; the adaptor's upvalue is left
// on top of the stack between the name and the closure.
inline void StoreClosure(lua_State* state, int tableIndex, lua_CFunction adaptor) {
  lua_pushcclosure(state, adaptor, 1);
  lua_settable(state, tableIndex);
}

}  // namespace binding

// Registers object->Member under the name in the globals, or in the table at tableIndex (the
// message metatable's entries). The object must outlive the state's use of the name.
template <auto Member, class C>
void RegisterMember(lua_State* state, const char* name, C* object, int tableIndex = LUA_GLOBALSINDEX) {
  using Traits = binding::TMemberTraits<decltype(Member)>;
  tableIndex = binding::AbsoluteIndex(state, tableIndex);
  lua_pushstring(state, name);
  Traits::template Fill<Member>(lua_newuserdata(state, Traits::kSize), object);
  binding::StoreClosure(state, tableIndex, Traits::kAdaptor);
}

// Registers a member that takes the state itself and answers its own result count.
template <auto Member, class C>
void RegisterRawMember(lua_State* state, const char* name, C* object, int tableIndex = LUA_GLOBALSINDEX) {
  static_assert(std::is_same_v<decltype(Member), int (C::*)(lua_State*)>, "a raw member takes only the state");
  tableIndex = binding::AbsoluteIndex(state, tableIndex);
  lua_pushstring(state, name);
  new (lua_newuserdata(state, sizeof(binding::TBoundMember<int, lua_State*>)))
      binding::TBoundMember<int, lua_State*>{object, &binding::RawThunk<C, Member>};
  binding::StoreClosure(state, tableIndex, &binding::RawAdaptor);
}

// Registers a free function; its pointer is the closure's upvalue.
template <class R, class... A>
void RegisterFunction(lua_State* state, const char* name, R (*function)(A...), int tableIndex = LUA_GLOBALSINDEX) {
  tableIndex = binding::AbsoluteIndex(state, tableIndex);
  lua_pushstring(state, name);
  new (lua_newuserdata(state, sizeof(binding::TPlainFunction<R, A...>))) binding::TPlainFunction<R, A...>{function};
  binding::StoreClosure(state, tableIndex, &binding::FunctionAdaptor<R, A...>);
}
