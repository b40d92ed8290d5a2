/*
 * The root page, opaque from construction and found by its fixed name. Draw clears the viewport to
 * the fill colour while this screen is the top page (or always, or never, by its two flags), then
 * paints the manager's attached drawable at the origin.
 */
#include "windows/screen.h"

#include "render/renderer.h"
#include "windows/windowmanager.h"

TScreen::TScreen() {
  AddFlags(kWindowOpaque | kWindowRenderTargetMember);
  SetName(kScreenWindowName);
}

void TScreen::Draw() {
  TWindowManager* manager = TWindowManager::Get();
  TRenderer* renderer = TRenderer::Get();
  if (!m_noFill && renderer && (m_fillAlways || (manager && manager->GetTopModal() == this))) {
    TRect viewport;
    renderer->GetViewport(viewport);
    renderer->FillRect(viewport, m_fillColor);
  }
  if (manager && manager->GetAttachedDrawable()) manager->GetAttachedDrawable()->Draw(0, 0, 0, {});
}
