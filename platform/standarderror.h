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

// Puts the null device on whichever of standard input, output and error the program was started
// without (a launcher that closed them). Left closed, their numbers go to the first pipes and files
// the program opens: a line for standard error would then be written into one of them, such as the
// pipe that carries termination signals, whose reader takes each byte for a signal and ends the
// run. For the very start of the program, before anything opens a descriptor.
void KeepStandardDescriptorsOpen();

// Hands `line` (a line feed is added) to the writer and returns at once.
void TellStandardError(const std::string& line);

// Waits until every line handed over before the call has been written (or could not be), or until
// the deadline: false then. For the end of a run, so its last lines are not cut off by the exit
// while standard error is read, and the exit is not held while it is not.
bool FinishStandardError(std::chrono::steady_clock::time_point deadline);

}  // namespace platform
