// Helpers shared by the compiler tests: readers over byte strings, a state per
// test, and compile-to-listing shortcuts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "script/call.h"
#include "script/disasm.h"
#include "script/lexer.h"
#include "script/lua.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/stream.h"

namespace compiler_test {

// Hands out the text in blocks of `block` bytes (0: all at once).
struct BlockReader {
  std::string_view text;
  size_t block = 0;
  size_t pos = 0;

  static const char* Read(lua_State*, void* ud, size_t* size) {
    auto* r = static_cast<BlockReader*>(ud);
    size_t left = r->text.size() - r->pos;
    size_t n = (r->block == 0 || r->block > left) ? left : r->block;
    *size = n;
    if (n == 0) return nullptr;
    const char* p = r->text.data() + r->pos;
    r->pos += n;
    return p;
  }
};

// UTF-16LE text with the byte-order mark, from ASCII or from explicit units.
inline std::string Utf16(std::u16string_view units, bool mark = true) {
  std::string out;
  if (mark) out += "\xFF\xFE";
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}
inline std::string Utf16Ascii(std::string_view ascii, bool mark = true) {
  std::u16string u(ascii.begin(), ascii.end());
  return Utf16(u, mark);
}

// The message a failed protected call left on top of the stack.
inline std::string TopMessage(lua_State* L) {
  const TValue* o = L->top - 1;
  return ttisstring(o) ? std::string(svalue(o), tsvalue(o)->tsv.len) : "(no message)";
}

class State {
 public:
  State() : L_(lua_open()) {}
  ~State() {
    if (L_) lua_close(L_);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  lua_State* get() const { return L_; }

  // Compiles `src` straight through the parser (mark check included); returns
  // the prototype, or null with the message in `error`. Nothing collects
  // while a test holds the prototype: the collector only runs when code does.
  Proto* Compile(std::string_view src, std::string* error = nullptr, const char* name = "=t", size_t block = 0) {
    struct Job {
      std::string_view src;
      const char* name;
      size_t block;
      Proto* f = nullptr;
      Mbuffer buff{};
    } job{src, name, block, nullptr, {}};
    luaZ_initbuffer(L_, &job.buff);
    StkId oldtop = L_->top;
    int status = luaD_rawrunprotected(
        L_,
        [](lua_State* L, void* ud) {
          auto* j = static_cast<Job*>(ud);
          BlockReader r{j->src, j->block};
          ZIO z;
          luaZ_init(L, &z, &BlockReader::Read, &r, j->name);
          luaZ_checkmark(&z);
          j->f = luaY_parser(L, &z, &j->buff);
        },
        &job);
    luaZ_freebuffer(L_, &job.buff);
    if (status != 0) {
      if (error) {
        *error = TopMessage(L_);
        *error += " [status " + std::to_string(status) + "]";
      }
      L_->top = oldtop;
      return nullptr;
    }
    if (error) error->clear();
    return job.f;
  }

  // The error message of a source that must not compile ("" if it compiles).
  std::string Error(std::string_view src, const char* name = "=t") {
    std::string err;
    if (Compile(src, &err, name) != nullptr) return "";
    return err;
  }

 private:
  lua_State* L_;
};

// Loads `src` through lua_load (in blocks of `block` bytes, 0: at once) and runs it; returns its results joined by
// ", " (numbers in %.14g, strings quoted, wide strings as L"..." with units
// beyond ASCII as \u<decimal>), or "error: <message>".
inline std::string RunChunk(std::string_view src, size_t block = 0, const char* name = "=t") {
  lua_State* L = lua_open();
  BlockReader r{src, block};
  int status = lua_load(L, &BlockReader::Read, &r, name);
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  std::string out;
  if (status != 0) {
    const char* m = lua_tostring(L, -1);
    out = std::string("error: ") + (m ? m : "?");
  } else {
    for (int i = 1; i <= lua_gettop(L); i++) {
      if (i > 1) out += ", ";
      switch (lua_type(L, i)) {
        case LUA_TNUMBER: {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.14g", lua_tonumber(L, i));
          out += buf;
          break;
        }
        case LUA_TSTRING: out += '"' + std::string(lua_tostring(L, i), lua_strlen(L, i)) + '"'; break;
        case LUA_TWSTRING: {
          const lua_WChar* w = lua_towstring(L, i);
          out += "L\"";
          for (size_t k = 0; k < lua_strlen(L, i); k++) {
            if (w[k] >= 32 && w[k] < 127) {
              out += static_cast<char>(w[k]);
            } else {
              out += "\\u" + std::to_string(static_cast<unsigned>(w[k]));
            }
          }
          out += '"';
          break;
        }
        case LUA_TBOOLEAN: out += lua_toboolean(L, i) ? "true" : "false"; break;
        default: out += lua_typename(L, lua_type(L, i)); break;
      }
    }
  }
  lua_close(L);
  return out;
}

// Instruction texts of the main function, without the final RETURN.
inline std::vector<std::string> Code(const Proto* f) {
  std::vector<std::string> out;
  for (int pc = 0; pc + 1 < f->sizecode; pc++) {
    std::string s = luaP_instruction(f, pc);
    // collapse the padding after the operation name
    std::string t;
    bool space = false;
    for (char c : s) {
      if (c == ' ') {
        if (!space) t += c;
        space = true;
      } else {
        t += c;
        space = false;
      }
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace compiler_test
