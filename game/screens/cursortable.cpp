/*
 * Holds one process-wide table of named cursors and shows one of them at a time through the
 * platform. AddCursor records only image paths and a hot spot. ActivateCursor loads each image the
 * first time it is needed through the game's image hook, caches the texture in the descriptor,
 * then sends the simple image to slot 0 and the full image to slot 1. The last requested name is
 * kept, so asking for it again does nothing.
 */
#include "game/screens/cursortable.h"

#include "core/log.h"
#include "core/platform.h"
#include "game/app/gamehooks.h"

#include <cstring>

namespace {

std::shared_ptr<TTexture> LoadImage(const str& name) {
  auto load = GameHooks().LoadCachedImage;
  // Yields no texture when the image hook is unset.
  return load ? load(name) : nullptr;
}

void ShowCursor(const std::shared_ptr<TTexture>& texture, int hotX, int hotY, int slot) {
  if (TPlatform* platform = TPlatform::Get()) platform->SetCursor(texture, hotX, hotY, slot);
}

}  // namespace

tCursorTable& tCursorTable::Get() {
  static tCursorTable table;
  return table;
}

void tCursorTable::AddCursor(const str& name, const str& image, const str& simpleImage, int hotX, int hotY) {
  tCursorDesc desc;
  desc.hotX = hotX;
  desc.hotY = hotY;
  desc.image = image;
  desc.simpleImage = simpleImage;
  m_cursors[name] = std::move(desc);
}

bool tCursorTable::HasCursor(const str& name) const { return m_cursors.count(name) != 0; }

void tCursorTable::ActivateCursor(const str& name) {
  // A repeated name returns at once, even when that name failed to load.
  if (std::strcmp(name.c_str(), m_current.c_str()) == 0) return;
  // Changed even when the lookup fails, so a missing cursor is reported once.
  m_current = name;
  auto it = m_cursors.find(name);
  if (it == m_cursors.end()) {
    DebugPrint("Failed to ActivateCursor(%s)\n", name.c_str());
    return;
  }
  tCursorDesc& desc = it->second;
  if (!desc.loadedImage) desc.loadedImage = LoadImage(desc.image);
  // The simple image is requested with "?simple" appended to its path.
  if (!desc.loadedSimpleImage) desc.loadedSimpleImage = LoadImage(desc.simpleImage + "?simple");
  ShowCursor(desc.loadedSimpleImage, desc.hotX, desc.hotY, 0);
  ShowCursor(desc.loadedImage, desc.hotX, desc.hotY, 1);
}

void tCursorTable::Clear() {
  m_current = str();
  m_cursors.clear();
}
