// The software mouse cursor lives in the device context (dxcontext.h): images become runs
// of premultiplied pixels, two background copies alternate under the drawn cursor, and the
// cursor thread refreshes it between frames without waiting on a frame in progress.
#pragma once

#include "render/dxcontext.h"

#include <cstdint>
#include <vector>

// The cursor shown when the game sets none: a small arrow, hot spot at its tip (0, 0).
void BuiltInArrow(std::vector<uint32_t>& pixels, int& width, int& height);
