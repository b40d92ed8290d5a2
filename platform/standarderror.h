#pragma once
// Lines for standard error. A thread of their own writes them, so no caller ever waits for the
// one who reads them: a standard error nobody reads (a launcher that stopped reading, a terminal
// paused with Ctrl-S) holds up neither the game nor the end of a run forced by a signal's time.
// What waits to be written is bounded: lines past the bound are dropped, and the first line that
// fits again says how many were.

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

// How many bytes of lines may wait for standard error before lines are dropped.
inline constexpr size_t kStandardErrorBacklog = 64 * 1024;

// Hands `line` (a line feed is added) to the writer and returns at once.
void TellStandardError(const std::string& line);

// Waits until every line handed over before the call has been written (or could not be), or until
// the deadline: false then. For the end of a run, so its last lines are not cut off by the exit
// while standard error is read, and the exit is not held while it is not.
bool FinishStandardError(std::chrono::steady_clock::time_point deadline);

}  // namespace platform
