/*
 * Forwards the display's requests to the window manager the platform holds, testing each
 * registered service pointer first: with no platform, no manager or no service, invalidation does
 * nothing and each query answers false.
 */
#include "render/windowlink.h"

#include "core/platform.h"
#include "core/services.h"

namespace windowlink {

TWindowManager* CurrentWindowManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetWindowManager() : nullptr;
}

void InvalidateWindows() {
  TWindowManager* manager = CurrentWindowManager();
  if (manager && WindowServices().Invalidate) WindowServices().Invalidate(manager);
}

bool IsPresentSuppressed() {
  TWindowManager* manager = CurrentWindowManager();
  return manager && WindowServices().IsPresentSuppressed && WindowServices().IsPresentSuppressed(manager);
}

bool IsMoviePlaying() {
  TWindowManager* manager = CurrentWindowManager();
  return manager && WindowServices().IsMoviePlaying && WindowServices().IsMoviePlaying(manager);
}

}  // namespace windowlink
