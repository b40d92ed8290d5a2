// Limits of the high-score client and its file, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows of one score table, local or from the service; categories from the service.
inline constexpr int kMaxScoreRows = 500;
inline constexpr int kMaxCategories = 500;
// The service's own "message" texts are shown to the player; longer ones are cut.
inline constexpr int kMaxServiceMessageBytes = 1024;
// Replies from the local server library are read up to this many bytes.
inline constexpr size_t kMaxLocalReplyBytes = 1024 * 1024;
// The first line of "hiscoreserver.txt" is read into a buffer of this size.
inline constexpr int kServerAddressBufferBytes = 512;
// "user:hiscore.dat" is not read past this size; its deciphered text is bounded by it too.
inline constexpr int64_t kMaxHiscoreFileBytes = 8 * 1024 * 1024;
// The trailer after the enciphered document: one cipher block holding the checksum.
inline constexpr size_t kHiscoreTrailerBytes = 8;
// Where requests go when "hiscoreserver.txt" names no service: a name under ".invalid" never
// resolves, so the requests fail with the connect text instead of reaching a stranger.
inline constexpr const char* kDefaultHiscoreServer = "https://hiscores.quillmarsh.invalid/zqservlet";
inline constexpr const char* kUnableToConnect = "Unable to connect to server. Please try again later.";
