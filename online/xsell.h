// The cross-sell page: a window whose layout names description texts, link buttons and logos,
// filled from "xsell/xsell.xml" by the script function SetupXSell; LaunchGameLink opens a link.
#pragma once

#include "core/str.h"
#include "windows/window.h"

#include <array>
#include <set>

inline constexpr const char* kCrossSellFile = "xsell/xsell.xml";
// Links 1 to 7 are games; link 0 is the site.
inline constexpr int kCrossSellGameLinks = 7;
// Description slots the layout may hold.
inline constexpr int kCrossSellSlots = 8;

class TXSellWindow : public TWindow {
 public:
  // Registers SetupXSell and LaunchGameLink on the main window script, bound to this window.
  TXSellWindow();
  ~TXSellWindow() override = default;

  static TWindowCreator ClassCreator();
  static TClassToken ClassToken() { return reinterpret_cast<TClassToken>(ClassCreator()); }
  static TXSellWindow* Cast(TWindow* window);
  const char* GetClassName() const override { return "TXSellWindow"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassToken() || TWindow::IsKindOf(token); }

  void SetupXSell();
  // Outside 0 to 7 nothing happens.
  void LaunchGameLink(int index);
  const str& GetLink(int index) const { return m_links[size_t(index)]; }

 private:
  void HideWindow(const str& name);
  void CentreOnCorner(const str& name);

  // [0] the site, [1..7] the games.
  std::array<str, kCrossSellGameLinks + 1> m_links;
  // Windows already moved, by serial number: a second set-up leaves them where they are.
  std::set<int32_t> m_centred;
};

// Fills the window library's cross-sell slot; called at process entry.
void InstallCrossSellWindow();
