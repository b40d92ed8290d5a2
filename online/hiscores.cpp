#include "online/hiscores.h"

#include "core/cipher.h"
#include "core/file.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/settingkeys.h"
#include "core/xml.h"
#include "online/limits.h"
#include "online/simplehttp.h"
#include "platform/http.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {
// Ranks come from the score file: one read as the largest number stays there instead of wrapping,
// and the first place stays first.
int NextRank(int rank) { return rank < INT_MAX ? rank + 1 : rank; }
int PreviousRank(int rank) { return rank > 1 ? rank - 1 : rank; }

constexpr const char* kServerLibraryName = "zqservlet_stub.dll";
constexpr const char* kConfigFile = "hiscore.xml";
constexpr const char* kServerAddressFile = "hiscoreserver.txt";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\"?>\n";
constexpr const char* kInvalidAccount = "hiscore.error.invalidUsernameOrPassword";
constexpr const char* kProtocolVersion = "1.0";
constexpr int kScoresRequested = 500;

// The local server library's entry points.
using CreateServerFn = void* (*)();
using SetServerInfoFn = void (*)(void*, const char*, const char*, const char**, int, const char**, int);
using LoadServerDefFileFn = void (*)(void*);
using RequestCategoriesFn = void (*)(void*, const char*);
using RequestScoresFn = void (*)(void*, const char*, const char*, const char*, const char*);
using SubmitScoreFn = void (*)(void*, const char*, const char*, const char*, const char*, const char*, const char*,
                               const char*, int32_t, const char*, const char*);
using SubmitMedalsFn = void (*)(void*, const char*, const char*, const char*, const char*, const char*, const char*);
using GetStatusFn = int (*)(void*);
using GetContentsFn = const char* (*)(void*);
using FreeServerFn = void (*)(void*);

void CopyOut(const str& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  int n = std::min(text.length(), size - 1);
  if (n > 0) std::memcpy(buffer, text.c_str(), size_t(n));
  buffer[n] = 0;
}

// A decimal attribute from outside: garbage reads as 0 and out-of-range values are clamped.
int32_t CheckedInt(const str& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (end == begin) return 0;
  if (errno == ERANGE || value > INT32_MAX) return value < 0 ? INT32_MIN : INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Account names go to the service as they are typed: plain ASCII and stray continuation
// bytes pass, letters encoded as multi-byte sequences do not.
bool IsValidName(const char* name) {
  if (!name) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p >= 0xC0) return false;
  return true;
}

// One attribute as ` name="value"`, the value escaped so a quote in a player's name cannot
// add attributes of its own.
void Attribute(std::string& out, const char* name, const str& value) {
  out += ' ';
  out += name;
  out += "=\"";
  EscapeXmlInto(out, value.c_str(), size_t(value.length()));
  out += '"';
}

str Str(const std::string& text) { return str(text.c_str(), int(text.size())); }

bool IsHttpAddress(const str& address) {
  return strncasecmp(address.c_str(), "http://", 7) == 0 || strncasecmp(address.c_str(), "https://", 8) == 0;
}

// Length in bytes of an invisible character at `p` that steers how text is laid out: the bidi
// marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and the line and paragraph separators (U+2028, U+2029); 0 for any other.
int LayoutControlLength(const unsigned char* p, int left) {
  if (left >= 2 && p[0] == 0xD8 && p[1] == 0x9C) return 2;
  if (left < 3 || p[0] != 0xE2) return 0;
  if (p[1] == 0x80 && (p[2] == 0x8E || p[2] == 0x8F || (p[2] >= 0xA8 && p[2] <= 0xAE))) return 3;
  if (p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9) return 3;
  return 0;
}

// Every text of the service that goes onto the screen or into the log (messages, names and data
// of score rows, table names) passes here: control bytes (C0, DEL and the C1 range as UTF-8
// writes it) could end lines or steer a terminal, and the layout controls could turn a row
// around or break it, so all of them are dropped. The XML reader has already turned character
// references into the characters they name.
str ShownServiceText(const str& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  const int length = text.length();
  for (int i = 0; i < length; ++i) {
    unsigned char c = p[i];
    if (c < 0x20 || c == 0x7f) continue;
    if (c == 0xC2 && i + 1 < length && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      ++i;
      continue;
    }
    if (int skip = LayoutControlLength(p + i, length - i)) {
      i += skip - 1;
      continue;
    }
    out += static_cast<char>(c);
  }
  return Str(out);
}

