// The debug log: "logfile.txt" in the per-user data folder, one time-stamped line per entry.
//
// The file is a ring: once an entry would start beyond kLogWrapSize, writing restarts at
// kLogRestartOffset after a banner, so the start-up lines at the head survive. The log stays
// off (nothing written) until SetLogFolder names a folder. Safe to call from any thread:
// the cursor and sound threads log too.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/str.h"

constexpr uint32_t kLogWrapSize = 102400;
constexpr uint32_t kLogRestartOffset = 51200;
constexpr const char* kLogFileName = "logfile.txt";
// The log of the run before, kept as a fresh one starts: it may be what tells why that run's
// changes could not be saved.
constexpr const char* kPreviousLogFileName = "logfile-previous.txt";
constexpr const char* kLogWrapBanner = "\n\n\n\n ****************** LOG WRAP AROUND ******************\n\n\n\n";
constexpr int kDebugPrintBufferSize = 2048;

// Starts a fresh log in the folder (created when missing, one level), the one there before
// renamed to kPreviousLogFileName. A text beginning
// "__MEMORYMAX__" is the settings store's memory note and leaves the log untouched.
void SetLogFolder(const char* folder);
str GetLogFilePath();

// One entry: "<ctime stamp>: <text>\n", the text formatted like str::Format.
void LogPrintf(const char* format, ...) MG_PRINTF(1, 2);
void LogPrintfV(const char* format, va_list args);

// One entry formatted by FormatDebugText into a 2048-byte buffer, line feeds removed.
void DebugPrint(const char* format, ...);
void DebugPrintV(const char* format, va_list args);

// The engine's small printf: %%, %c, %d, %f, %x, %p, %s with fill "0", width, "N$" argument
// positions for %d, ".precision" and "l". Writes at most size - 1 characters, always
// terminates, and returns the count written.
int FormatDebugText(char* buffer, int size, const char* format, va_list args);

// The memory this process holds now and the most it has held, in bytes (at most INT32_MAX), as
// the system counts it; the statistics overlay shows them.
int32_t GetMemAllocated();
int32_t GetMemAllocatedMax();

// What a failed assertion does after logging; no-op unless the platform installs a break.
using DebugBreakFn = void (*)();
void SetDebugBreakHandler(DebugBreakFn fn);
void DebugBreak();

// Logs "ASSERT: <condition text>" and breaks; execution continues afterwards.
#define MG_ASSERT(cond)                    \
  do {                                     \
    if (!(cond)) {                         \
      ::DebugPrint("ASSERT: %s\n", #cond); \
      ::DebugBreak();                      \
    }                                      \
  } while (0)
