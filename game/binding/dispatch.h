// Native methods of game objects as script closures: one dispatch template per member signature,
// with the readers that turn script arguments into native parameters and the writers that turn
// results back. A class's registration function adds its methods with AddMethod.
#pragma once

#include "core/log.h"
#include "core/types.h"
#include "game/binding/binding.h"
#include "script/lua.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

// An int status that scripts see as "it worked": true exactly when the status is 0.
struct tStatus {
  int code = 0;
};

namespace dispatch {

// ---- readers: Arg<T>::Read(lua, index) gives the parameter of type T from script argument index.

template <class T, class = void>
struct Arg;

inline str ReadText(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return str();
  lua_pushvalue(L, index);  // a number is converted on a copy, the argument stays a number
  str text(lua_tostring(L, -1), int(lua_strlen(L, -1)));
  lua_pop(L, 1);
  return text;
}

template <>
struct Arg<str> {
  static str Read(dfLua& lua, int index) { return ReadText(lua.state(), index); }
};
template <>
struct Arg<const str&> : Arg<str> {};

// The state's own characters, valid for the call only.
template <>
struct Arg<const char*> {
  static const char* Read(dfLua& lua, int index) {
    int type = lua_type(lua.state(), index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
    return lua_tostring(lua.state(), index);
  }
};

template <class T>
struct Arg<T, std::enable_if_t<std::is_enum_v<T> || std::is_same_v<T, int>>> {
  static T Read(dfLua& lua, int index) { return T(lua.toint(index)); }
};

template <>
struct Arg<float> {
  static float Read(dfLua& lua, int index) {
    return lua_type(lua.state(), index) == LUA_TNUMBER ? float(lua_tonumber(lua.state(), index)) : 0.0f;
  }
};

template <>
struct Arg<bool> {
  static bool Read(dfLua& lua, int index) { return lua_toboolean(lua.state(), index) != 0; }
};

TColor ReadColor(dfLua& lua, int index);
TRect ReadRect(dfLua& lua, int index);
TVec2 ReadVec2(dfLua& lua, int index);
// The live object of the class (or a derived one) that the argument names; null otherwise.
baseObj* ReadObject(dfLua& lua, int index, const ScriptClassDesc* desc);

template <>
struct Arg<TColor> {
  static TColor Read(dfLua& lua, int index) { return ReadColor(lua, index); }
};
template <>
struct Arg<const TColor&> : Arg<TColor> {};
template <>
struct Arg<TRect> {
  static TRect Read(dfLua& lua, int index) { return ReadRect(lua, index); }
};
template <>
struct Arg<const TRect&> : Arg<TRect> {};
template <>
struct Arg<TVec2> {
  static TVec2 Read(dfLua& lua, int index) { return ReadVec2(lua, index); }
};
template <>
struct Arg<const TVec2&> : Arg<TVec2> {};

template <class T>
struct Arg<T*, std::enable_if_t<std::is_base_of_v<baseObj, T>>> {
  static T* Read(dfLua& lua, int index) { return static_cast<T*>(ReadObject(lua, index, &T::StaticClassDesc())); }
};

template <class T>
using ArgValue = decltype(Arg<T>::Read(std::declval<dfLua&>(), 0));

// ---- writers: Result<R>::Write(lua, value) pushes the result and answers how many it pushed.

template <class R, class = void>
struct Result;

template <>
struct Result<bool> {
  static int Write(dfLua& lua, bool value) {
    lua_pushboolean(lua.state(), value);
    return 1;
  }
};
template <class R>
struct Result<R, std::enable_if_t<std::is_enum_v<R> || std::is_arithmetic_v<R>>> {
  static int Write(dfLua& lua, R value) {
    lua_pushnumber(lua.state(), lua_Number(value));
    return 1;
  }
};
template <>
struct Result<str> {
  static int Write(dfLua& lua, const str& value) {
    lua_pushlstring(lua.state(), value.c_str(), size_t(value.length()));
    return 1;
  }
};
template <>
struct Result<const str&> : Result<str> {};
template <>
struct Result<const char*> {
  static int Write(dfLua& lua, const char* value) {
    if (value)
      lua_pushstring(lua.state(), value);
    else
      lua_pushnil(lua.state());
    return 1;
  }
};
template <>
struct Result<tStatus> {
  static int Write(dfLua& lua, tStatus value) {
    lua_pushboolean(lua.state(), value.code == 0);
    return 1;
  }
};
int WriteVec2(dfLua& lua, const TVec2& value);
template <>
struct Result<TVec2> {
  static int Write(dfLua& lua, const TVec2& value) { return WriteVec2(lua, value); }
};
template <>
struct Result<const TVec2&> : Result<TVec2> {};

// ---- the closures

template <class PMF>
struct MethodSlot {
  PMF member;
  // The class the method was registered for: "this" must be one of it.
  const ScriptClassDesc* cls;
};

template <class PMF>
struct MethodTraits;

template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Return = R;
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
  static constexpr bool kRawState = std::is_same_v<std::tuple<A...>, std::tuple<lua_State*>>;
  static constexpr bool kWrapper = std::is_same_v<std::tuple<A...>, std::tuple<dfLua&>>;
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};

template <class PMF>
constexpr const char* KindName() {
  using T = MethodTraits<PMF>;
  if constexpr (T::kRawState) return "dispatch_method_LS";
  if constexpr (T::kWrapper && std::is_same_v<typename T::Return, int>) return "dispatch_method";
  if constexpr (std::is_void_v<typename T::Return>) {
    constexpr const char* kNames[] = {"dispatch_method_np", "dispatch_method_1p", "dispatch_method_P1P2",
                                      "dispatch_method_P1P2P3", "dispatch_method_P1P2P3P4"};
    static_assert(T::kArity <= 4, "no dispatch kind for more than four parameters");
    return kNames[T::kArity];
  } else {
    static_assert(T::kArity <= 1, "no dispatch kind for a result with more than one parameter");
    return T::kArity == 0 ? "dispatch_method_R1" : "dispatch_method_R1P1";
  }
}

// The "no this" report: the script goes on, the call yields nothing.
void ReportMissingThis(dfLua& lua, const char* kind);

// The object argument 1's "this" names, when it may run a member of the class; raises the
// ordinary index error when argument 1 cannot be indexed.
baseObj* ReadThis(dfLua& lua, const ScriptClassDesc* cls);

template <class PMF, size_t... I>
int CallMember(dfLua& lua, typename MethodTraits<PMF>::Class* self, PMF member, std::index_sequence<I...>) {
  using T = MethodTraits<PMF>;
  using R = typename T::Return;
  // Braces read the arguments left to right.
  std::tuple<ArgValue<std::tuple_element_t<I, typename T::Args>>...> args{
      Arg<std::tuple_element_t<I, typename T::Args>>::Read(lua, int(I) + 2)...};
  if constexpr (std::is_void_v<R>) {
    (self->*member)(std::get<I>(args)...);
    return 0;
  } else {
    return Result<R>::Write(lua, (self->*member)(std::get<I>(args)...));
  }
}

template <class PMF>
int Invoke(dfLua& lua, typename MethodTraits<PMF>::Class* self, PMF member) {
  using T = MethodTraits<PMF>;
  if constexpr (T::kRawState) {
    return (self->*member)(lua.state());
  } else if constexpr (T::kWrapper) {
    if constexpr (std::is_same_v<typename T::Return, int>) {
      return (self->*member)(lua);
    } else {
      (self->*member)(lua);
      return 0;
    }
  } else {
    return CallMember(lua, self, member, std::make_index_sequence<T::kArity>{});
  }
}

template <class PMF>
int DispatchMethod(lua_State* L) {
  using C = typename MethodTraits<PMF>::Class;
  dfLua lua(L);
  auto* slot = static_cast<MethodSlot<PMF>*>(lua_touserdata(L, lua_upvalueindex(1)));
  baseObj* object = ReadThis(lua, slot->cls);
  if (!object) {
    ReportMissingThis(lua, KindName<PMF>());
    return 0;
  }
  return Invoke(lua, static_cast<C*>(object), slot->member);
}

// Adds the method to the method table on top of the stack. Without a name the closure carries
// only the member, and a "no this" report cannot say which method it was.
template <class PMF>
void AddMethod(dfLua& lua, const char* name, PMF member, bool withName = true) {
  using C = typename MethodTraits<PMF>::Class;
  lua_State* L = lua.state();
  lua_pushstring(L, name);
  auto* slot = static_cast<MethodSlot<PMF>*>(lua_newuserdata(L, sizeof(MethodSlot<PMF>)));
  new (slot) MethodSlot<PMF>{member, &C::StaticClassDesc()};
  if (withName) lua_pushstring(L, name);
  lua_pushcclosure(L, &DispatchMethod<PMF>, withName ? 2 : 1);
  lua_settable(L, -3);
}

}  // namespace dispatch