str ServiceMessage(const TXmlNode& node) {
  str shown = ShownServiceText(node.GetText());
  if (shown.length() > kMaxServiceMessageBytes) shown = shown.substr(0, kMaxServiceMessageBytes);
  return shown;
}

str Trimmed(const char* text) {
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n') ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  return str(begin, int(end - begin));
}

}  // namespace

std::string DefaultHiscoreServerLibrary() { return platform::LibraryPathBesideExecutable(kServerLibraryName); }

TZqHiscores::TZqHiscores(bool saving, const std::string& serverLibrary) : m_saving(saving) {
  m_key = TPlatform::GetConfig(kEncryptionKeySetting, "");
  if (m_key.empty()) {
    LogPrintf("ERROR: No encryption key set before TZqHiscores construction!");
    // Written under no key the file would not read back once the key is there again.
    if (m_saving) LogPrintf("TZqHiscores: without an encryption key user:hiscore.dat is read-only for this run");
    m_saving = false;
  }
  m_http = std::make_unique<TSimpleHttp>();
  m_cipher = std::make_unique<StringCipher>(m_key);
  m_serverAddress = kDefaultHiscoreServer;
  m_gameId = TPlatform::GetConfig(kGameHandleSetting, "");
  if (m_gameId.empty()) m_gameId = TPlatform::GetConfig(kGameNameSetting, "");
  m_version = TPlatform::GetConfig(kVersionSetting, "");
  ReadFile();
  LoadServerLibrary(serverLibrary);
  ReadConfigFiles();
  NoteLive(true);
}

TZqHiscores::~TZqHiscores() {
  WriteAtEnd();
  NoteLive(false);
  if (m_serverHandle) {
    if (auto freeServer = reinterpret_cast<FreeServerFn>(Entry("HiscoreServer_FreeLocalServer")))
      freeServer(m_serverHandle);
    m_serverHandle = nullptr;
  }
  m_serverLibrary.Close();
}

void* TZqHiscores::Entry(const char* name) const {
  return m_serverLibrary.IsOpen() ? m_serverLibrary.Symbol(name) : nullptr;
}

void TZqHiscores::LoadServerLibrary(const std::string& path) {
  std::error_code missing;
  if (path.empty() || !std::filesystem::exists(path, missing)) return;
  // It runs inside the game as a plug-in does, so it has to pass the same test.
  std::string folder = platform::ExecutableFolder();
  std::string why = platform::UntrustedLibraryReason(path, folder, {folder});
  if (!why.empty()) {
    LogPrintf("ERROR: %s %s, skipped", path.c_str(), why.c_str());
    return;
  }
  if (!m_serverLibrary.Open(path)) {
    LogPrintf("ERROR: %s: %s", path.c_str(), m_serverLibrary.Error().c_str());
    return;
  }
  auto create = reinterpret_cast<CreateServerFn>(Entry("HiscoreServer_CreateLocalServer"));
  m_serverHandle = create ? create() : nullptr;
  if (!m_serverHandle) {
    m_serverLibrary.Close();
    return;
  }
  if (m_gameId.empty() || TPlatform::GetConfig(kGameHandleSetting, "").empty()) {
    if (auto load = reinterpret_cast<LoadServerDefFileFn>(Entry("HiscoreServer_LoadServerDefFile")))
      load(m_serverHandle);
    return;
  }
  std::vector<str> modes, medals;
  for (int i = 1;; ++i) {
    str name = TPlatform::GetConfig(str::Format("%s%d", kGameModeNameSettingPrefix, i), "");
    if (name.empty()) break;
    modes.push_back(name);
  }
  for (int i = 1;; ++i) {
    str name = TPlatform::GetConfig(str::Format("%s%d", kGameMedalNameSettingPrefix, i), "");
    if (name.empty()) break;
    medals.push_back(name);
  }
  if (modes.empty()) return;
  std::vector<const char*> modeTexts, medalTexts;
  for (const str& m : modes) modeTexts.push_back(m.c_str());
  for (const str& m : medals) medalTexts.push_back(m.c_str());
  if (auto set = reinterpret_cast<SetServerInfoFn>(Entry("HiscoreServer_SetServerInfo")))
    set(m_serverHandle, m_gameId.c_str(), m_key.c_str(), modeTexts.data(), int(modeTexts.size()),
        medalTexts.empty() ? nullptr : medalTexts.data(), int(medalTexts.size()));
}

