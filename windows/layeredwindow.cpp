/*
 * Keeps per-layer lists of child windows beside the window's own children: AddChild files a new
 * child under the current layer or all of them, RemoveChild drops it from every list, and
 * SelectLayer hides all children before showing one layer's.
 */
#include "windows/layeredwindow.h"

#include "windows/spider.h"
#include "windows/windowmanager.h"

#include <algorithm>

namespace {
TWindow* LayeredToken() { return reinterpret_cast<TWindow*>(&LayeredToken); }
}  // namespace

TClassToken TLayeredWindow::ClassToken() { return reinterpret_cast<TClassToken>(&LayeredToken); }

TLayeredWindow::TLayeredWindow(uint32_t layerCount) : m_layers(layerCount) {}

bool TLayeredWindow::AddChild(TWindow* child, bool init) {
  if (!TWindow::AddChild(child, init)) return false;
  if (m_current == kAllLayers) {
    // With all layers current, a child lands in every list, so it stays visible whichever layer is
    // chosen.
    for (auto& layer : m_layers) layer.push_back(child);
  } else if (m_current >= 0 && static_cast<size_t>(m_current) < m_layers.size()) {
    m_layers[m_current].push_back(child);
  }
  return true;
}

void TLayeredWindow::RemoveChild(TWindow* child) {
  TWindow::RemoveChild(child);
  for (auto& layer : m_layers) {
    auto found = std::find(layer.begin(), layer.end(), child);
    if (found != layer.end()) layer.erase(found);
  }
}

void TLayeredWindow::SelectLayer(int32_t index) {
  if (index == m_current) return;
  // Scripts reach this with any number; only real layers (or all of them) can be chosen.
  if (index < kAllLayers || index >= static_cast<int32_t>(m_layers.size())) return;
  m_current = index;
  TWindowClearFlags hide(~kWindowVisible, false);
  WalkSpider(hide, false);
  // Choosing -1 shows layer 0; with three layers, choosing 1 hides every child and then shows only
  // layer 1's windows.
  size_t shown = index == kAllLayers ? 0 : static_cast<size_t>(index);
  if (shown < m_layers.size())
    for (TWindow* window : m_layers[shown]) window->SetFlags(window->GetFlags() | kWindowVisible);
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}
