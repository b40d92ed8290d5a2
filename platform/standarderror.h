#pragma once
// Lines for standard error. A thread of their own writes them, so no caller waits for the one who
// reads them longer than it takes to see that nobody does: a standard error nobody reads (a
// launcher that stopped reading, a terminal paused with Ctrl-S) holds up neither the game nor the
// end of a run forced by a signal's time. What waits to be written is bounded. A caller whose line
// does not fit waits while standard error takes what waits (a file always does, a pipe does while
// it is read); only once it has taken nothing for kStandardErrorStall are lines dropped, and a note
// says how many were where they would have stood: before the first line that fits again, or at the
// end of the run. Notes take no room of the backlog, so none waits behind the lines that held
// standard error up, and none is lost with them.

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

// How many bytes of lines may wait for standard error.
inline constexpr size_t kStandardErrorBacklog = 64 * 1024;
// A line longer than this is cut to it, its head and its tail kept and the cut told in between.
inline constexpr size_t kStandardErrorLongestLine = kStandardErrorBacklog / 4;
// How long standard error may take nothing before lines that do not fit are dropped.
inline constexpr std::chrono::milliseconds kStandardErrorStall{500};

// Puts the null device on whichever of standard input, output and error the program was started
// without (a launcher that closed them). Left closed, their numbers go to the first pipes and files
// the program opens: a line for standard error would then be written into one of them, such as the
// pipe that carries termination signals, whose reader takes each byte for a signal and ends the
// run. For the very start of the program, before anything opens a descriptor.
void KeepStandardDescriptorsOpen();

// Hands `line` (a line feed is added) to the writer. Returns at once while the backlog has room;
// otherwise once it has, or once standard error is seen to take nothing (the line is dropped then).
void TellStandardError(const std::string& line);

// Says how many lines were dropped since that was last said, then waits until every line handed
// over before the call has been written (or could not be), or until the deadline. For the end of a
// run, so its last lines are not cut off by the exit while standard error is read, and the exit is
// not held while it is not. Past the deadline, a pipe is made big enough to take what still waits,
// for whoever reads on after the run (a moment more is given for that); whatever is still not
// written then is dropped, and a note that counts it comes where it would have stood: false then.
bool FinishStandardError(std::chrono::steady_clock::time_point deadline);

}  // namespace platform