void TZqHiscores::ReadConfigFiles() {
  TXmlNode document;
  str config = str("::") + platform::ExecutableFolder().c_str() + kConfigFile;
  if (FileExists(config) && document.ParseFile(config)) {
    if (TXmlNode* root = document.FindChild("hiscore")) {
      if (TXmlNode* language = root->FindChild("language")) {
        m_language = Trimmed(language->GetText().c_str());
        m_languageFixed = true;
      }
      if (TXmlNode* error = root->FindChild("defaulterror")) m_defaultError = error->GetText();
    }
  }
  if (TFile* file = FileOpen(kServerAddressFile, kFileReadText)) {
    char line[kServerAddressBufferBytes] = {};
    FileGets(file, line, sizeof line);
    FileClose(file);
    str address = Trimmed(line);
    if (IsHttpAddress(address))
      m_serverAddress = address;
    else
      LogPrintf("ERROR: %s does not name an http or https address, it is ignored", kServerAddressFile);
  }
}

void TZqHiscores::SetRequestTimeLimit(std::chrono::milliseconds limit) { m_http->SetTimeLimit(limit); }

void TZqHiscores::SetInfo(int kind, const char* text) {
  str value = text ? text : "";
  switch (kind) {
    case kZqInfoLanguage:
      if (!m_languageFixed) m_language = value;
      break;
    case kZqInfoPlayer:
      m_player = value;
      m_accountUser = str();
      break;
    case kZqInfoGameMode: m_gameMode = value; break;
    default: break;
  }
}

bool TZqHiscores::GetCategoryName(int n, char* buffer, int size) const {
  if (n < 0 || n >= m_categoryCount || n >= int(m_categories.size())) return false;
  CopyOut(m_categories[size_t(n)].name, buffer, size);
  return true;
}

void TZqHiscores::AddStandardFields(bool withAction, const char* action) {
  m_http->AddField("lang", m_language.c_str());
  m_http->AddField("ver", kProtocolVersion);
  if (withAction) m_http->AddField("action", action);
  m_http->AddField("game", m_gameId.c_str());
}

void TZqHiscores::StartPost(int kind) {
  m_requestKind = kind;
  // With the local library the fields are made but the library carries the request.
  if (!m_serverHandle) m_http->Start(1);
}

void TZqHiscores::RequestCategories() {
  m_http->SetUrl(m_serverAddress.c_str(), true, nullptr);
  AddStandardFields(true, "tables");
  if (m_serverHandle)
    if (auto request = reinterpret_cast<RequestCategoriesFn>(Entry("HiscoreServer_RequestCategoryInformation")))
      request(m_serverHandle, m_gameId.c_str());
  StartPost(kZqCategories);
}

void TZqHiscores::RequestScores(int n) {
  bool valid = n >= 0 && n < m_categoryCount && n < int(m_categories.size());
  m_http->SetUrl(m_serverAddress.c_str(), true, nullptr);
  AddStandardFields(true, "get");
  m_http->AddField("type", m_gameMode.c_str());
  if (valid) m_http->AddField("table", m_categories[size_t(n)].table.c_str());
  m_http->AddIntField("numScores", kScoresRequested);
  str account;
  auto stored = m_accounts.find(m_player);
  if (stored != m_accounts.end()) account = stored->second.name;
  if (account.empty()) account = m_accountUser;
  if (!account.empty()) m_http->AddField("username", account.c_str());
  if (m_serverHandle)
    if (auto request = reinterpret_cast<RequestScoresFn>(Entry("HiscoreServer_RequestScores")))
      request(m_serverHandle, m_gameId.c_str(), m_gameMode.c_str(),
              valid ? m_categories[size_t(n)].table.c_str() : nullptr, account.empty() ? nullptr : account.c_str());
  StartPost(kZqScores);
}

bool TZqHiscores::CheckReply(TXmlNode& document, const char* text) {
  document.Parse(text);
  m_errorText = str();
  TXmlNode* root = document.FindChild("hiscore");
  if (!root) {
    LogPrintf("HiScore XML parsing error!\n");
    return false;
  }
  if (TXmlNode* message = root->FindChild("message")) {
    str shown = ServiceMessage(*message);
    m_errorText = shown;
    LogPrintf("HiScore User Message: %s\n", shown.c_str());
    return false;
  }
  if (TXmlNode* error = root->FindChild("protocolError")) {
    str shown = ServiceMessage(*error);
    LogPrintf("HiScore Protocol Error: %s\n", shown.c_str());
    return false;
  }
  return true;
}

