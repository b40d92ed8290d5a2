/*
 * Game button windows. A per-pixel hit mask built from a picture decides whether a press reaches
 * the base button. Hover tracking follows the visual state, and a named cursor is activated when
 * the visual state gains bit value 2. The registered button reuses all of this, then shifts itself
 * by its first frame's registration point and puts one animation image on each of its three
 * layers.
 */
#include "game/screens/gamebutton.h"

#include "core/log.h"
#include "game/screens/cursortable.h"
#include "game/scenes/imagecache.h"
#include "game/screens/windowbase.h"
#include "render/animtexture.h"
#include "render/texture.h"
#include "windows/image.h"
#include "windows/luaobject.h"
#include "windows/style.h"

#include <memory>

namespace {

TWindow* CreateDFButton() { return new tDFButton; }
TWindow* CreateRegButton() { return new tRegButton; }

}  // namespace

// ---- Hit masks ---------------------------------------------------------------------------

void tHitMask::Build(const uint32_t* pixels, uint32_t pitch, int32_t w, int32_t h, bool redOnly) {
  bits.clear();
  width = height = 0;
  // Clearing first means a rejected picture leaves an empty mask, and OnMouseDown then accepts
  // every press. A picture is rejected when it is null, has no area, or has rows shorter than its
  // width.
  if (!pixels || w <= 0 || h <= 0 || pitch < uint32_t(w)) return;
  bits.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    // Pitch counts pixels, not bytes: in a 100-wide picture with pitch 128, row 2 starts at
    // element 256.
    const uint32_t* row = pixels + size_t(y) * pitch;
    for (int32_t x = 0; x < w; ++x)
      bits[size_t(y) * size_t(w) + size_t(x)] = ((redOnly ? row[x] >> 16 : row[x]) & 0xFF) != 0 ? 1 : 0;
  }
  width = w;
  height = h;
}

bool tHitMask::Load(const str& name) {
  std::shared_ptr<TTexture> image = LoadCachedImage(name, "?simple");
  if (!image) return false;
  uint32_t* pixels = nullptr;
  uint32_t pitch = 0;
  // A failed lock returns before Build, so the mask keeps whatever it held.
  if (!image->Lock(pixels, pitch)) return false;
  Build(pixels, pitch, int32_t(image->GetWidth()), int32_t(image->GetHeight()), false);
  image->Unlock();
  return true;
}

// ---- tDFButton ---------------------------------------------------------------------------

tDFButton::tDFButton() : m_cursor(kDefaultButtonCursor) {}

tDFButton::~tDFButton() { ClearHoverWindow(this); }

TWindowCreator tDFButton::ClassCreator() { return &CreateDFButton; }

void tDFButton::Init(const TWindowStyle& style) {
  TButton::Init(style);
  m_cursor = style.GetString("cursor", str());
  // An empty or missing "cursor" entry falls back to the default name, so m_cursor is not empty
  // after Init.
  if (m_cursor.empty()) m_cursor = kDefaultButtonCursor;
  str mask = style.GetString("mask", str());
  // A mask that fails to load is only logged, and the button then takes presses anywhere.
  if (!mask.empty() && !m_mask.Load(mask)) DebugPrint("Failed to load intercept mask %s\n", mask.c_str());
}

bool tDFButton::OnMouseDown(int32_t x, int32_t y) {
  if (!m_mask.Empty() && !m_mask.IsSet(x, y)) return false;
  return TButton::OnMouseDown(x, y);
}

void tDFButton::SetVisualState(int32_t state, int32_t old) {
  TButton::SetVisualState(state, old);
  if (state != kButtonUp)
    SetHoverWindow(this);
  else
    ClearHoverWindow(this);
  // Only the change into a state with bit value 2 set activates the cursor, so it is not
  // reactivated while that bit stays set.
  if ((state & 2) && !(old & 2) && !m_cursor.empty()) tCursorTable::Get().ActivateCursor(m_cursor);
}

// ---- tRegButton --------------------------------------------------------------------------

TWindowCreator tRegButton::ClassCreator() { return &CreateRegButton; }

void tRegButton::Init(const TWindowStyle& style) {
  tDFButton::Init(style);
  std::unique_ptr<TLuaTable> graphics{style.GetTable("reggraphics")};
  str name = graphics ? graphics->GetString(1, str()) : str();
  if (name.empty()) return;
  TAnimatedTexture::Ptr animation = TAnimatedTexture::Get(name, str(), str());
  if (!animation) return;
  TVec2 reg = animation->GetFrameRegPoint(0);
  // Shifts up and left by the first frame's registration point: a rect at 100,50 with point 8,4
  // moves to 92,46.
  SetPosition(GetRect().left - int32_t(reg.x), GetRect().top - int32_t(reg.y));
  for (int32_t layer = 0; layer < 3; ++layer) {
    auto* image = new TImage(true);
    image->SetTexture(animation, 1.0f);
    image->SetPosition(0, 0);
    if (layer == 0) image->SetAlpha(kRegButtonIdleAlpha);
    SelectLayer(layer);
    // AddChild takes the image on success; on failure it is deleted here.
    if (!AddChild(image, true)) delete image;
  }
  SelectLayer(0);
}
