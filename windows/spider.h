// The visitors the toolkit walks over a window's children with (TWindow::WalkSpider).
#pragma once

#include "windows/window.h"

#include <cstdint>

class TWindowManager;

// The largest right and bottom edge of the children, starting from the window's own size.
class GetLargest : public TWindowSpider {
 public:
  GetLargest(int32_t width, int32_t height) : m_right(width), m_bottom(height) {}
  bool Visit(TWindow* window) override;
  int32_t GetRight() const { return m_right; }
  int32_t GetBottom() const { return m_bottom; }

 private:
  int32_t m_right;
  int32_t m_bottom;
};

// Takes each child out of its parent and queues it for deletion on the next event.
class ChildrenDelete : public TWindowSpider {
 public:
  ChildrenDelete(TWindow* parent, TWindowManager* manager) : m_parent(parent), m_manager(manager) {}
  bool Visit(TWindow* window) override;

 private:
  TWindow* m_parent;
  TWindowManager* m_manager;
};

// Applies flags AND mask through SetFlags, optionally down the whole subtree.
class TWindowClearFlags : public TWindowSpider {
 public:
  TWindowClearFlags(uint32_t mask, bool recursive) : m_mask(mask), m_recursive(recursive) {}
  bool Visit(TWindow* window) override;

 private:
  uint32_t m_mask;
  bool m_recursive;
};

// OnModalPopped for every window of a popped page, children before their parent.
class TModalPoppedSpider : public TWindowSpider {
 public:
  bool Visit(TWindow* window) override;
};