bool TZqHiscores::ParseCategories(TXmlNode& document) {
  TXmlNode* tables = document.FindChild("hiscore")->FindChild("tables");
  if (!tables) {
    m_categoryCount = -1;
    m_categories.clear();
    LogPrintf("HiScore Tables parsed incorrectly\n");
    return false;
  }
  std::vector<TZqCategory> categories;
  str name;
  TXmlNode* child = nullptr;
  tables->ResetChildIterator();
  while (tables->NextChild(name, child)) {
    if (name != "table") continue;
    if (int(categories.size()) >= kMaxCategories) break;
    categories.push_back({child->GetAttribute("table"), ShownServiceText(child->GetAttribute("name"))});
  }
  m_categories.swap(categories);
  m_categoryCount = int32_t(m_categories.size());
  return true;
}

bool TZqHiscores::ParseScores(TXmlNode& document) {
  TXmlNode* scores = document.FindChild("hiscore")->FindChild("scores");
  if (!scores) {
    m_serverCount = -1;
    m_serverTable.clear();
    m_ownEntry = -1;
    LogPrintf("HiScores parsed incorrectly\n");
    return false;
  }
  Table table;
  table.reserve(std::min<size_t>(scores->GetChildCount(), kMaxScoreRows));
  int32_t own = -1;
  str name;
  TXmlNode* child = nullptr;
  scores->ResetChildIterator();
  while (scores->NextChild(name, child)) {
    if (std::strcmp(name.c_str(), "score") != 0) continue;
    if (int(table.size()) >= kMaxScoreRows) break;
    TZqScoreEntry entry;
    bool account = false;
    // One pass over the attributes (a full table is 500 rows of eight or nine); the first of
    // a repeated name counts, as a lookup by name would find it.
    static const char* const kKeys[] = {"name",      "data",  "serverData", "ver",    "guid",
                                        "anonymous", "score", "rank",       "account"};
    uint32_t seen = 0;
    for (const TXmlAttribute& attribute : child->GetAttributes()) {
      const char* key = attribute.name.c_str();
      int k = 0;
      while (k < 9 && std::strcmp(key, kKeys[k]) != 0) ++k;
      if (k == 9 || (seen & (1u << k))) continue;
      seen |= 1u << k;
      const str& value = attribute.value;
      switch (k) {
        case 0: entry.name = ShownServiceText(value); break;
        case 1: entry.gameData = ShownServiceText(value); break;
        case 2: entry.serverData = value; break;
        case 3: entry.version = value; break;
        case 4: entry.guid = value; break;
        case 5: entry.flag = std::strcmp(value.c_str(), "true") == 0 ? 1 : 0; break;
        case 6: entry.score = CheckedInt(value); break;
        case 7: entry.rank = CheckedInt(value); break;
        default: account = std::strcmp(value.c_str(), "true") == 0; break;
      }
    }
    if (own < 0 && account) own = int32_t(table.size());
    table.push_back(std::move(entry));
  }
  m_serverTable.swap(table);
  m_serverCount = int32_t(m_serverTable.size());
  m_ownEntry = own;
  return true;
}

void TZqHiscores::OnSubmitted(TXmlNode& document, bool* gotScore) {
  TXmlNode* root = document.FindChild("hiscore");
  if (!root->FindChild("medals")) {
    if (m_selectedTable)
      for (TZqScoreEntry& entry : *m_selectedTable)
        if (entry.name == m_player) entry.submitted = true;
    if (gotScore) *gotScore = root->FindChild("score") != nullptr;
  } else if (gotScore) {
    *gotScore = false;
  }
  if (m_selectedMedals) {
    for (TZqMedal& medal : *m_selectedMedals) medal.submitted = true;
    m_selectedMedals = nullptr;
  }
  WriteFile();
}

bool TZqHiscores::ParseReply(int kind, const char* text, bool* gotScore) {
  TXmlNode document;
  bool passed = CheckReply(document, text ? text : "");
  switch (kind) {
    case kZqScores:
      if (passed && ParseScores(document)) return true;
      if (m_replyText.find("Missing required parameter: type") >= 0)
        m_errorText = "Score request failed because game mode is not valid";
      else if (m_categoryCount < 1)
        m_errorText = "Score request failed because no category information has been received yet";
      return false;
    case kZqCategories: return passed && ParseCategories(document);
    case kZqSubmit:
      if (passed) {
        OnSubmitted(document, gotScore);
        return true;
      }
      if (m_replyText.find(kInvalidAccount) >= 0) ForgetAccount(m_player);
      return false;
    default: return false;
  }
}

