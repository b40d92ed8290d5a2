// A window whose children belong to numbered layers, one layer shown at a time (a button's
// normal, pressed and hover pictures).
#pragma once

#include "windows/window.h"

#include <cstdint>
#include <vector>

// The current layer -1: every layer; later children join all of them and layer 0 shows.
inline constexpr int32_t kAllLayers = -1;

class TLayeredWindow : public TWindow {
 public:
  explicit TLayeredWindow(uint32_t layerCount);

  static TClassToken ClassToken();
  const char* GetClassName() const override { return "TLayeredWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }
  // The child joins the current layer (every layer when it is -1).
  bool AddChild(TWindow* child, bool init) override;
  void RemoveChild(TWindow* child) override;

  // Shows the layer's windows and hides the other children; an index outside -1 ... count - 1,
  // or the current one, changes nothing.
  void SelectLayer(int32_t index);
  int32_t GetCurrentLayer() const { return m_current; }
  uint32_t GetLayerCount() const { return static_cast<uint32_t>(m_layers.size()); }
  const std::vector<TWindow*>& GetLayer(uint32_t index) const { return m_layers[index]; }

 private:
  int32_t m_current = 0;
  std::vector<std::vector<TWindow*>> m_layers;
};
