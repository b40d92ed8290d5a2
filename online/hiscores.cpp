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
#include <tuple>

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
  TakeInKeptAtStart();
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
  bool firstRow = false;
  if (onePerPlayer) {
    auto mine = std::find_if(table->begin(), table->end(), [&](const TZqScoreEntry& e) { return e.name == m_player; });
    if (mine != table->end()) {
      if (mine->score >= score) return;
      guid = mine->guid;
      RemoveRow(*table, mine);
    } else {
      firstRow = true;
    }
  }
  TZqScoreEntry entry;
  entry.score = score;
  entry.name = m_player;
  entry.gameData = gameData ? gameData : "";
  entry.serverData = serverData ? serverData : "";
  entry.version = m_version;
  entry.guid = guid.empty() ? CreateGuidString() : guid;
  // Another copy of the game may make this player's one row too before it reads this one.
  if (firstRow) m_since.firstRows.insert(RowKey(m_gameMode, entry));
  InsertRow(*table, std::move(entry));
  WriteFile();
}

TZqHiscores::Table::iterator TZqHiscores::RemoveRow(Table& table, Table::iterator row) {
  // The rows below move up one place, so their ranks close the gap the row leaves.
  for (auto after = row + 1; after != table.end(); ++after) after->rank = PreviousRank(after->rank);
  return table.erase(row);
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

// The deletion is noted: what another copy of the game that read the player earlier writes back
// or adds under the name is this player's, and goes too.
void TZqHiscores::ForgetPlayer(const str& name) {
  bool changed = ForgetAccount(name);
  auto medals = m_medals.find(name);
  if (medals != m_medals.end()) {
    // A submission still waiting for its reply marks nothing once the list is gone.
    if (m_selectedMedals == &medals->second) m_selectedMedals = nullptr;
    changed = changed || !medals->second.empty();
    m_medals.erase(medals);
  }
  for (auto& [mode, table] : m_localTables) {
    for (auto row = table.begin(); row != table.end();) {
      if (row->name != name) {
        ++row;
        continue;
      }
      // The rows below move up one place, as when a player's better score replaces the old one.
      row = RemoveRow(table, row);
      changed = true;
    }
  }
  // What another copy wrote under the name since is the deleted player's too, and goes from the
  // file now. Where the file holds nothing of the name either, nothing is deleted: what a copy
  // writes under it later is a new player's. The file is read under the lock the write takes, so
  // no other copy's write comes between the look and the write.
  if (!m_saving) {
    if (changed || FileHolds(name)) m_since.forgotten.insert(name.c_str());
    return;
  }
  platform::FileLock lock;
  std::string why;
  bool busy = false;
  const bool locked = !m_filePath.empty() && LockFile(lock, kHiscorePlayLockWaitMs, why, busy);
  // Without the lock the file is still read whole (it is only ever replaced by a rename): as it
  // stands before the holder's write.
  if (!changed && !FileHolds(name)) return;
  m_since.forgotten.insert(name.c_str());
  WriteLocked(locked, why, busy);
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

bool TZqHiscores::ForgetAccount(const str& player) {
  auto stored = m_accounts.find(player);
  if (stored == m_accounts.end()) return false;
  m_accounts.erase(stored);
  return true;
}

namespace {
using Accounts = std::map<str, TZqAccount>;
using Table = std::vector<TZqScoreEntry>;
using Tables = std::map<str, Table>;
using MedalList = std::vector<TZqMedal>;
using Medals = std::map<str, MedalList>;

// Rows that share what identifies them (a guid written twice, rows without a guid alike in all
// they hold) are told apart by their order among themselves by what they hold, never by their
// place in the table: copies order rows of one score as they came.
bool HoldsLess(const TZqScoreEntry& a, const TZqScoreEntry& b) {
  auto held = [](const TZqScoreEntry& e) {
    return std::make_tuple(-int64_t(e.score), e.submitted, std::string(e.gameData.c_str()),
                           std::string(e.serverData.c_str()), std::string(e.version.c_str()),
                           std::string(e.name.c_str()), std::string(e.guid.c_str()));
  };
  return held(a) < held(b);
}

// Each row's key in the table's order; the second and later of rows sharing a key get their
// place among those rows added to it.
std::vector<std::string> KeysOf(const str& mode, const Table& table,
                                std::string (*key)(const str&, const TZqScoreEntry&)) {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<size_t>> sharing;
  for (size_t i = 0; i < table.size(); ++i) {
    keys.push_back(key(mode, table[i]));
    sharing[keys.back()].push_back(i);
  }
  for (auto& [shared, at] : sharing) {
    if (at.size() < 2) continue;
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) { return HoldsLess(table[a], table[b]); });
    for (size_t n = 1; n < at.size(); ++n) keys[at[n]] += '\x01' + std::to_string(n);
  }
  return keys;
}

// The rows of a table by what identifies each.
std::map<std::string, const TZqScoreEntry*> RowsByKey(const str& mode, const Table* table,
                                                      std::string (*key)(const str&, const TZqScoreEntry&)) {
  std::map<std::string, const TZqScoreEntry*> rows;
  if (!table) return rows;
  const std::vector<std::string> keys = KeysOf(mode, *table, key);
  for (size_t i = 0; i < table->size(); ++i) rows.emplace(keys[i], &(*table)[i]);
  return rows;
}

template <typename Map>
const typename Map::mapped_type* Find(const Map& map, const str& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool SameAccount(const TZqAccount* a, const TZqAccount* b) {
  if (!a || !b) return a == b;
  return a->name == b->name && a->password == b->password;
}

bool SameRow(const TZqScoreEntry& a, const TZqScoreEntry& b) {
  return a.score == b.score && a.submitted == b.submitted;
}

// Of two views of one row, the one that says more: the better score (a player's better score
// keeps the row's guid), at an equal score the submitted one.
const TZqScoreEntry& Newer(const TZqScoreEntry& mine, const TZqScoreEntry& theirs) {
  if (theirs.score != mine.score) return theirs.score > mine.score ? theirs : mine;
  return theirs.submitted && !mine.submitted ? theirs : mine;
}
}  // namespace

// Things are never taken from a player one by one: awards only go with their player, rows with
// their player or off the end of a full table, and a submitted award is never made unsubmitted.
// So where the file lacks one of the player's awards or rows the base holds, or holds one of its
// submitted awards as unsubmitted, another copy deleted that player (and may have made a new one
// of the name since). A row without a guid (never written by us) gets a new one when the player
// betters it, so its going tells nothing.
bool TZqHiscores::RemadeSince(const str& player, const Held& base, const Held& theirs, const RowKeys& theirRows) {
  const MedalList* now = Find(theirs.medals, player);
  if (const MedalList* then = Find(base.medals, player))
    for (const TZqMedal& medal : *then) {
      const std::string key = MedalKey(player, medal);
      const TZqMedal* same = nullptr;
      if (now)
        for (const TZqMedal& held : *now)
          if (MedalKey(player, held) == key) same = &held;
      if (!same || (medal.submitted && !same->submitted)) return true;
    }
  for (const auto& [mode, table] : base.tables) {
    const Table* nowTable = Find(theirs.tables, mode);
    const std::set<std::string>* nowKeys = Find(theirRows, mode);
    for (const TZqScoreEntry& row : table) {
      if (row.name != player || row.guid.empty()) continue;
      const bool held = nowKeys && nowKeys->count(RowKey(mode, row));
      const bool offTheEnd = nowTable && int(nowTable->size()) >= kMaxScoreRows && row.score <= nowTable->back().score;
      if (!held && !offTheEnd) return true;
    }
  }
  return false;
}

void TZqHiscores::ReplacePlayer(Held& into, const Held& from, const str& player) {
  into.accounts.erase(player);
  if (const TZqAccount* account = Find(from.accounts, player)) into.accounts.emplace(player, *account);
  into.medals.erase(player);
  if (const MedalList* list = Find(from.medals, player)) into.medals.emplace(player, *list);
  for (auto& [mode, table] : into.tables)
    for (auto row = table.begin(); row != table.end();) row = row->name == player ? RemoveRow(table, row) : row + 1;
  for (const auto& [mode, table] : from.tables)
    for (const TZqScoreEntry& row : table)
      if (row.name == player) InsertRow(into.tables[mode], row);
}

void TZqHiscores::MergeThreeWay(Held& mine, const Held& base, const Held& theirs) {
  std::set<str> players;
  for (const Held* held : {static_cast<const Held*>(&mine), &base, &theirs})
    for (const auto& [player, account] : held->accounts) players.insert(player);
  for (const str& player : players) {
    const TZqAccount* then = Find(base.accounts, player);
    const TZqAccount* now = Find(theirs.accounts, player);
    const TZqAccount* own = Find(mine.accounts, player);
    // Only the other copy changed it: theirs stands; otherwise this copy's does.
    if (!SameAccount(own, then) || SameAccount(now, then)) continue;
    if (now)
      mine.accounts[player] = *now;
    else
      mine.accounts.erase(player);
  }

  for (const auto& [name, theirList] : theirs.medals) {
    const str& player = name;  // clang 14, which builds the fuzzers, captures no structured binding
    const MedalList* baseList = Find(base.medals, player);
    auto inList = [&](const MedalList* list, const std::string& key) -> const TZqMedal* {
      if (list)
        for (const TZqMedal& medal : *list)
          if (MedalKey(player, medal) == key) return &medal;
      return nullptr;
    };
    MedalList& list = mine.medals[player];
    for (const TZqMedal& medal : theirList) {
      const std::string key = MedalKey(player, medal);
      const TZqMedal* then = inList(baseList, key);
      auto own = std::find_if(list.begin(), list.end(), [&](const TZqMedal& m) { return MedalKey(player, m) == key; });
      if (own == list.end()) {
        // Not held here: this copy removed it, or the other copy added it.
        if (!then) list.push_back(medal);
        continue;
      }
      // A submission either copy made stands.
      if (!then)
        own->submitted = own->submitted || medal.submitted;
      else if (own->submitted == then->submitted)
        own->submitted = medal.submitted;
    }
  }
  for (auto& [name, list] : mine.medals) {
    const str& player = name;  // as above
    const MedalList* baseList = Find(base.medals, player);
    const MedalList* theirList = Find(theirs.medals, player);
    // What the base held and the other copy's file no longer does, the other copy removed.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TZqMedal& medal) {
                                const std::string key = MedalKey(player, medal);
                                auto holds = [&](const MedalList* in) {
                                  return in && std::any_of(in->begin(), in->end(), [&](const TZqMedal& m) {
                                           return MedalKey(player, m) == key;
                                         });
                                };
                                return holds(baseList) && !holds(theirList);
                              }),
               list.end());
  }

  for (const auto& [mode, theirTable] : theirs.tables) mine.tables[mode];
  for (auto& [mode, table] : mine.tables) {
    const auto baseRows = RowsByKey(mode, Find(base.tables, mode), &RowKey);
    const Table* theirTable = Find(theirs.tables, mode);
    const auto theirRows = RowsByKey(mode, theirTable, &RowKey);
    std::vector<std::string> keys = KeysOf(mode, table, &RowKey);
    std::set<std::string> held(keys.begin(), keys.end());
    std::vector<TZqScoreEntry> moved;
    for (size_t i = 0; i < table.size();) {
      TZqScoreEntry& row = table[i];
      auto then = baseRows.find(keys[i]);
      auto now = theirRows.find(keys[i]);
      auto remove = [&] {
        RemoveRow(table, table.begin() + std::ptrdiff_t(i));
        keys.erase(keys.begin() + std::ptrdiff_t(i));
      };
      if (now == theirRows.end()) {
        // Removed by the other copy, or this copy's own.
        if (then != baseRows.end())
          remove();
        else
          ++i;
        continue;
      }
      const TZqScoreEntry& theirRow = *now->second;
      const bool ownChanged = then == baseRows.end() || !SameRow(row, *then->second);
      const bool theirChanged = then == baseRows.end() || !SameRow(theirRow, *then->second);
      const TZqScoreEntry& kept = !ownChanged ? theirRow : !theirChanged ? row : Newer(row, theirRow);
      if (&kept == &row || SameRow(kept, row)) {
        ++i;
        continue;
      }
      // A better score moves the row; a submission only marks it. Either way the row is the one
      // that said more, whole: no row is made of parts of two.
      if (kept.score == row.score) {
        const int32_t rank = row.rank;
        row = kept;
        row.rank = rank;
        ++i;
        continue;
      }
      moved.push_back(kept);
      remove();
    }
    for (TZqScoreEntry& row : moved) InsertRow(table, std::move(row));
    if (!theirTable) continue;
    const std::vector<std::string> theirKeys = KeysOf(mode, *theirTable, &RowKey);
    for (size_t i = 0; i < theirTable->size(); ++i)
      if (!held.count(theirKeys[i]) && !baseRows.count(theirKeys[i])) InsertRow(table, (*theirTable)[i]);
  }
}