int TZqHiscores::PollStatus(char* buffer, int size, bool* gotScore) {
  if (!m_http) return 2;
  int status;
  if (m_serverHandle) {
    auto getStatus = reinterpret_cast<GetStatusFn>(Entry("HiscoreServer_GetStatus"));
    status = getStatus ? getStatus(m_serverHandle) : 2;
  } else {
    status = m_http->GetStatus();
  }
  if (status == 0) return 1;
  str fallback = m_defaultError.empty() ? str(kUnableToConnect) : m_defaultError;
  if (status != 1) {
    CopyOut(fallback, buffer, size);
    return 2;
  }
  const char* reply = nullptr;
  if (m_serverHandle) {
    auto contents = reinterpret_cast<GetContentsFn>(Entry("HiscoreServer_GetContents"));
    reply = contents ? contents(m_serverHandle) : nullptr;
    m_replyText = reply ? str(reply, int(strnlen(reply, kMaxLocalReplyBytes))) : str();
  } else {
    reply = m_http->GetData();
    m_replyText = reply ? reply : "";
  }
  if (ParseReply(m_requestKind, m_replyText.c_str(), gotScore)) return 0;
  CopyOut(m_errorText.empty() ? fallback : m_errorText, buffer, size);
  return 2;
}

TZqHiscores::Table* TZqHiscores::CurrentTable() {
  auto it = m_localTables.find(m_gameMode);
  return it == m_localTables.end() ? nullptr : &it->second;
}

const TZqHiscores::Table* TZqHiscores::CurrentTable() const {
  auto it = m_localTables.find(m_gameMode);
  return it == m_localTables.end() ? nullptr : &it->second;
}

TZqHiscores::MedalList* TZqHiscores::CurrentMedals() {
  auto it = m_medals.find(m_player);
  return it == m_medals.end() ? nullptr : &it->second;
}

const TZqHiscores::MedalList* TZqHiscores::CurrentMedals() const {
  auto it = m_medals.find(m_player);
  return it == m_medals.end() ? nullptr : &it->second;
}

int TZqHiscores::GetScoreCount(bool local) const {
  if (!local) return m_serverCount;
  const Table* table = CurrentTable();
  return table ? int(table->size()) : 0;
}

bool TZqHiscores::GetScore(bool local, int n, int* rank, char* name, int nameSize, char* gameData, int gameDataSize,
                           uint8_t* flag, int* score) const {
  const Table* table = local ? CurrentTable() : &m_serverTable;
  if (!table || n < 0 || n >= int(table->size())) return false;
  const TZqScoreEntry& entry = (*table)[size_t(n)];
  if (rank) *rank = entry.rank;
  CopyOut(entry.name, name, nameSize);
  CopyOut(entry.gameData, gameData, gameDataSize);
  if (flag) *flag = entry.flag;
  if (score) *score = entry.score;
  return true;
}

bool TZqHiscores::GetPlayerScore(int kind, int* rank, int* score, char* gameData, int gameDataSize) const {
  const TZqScoreEntry* found = nullptr;
  const Table* local = CurrentTable();
  if (kind == 0) {
    if (local)
      for (const TZqScoreEntry& entry : *local)
        if (entry.name == m_player && !entry.submitted) {
          found = &entry;
          break;
        }
  } else if (m_ownEntry >= 0 && m_ownEntry < int(m_serverTable.size())) {
    found = &m_serverTable[size_t(m_ownEntry)];
  } else {
    str serviceName;
    auto stored = m_accounts.find(m_player);
    if (stored != m_accounts.end()) serviceName = stored->second.name;
    if (serviceName.empty()) serviceName = m_accountUser.empty() ? m_player : m_accountUser;
    for (const TZqScoreEntry& entry : m_serverTable) {
      if (entry.name != serviceName || !local) continue;
      bool ours = std::any_of(local->begin(), local->end(),
                              [&](const TZqScoreEntry& mine) { return !mine.guid.empty() && mine.guid == entry.guid; });
      if (ours) {
        found = &entry;
        break;
      }
    }
  }
  if (!found) return false;
  if (rank) *rank = found->rank;
  if (score) *score = found->score;
  CopyOut(found->gameData, gameData, gameDataSize);
  return true;
}

void TZqHiscores::AddScore(int score, bool onePerPlayer, const char* gameData) {
  AddScoreWithText(score, onePerPlayer, gameData, "");
}

