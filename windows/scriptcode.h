// A script file compiled once and kept as its dumped chunk in the asset manager, so every later
// load of the same file while someone holds the chunk only loads the bytes.
#pragma once

#include "core/str.h"
#include "render/asset.h"

#include <memory>
#include <string>

// The search path a chunk is compiled under when the caller gives none.
constexpr const char* kScriptCodeDefaultPath = "assets/?;../?;?";

class TScriptCode : public TAsset {
 public:
  using Ptr = std::shared_ptr<TScriptCode>;

  static TClassToken ClassId();
  // The cached chunk of the script file, or compiled now; empty (with the compiler's message in
  // error, when given) on failure. A failure caches nothing.
  static Ptr Load(const str& name, const str& searchPath, str* error = nullptr);
  static Ptr FromAsset(const TAssetPtr& asset);

  explicit TScriptCode(std::string bytes) : m_code(std::move(bytes)) {}

  const char* GetClassName() const override { return "TScriptCode"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }

  const std::string& GetBytes() const { return m_code; }
  str GetCode() const { return str(m_code.data(), int(m_code.size())); }
  size_t GetSize() const { return m_code.size(); }

 private:
  std::string m_code;
};
