/*
 * Finds an animation description on disk, parses it (an XML document or a little-endian binary
 * ".anm" file) into frame records and a script text, then loads the frame sheet; Get is the usual
 * entry point and runs Load, which picks the format and reader, and then LoadSheet. Missing
 * scripts are replaced by one generated from the frame count. SetFrame stores an index that
 * GetWidth, GetHeight and Draw read back through FrameAt, which treats -1 or any out-of-range
 * index as no frame. Integers that come from files are combined with the wrapping Add and Sub.
 */
#include "render/animtexture.h"

#include "core/byteorder.h"
#include "core/file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/xml.h"
#include "render/drawspec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kXmlExtension = ".xml";
constexpr const char* kAnmExtension = ".anm";
constexpr int kXformValues = 6;
// Bytes every ".anm" frame takes at least, before its name and anchors: six integers, six floats,
// the name's length and the anchor count (the version-2 alpha comes on top).
constexpr size_t kAnmFrameMinBytes = 6 * 4 + 6 * 4 + 4 + 4;
// An anchor's x, y and the length of its name; the name's bytes come on top.
constexpr size_t kAnmAnchorMinBytes = 4 + 4 + 4;

// Frame numbers come from files: sums and differences wrap instead of overflowing.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// Matches the extension anywhere in the name, not only at its end; any non-negative position
// counts as found.
bool ContainsNoCase(const str& text, const char* part) { return text.find(part, 0, kStrNoCase) >= 0; }

// Keeps the trailing separator, so the folder and a file name join directly: "anims/walk.xml"
// gives "anims/", and a bare name gives an empty folder.
str DirectoryOf(const str& fileName) {
  const std::string text = fileName.c_str();
  const size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? str() : str(text.substr(0, slash + 1).c_str());
}

// A negative size is read as zero. An empty file succeeds with no bytes, and ReadAnm then rejects
// it at its first tag.
bool ReadWholeFile(const str& name, std::string& bytes) {
  TFile file;
  if (!file.Open(name, kFileReadBinary)) return false;
  const int32_t size = std::max(file.GetSize(), 0);
  bytes.assign(size_t(size), '\0');
  return size == 0 || file.Read(bytes.data(), size) == size;
}

// Reads little-endian values from a block; every read is checked against the bytes left, and the
// first short read leaves the reader failed for good.
class TAnmReader {
 public:
  TAnmReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Ok() const { return m_ok; }
  // Answers zero once failed, so every later read also fails.
  size_t Left() const { return m_ok ? m_size - m_pos : 0; }
  bool AtEnd() const { return m_pos >= m_size; }