void TZqHiscores::AddScoreWithText(int score, bool onePerPlayer, const char* gameData, const char* serverData) {
  // On a fresh install no table exists yet: the first score of a game mode makes it.
  Table* table = m_gameMode.empty() ? CurrentTable() : &m_localTables[m_gameMode];
  if (!table) return;
  str guid;
  if (onePerPlayer) {
    auto mine = std::find_if(table->begin(), table->end(), [&](const TZqScoreEntry& e) { return e.name == m_player; });
    if (mine != table->end()) {
      if (mine->score >= score) return;
      guid = mine->guid;
      // The rows below move up one place, so their ranks close the gap the old entry leaves.
      for (auto after = mine + 1; after != table->end(); ++after) after->rank = PreviousRank(after->rank);
      table->erase(mine);
    }
  }
  TZqScoreEntry entry;
  entry.score = score;
  entry.name = m_player;
  entry.gameData = gameData ? gameData : "";
  entry.serverData = serverData ? serverData : "";
  entry.version = m_version;
  entry.guid = guid.empty() ? CreateGuidString() : guid;
  InsertRow(*table, std::move(entry));
  WriteFile();
}

void TZqHiscores::InsertRow(Table& table, TZqScoreEntry entry) {
  const int32_t score = entry.score;
  auto at = std::find_if(table.begin(), table.end(), [&](const TZqScoreEntry& e) { return e.score < score; });
  if (at == table.end()) {
    entry.rank = table.empty() ? 1 : NextRank(table.back().rank);
  } else {
    entry.rank = at->rank;
    for (auto after = at; after != table.end(); ++after)
      if (after->score != score) after->rank = NextRank(after->rank);
  }
  table.insert(at, std::move(entry));
  if (int(table.size()) > kMaxScoreRows) table.resize(kMaxScoreRows);
}

void TZqHiscores::AddMedal(const char* name, int scope, const char* gameData) {
  str medalName = name ? name : "";
  str scopeText = scope == 1 ? "type" : "game";
  MedalList& list = m_medals[m_player];
  for (const TZqMedal& medal : list)
    if (medal.name == medalName && medal.scope == scopeText && (scopeText != "type" || medal.mode == m_gameMode))
      return;
  list.push_back({medalName, scopeText, m_gameMode, gameData ? gameData : "", false});
  WriteFile();
}

// What is forgotten here is noted as dropped: another copy of the game that read it earlier may write it back.
void TZqHiscores::ForgetPlayer(const str& name) {
  bool changed = ForgetAccount(name);
  auto medals = m_medals.find(name);
  if (medals != m_medals.end()) {
    for (const TZqMedal& medal : medals->second) m_dropped.medals.insert(MedalKey(name, medal));
    // A submission still waiting for its reply marks nothing once the list is gone.
    if (m_selectedMedals == &medals->second) m_selectedMedals = nullptr;
    m_medals.erase(medals);
    changed = true;
  }
  for (auto& [mode, table] : m_localTables) {
    for (auto row = table.begin(); row != table.end();) {
      if (row->name != name) {
        ++row;
        continue;
      }
      m_dropped.rows.insert(RowKey(mode, *row));
      // The rows below move up one place, as when a player's better score replaces the old one.
      for (auto after = row + 1; after != table.end(); ++after) after->rank = PreviousRank(after->rank);
      row = table.erase(row);
      changed = true;
    }
  }
  if (changed) WriteFile();
}

std::string TZqHiscores::RowKey(const str& mode, const TZqScoreEntry& entry) {
  // A row keeps its guid when the player's better score replaces it, so the guid is what
  // identifies it; rows without one (never written by us) by everything they hold.
  std::string key = std::string(mode.c_str()) + '\0' + entry.name.c_str() + '\0' + entry.guid.c_str();
  if (entry.guid.empty())
    key += std::string("\0") + std::to_string(entry.score) + '\0' + entry.gameData.c_str() + '\0' +
           entry.serverData.c_str() + '\0' + entry.version.c_str();
  return key;
}

std::string TZqHiscores::MedalKey(const str& player, const TZqMedal& medal) {
  // As AddMedal tells one medal from another: a "type" medal once per game mode.
  return std::string(player.c_str()) + '\0' + medal.name.c_str() + '\0' + medal.scope.c_str() + '\0' +
         (medal.scope == "type" ? medal.mode.c_str() : "");
}

std::string TZqHiscores::AccountKey(const TZqAccount& account) {
  return std::string(account.player.c_str()) + '\0' + account.name.c_str() + '\0' + account.password.c_str();
}

bool TZqHiscores::ForgetAccount(const str& player) {
  auto stored = m_accounts.find(player);
  if (stored == m_accounts.end()) return false;
  m_dropped.accounts.insert(AccountKey(stored->second));
  m_accounts.erase(stored);
  return true;
}

