// The engine's entry: start-up, the game's main function and shutdown.
#pragma once

#include "core/str.h"

#include <cstdint>

class TPlatform;

// The game's main function owns the main loop; its result is ignored.
using TGameMainFunction = int (*)(TPlatform* platform, const char* commandLine);

// Start-up, the game and shutdown. Exits the process itself when start-up decides
// so (a second instance: 0; a lost host window: -1). The game passes 0 for
// allowMultiple.
void PlatformMain(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                  TGameMainFunction gameMain, int allowMultiple);

// The same without leaving the process: false when start-up ended early, with the
// code the process should exit with.
bool RunPlatformMain(void* instance, void* prevInstance, const char* commandLine, int showCommand,
                     TGameMainFunction gameMain, int allowMultiple, int& exitCode);

// A file the installation cannot run without is missing or damaged. Says so in one line in the
// log and on stderr, naming the file and what is wrong, shows the player the same in a box
// where a display exists, and makes the run end with kBrokenInstallationExitCode once the
// game's main function has returned (which it should do at once).
inline constexpr int kBrokenInstallationExitCode = -1;
void ReportBrokenInstallation(const str& file, const str& what);

// The game's main loop was stopped by a script limit (its budget, the memory ceiling) or died of a script
// error: nothing runs on that could open a page or end the run. Says why in one line in the log and on
// stderr; the run then ends, however it ends, with kMainLoopStoppedExitCode.
inline constexpr int kMainLoopStoppedExitCode = 2;
void ReportMainLoopStopped(const str& why);

// A run could not keep aside what it had not saved (at its end, or ended from outside its main loop when a
// signal's time ran out): it says so on stderr and ends with this status.
inline constexpr int kUnsavedLostExitCode = 3;
void NoteUnsavedLost();

// The status the run ends with as things stand: 0, or the code of what went wrong. Safe from any thread.
int RunExitStatus();

// What a store beside the preference store (the score file) holds unwritten, at the end forced from outside the main
// loop: `keep` writes it, or says on stderr that it is lost and answers false. It is called on the thread that ends
// the process, just before it ends, and may keep holding what it took; it stays for the rest of the process; adding
// it again changes nothing.
void AddForcedExitKeeper(bool (*keep)());
// Every keeper added, in turn; false when any answered false.
bool KeepAtForcedExit();

void RunGameMain(TGameMainFunction gameMain, TPlatform* platform, const char* commandLine);
void DestroyPlatform(TPlatform* platform);
void PostQuitToHarness();

// The process arguments as one command line (argv[0] left out), the form the
// switches are searched in. An argument with a blank gets double quotes around
// its value (after the first "=", else around the whole argument).
str JoinCommandLine(int argc, const char* const* argv);

// Command-line pieces, exposed for tests.
// Stores every "options=" pair with TPlatform::SetConfig.
void ParseOptionPairs(const char* commandLine);
// The text of "--cheat": from 8 characters after the switch to the first blank;
// empty when the switch is absent or nothing follows it.
bool ReadCheatCode(const char* commandLine, str& code);
// The hexadecimal handle after "-wnd="; false when the switch is absent.
bool ReadHostWindowHandle(const char* commandLine, uint32_t& handle);
// The folder of "-wd=": up to the next double quote when it begins with one, else
// to the first blank. False when the switch is absent.
bool ReadWorkingFolder(const char* commandLine, str& folder);