  int32_t Int() {
    uint8_t b[4];
    if (!Bytes(b, 4)) return 0;
    return int32_t(LoadLittle32(b));
  }
  // Reinterprets the integer's bits. A failed read gives 0, so it gives 0.0f.
  float Float() {
    const uint32_t bits = uint32_t(Int());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Length-prefixed text. A zero or negative length gives an empty string and consumes nothing
  // more; a length past the bytes left fails the reader.
  str String() {
    const int32_t length = Int();
    if (!m_ok || length <= 0) return str();
    if (size_t(length) > Left()) return Fail();
    str text(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += size_t(length);
    return text;
  }
  // Compares exactly four bytes, with no terminator.
  bool Tag(const char* tag) {
    char b[4];
    return Bytes(b, 4) && std::memcmp(b, tag, 4) == 0;
  }
  // A count of items that take at least itemBytes each; a count the rest cannot hold fails.
  int32_t Count(size_t itemBytes) {
    const int32_t count = Int();
    // Dividing instead of multiplying avoids overflow. For example, with 10 bytes left and 56
    // bytes per item, a count of 1 fails because 10 / 56 is 0.
    if (!m_ok || count < 0 || (count > 0 && size_t(count) > Left() / itemBytes)) {
      Fail();
      return 0;
    }
    return count;
  }

 private:
  bool Bytes(void* out, size_t count) {
    if (count > Left()) {
      Fail();
      return false;
    }
    std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
    return true;
  }
  str Fail() {
    m_ok = false;
    return str();
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

bool HasValue(const TXmlNode& node, const char* attribute) { return !node.GetAttribute(attribute).empty(); }
// atoi gives 0 for a missing or non-numeric attribute.
int32_t IntOf(const TXmlNode& node, const char* attribute) { return std::atoi(node.GetAttribute(attribute).c_str()); }

// Up to six numbers separated by single spaces; the ones not given keep what they held.
void ReadXform(const str& text, float xform[kXformValues]) {
  const char* p = text.c_str();
  // For example, "1 0 0 1" sets the first four values and leaves tx and ty. An empty text sets
  // nothing, so the no-transform marker survives.
  for (int i = 0; i < kXformValues && *p; ++i) {
    xform[i] = float(std::atof(p));
    const char* space = std::strchr(p, ' ');
    if (!space) break;
    p = space + 1;
  }
}

}  // namespace

TClassToken TAnimatedTexture::ClassId() {
  // The address of this per-class static is the class's unique token.
  static const char token = 0;
  return &token;
}

TAnimatedTexture::Ptr TAnimatedTexture::FromAsset(const TAssetPtr& asset) {
  if (!asset || !asset->IsKindOf(ClassId())) return nullptr;
  return std::static_pointer_cast<TAnimatedTexture>(asset);
}

TAnimatedTexture::Ptr TAnimatedTexture::Get(const str& name, const str& image, const str& mask) {
  // For example, "walk" with an empty image and mask gives the key "walk::".
  const str key = name + ":" + image + ":" + mask;
  TAssetManager* manager = GetAssetManager();
  if (manager) {
    // Another kind of asset under the key is never handed out as an animation.
    if (Ptr live = FromAsset(manager->Find(key))) return live;
  }
  // The texture is registered under the key before its description and sheet are read.
  auto texture = std::make_shared<TAnimatedTexture>(name);
  if (manager) manager->Register(key, texture);
  if (!texture->Load(image, mask) || !texture->LoadSheet()) return nullptr;
  return texture;
}

TAnimatedTexture::TAnimatedTexture(const str& path) { m_info.path = path; }

bool TAnimatedTexture::Load(const str& image, const str& mask) {
  // Tries the name as given, then with ".xml", then with ".anm"; the first file that exists is the
  // one read.
  str fileName = m_info.path;
  if (!FileExists(fileName)) {
    fileName = m_info.path + kXmlExtension;
    if (!FileExists(fileName)) {
      fileName = m_info.path + kAnmExtension;
      if (!FileExists(fileName)) return false;
    }
  }
  bool loaded = false;
  if (ContainsNoCase(fileName, kXmlExtension)) {
    loaded = ReadXml(fileName);
  } else if (ContainsNoCase(fileName, kAnmExtension)) {
    std::string bytes;
    loaded = ReadWholeFile(fileName, bytes) && ReadAnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  if (!loaded) return false;
  // The folder comes from the file actually found, and LoadSheet looks for the sheet there first.
  m_info.folder = DirectoryOf(fileName);
  // A caller's image or mask overrides the one the description named; an empty one keeps it.
  if (!image.empty()) m_info.image = image;
  if (!mask.empty()) m_info.mask = mask;
  return true;
}

bool TAnimatedTexture::ReadXml(const str& fileName) {
  TXmlNode document;
  document.ParseFile(fileName);
  const char* path = m_info.path.c_str();
  // Missing img, framelist or frames only clear this flag, so reading goes on and fills what it
  // can, but Load still fails.
  bool ok = true;
  TXmlNode* sequence = document.FindChild("sequence");
  if (!sequence) {
    LogPrintf("Animation %s does not contain a sequence node", path);
    return false;
  }
  m_info.name = sequence->GetAttribute("name");
  m_info.source = sequence->GetAttribute("source");

  if (TXmlNode* img = sequence->FindChild("img")) {
    // regy is read only when regx is present.
    if (HasValue(*img, "regx")) {
      m_info.imageRegX = IntOf(*img, "regx");
      m_info.imageRegY = IntOf(*img, "regy");
    }
    m_info.imageW = IntOf(*img, "w");
    m_info.imageH = IntOf(*img, "h");
    m_info.image = img->GetAttribute("name");
    m_info.mask = img->GetAttribute("mask");
  } else {
    LogPrintf("Animation %s does not contain an img node", path);
    ok = false;
  }

  TXmlNode* framelist = sequence->FindChild("framelist");
  if (!framelist) {
    LogPrintf("Animation %s does not contain a framelist node", path);
    ok = false;
  } else {
    str childName;
    TXmlNode* child = nullptr;
    // A first pass counts the frames so the vector is sized once; the references into it taken
    // below then stay valid.
    size_t count = 0;
    framelist->ResetChildIterator();
    while (framelist->NextChild(childName, child))
      if (childName == "frame") ++count;
    if (count == 0) {
      LogPrintf("Animation %s does not contain any frames!", path);
      ok = false;
    }
    m_info.frames.assign(count, AnimFrame());
    size_t index = 0;
    framelist->ResetChildIterator();
    while (framelist->NextChild(childName, child)) {
      if (!(childName == "frame")) continue;
      AnimFrame& frame = m_info.frames[index];
      // The previous frame supplies the registration point and xform when a frame leaves them out.
      const AnimFrame* previous = index ? &m_info.frames[index - 1] : nullptr;
      frame.x = IntOf(*child, "x");
      frame.y = IntOf(*child, "y");
      frame.w = IntOf(*child, "w");
      frame.h = IntOf(*child, "h");
      frame.name = child->GetAttribute("name");
      if (HasValue(*child, "alpha")) frame.alpha = float(std::atof(child->GetAttribute("alpha").c_str()));
      // The first frame without regx keeps 0, 0.
      if (HasValue(*child, "regx")) {
        frame.regx = IntOf(*child, "regx");
        frame.regy = IntOf(*child, "regy");
      } else if (previous) {
        frame.regx = previous->regx;
        frame.regy = previous->regy;
      }
      // The first frame is always parsed: with no attribute, the empty text leaves the
      // no-transform marker.
      if (HasValue(*child, "xform") || !previous)
        ReadXform(child->GetAttribute("xform"), frame.xform);
      else
        std::copy(previous->xform, previous->xform + kXformValues, frame.xform);
      str anchorName;
      TXmlNode* anchor = nullptr;
      child->ResetChildIterator();
      while (child->NextChild(anchorName, anchor)) {
        if (!(anchorName == "anchor")) continue;
        frame.anchors.push_back(AnimAnchor{anchor->GetAttribute("name"), IntOf(*anchor, "x"), IntOf(*anchor, "y")});
      }
      m_info.maxWidth = std::max(m_info.maxWidth, frame.w);
      m_info.maxHeight = std::max(m_info.maxHeight, frame.h);
      ++index;
    }
  }

  if (TXmlNode* script = sequence->FindChild("script")) {
    const str text = script->GetAttribute("luascript");
    // A luascript attribute wins over the node's text.
    m_info.script = text.empty() ? script->GetText() : text;
  } else {
    // Runs after the frames are read, so the generated script covers all of them.
    MakeDefaultScript();
  }
  return ok;
}

// Layout: "ANIM", an integer, version, name, source; "IMGN" with the registration point, size and
// image names; "FRMS" with a count and the frames; then an optional "SCRP" with the script.
bool TAnimatedTexture::ReadAnm(const uint8_t* data, size_t size) {
  TAnmReader in(data, size);
  if (!in.Tag("ANIM")) return false;
  // The integer after the tag is read and discarded.
  in.Int();
  const int32_t version = in.Int();
  m_info.name = in.String();
  m_info.source = in.String();
  if (!in.Ok() || !in.Tag("IMGN")) return false;
  m_info.imageRegX = in.Int();
  m_info.imageRegY = in.Int();
  m_info.imageW = in.Int();
  m_info.imageH = in.Int();
  // Version 1 carries four floats here that are skipped.
  if (version == 1)
    for (int i = 0; i < 4; ++i) in.Float();
  m_info.image = in.String();
  m_info.mask = in.String();
  if (!in.Ok() || !in.Tag("FRMS")) return false;
  const bool hasAlpha = version > 1;
  // Each frame needs at least 56 bytes, or 60 with alpha, so a forged count cannot allocate more
  // frames than the remaining bytes could describe.
  const int32_t count = in.Count(kAnmFrameMinBytes + (hasAlpha ? 4 : 0));
  if (!in.Ok()) return false;
  // Frames are built aside and replace m_info.frames only when all of them read fully; the header
  // fields set above stay even on failure.
  std::vector<AnimFrame> frames(static_cast<size_t>(count));
  for (AnimFrame& frame : frames) {
    frame.regx = in.Int();
    frame.regy = in.Int();
    frame.x = in.Int();
    frame.y = in.Int();
    frame.w = in.Int();
    frame.h = in.Int();
    if (hasAlpha) frame.alpha = in.Float();
    for (float& value : frame.xform) value = in.Float();
    frame.name = in.String();
    const int32_t anchors = in.Count(kAnmAnchorMinBytes);
    if (!in.Ok()) return false;
    frame.anchors.resize(size_t(anchors));
    for (AnimAnchor& anchor : frame.anchors) {
      anchor.x = in.Int();
      anchor.y = in.Int();
      anchor.name = in.String();
    }
    if (!in.Ok()) return false;
    m_info.maxWidth = std::max(m_info.maxWidth, frame.w);
    m_info.maxHeight = std::max(m_info.maxHeight, frame.h);
  }
  m_info.frames = std::move(frames);
  // The script section is optional: anything else where its tag would be means none.
  if (in.Tag("SCRP")) {
    str script = in.String();
    if (!in.Ok()) return false;
    m_info.script = script;
  } else {
    MakeDefaultScript();
  }
  return true;
}

bool TAnimatedTexture::LoadSheet() {
  TTextureData& data = *GetData();
  // The alpha flag is forced on and the alpha-from-image flag is cleared before the sheet loads.
  data.flags = uint8_t((data.flags | kTextureAlpha) & ~kTextureAlphaFromImage);
  // An empty mask stays empty instead of turning into the bare folder.
  const str mask = m_info.mask.empty() ? str() : m_info.folder + m_info.mask;
  // The fallback uses the image and mask names without the folder.
  bool loaded = data.Load(m_info.folder + m_info.image, mask) || data.Load(m_info.image, m_info.mask);
  return loaded;
}

void TAnimatedTexture::MakeDefaultScript() {
  str script = "function DoAnim()\n";
  script += "    delay(60);\n";
  const int32_t count = GetFrameCount();
  if (count > 0) {
    script += "    frames{";
    // Script frame numbers start at 1; with three frames the line reads "frames{1,2,3};".
    for (int32_t i = 1; i <= count; ++i) script += str::Format(i == 1 ? "%d" : ",%d", i);
    script += "};\n";
  }
  script += "end\n";
  m_info.script = script;
}

const AnimFrame* TAnimatedTexture::FrameAt(int32_t index) const {
  // -1 and any index outside the frames give null, so a hidden frame draws nothing and measures 0
  // by 0.
  if (index < 0 || index >= GetFrameCount()) return nullptr;
  return &m_info.frames[size_t(index)];
}

void TAnimatedTexture::SetFrame(int32_t index) {
  if (index >= -1 && index < GetFrameCount()) m_info.currentFrame = index;
}

int32_t TAnimatedTexture::FindFrame(const str& name) const {
  // The first frame with the name wins; -1 when there is none.
  for (int32_t i = 0; i < GetFrameCount(); ++i)
    if (m_info.frames[size_t(i)].name == name) return i;
  return -1;
}

// The current frame's width, not the sheet's.
uint32_t TAnimatedTexture::GetWidth() const {
  const AnimFrame* frame = FrameAt(m_info.currentFrame);
  return frame ? uint32_t(frame->w) : 0;
}

uint32_t TAnimatedTexture::GetHeight() const {
  const AnimFrame* frame = FrameAt(m_info.currentFrame);
  return frame ? uint32_t(frame->h) : 0;
}

TVec2 TAnimatedTexture::GetFrameRegPoint(int32_t index) const {
  const AnimFrame* frame = FrameAt(index);
  return frame ? TVec2(float(frame->regx), float(frame->regy)) : TVec2();
}

TRect TAnimatedTexture::GetFrameBounds(int32_t index) const {
  const AnimFrame* frame = FrameAt(index);
  if (!frame) return TRect();
  // Bounds are relative to the registration point. For example, regx 10 and w 30 give left -10 and
  // right 20.
  return TRect(Sub(0, frame->regx), Sub(0, frame->regy), Sub(frame->w, frame->regx), Sub(frame->h, frame->regy));
}

TRect TAnimatedTexture::GetFrameRect(int32_t index) const {
  const AnimFrame* frame = FrameAt(index);
  if (!frame) return TRect();
  return TRect(frame->x, frame->y, Add(frame->x, frame->w), Add(frame->y, frame->h));
}

void TAnimatedTexture::Draw(const TDrawSpec& spec) {
  const AnimFrame* frame = FrameAt(m_info.currentFrame);
  if (!frame) return;
  TDrawSpec drawn = spec;
  // The registration point becomes the anchor only when the caller set none. When mirrored, it is
  // measured from the far side: w 30 and regx 10 give an anchor x of 20.
  if (!(drawn.flags & kDrawAnchor)) {
    drawn.flags |= kDrawAnchor;
    drawn.anchor = TVec2(float(frame->regx), float(frame->regy));
    if (drawn.flags & kDrawMirrorX) drawn.anchor.x = float(Sub(int32_t(GetWidth()), frame->regx));
    if (drawn.flags & kDrawMirrorY) drawn.anchor.y = float(Sub(int32_t(GetHeight()), frame->regy));
  }
  if (frame->HasTransform()) {
    const float* f = frame->xform;
    const TMat3 local(f[0], f[1], 0, f[2], f[3], 0, f[4], f[5], 1);
    // The frame's matrix is the first operand and the spec's transform the second.
    drawn.transform = TMat3::Multiply(local, drawn.transform);
  }
  // A zero-width frame draws nothing; the anchor and transform worked out above are dropped.
  if (frame->w == 0) return;
  const TRect frameRect = GetFrameRect(m_info.currentFrame);
  if (drawn.flags & kDrawSourceRect) {
    // The caller's source rectangle is relative to the frame. It is moved into the sheet, then
    // clipped to the frame: with frame x 100, 0..10 becomes 100..110.
    TRect source = drawn.sourceRect;
    source.left = Add(source.left, frame->x);
    source.right = Add(source.right, frame->x);
    source.top = Add(source.top, frame->y);
    source.bottom = Add(source.bottom, frame->y);
    source.Intersect(frameRect);
    // An overlap that came out empty must not turn into a negative size.
    source.Validate();
    drawn.sourceRect = source;
  } else {
    drawn.flags |= kDrawSourceRect;
    drawn.sourceRect = frameRect;
  }
  // A frame from a damaged file may name a rectangle wider than an integer can say.
  const TRect& r = drawn.sourceRect;
  if (int64_t(r.right) - r.left > INT32_MAX || int64_t(r.bottom) - r.top > INT32_MAX ||
      int64_t(r.right) - r.left < INT32_MIN || int64_t(r.bottom) - r.top < INT32_MIN)
    return;
  // A file's alpha may be anything a float holds; the device takes 0..1 (NaN as 0).
  float alpha = spec.alpha * frame->alpha;
  if (!(alpha >= 0)) alpha = 0;
  drawn.alpha = alpha > 1 ? 1 : alpha;
  // The base texture draws the sheet with the adjusted spec.
  TTexture::Draw(drawn);
}