void TZqHiscores::Merge(Accounts& accounts, Tables& tables, Medals& medals, Accounts theirAccounts, Tables theirTables,
                        Medals theirMedals, const Dropped& dropped) {
  for (auto& [player, account] : theirAccounts)
    if (!accounts.count(player) && !dropped.accounts.count(AccountKey(account)))
      accounts.emplace(player, std::move(account));
  for (auto& [player, list] : theirMedals) {
    for (TZqMedal& medal : list) {
      const std::string key = MedalKey(player, medal);
      if (dropped.medals.count(key)) continue;
      MedalList& mine = medals[player];
      const auto& who = player;  // clang 14, which builds the fuzzers, captures no structured binding
      auto same = std::find_if(mine.begin(), mine.end(), [&](const TZqMedal& m) { return MedalKey(who, m) == key; });
      if (same == mine.end())
        mine.push_back(std::move(medal));
      else
        same->submitted = same->submitted || medal.submitted;
    }
  }
  for (auto& [mode, theirs] : theirTables) {
    Table& mine = tables[mode];
    // The score and the submission of each row this table holds: a row both copies hold is looked for in the table
    // only when the other copy's says more.
    std::map<std::string, std::pair<int32_t, bool>> held;
    for (const TZqScoreEntry& row : mine) held.emplace(RowKey(mode, row), std::make_pair(row.score, row.submitted));
    for (TZqScoreEntry& row : theirs) {
      const std::string key = RowKey(mode, row);
      if (dropped.rows.count(key)) continue;
      auto [at, added] = held.emplace(key, std::make_pair(row.score, row.submitted));
      if (added) {
        InsertRow(mine, std::move(row));
        continue;
      }
      auto& [score, submitted] = at->second;
      if (score > row.score || (score == row.score && (submitted || !row.submitted))) continue;
      const auto& tableMode = mode;  // as above: clang 14 captures no structured binding
      auto same =
          std::find_if(mine.begin(), mine.end(), [&](const TZqScoreEntry& e) { return RowKey(tableMode, e) == key; });
      if (same != mine.end() && same->score == row.score) {
        same->submitted = submitted = true;
        continue;
      }
      if (same != mine.end()) {
        // The other copy's player beat the score this copy holds for the row: its row is the newer.
        for (auto after = same + 1; after != mine.end(); ++after) after->rank = PreviousRank(after->rank);
        mine.erase(same);
      }
      score = row.score;
      submitted = row.submitted;
      InsertRow(mine, std::move(row));
    }
  }
}

int TZqHiscores::GetMedalCount() const {
  const MedalList* list = CurrentMedals();
  return list ? int(list->size()) : 0;
}

int TZqHiscores::GetUnsubmittedMedalCount() const {
  const MedalList* list = CurrentMedals();
  return list ? int(std::count_if(list->begin(), list->end(), [](const TZqMedal& m) { return !m.submitted; })) : 0;
}

bool TZqHiscores::GetMedal(int n, char* name, int nameSize, char* scope, int scopeSize, char* mode, int modeSize,
                           char* gameData, int gameDataSize) const {
  const MedalList* list = CurrentMedals();
  if (!list || n < 0 || n >= int(list->size())) return false;
  const TZqMedal& medal = (*list)[size_t(n)];
  CopyOut(medal.name, name, nameSize);
  CopyOut(medal.scope, scope, scopeSize);
  CopyOut(medal.mode, mode, modeSize);
  CopyOut(medal.gameData, gameData, gameDataSize);
  return true;
}

bool TZqHiscores::GetUserAccount(char* name, int nameSize, char* password, int passwordSize) const {
  auto it = m_accounts.find(m_player);
  if (it == m_accounts.end()) return false;
  CopyOut(it->second.name, name, nameSize);
  CopyOut(it->second.password, password, passwordSize);
  return true;
}

str TZqHiscores::MedalItems(const MedalList& list, bool forMedalSubmission) const {
  std::string out;
  for (const TZqMedal& medal : list) {
    out += "<medal";
    Attribute(out, "name", medal.name);
    Attribute(out, "per", medal.scope);
    if (forMedalSubmission && medal.scope == "type") Attribute(out, "type", medal.mode);
    out += "/>";
  }
  return Str(out);
}

str TZqHiscores::Armour(const str& document) const {
  std::vector<uint8_t> sealed =
      m_cipher->EncryptBytes(reinterpret_cast<const uint8_t*>(document.c_str()), size_t(document.length()));
  return Str(Base64Encode(sealed.data(), sealed.size()));
}