// A player's one row this copy made while another copy made one for the same player: as if the
// other copy's came first and this copy's score then went where a player's better score goes,
// one row stays, the better, under the other copy's guid (which a third copy may have read).
void TZqHiscores::KeepOneRowEach(Tables& tables, const Held& theirs, const Since& since) {
  for (auto& [tableMode, rows] : tables) {
    const str& mode = tableMode;  // as in MergeThreeWay: clang 14 captures no structured binding
    Table& table = rows;
    const auto theirRows = RowsByKey(mode, Find(theirs.tables, mode), &RowKey);
    for (size_t i = 0; i < table.size();) {
      const std::string key = RowKey(mode, table[i]);
      if (!since.firstRows.count(key) || theirRows.count(key)) {
        ++i;
        continue;
      }
      // Of the player's rows from the other copy, the best (by what it holds, not by its place).
      auto theirBest = [&](const TZqScoreEntry* skip) {
        auto best = table.end();
        for (auto e = table.begin(); e != table.end(); ++e)
          if (&*e != skip && e->name == table[i].name && theirRows.count(RowKey(mode, *e)) &&
              (best == table.end() || HoldsLess(*e, *best)))
            best = e;
        return best;
      };
      if (theirBest(&table[i]) == table.end()) {
        ++i;
        continue;
      }
      TZqScoreEntry own = table[i];
      RemoveRow(table, table.begin() + std::ptrdiff_t(i));
      auto other = table.end();
      for (auto e = table.begin(); e != table.end(); ++e)
        if (e->name == own.name && theirRows.count(RowKey(mode, *e)) && (other == table.end() || HoldsLess(*e, *other)))
          other = e;
      if (other->score >= own.score) continue;
      // A row without a guid is told by what it holds, so its going tells a third copy nothing:
      // the own row keeps its own guid then.
      if (!other->guid.empty()) own.guid = other->guid;
      RemoveRow(table, other);
      InsertRow(table, std::move(own));
      i = 0;
    }
  }
}

