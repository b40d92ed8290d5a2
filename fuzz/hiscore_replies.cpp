// Service replies as the high-score client polls them in: the first byte picks the request
// (0 submission, 1 scores, 2 categories), the rest is what the service answered.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/cipher.h"
#include "core/platform.h"
#include "online/hiscores.h"
#include "platform/http.h"

namespace {

constexpr const char* kKey = "UXVpbGxLZXk=";

// A file holding an empty local table for "story", so a score can be added and submitted.
std::string TableFile() {
  StringCipher cipher(kKey);
  std::string text = "<?xml version=\"1.0\"?>\n<score name=\"story\"></score>";
  auto body = cipher.EncryptBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum ^= uint32_t(body[i]) << (8 * (i % 4));
  uint8_t word[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
  auto trailer = cipher.EncryptBytes(word, sizeof word);
  std::string bytes(body.begin(), body.end());
  bytes.append(trailer.begin(), trailer.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::RecordingHttpBackend backend;
  static std::string tableFile = [] {
    TPlatform::SetConfig(kEncryptionKeySetting, kKey);
    TPlatform::SetConfig(kGameNameSetting, "quillmarsh");
    platform::SetHttpBackend(&backend);
    return TableFile();
  }();
  if (size == 0) return 0;
  TZqHiscores client(false, "");
  client.LoadFileBytes(tableFile);
  client.SetInfo(kZqInfoPlayer, "ann");
  client.SetInfo(kZqInfoGameMode, "story");
  switch (data[0] % 3) {
    case kZqSubmit:
      client.AddScore(10, true, "d");
      client.AddMedal("first", 0, "");
      client.Submit("ann", "pw", true, kZqSubmitScore | kZqSubmitMedals);
      break;
    case kZqScores: client.RequestScores(0); break;
    default: client.RequestCategories(); break;
  }
  backend.Reply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  char message[64];
  bool gotScore = false;
  client.PollStatus(message, sizeof message, &gotScore);
  char name[8], gameData[8];
  int rank = 0, score = 0;
  uint8_t flag = 0;
  for (int i = 0; i < client.GetScoreCount(false) && i < 4; ++i)
    client.GetScore(false, i, &rank, name, sizeof name, gameData, sizeof gameData, &flag, &score);
  for (int i = 0; i < client.GetCategoryCount() && i < 4; ++i) client.GetCategoryName(i, name, sizeof name);
  client.GetPlayerScore(1, &rank, &score, gameData, sizeof gameData);
  // A second request on the same reply text: the client's state after one reply must carry on.
  client.RequestScores(0);
  backend.Reply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  client.PollStatus(message, sizeof message, &gotScore);
  return 0;
}