void TZqHiscores::RememberAccount(bool remember, const char* name, const char* password) {
  if (remember) {
    TZqAccount& account = m_accounts[m_player];
    account.player = m_player;
    account.name = name ? name : "";
    account.password = password ? password : "";
  } else {
    ForgetAccount(m_player);
  }
}

bool TZqHiscores::Submit(const char* name, const char* password, bool remember, int flags) {
  if (!IsValidName(name)) {
    LogPrintf("ERROR -------- ERROR -------- Invalid User name %s", name ? name : "");
    return false;
  }
  bool medals = (flags & kZqSubmitMedals) != 0;
  if (flags & kZqSubmitScore) return SubmitScore(name, password, remember, medals);
  if (medals && GetUnsubmittedMedalCount() > 0) return SubmitMedals(name, password, remember);
  return false;
}

bool TZqHiscores::SubmitScore(const char* name, const char* password, bool remember, bool medals) {
  Table* table = CurrentTable();
  TZqScoreEntry* entry = nullptr;
  if (table)
    for (TZqScoreEntry& e : *table)
      if (e.name == m_player) {
        entry = &e;
        break;
      }
  if (!entry || entry->submitted) {
    if (medals && GetUnsubmittedMedalCount() > 0) return SubmitMedals(name, password, remember);
    return false;
  }
  bool hasPassword = password && password[0];
  std::string doc = kXmlDeclaration;
  doc += "<score";
  Attribute(doc, "guid", entry->guid);
  if (name && name[0]) Attribute(doc, "name", name);
  if (hasPassword) Attribute(doc, "password", password);
  m_accountUser = hasPassword ? str(name) : str();
  Attribute(doc, "type", m_gameMode);
  if (!m_gameId.empty()) Attribute(doc, "game", m_gameId);
  Attribute(doc, "score", str::Format("%d", entry->score));
  if (!entry->gameData.empty()) Attribute(doc, "data", entry->gameData);
  if (!entry->version.empty()) Attribute(doc, "ver", entry->version);
  doc += ">";
  str extra = entry->serverData;
  m_selectedMedals = nullptr;
  if (medals && hasPassword)
    if (MedalList* list = CurrentMedals()) {
      extra += MedalItems(*list, false);
      m_selectedMedals = list;
    }
  doc += extra.c_str();
  doc += "</score>";
  m_selectedTable = table;

  m_http->SetUrl(m_serverAddress.c_str(), true, nullptr);
  AddStandardFields(false, nullptr);
  m_http->AddField("action", "submit");
  m_http->AddField("score", Armour(Str(doc)).c_str());
  if (m_serverHandle)
    if (auto submit = reinterpret_cast<SubmitScoreFn>(Entry("HiscoreServer_SubmitScore")))
      submit(m_serverHandle, m_gameId.c_str(), m_gameMode.c_str(), name, password ? password : "", entry->guid.c_str(),
             entry->version.c_str(), entry->gameData.c_str(), entry->score, m_key.c_str(), extra.c_str());
  StartPost(kZqSubmit);
  RememberAccount(remember, name, password);
  return true;
}

bool TZqHiscores::SubmitMedals(const char* name, const char* password, bool remember) {
  MedalList* list = CurrentMedals();
  str items = list ? MedalItems(*list, true) : str();
  if (!IsValidName(name) || !name[0] || !password || !password[0] || items.empty()) return false;
  std::string doc = kXmlDeclaration;
  doc += "<medals";
  Attribute(doc, "name", name);
  Attribute(doc, "password", password);
  if (!m_gameId.empty()) Attribute(doc, "game", m_gameId);
  doc += ">";
  doc += items.c_str();
  doc += "</medals>";
  m_selectedMedals = list;
  m_selectedTable = nullptr;
  m_accountUser = name;

  m_http->SetUrl(m_serverAddress.c_str(), true, nullptr);
  AddStandardFields(false, nullptr);
  m_http->AddField("action", "medals");
  m_http->AddField("medals", Armour(Str(doc)).c_str());
  if (m_serverHandle)
    if (auto submit = reinterpret_cast<SubmitMedalsFn>(Entry("HiscoreServer_SubmitMedals")))
      submit(m_serverHandle, m_gameId.c_str(), m_gameMode.c_str(), name, password, items.c_str(), m_key.c_str());
  StartPost(kZqSubmit);
  RememberAccount(remember, name, password);
  return true;
}