void TZqHiscores::Adopt(Held& result) {
  m_accounts = std::move(result.accounts);
  for (auto& [mode, table] : m_localTables)
    if (!result.tables.count(mode)) table.clear();
  for (auto& [mode, table] : result.tables) m_localTables[mode] = std::move(table);
  for (auto& [player, list] : m_medals)
    if (!result.medals.count(player)) list.clear();
  for (auto& [player, list] : result.medals) m_medals[player] = std::move(list);
}

void TZqHiscores::Merge(Accounts& accounts, Tables& tables, Medals& medals, const Held& base, Held theirs,
                        const Since& since) {
  Held mine{accounts, tables, medals};
  Held then = base;
  std::set<str> players;
  for (const Held* held : {static_cast<const Held*>(&mine), &base, static_cast<const Held*>(&theirs)}) {
    for (const auto& [player, account] : held->accounts) players.insert(player);
    for (const auto& [player, list] : held->medals) players.insert(player);
    for (const auto& [mode, table] : held->tables)
      for (const TZqScoreEntry& row : table) players.insert(row.name);
  }
  RowKeys theirRows;
  for (const auto& [mode, table] : theirs.tables)
    for (const TZqScoreEntry& row : table) theirRows[mode].insert(RowKey(mode, row));
  // Each player's three views are set so that one three-way merge gives what stands.
  for (const str& player : players) {
    const bool deletedHere = since.forgotten.count(player.c_str()) != 0;
    const bool deletedThere = RemadeSince(player, base, theirs, theirRows);
    if (deletedHere && deletedThere) {
      // Both copies deleted the player, and each may have made a new one of the name since: the
      // file holds one player a name, which holds what both new ones earned.
      ReplacePlayer(then, Held{}, player);
    } else if (deletedHere) {
      // What the other copy holds under the name is the player this copy deleted, whether this
      // copy had seen it or not; what this copy holds is its new player's.
      ReplacePlayer(theirs, then, player);
    } else if (deletedThere) {
      // What this copy holds under the name, what it read and what it added since, is the
      // deleted player's; what the file holds is a new player's, or nothing.
      ReplacePlayer(mine, then, player);
    }
  }
  MergeThreeWay(mine, then, theirs);
  KeepOneRowEach(mine.tables, theirs, since);

  // Written back entry by entry: a pending submission points into these lists and tables.
  accounts = std::move(mine.accounts);
  for (auto& [mode, table] : mine.tables) tables[mode] = std::move(table);
  for (auto& [player, list] : medals)
    if (!mine.medals.count(player)) list.clear();
  for (auto& [player, list] : mine.medals) medals[player] = std::move(list);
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
