/*
 * A window that covers the game screen and plays one animated sprite on the menu sprite layer.
 * Init builds the sprite from the style's "file", "anim" and "scale" values. When a file is given,
 * the window takes the whole screen and moves the sprite to where the layout had placed the
 * window. PostInit restores that full-screen size after the layout's own placing. A timer
 * invalidates the window manager so each frame is redrawn, and Draw draws the sprite inside a
 * full-screen 2-D pass.
 */
#include "game/screens/menusprite.h"

#include "game/screens/windowbase.h"
#include "render/drawspec.h"
#include "windows/style.h"
#include "windows/windowmanager.h"

namespace {

TWindow* CreateMenuSprite() { return new tMenuSprite; }

}  // namespace

TWindowCreator tMenuSprite::ClassCreator() { return &CreateMenuSprite; }

void tMenuSprite::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  m_sprite = TAnimatedSprite::Create(kMenuSpriteLayer);
  str file = style.GetString("file", str());
  if (!file.empty()) {
    m_sprite->SetTexture(TAnimatedTexture::Get(file, str(), str()));
    // The layout's position has to be read before SetPosition(0, 0) overwrites it. It becomes the
    // sprite's offset in the transform's third row, so a window laid out at (100, 50) still draws
    // its sprite at (100, 50) while the window spans 800 by 600.
    const int32_t left = GetRect().left, top = GetRect().top;
    SetPosition(0, 0);
    SetSize(kGameScreenWidth, kGameScreenHeight);
    m_covers = true;
    m_sprite->m_spec.transform = TMat3();
    m_sprite->m_spec.transform.rows[2] = TVec3(float(left), float(top), 1.0f);
  }
  str anim = style.GetString("anim", str());
  if (!anim.empty()) m_sprite->Play(anim);
  // The scale defaults to 1.0 and applies whether or not a file was given.
  m_sprite->m_spec.transform.Scale(float(style.GetNumber("scale", 1.0)));
  StartTimer(kMenuSpriteTimerMs, true, true, false);
}

void tMenuSprite::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  if (!m_covers) return;
  SetPosition(0, 0);
  SetSize(kGameScreenWidth, kGameScreenHeight);
}

void tMenuSprite::Draw() {
  if (!m_sprite) return;
  TScreenPass pass;
  // The sprite is drawn only when a 2-D pass could be begun or was already open.
  if (!pass.IsActive()) return;
  m_sprite->Draw(TDrawSpec(), -1);
}

bool tMenuSprite::OnTimer() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
  return true;
}
