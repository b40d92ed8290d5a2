// A texture whose pixels are one sheet holding every frame of an animation, plus the animation's
// description: named frames (a rectangle of the sheet, a registration point, an optional extra
// transform, an alpha, named anchor points) and the text of its animation script. Descriptions
// come as an XML document (".xml", plain or compressed) or a little-endian binary file (".anm").
// Drawing draws the current frame. Shared through the asset manager. Main thread only.
#pragma once

#include "core/str.h"
#include "core/types.h"
#include "render/texture.h"

#include <cstdint>
#include <memory>
#include <vector>

// A frame's xform whose first value is this has no transform.
constexpr float kNoFrameTransform = -10000000.0f;

struct AnimAnchor {
  str name;
  int32_t x = 0, y = 0;
};

struct AnimFrame {
  str name;
  int32_t x = 0, y = 0;
  int32_t w = 0, h = 0;
  int32_t regx = 0, regy = 0;
  std::vector<AnimAnchor> anchors;
  // a, b, c, d, tx, ty: rows (a, b, 0), (c, d, 0), (tx, ty, 1).
  float xform[6] = {kNoFrameTransform, 0, 0, 0, 0, 0};
  float alpha = 1.0f;

  bool HasTransform() const { return xform[0] != kNoFrameTransform; }
};

struct AnimSequenceInfo {
  str name;
  str source;
  str path;
  str image;
  str mask;
  str folder;
  str script;
  int32_t maxWidth = 0, maxHeight = 0;
  int32_t currentFrame = 0;
  int32_t imageRegX = 0, imageRegY = 0;
  int32_t imageW = 0, imageH = 0;
  std::vector<AnimFrame> frames;
};

class TAnimatedTexture : public TTexture {
 public:
  using Ptr = std::shared_ptr<TAnimatedTexture>;

  static TClassToken ClassId();
  // The cached animation under name:image:mask, loaded with its sheet on first request; empty
  // when the description or the sheet cannot be loaded. A non-empty image or mask replaces the
  // one the description names.
  static Ptr Get(const str& name, const str& image, const str& mask);
  static Ptr FromAsset(const TAssetPtr& asset);

  explicit TAnimatedTexture(const str& path);

  const char* GetClassName() const override { return "TAnimatedTexture"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TTexture::IsKindOf(token); }
  void Draw(const TDrawSpec& spec) override;
  using TTexture::Draw;
  uint32_t GetWidth() const override;
  uint32_t GetHeight() const override;

  // Finds and reads the description (the name as given, then with ".xml", then ".anm").
  bool Load(const str& image, const str& mask);
  // Loads the sheet from the description's folder, then by its name alone.
  bool LoadSheet();
  // Reads a description from bytes; the format follows the file name.
  bool ReadXml(const str& fileName);
  bool ReadAnm(const uint8_t* data, size_t size);
  void MakeDefaultScript();

  int32_t GetFrameCount() const { return int32_t(m_info.frames.size()); }
  int32_t GetFrame() const { return m_info.currentFrame; }
  // -1 hides; indices outside -1 .. count - 1 are ignored.
  void SetFrame(int32_t index);
  int32_t FindFrame(const str& name) const;
  str GetScript() const { return m_info.script; }
  TVec2 GetFrameRegPoint(int32_t index) const;
  TVec2 GetImageRegPoint() const { return TVec2(float(m_info.imageRegX), float(m_info.imageRegY)); }
  TRect GetFrameBounds(int32_t index) const;
  TRect GetFrameRect(int32_t index) const;
  const AnimSequenceInfo& GetInfo() const { return m_info; }

 private:
  const AnimFrame* FrameAt(int32_t index) const;

  AnimSequenceInfo m_info;
};
