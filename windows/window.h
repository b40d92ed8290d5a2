// The window tree's nodes: the least the display needs of a window (a name, flags, a
// rectangle, owned children and a draw slot). Modal windows stop input and drawing
// from their parents; the root screen is one.
#pragma once

#include "core/str.h"
#include "core/types.h"

#include <cstdint>
#include <vector>

// Window flags.
inline constexpr uint32_t kWindowModal = 0x1;
inline constexpr uint32_t kWindowFocusable = 0x2;
inline constexpr uint32_t kWindowRenderTargetMember = 0x4;
inline constexpr uint32_t kWindowVisible = 0x100;
inline constexpr uint32_t kWindowDrawnToTarget = 0x400;
inline constexpr uint32_t kWindowOpaque = 0x800;

inline constexpr uint32_t kWindowInitialFlags = kWindowVisible;

// Draw passes: 0 the frame, 1 the render-target pre-pass, 2 the frame after a pre-pass.
enum TDrawKind : int { kDrawFrame = 0, kDrawRenderTarget = 1, kDrawAfterRenderTarget = 2 };

class TWindow {
 public:
  TWindow();
  virtual ~TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  virtual const char* GetClassName() const { return "TWindow"; }
  // Draws the window itself, in a 2-D block the window opens; children are drawn after it.
  virtual void Draw() {}

  const str& GetName() const { return m_name; }
  void SetName(const str& name) { m_name = name; }

  uint32_t GetFlags() const { return m_flags; }
  // Adds bits without the masking rules of the full toolkit: construction uses it.
  void AddFlags(uint32_t bits) { m_flags |= bits; }
  void ClearFlags(uint32_t bits) { m_flags &= ~bits; }
  bool HasFlags(uint32_t bits) const { return (m_flags & bits) == bits; }

  // Rectangle in the parent's coordinates.
  const TRect& GetRect() const { return m_rect; }
  int32_t GetWidth() const { return m_rect.Width(); }
  int32_t GetHeight() const { return m_rect.Height(); }
  // Keeps the top-left corner and asks for a redraw.
  void SetSize(int32_t width, int32_t height);

  TWindow* GetParent() const { return m_parent; }
  // The window takes the child over; the newest child is drawn on top.
  void AddChild(TWindow* child);
  void RemoveChild(TWindow* child);

  // This window and its visible children, back to front; modal children draw themselves.
  void DrawTree(TDrawKind kind);

 private:
  TWindow* m_parent = nullptr;
  // Front = topmost (newest) child.
  std::vector<TWindow*> m_children;
  TRect m_rect;
  str m_name;
  uint32_t m_flags = kWindowInitialFlags;
};

// A page of the modal stack: input and messages stop here.
class TModalWindow : public TWindow {
 public:
  TModalWindow();
  const char* GetClassName() const override { return "TModalWindow"; }
};
