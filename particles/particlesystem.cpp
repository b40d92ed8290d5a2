/*
 * Connects a Lua particle script to the particle system that compiles and runs its expressions.
 * Setup makes a script state or joins the shared one, defines a script function per particle type
 * and registers C closures; every closure reaches the running system through
 * TParticleScript::current, so SetCurrent has to come before any script runs. Load runs a script
 * file or script text, and Compile turns the script's values into pending stream entries, which
 * Accumulate moves onto the init or animation stream. CreateParticles runs the init stream over
 * new blocks, and Update calls the script's Update and then runs the animation stream over every
 * live particle, in columns or one at a time.
 */
#include "particles/particlesystem.h"

#include "core/file.h"
#include "core/errortext.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/random.h"
#include "core/settingkeys.h"
#include "particles/renderer.h"
#include "render/assetmap.h"
#include "render/texture.h"
#include "script/lauxlib.h"
#include "script/lualib.h"
#include "windows/script.h"
#include "windows/scriptcode.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>

// The embedded chunk that Setup runs as "particles.lua", once for each freshly made state.
extern const unsigned char kParticlesChunk[];
extern const unsigned int kParticlesChunk_size;

// A particle script state and whoever its bound functions work on. Every bound function reads
// the system from here, so with one shared state they always reach the system whose Load or
// Update is running, never one that is gone.
struct TParticleScript {
  std::unique_ptr<TScript> script;
  lua_State* state = nullptr;
  // The number of systems using this state; the destructor deletes the state when the last one
  // goes.
  int users = 0;
  // Set by SetCurrent; a system's destructor clears it only when it still points at that system.
  TLuaParticleSystem* current = nullptr;
};

namespace {

constexpr const char* kSharedSetting = kOneParticleScriptSetting;
constexpr const char* kMemberMetatable = "ParticleMemberMT";
constexpr const char* kAttributeChunk = "TLuaParticleSystem ParticleRenderer init string";
// Tried in order as prefixes of a ".lua" name; the first one under which the file exists is used.
constexpr const char* kSearchFolders[] = {"", "assets/", "assets/fx/"};
// Behind the script's own folder, which comes first.
constexpr const char* kScriptSearchTail = "?;assets/?;assets/fx/?";

// Set only while the shared setting is on; every system set up while it is non-null joins this
// state.
TParticleScript* g_sharedScript = nullptr;
// Gives each loaded system in the shared state a number n, under which its Update is kept as
// "Update<n>".
int32_t g_systemCounter = 0;

TParticleScript* ScriptOf(lua_State* L) {
  // The TParticleScript comes from the closure's first upvalue, which Register sets.
  return static_cast<TParticleScript*>(lua_touserdata(L, lua_upvalueindex(1)));
}

TLuaParticleSystem* Current(lua_State* L) {
  TParticleScript* script = ScriptOf(L);
  // luaL_error does not return, so a script run without a current system fails instead of using
  // null.
  if (script == nullptr || script->current == nullptr) luaL_error(L, "no particle system is running this script");
  return script->current;
}

// A particle member is a boxed value carrying the member metatable; any other userdata is not one.
bool ReadMember(lua_State* L, int index, uint32_t& member) {
  // A value counts as a member only when its metatable is the same table as the global registered
  // under kMemberMetatable; another table that is merely equal in content does not count.
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  lua_pushstring(L, kMemberMetatable);
  lua_gettable(L, LUA_GLOBALSINDEX);
  bool isMember = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  // The member word holds the offset in its low 16 bits and the width in its high 16 bits.
  if (isMember) member = uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, index)));
  return isMember;
}

int32_t CheckInt(lua_State* L, int arg) {
  int32_t out = 0;
  // NaN and values outside the int32 range raise an argument error; other values truncate toward
  // zero, so 3.9 becomes 3 and -3.9 becomes -3.
  if (!CheckedInt(luaL_checknumber(L, arg), out)) luaL_error(L, "bad argument #%d (number out of range)", arg);
  return out;
}

