// Error texts as the log and the player get them.
#pragma once

#include "core/str.h"

#include <cstddef>

// A script's error message may be of any length (a script can raise one of a hundred megabytes): what the log or
// a dialog gets of one is at most kErrorTextLimit bytes of it, cut where no UTF-8 sequence is split, followed by a
// note of how many bytes were left out. Shorter texts come back as they are.
constexpr size_t kErrorTextLimit = 1000;
str ReadableErrorText(const char* text);
