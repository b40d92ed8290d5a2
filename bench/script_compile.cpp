// Compile speed of the script compiler on a generated 1 MB source.
//
// The source uses only syntax that stock Lua 5.1 also accepts, so the same text
// can be timed with `lua5.1` for comparison: set MG_COMPILE_SOURCE_OUT to a file
// name and the generated text is written there; then, for example,
//   lua5.1 -e 'local s = io.open("/tmp/gen.lua"):read("*a") collectgarbage("stop")
//              local t = os.clock() for i = 1, 20 do loadstring(s) end
//              print((os.clock() - t) / 20 * 1000, "ms")'
// compiles the same megabyte twenty times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/call.h"
#include "script/gc.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/strings.h"

namespace {

std::string GenerateSource(size_t target) {
  std::string s;
  s.reserve(target + 4096);
  char buf[1024];
  for (int n = 0; s.size() < target; n++) {
    std::snprintf(buf, sizeof buf,
                  "-- generated function %d\n"
                  "function f%d(a, b, c)\n"
                  "  local t = { x = a, y = b, \"item%d\", 0x%X, %d.25, [a] = 'key' }\n"
                  "  if a > b and c ~= nil then\n"
                  "    for i = 1, %d do t[i] = a * i + b / 2 - c end\n"
                  "  elseif a == b then\n"
                  "    while a < 100 do a = a + 1; if a - b > 3 then break end end\n"
                  "  else\n"
                  "    t.name = \"value\\n\" .. tostring(a) .. 'x' .. [[long %d]]\n"
                  "  end\n"
                  "  for k, v in pairs(t) do if type(v) == \"number\" then t[k] = -v end end\n"
                  "  return t, g%d and g%d(a, b, c, t.x, t.y) or not a\n"
                  "end\n\n",
                  n, n, n, n * 7 + 1, n % 97, n % 13 + 2, n, n % 50, n % 50);
    s += buf;
  }
  return s;
}

const std::string& Source() {
  static const std::string src = [] {
    std::string s = GenerateSource(1 << 20);
    if (const char* out = std::getenv("MG_COMPILE_SOURCE_OUT")) {
      if (FILE* f = std::fopen(out, "wb")) {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
      }
    }
    return s;
  }();
  return src;
}

struct Reader {
  const std::string* text;
  bool done = false;
  static const char* Read(lua_State*, void* ud, size_t* size) {
    auto* r = static_cast<Reader*>(ud);
    if (r->done) return nullptr;
    r->done = true;
    *size = r->text->size();
    return r->text->data();
  }
};

struct Job {
  const std::string* text;
  bool lex_only;
  Mbuffer buff;
};

void Run(lua_State* L, void* ud) {
  auto* job = static_cast<Job*>(ud);
  Reader r{job->text};
  ZIO z;
  luaZ_init(L, &z, &Reader::Read, &r, "=bench");
  luaZ_checkmark(&z);
  if (!job->lex_only) {
    luaY_parser(L, &z, &job->buff);
    return;
  }
  LexState ls;
  ls.buff = &job->buff;
  luaX_setinput(L, &ls, &z, luaS_new(L, "=bench"));
  SemInfo s;
  while (luaX_lex(&ls, &s) != TK_EOS) {
  }
}

void Compile(benchmark::State& state, bool lex_only) {
  const std::string& src = Source();
  lua_State* L = lua_open();
  for (auto _ : state) {
    Job job{&src, lex_only, {}};
    luaZ_initbuffer(L, &job.buff);
    int status = luaD_rawrunprotected(L, Run, &job);
    luaZ_freebuffer(L, &job.buff);
    if (status != 0) {
      state.SkipWithError("compile failed");
      break;
    }
    state.PauseTiming();
    luaC_collectgarbage(L);  // the prototypes of this round are garbage
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  lua_close(L);
}

void BM_Compile1MB(benchmark::State& state) { Compile(state, false); }
void BM_Lex1MB(benchmark::State& state) { Compile(state, true); }

BENCHMARK(BM_Compile1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lex1MB)->Unit(benchmark::kMillisecond);

}  // namespace