int RandomRange(lua_State* L) {
  int32_t a = CheckInt(L, 1), b = CheckInt(L, 2);
  double r = ParticleRandom().NextReal53();
  // Gives an integer from a to b inclusive. With a=2 and b=5 the span is 4, r*4 truncates to 0..3,
  // and the result is 2..5. The span is computed in double, so a range as wide as int32 cannot
  // overflow.
  lua_pushnumber(L, double(a) + std::trunc(r * (double(b) - double(a) + 1.0)));
  return 1;
}

int RandomFloat(lua_State* L) {
  // A 32-bit draw times kUnitDraw stays below 1, even for the largest draw.
  lua_pushnumber(L, double(ParticleRandom().Next()) * kUnitDraw);
  return 1;
}

// The bound functions forward to the current system. All four SetRendererOption names share one
// handler, which reads as many numbers as follow the option name.
int SetRendererOption(lua_State* L) { return Current(L)->ScriptSetRendererOption(L); }
int SetNumParticles(lua_State* L) { return Current(L)->ScriptSetNumParticles(L); }
int SetTextureFn(lua_State* L) { return Current(L)->ScriptSetTexture(L); }
int CreateParticlesFn(lua_State* L) {
  TLuaParticleSystem* system = Current(L);
  system->CreateParticles(float(luaL_checknumber(L, 1)));
  return 0;
}
int AllocateFn(lua_State* L) { return Current(L)->ScriptAllocate(L); }
int CompileParamFn(lua_State* L) { return Current(L)->ScriptCompileParam(L); }
int GetParticleMemberParts(lua_State* L) {
  // Called only so that a call with no running system raises an error; the result is not used.
  Current(L);
  uint32_t member = 0;
  if (!ReadMember(L, 1, member)) return luaL_error(L, "bad argument #1 (particle member expected)");
  // A member made by MakeMember(-3, 2), for example, returns -3 and 2.
  lua_pushnumber(L, MemberOffset(member));
  lua_pushnumber(L, MemberWidth(member));
  return 2;
}
int GetParticleCount(lua_State* L) {
  lua_pushnumber(L, Current(L)->GetCollection().GetLiveCount());
  return 1;
}
int AccumulateInitStream(lua_State* L) {
  Current(L)->Accumulate(false);
  return 0;
}
int AccumulateAnimStream(lua_State* L) {
  Current(L)->Accumulate(true);
  return 0;
}
int DoneFn(lua_State* L) {
  Current(L)->SetDone();
  return 0;
}

// Each closure carries the script as upvalue 1, so a function registered in a state always reaches
// whichever system is current in that state.
void Register(lua_State* L, TParticleScript* script, const char* name, lua_CFunction fn) {
  lua_pushstring(L, name);
  lua_pushlightuserdata(L, script);
  lua_pushcclosure(L, fn, 1);
  lua_settable(L, LUA_GLOBALSINDEX);
}

TParticleScript* NewScript() {
  // The caller sets users. The member metatable is an empty global table, and only its identity
  // matters to ReadMember.
  TParticleScript* script = new TParticleScript();
  // The script object brings base, string, table and "_ALERT"; the vocabulary adds math.
  script->script = std::make_unique<TScript>(nullptr);
  lua_State* L = script->script->GetState();
  script->state = L;
  luaopen_math(L);
  // Drops whatever luaopen_math left on the stack.
  lua_settop(L, 0);
  lua_pushstring(L, kMemberMetatable);
  lua_newtable(L);
  lua_settable(L, LUA_GLOBALSINDEX);
  // These two do not use the system, so they are registered without the script upvalue.
  lua_register(L, "RandomRange", RandomRange);
  lua_register(L, "RandomFloat", RandomFloat);
  return script;
}

}  // namespace

