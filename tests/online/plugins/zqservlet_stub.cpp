// A local score server library as the client expects one: every call is noted, every request
// is done at once with a fixed reply for its kind.
#include <string>

namespace {
// Every call appends its text and a semicolon here, so a test reads the whole order of calls as
// one string through Stub_Calls and empties it with Stub_Clear.
std::string g_calls;
// The fixed reply of the last request; GetContents hands out a pointer into it, which the next
// request replaces.
std::string g_reply;
// Counts CreateLocalServer calls; its address doubles as the handle each creation returns.
int g_servers = 0;

void Note(const std::string& call) { g_calls += call + ";"; }
// A null argument is noted as "(null)" instead of building a string from a null pointer.
std::string Text(const char* text) { return text ? text : "(null)"; }
}  // namespace

extern "C" {
// All servers share the one counter, so every creation returns the same address as its handle.
void* HiscoreServer_CreateLocalServer() {
  ++g_servers;
  Note("Create");
  return &g_servers;
}
void HiscoreServer_SetServerInfo(void*, const char* game, const char*, const char** modes, int modeCount,
                                 const char** medals, int medalCount) {
  std::string call = "SetServerInfo(" + Text(game);
  // Modes follow the game with leading commas and medals follow a bar with trailing commas: game
  // "g", modes {"a","b"}, medals {"m"} give "SetServerInfo(g,a,b|m,)".
  for (int i = 0; i < modeCount; ++i) call += "," + Text(modes[i]);
  call += "|";
  for (int i = 0; i < medalCount; ++i) call += Text(medals[i]) + ",";
  Note(call + ")");
}
void HiscoreServer_LoadServerDefFile(void*) { Note("LoadServerDefFile"); }
void HiscoreServer_RequestCategoryInformation(void*, const char* game) {
  Note("RequestCategoryInformation(" + Text(game) + ")");
  g_reply = "<hiscore><tables><table table=\"t1\" name=\"Weekly\"/></tables></hiscore>";
}
void HiscoreServer_RequestScores(void*, const char* game, const char* mode, const char* table, const char* account) {
  Note("RequestScores(" + Text(game) + "," + Text(mode) + "," + Text(table) + "," + Text(account) + ")");
  g_reply = "<hiscore><scores><score name=\"ann\" score=\"12\" rank=\"1\"/></scores></hiscore>";
}
void HiscoreServer_SubmitScore(void*, const char* game, const char* mode, const char* name, const char*,
                               const char* guid, const char* version, const char* data, int score, const char*,
                               const char* extra) {
  // The guid is noted only as "guid" when it is non-null and non-empty and "none" otherwise, so
  // the note never depends on its value.
  Note("SubmitScore(" + Text(game) + "," + Text(mode) + "," + Text(name) + "," + (guid && *guid ? "guid" : "none") +
       "," + Text(version) + "," + Text(data) + "," + std::to_string(score) + "," + Text(extra) + ")");
  g_reply = "<hiscore><score/></hiscore>";
}
void HiscoreServer_SubmitMedals(void*, const char* game, const char* mode, const char* name, const char*,
                                const char* items, const char*) {
  Note("SubmitMedals(" + Text(game) + "," + Text(mode) + "," + Text(name) + "," + Text(items) + ")");
  g_reply = "<hiscore><medals/></hiscore>";
}
// The same status comes back on every call; the reply was already set by the request call itself.
int HiscoreServer_GetStatus(void*) { return 1; }
const char* HiscoreServer_GetContents(void*) { return g_reply.c_str(); }
// Freeing is only noted: the handle is the counter's address, so there is nothing to release.
void HiscoreServer_FreeLocalServer(void*) { Note("Free"); }

// For the test that loads it.
const char* Stub_Calls() { return g_calls.c_str(); }
void Stub_Clear() { g_calls.clear(); }
}
