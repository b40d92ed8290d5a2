// A running particle effect: a particle script compiled into an init stream (run on each new
// particle) and an anim stream (run on every live particle each frame), the script's own
// Update, the particle blocks and the renderer that draws them.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "particles/collection.h"
#include "particles/columns.h"
#include "particles/function.h"

#include <cstdint>
#include <memory>
#include <vector>

struct lua_State;
class TAssetMap;
class TParticleRenderer;
class TScriptCode;
struct TParticleScript;

class TLuaParticleSystem {
 public:
  // With a null renderer the system makes (and owns) a 2-D one.
  explicit TLuaParticleSystem(TParticleRenderer* renderer = nullptr);
  virtual ~TLuaParticleSystem();
  TLuaParticleSystem(const TLuaParticleSystem&) = delete;
  TLuaParticleSystem& operator=(const TLuaParticleSystem&) = delete;

  // A name with ".lua" is a script file; anything else is script text run as it is.
  virtual bool Load(const str& name);
  virtual void Update(uint32_t milliseconds);

  int Draw(const TVec3& offset);
  bool IsDone() const { return m_done; }
  // Publishes a native function as a particle member; returns its negative offset.
  int AddMember(const str& name, const TParticleFunctionPtr& function);
  void CreateParticles(float count);
  void AnimatePass(uint32_t milliseconds);

  lua_State* GetState() const;
  TParticleRenderer* GetRenderer() const { return m_renderer; }
  const TParticleCollection& GetCollection() const { return m_collection; }
  const TParticleStream& GetInitStream() const { return m_initStream; }
  const TParticleStream& GetAnimStream() const { return m_animStream; }
  const TParticleStream& GetPendingList() const { return m_pending; }
  int GetAllocatedTotal() const { return m_allocated; }
  const std::vector<uint8_t>& GetAttributeWidths() const { return m_attributeWidths; }
  // Off, every pass runs its particles one at a time (the reference the column runs must match).
  void SetColumnRuns(bool on) { m_columnRuns = on; }
  bool RunsInColumns() const { return m_columnRuns && m_animProgram.IsUsable(); }
  void SetDrawAlpha(float alpha) { m_drawAlpha = alpha; }

  // The script functions' side, reached through the state's current system.
  int ScriptAllocate(lua_State* L);
  int ScriptCompileParam(lua_State* L);
  int ScriptSetNumParticles(lua_State* L);
  int ScriptSetTexture(lua_State* L);
  int ScriptSetRendererOption(lua_State* L);
  void Accumulate(bool anim);
  void SetDone() { m_done = true; }

 private:
  void Setup();
  void SetCurrent();
  void RunText(const char* text, const char* chunkName);
  uint8_t Compile(lua_State* L, int index);
  uint32_t BlockFloats() const;
  void Alert(lua_State* L, const char* message);
  void AnimateOneByOne(uint32_t milliseconds);
  void AnimateInColumns(uint32_t milliseconds);

  bool m_ownsRenderer = false;
  TParticleRenderer* m_renderer = nullptr;
  TParticleCollection m_collection;
  TParticleScript* m_script = nullptr;
  int32_t m_number = 0;
  std::shared_ptr<TScriptCode> m_code;
  str m_folder;
  std::unique_ptr<float[]> m_buffer;
  int m_allocated = 0;
  std::vector<uint8_t> m_attributeWidths;
  std::vector<TParticleFunctionPtr> m_members;
  TParticleStream m_initStream, m_animStream, m_pending;
  float m_drawAlpha = 1.0f;
  bool m_done = false;
  // Set when an expression failed to compile during the running Load.
  bool m_compileFailed = false;
  float m_accumulator = 0;
  // The pass's evaluation stack, prepared once per pass.
  std::unique_ptr<TParticleEvalStack> m_evalStack;
  // The anim stream compiled for runs of particles, rebuilt when the stream or the blocks change.
  TParticleColumnProgram m_animProgram;
  bool m_animProgramStale = true;
  bool m_columnRuns = true;
  // The textures the script names, kept alive while the system runs.
  std::unique_ptr<TAssetMap> m_assets;
};