TLuaParticleSystem::TLuaParticleSystem(TParticleRenderer* renderer) : m_renderer(renderer) {
  // With no renderer given, the system makes a 2-D renderer and owns it. The renderer has to be
  // set before Setup, which runs its attribute script.
  if (m_renderer == nullptr) {
    m_renderer = new T2dParticleRenderer();
    m_ownsRenderer = true;
  }
  m_evalStack = std::make_unique<TParticleEvalStack>();
  m_assets = std::make_unique<TAssetMap>();
  // Makes the process-wide generator now, before any script can draw from it.
  ParticleRandom();
  Setup();
}

TLuaParticleSystem::~TLuaParticleSystem() {
  if (m_script != nullptr) {
    lua_State* L = m_script->state;
    // A system that loaded into the shared state removes its own Update<n>, so the state keeps no
    // function of a system that is gone.
    if (m_number != 0) {
      std::string text = "Update" + std::to_string(m_number) + "=nil";
      lua_dostring(L, text.c_str());
    }
    if (m_script->current == this) m_script->current = nullptr;
    if (--m_script->users == 0) {
      if (g_sharedScript == m_script) g_sharedScript = nullptr;
      delete m_script;
    }
  }
  m_initStream.clear();
  m_animStream.clear();
  m_pending.clear();
  m_members.clear();
  // Empties the collection before the buffer member it points into is destroyed.
  m_collection.Reset(0, 0, nullptr);
  if (m_ownsRenderer) delete m_renderer;
}

lua_State* TLuaParticleSystem::GetState() const { return m_script ? m_script->state : nullptr; }

void TLuaParticleSystem::SetCurrent() { m_script->current = this; }

void TLuaParticleSystem::RunText(const char* text, const char* chunkName) {
  lua_State* L = m_script->state;
  int top = lua_gettop(L);
  lua_dobuffer(L, text, std::strlen(text), chunkName);
  // Restores the stack top, so chunk results and error values do not pile up on a state that may
  // be shared.
  lua_settop(L, top);
}

void TLuaParticleSystem::Setup() {
  m_initStream.clear();
  m_animStream.clear();
  // Makes the next column pass rebuild the animation program.
  m_animProgramStale = true;
  m_pending.clear();
  m_members.clear();
  m_attributeWidths.clear();
  m_collection.Reset(0, 0, nullptr);
  m_buffer.reset();

  bool shared = ParticleSettingOn(kSharedSetting);
  bool fresh = true;
  // With the shared setting on, the first system makes the state and publishes it, and later
  // systems join it with fresh false. With the setting off, each system gets its own state.
  if (shared && g_sharedScript != nullptr) {
    m_script = g_sharedScript;
    ++m_script->users;
    fresh = false;
  } else {
    m_script = NewScript();
    m_script->users = 1;
    if (shared) g_sharedScript = m_script;
  }
  // Comes before any text runs, because the attribute script and the defined functions call
  // closures that read current.
  SetCurrent();
  lua_State* L = m_script->state;

  for (const char* name : ParticleTypeNames()) {
    // For "fFade", for example, this gives "function fFade(...) return CreateValue('fFade',arg);
    // end". CreateValue is looked up only when such a function is called, so these can be defined
    // before the chunk runs.
    std::string text = std::string("function ") + name + "(...) return CreateValue('" + name + "',arg); end";
    RunText(text.c_str(), text.c_str());
  }

  // On a joined state these calls replace the closures with identical ones that carry the same
  // script.
  Register(L, m_script, "SetRendererOption1", SetRendererOption);
  Register(L, m_script, "SetRendererOption2", SetRendererOption);
  Register(L, m_script, "SetRendererOption3", SetRendererOption);
  Register(L, m_script, "SetRendererOption4", SetRendererOption);
  Register(L, m_script, "SetNumParticles", SetNumParticles);
  Register(L, m_script, "_SetTexture", SetTextureFn);
  Register(L, m_script, "CreateParticles", CreateParticlesFn);
  Register(L, m_script, "Allocate", AllocateFn);
  Register(L, m_script, "CompileParam", CompileParamFn);
  Register(L, m_script, "GetParticleMemberParts", GetParticleMemberParts);
  Register(L, m_script, "GetParticleCount", GetParticleCount);
  Register(L, m_script, "AccumulateInitStream", AccumulateInitStream);
  Register(L, m_script, "AccumulateAnimStream", AccumulateAnimStream);
  Register(L, m_script, "Done", DoneFn);

  // A joined state keeps whatever the first system's run of the chunk defined.
  if (fresh) {
    int top = lua_gettop(L);
    lua_dobuffer(L, reinterpret_cast<const char*>(kParticlesChunk), kParticlesChunk_size, "particles.lua");
    lua_settop(L, top);
  }

  // The count restarts at zero before the renderer's attribute script runs, so any Allocate it
  // makes starts at offset 0.
  m_allocated = 0;
  RunText(m_renderer->AttributeScript(), kAttributeChunk);
}

bool TLuaParticleSystem::Load(const str& name) {
  m_accumulator = 0;
  m_done = false;
  m_compileFailed = false;
  SetCurrent();
  lua_State* L = m_script->state;
  std::string text = name.c_str();
  // A name that contains ".lua" is a file to find and run; any other name is run directly as
  // script text.
  if (text.find(".lua") != std::string::npos) {
    size_t slash = text.rfind('/');
    // "fx/smoke.lua" gives the folder "fx/" and the module search path
    // "fx/?;assets/?;assets/fx/?".
    m_folder = slash == std::string::npos ? str("") : str(text.substr(0, slash + 1).c_str());
    std::string found;
    // "smoke.lua" resolves to "assets/fx/smoke.lua" when neither "smoke.lua" nor
    // "assets/smoke.lua" exists.
    for (const char* folder : kSearchFolders) {
      std::string candidate = std::string(folder) + text;
      if (FileExists(candidate.c_str())) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return false;
    str error;
    m_code = TScriptCode::Load(str(found.c_str()), m_folder + kScriptSearchTail, &error);
    if (!m_code) {
      Alert(L, error.empty() ? "cannot load particle script" : error.c_str());
      return false;
    }
    int top = lua_gettop(L);
    const std::string& bytes = m_code->GetBytes();
    if (luaL_loadbuffer(L, bytes.data(), bytes.size(), text.c_str()) != 0) {
      const char* why = lua_tostring(L, -1);
      Alert(L, why ? why : "cannot load particle script");
      lua_settop(L, top);
      return false;
    }
    // Errors while running go to "_ALERT"; the system keeps whatever was compiled.
    m_script->script->RunFunction(0, 0);
    lua_settop(L, top);
  } else {
    RunText(text.c_str(), text.c_str());
  }
  // Set by ScriptCompileParam's guard when an error unwound through an expression during the run.
  if (m_compileFailed) {
    LogPrintf("TLuaParticleSystem::Load(%s): an expression did not compile\n", name.c_str());
    return false;
  }
  if (ParticleSettingOn(kSharedSetting)) {
    // In the shared state, a later Load overwrites the global Update, so each system keeps a copy
    // under its own number; the third system to load runs "Update3=Update".
    m_number = ++g_systemCounter;
    std::string save = "Update" + std::to_string(m_number) + "=Update";
    RunText(save.c_str(), save.c_str());
  }
  return true;
}

void TLuaParticleSystem::Update(uint32_t milliseconds) {
  SetCurrent();
  // 16 ms becomes 0.016000 in the call text that %f writes.
  double seconds = double(milliseconds) / 1000.0;
  char text[64];
  if (ParticleSettingOn(kSharedSetting) && m_number != 0)
    std::snprintf(text, sizeof(text), "Update%d(%f);", int(m_number), seconds);
  else
    std::snprintf(text, sizeof(text), "Update(%f);", seconds);
  RunText(text, text);
  // The animation pass receives the raw milliseconds and stores them as each particle context's
  // time.
  AnimatePass(milliseconds);
}

int TLuaParticleSystem::Draw(const TVec3& offset) {
  // Returns 0 without calling the renderer when no particle is live.
  if (m_collection.GetLiveCount() == 0) return 0;
  return m_renderer->Draw(offset, m_drawAlpha, m_collection);
}

int TLuaParticleSystem::AddMember(const str& name, const TParticleFunctionPtr& function) {
  m_members.push_back(function);
  function->SetName(name);
  // Member functions get negative offsets: the first is -1, the second -2, and so on. The frame
  // resolves them through m_members.
  int offset = -int(m_members.size());
  lua_State* L = m_script->state;
  lua_pushstring(L, name.c_str());
  // A global named after the member holds it boxed with the member metatable, and its width comes
  // from ResultWidth(0, nullptr).
  lua_pushboxedpointer(L, reinterpret_cast<void*>(uintptr_t(MakeMember(offset, function->ResultWidth(0, nullptr)))));
  lua_pushstring(L, kMemberMetatable);
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_setmetatable(L, -2);
  lua_settable(L, LUA_GLOBALSINDEX);
  return offset;
}

void TLuaParticleSystem::CreateParticles(float count) {
  // Does nothing until SetNumParticles has made a buffer.
  if (!m_buffer) return;
  // One NaN in the accumulator would stop every later creation.
  if (!std::isfinite(count)) {
    LogPrintf("CreateParticles: %f is not a particle count\n", double(count));
    return;
  }
  // Fractions carry between calls. Three calls with 0.4 go 0.4 → one particle (-0.6), then -0.2 →
  // none, then 0.2 → one particle (-0.8).
  m_accumulator += count;
  TParticleValueStack context;
  context.widths = m_attributeWidths.data();
  context.Preload(0, m_attributeWidths.data(), int(m_attributeWidths.size()));
  context.floats = BlockFloats();
  context.time = 0;
  // Every particle in the pass shares the system's evaluation stack; RunParticleStream resets the
  // frame for each one.
  TParticleStackFrame frame(m_evalStack->record, &m_members, this);
  // The defaults are cut to the block's floats, so the copy below never passes the end of the
  // block.
  int defaults = std::min(m_renderer->DefaultParticleSize(), int(context.floats));
  while (m_accumulator > 0) {
    m_accumulator -= 1;
    int32_t index = m_collection.TakeFree();
    // With no free block the loop stops; the failed attempt has already taken its 1 from the
    // accumulator.
    if (index == TParticleCollection::kNone) break;
    float* block = m_collection.Block(index);
    // The block is zeroed up to BlockFloats, and then the renderer's defaults are written over its
    // first floats.
    std::memset(block, 0, size_t(context.floats) * sizeof(float));
    std::memcpy(block, m_renderer->DefaultParticle(), size_t(defaults) * sizeof(float));
    context.data = block;
    context.alive = 1;
    // The result is not checked: a particle whose init stream stopped early stays live with
    // whatever was written. New particles run with time 0.
    RunParticleStream(m_initStream, context, frame);
  }
}

void TLuaParticleSystem::AnimatePass(uint32_t milliseconds) {
  if (m_collection.GetLiveCount() == 0) return;
  // The program is rebuilt when a stream changed or when the block size differs from the size it
  // was built for.
  if (m_columnRuns && (m_animProgramStale || m_animProgram.GetBlockFloats() != BlockFloats())) {
    m_animProgram.Build(m_animStream, BlockFloats());
    m_animProgramStale = false;
  }
  if (m_columnRuns && m_animProgram.IsUsable())
    AnimateInColumns(milliseconds);
  else
    AnimateOneByOne(milliseconds);
}

void TLuaParticleSystem::AnimateInColumns(uint32_t milliseconds) {
  m_animProgram.BeginPass(milliseconds);
  TRunBlocks indices;
  static_assert(kParticlesPerRun % 8 == 0);
  uint8_t alive[kParticlesPerRun] = {};
  int32_t index = m_collection.FirstLive();
  while (index != TParticleCollection::kNone) {
    // Run handles a run of live particles starting at index and fills indices and alive for the n
    // it handled. The loop depends on it to move index on, ending at kNone.
    int n = m_animProgram.Run(m_collection, index, indices, alive);
    // In live order, as the one-by-one pass releases them; `index` was read before. Most runs
    // have nothing to release: eight flags are looked at together.
    for (int i = 0; i < n; i += 8) {
      uint64_t flags = 0;
      // With kParticlesPerRun a multiple of 8 and i a multiple of 8 below n, the 8 bytes read stay
      // inside alive.
      std::memcpy(&flags, alive + i, 8);
      // The pattern has every byte equal to 1, so it matches eight live flags whatever the byte
      // order. A tail shorter than eight is always checked flag by flag.
      if (n - i >= 8 && flags == 0x0101010101010101ull) continue;
      for (int k = i; k < n && k < i + 8; ++k)
        if (!alive[k]) m_collection.Release(indices[k]);
    }
  }
}

void TLuaParticleSystem::AnimateOneByOne(uint32_t milliseconds) {
  TParticleValueStack context;
  context.widths = m_attributeWidths.data();
  context.Preload(0, m_attributeWidths.data(), int(m_attributeWidths.size()));
  context.floats = BlockFloats();
  context.time = milliseconds;
  TParticleStackFrame frame(m_evalStack->record, &m_members, this);
  int32_t index = m_collection.FirstLive();
  while (index != TParticleCollection::kNone) {
    // Next is read before the stream runs and before index can be released, so the walk continues
    // from a link taken while index was still live.
    int32_t next = m_collection.Next(index);
    context.data = m_collection.Block(index);
    // Set for each particle; a stream entry that clears it marks the particle for release after
    // its run.
    context.alive = 1;
    RunParticleStream(m_animStream, context, frame);
    if (!context.alive) m_collection.Release(index);
    index = next;
  }
}

// A member allocated after SetNumParticles has no room in the blocks already made; the blocks'
// own stride bounds every read and write.
uint32_t TLuaParticleSystem::BlockFloats() const {
  // With 12 floats allocated but blocks of stride 10, for example, particles are read and written
  // only up to float 10.
  return uint32_t(std::min(m_allocated, int(m_collection.GetStrideFloats())));
}

void TLuaParticleSystem::Accumulate(bool anim) {
  TParticleStream& target = anim ? m_animStream : m_initStream;
  if (anim) m_animProgramStale = true;
  // Pending entries move over in compile order and leave the list empty. Only a change to the
  // animation stream marks its program for rebuilding.
  for (TStreamEntry& entry : m_pending) target.push_back(std::move(entry));
  m_pending.clear();
}

int TLuaParticleSystem::ScriptAllocate(lua_State* L) {
  int32_t width = CheckInt(L, 1);
  // A width outside 1 to 4, or a total above 255 floats, raises a script error and allocates
  // nothing.
  if (width < 1 || width > kMaxValueWidth) return luaL_error(L, "Allocate: width %d is not 1 to 4", int(width));
  if (m_allocated + width > kMaxParticleFloats)
    return luaL_error(L, "Allocate: a particle holds at most %d floats", kMaxParticleFloats);
  // After 10 floats, Allocate(3) gives offset 10 and width 3, and m_allocated becomes 13. The
  // recorded widths are what Preload lays the context out from.
  uint32_t member = MakeMember(m_allocated, width);
  m_allocated += width;
  m_attributeWidths.push_back(uint8_t(width));
  lua_pushboxedpointer(L, reinterpret_cast<void*>(uintptr_t(member)));
  lua_pushstring(L, kMemberMetatable);
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_setmetatable(L, -2);
  return 1;
}

int TLuaParticleSystem::ScriptSetNumParticles(lua_State* L) {
  int32_t n = CheckInt(L, 1);
  if (n < 0 || n > kMaxParticles)
    return luaL_error(L, "SetNumParticles: %d is not 0 to %d", int(n), int(kMaxParticles));
  // The stride is m_allocated at the time of this call; members allocated afterwards do not widen
  // these blocks, as BlockFloats reflects.
  size_t floats = size_t(n) * size_t(m_allocated);
  // Empties the collection before the old buffer is freed, so it never points into released
  // storage.
  m_collection.Reset(0, 0, nullptr);
  // The extra float keeps the allocation non-empty when n or m_allocated is zero, so a later
  // CreateParticles still finds a buffer.
  m_buffer.reset(new float[floats + 1]());
  m_collection.Reset(n, m_allocated, m_buffer.get());
  return 0;
}

int TLuaParticleSystem::ScriptSetTexture(lua_State* L) {
  // lua_tostring also accepts a number and yields its text; anything else gives null and only a
  // log line.
  const char* name = lua_tostring(L, 1);
  if (name == nullptr) {
    LogPrintf("Particle texture: a file name is expected\n");
    return 0;
  }
  // Quiet, so a name that does not load costs exactly one line below.
  if (!m_assets->HasAsset(str(name))) m_assets->AddAsset(str(name), nullptr, true);
  // Only a texture that the map holds after the add is passed to the renderer.
  std::shared_ptr<TTexture> texture = m_assets->HasAsset(str(name)) ? m_assets->GetTexture(str(name)) : nullptr;
  if (!texture) {
    LogPrintf("Particle texture not loaded: %s\n", name);
    return 0;
  }
  m_renderer->SetTexture(texture);
  return 0;
}

int TLuaParticleSystem::ScriptSetRendererOption(lua_State* L) {
  const char* name = luaL_checklstring(L, 1, nullptr);
  float numbers[4];
  int count = 0;
  // Reads at most four numbers and stops at the first argument that is not a number, so ("size",
  // 1, 2, "x", 4) gives a count of 2.
  for (int arg = 2; arg <= 5 && lua_isnumber(L, arg); ++arg) numbers[count++] = float(lua_tonumber(L, arg));
  m_renderer->SetOption(str(name), numbers, count);
  return 0;
}

void TLuaParticleSystem::Alert(lua_State* L, const char* message) {
  int top = lua_gettop(L);
  lua_pushstring(L, "_ALERT");
  lua_gettable(L, LUA_GLOBALSINDEX);
  // Messages go to the script's _ALERT when it is a function, and to the log otherwise; either way
  // the stack is restored.
  if (lua_isfunction(L, -1)) {
    lua_pushstring(L, message);
    if (lua_pcall(L, 1, 0, 0) != 0) LogPrintf("_ALERT failed: %s\n", ReadableErrorText(message).c_str());
  } else {
    LogPrintf("Lua error: %s\n", ReadableErrorText(message).c_str());
  }
  lua_settop(L, top);
}

int TLuaParticleSystem::ScriptCompileParam(lua_State* L) {
  // An error that leaves here (an expression nested too deep, a failing operand) unwinds the
  // whole expression: its entries come off the pending list, where they would join a stream
  // without the operator that consumes them, and the load is failed.
  struct FailureGuard {
    TLuaParticleSystem* system;
    size_t pending;
    int exceptions = std::uncaught_exceptions();
    ~FailureGuard() {
      // Acts only while an exception unwinds through this frame; a normal return keeps every entry
      // compiled here.
      if (std::uncaught_exceptions() <= exceptions) return;
      system->m_pending.resize(pending);
      system->m_compileFailed = true;
    }
  } guard{this, m_pending.size()};
  // The expression's result width is returned to the script.
  uint8_t width = Compile(L, 1);
  lua_pushnumber(L, width);
  return 1;
}

uint8_t TLuaParticleSystem::Compile(lua_State* L, int index) {
  int type = lua_type(L, index);
  // A number becomes a one-float constant of width 1.
  if (type == LUA_TNUMBER) {
    float value = float(lua_tonumber(L, index));
    m_pending.push_back({MakePush(&value, 1), {}, 0});
    return 1;
  }
  uint32_t member = 0;
  // A member becomes a getter that pushes that member's value, with the member's width.
  if (ReadMember(L, index, member)) {
    m_pending.push_back({MakeGetParticleParam(member), {}, 0});
    return uint8_t(MemberWidth(member));
  }
  // Any other non-table value gives width 0 and adds nothing.
  if (type != LUA_TTABLE) return 0;

  int n = lua_tablemaxn(L, index);
  // A table of 2 to 4 numbers, such as {1,2,3}, becomes a constant of width 3. Any non-number
  // entry sends the table on to the command form below.
  if (n >= 2 && n <= kMaxValueWidth) {
    float values[kMaxValueWidth];
    bool numbers = true;
    for (int i = 1; i <= n && numbers; ++i) {
      lua_rawgeti(L, index, i);
      numbers = lua_type(L, -1) == LUA_TNUMBER;
      values[i - 1] = float(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    if (numbers) {
      m_pending.push_back({MakePush(values, n), {}, 0});
      return uint8_t(n);
    }
  }

  int top = lua_gettop(L);
  std::string typeName = "fVec";
  lua_pushstring(L, "cmd");
  lua_rawget(L, index);
  // A string "cmd" names the type and "params" holds the operands; a table without it is taken
  // whole as the operands of "fVec".
  if (lua_type(L, -1) == LUA_TSTRING && lua_strlen(L, -1) > 0) {
    typeName = lua_tostring(L, -1);
    lua_pushstring(L, "params");
    lua_rawget(L, index);
  } else {
    lua_pushvalue(L, index);
  }
  int operands = lua_gettop(L);
  int count = lua_type(L, operands) == LUA_TTABLE ? lua_tablemaxn(L, operands) : 0;
  // Too many operands gives an alert and width 0, and nothing is added.
  if (count > kMaxOperands) {
    Alert(L, ("Too many operands for " + typeName + ": " + std::to_string(count)).c_str());
    lua_settop(L, top);
    return 0;
  }
  if (lua_type(L, operands) != LUA_TTABLE) {
    // A missing or non-table params becomes an empty table, so CompileParameters always receives a
    // table.
    lua_newtable(L);
    lua_replace(L, operands);
  }
  lua_pushstring(L, "CompileParameters");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_pushvalue(L, operands);
  // Entries that CompileParameters adds for the operands are pending before this entry, which is
  // pushed after the call returns; its result is read as the operand widths.
  lua_call(L, 1, 1);
  int widthsAt = lua_gettop(L);

  TParticleCreator creator = FindParticleCreator(typeName.c_str());
  if (creator == nullptr) {
    Alert(L, ("Type not found: " + typeName).c_str());
    lua_settop(L, top);
    return 0;
  }
  // Widths default to 0, and only numbers in the int32 range are stored, cut to a byte.
  TStreamEntry entry{creator(), std::vector<uint8_t>(size_t(count), 0), uint8_t(count)};
  if (lua_type(L, widthsAt) == LUA_TTABLE) {
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, widthsAt, i);
      int32_t w = 0;
      if (lua_type(L, -1) == LUA_TNUMBER && CheckedInt(lua_tonumber(L, -1), w))
        entry.widths[size_t(i - 1)] = uint8_t(w);
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  // The entry's width comes from the function, given the operand widths that were read.
  uint8_t width = entry.function->ResultWidth(count, entry.widths.data());
  m_pending.push_back(std::move(entry));
  return width;
}
