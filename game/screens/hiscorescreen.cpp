/*
 * High-score screen window. It registers its class during static initialisation, binds four Lua
 * functions to itself, and caches its row and panel windows in PostInit. Every state change
 * rebuilds all visibility and text through UpdateText. The state runs from the local view, or a
 * "view" press, through waiting for categories and then scores, which the timer polls, to the
 * global view or an error. Button presses change the mode, category or scroll offset, and
 * UpdateButtons hands button updates to the script's UpdateButtons function.
 */
#include "game/screens/hiscorescreen.h"

#include "core/log.h"
#include "core/platform.h"
#include "core/stringtable.h"
#include "game/app/profiles.h"
#include "game/screens/windowbase.h"
#include "game/screens/windowfunction.h"
#include "online/hiscores.h"
#include "render/textlayout.h"
#include "script/lua.h"
#include "windows/button.h"
#include "windows/image.h"
#include "windows/message.h"
#include "windows/text.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"
#include "windows/windowtypes.h"

#include <algorithm>

namespace {

// These buffers go to the score client together with their sizeof, which bounds what it can write.
constexpr int kNameBytes = 256;
constexpr int kGameDataBytes = 256;
constexpr int kCategoryNameBytes = 64;

// Every panel listed here is hidden by UpdateText before it shows the ones the state calls for.
constexpr const char* kPanelNames[] = {
    "eligible",
    "eligibleasterisk",
    "server",
    "error",
    "info",
    "category",
    "local",
    "global",
    "topplayers",
    "congratulations",
    "dnq",
    "yourrank",
    "yourrankglobalinfo",
    "rankvalue",
    "scrollup",
    "scrolldown",
    "rightpanel",
    "rightpanelsmall",
    "leftpanel",
};

TWindow* CreateHiscore() { return new THiscore; }

// Runs during static initialisation, so the class name is in the registry once this file's statics
// are set up.
const bool g_registered = [] {
  GetWindowClassRegistry().push_back({"THiscore", THiscore::ClassCreator()});
  return true;
}();

TWindowScript* MainScript() {
  TWindowManager* manager = TWindowManager::Get();
  return manager ? manager->GetWindowScript() : nullptr;
}

void Redraw() {
  if (TWindowManager* manager = TWindowManager::Get()) manager->Invalidate();
}

str TableText(const char* label) {
  str text;
  if (TPlatform* platform = TPlatform::Get())
    if (TStringTable* table = platform->GetStringTable()) table->Lookup(label, text);
  // Stays empty when there is no platform or string table.
  return text;
}

}  // namespace

bool HiscoreSettingOn(const char* key) {
  const str value = TPlatform::GetConfig(key, "0");
  // Defaults to "0", so an unset key reads as off.
  return value == "true" || value.atoi() != 0;
}

THiscore::THiscore() {
  if (TWindowScript* script = MainScript()) {
    lua_State* L = script->GetState();
    // These are registered only when a window script exists; otherwise the script cannot reach
    // this screen through these names.
    RegisterWindowFunction<THiscore, &THiscore::LuaGetState>(L, "GetState", this);
    RegisterWindowFunction<THiscore, &THiscore::LuaScoreAvailable>(L, "ScoreAvailable", this);
    RegisterWindowFunction<THiscore, &THiscore::LuaUpdateText>(L, "UpdateText", this);
    RegisterWindowFunction<THiscore, &THiscore::LuaSubmissionDone>(L, "SubmissionDone", this);
  }
}

THiscore::~THiscore() = default;

TWindowCreator THiscore::ClassCreator() { return &CreateHiscore; }

TZqHiscores* THiscore::Client() const {
  TSettings* settings = TSettings::Get();
  return settings ? &settings->GetHiscores() : nullptr;
}

TWindow* THiscore::Find(const char* name) { return FindChildWindow(name, -1); }

void THiscore::PostInit(const TWindowStyle& style) {
  TWindow::PostInit(style);
  // Starts the timer that drives OnTimer, which does work only while waiting for categories or
  // scores.
  StartTimer(kHiscorePollMs, true, true, false);
  for (int n = 1; n <= kHiscoreRows; ++n) {
    Row& row = m_rows[n - 1];
    row.name = FindChildWindow(str::Format("name%d", n), -1);
    row.score = FindChildWindow(str::Format("score%d", n), -1);
    // Rows are found by name: row 3 uses name3, score3, the bare 3 and p1_3.
    row.rank = FindChildWindow(str::Format("%d", n), -1);
    TWindow* icon = FindChildWindow(str::Format("p1_%d", n), -1);
    // A window that is not an image is dropped, so that row has no icon.
    row.icon = icon && icon->IsKindOf(TImage::ClassToken()) ? icon : nullptr;
  }
  TWindow* mode = Find("gamemode");
  m_gameMode = mode && mode->IsKindOf(TText::ClassToken()) ? mode : nullptr;
  if (HiscoreSettingOn("hiscorelocal"))
    if (TWindow* left = Find("leftpanel"))
      left->SetPosition(left->GetRect().left + kHiscoreLocalPanelShift, left->GetRect().top);
  // The first text and buttons show the starting local state.
  UpdateText();
  UpdateButtons();
}

void THiscore::UpdateButtons() {
  if (TWindowScript* script = MainScript()) script->DoLuaString("UpdateButtons();");
}

void THiscore::SetText(TWindow* window, const str& text) {
  // Only text windows receive the label.
  if (TText* label = TText::Cast(window)) label->SetLabel(text);
}

void THiscore::FitName(TText* text, const str& name) {
  text->SetLabel(name);
  TTextLayout* layout = text->GetLayout();
  if (!layout) return;
  // Smaller step by step until the name fits the row's window; the smallest when none does.
  for (int size = kHiscoreLargestNameSize; size >= kHiscoreSmallestNameSize; --size) {
    layout->SetSize(size);
    TRect bounds;
    layout->GetBounds(bounds, 1.0f);
    if (bounds.Width() <= text->GetWidth() && bounds.Height() <= text->GetHeight()) return;
  }
}

bool THiscore::ScoreAvailable() const {
  TZqHiscores* client = Client();
  int rank = 0, score = 0;
  char gameData[kGameDataBytes];
  // Asks with a first argument of 0; UpdateText asks with 1 for the rank shown in the global view.
  return client && client->GetPlayerScore(0, &rank, &score, gameData, sizeof gameData);
}

void THiscore::FillRows() {
  TZqHiscores* client = Client();
  if (!client) return;
  const bool global = m_state == kHiscoreGlobal;
  const bool localOnly = HiscoreSettingOn("hiscorelocal");
  // The argument is true for the local list.
  const int count = client->GetScoreCount(!global);
  if (global) {
    Show(Find("global"));
    // Clamped to the range 0 to count-5: with 23 scores an offset of 20 becomes 18, and with fewer
    // than 5 scores it becomes 0.
    m_scrollOffset = std::max(0, std::min(m_scrollOffset, count - 5));
    if (m_scrollOffset > 0) Show(Find("scrollup"));
    // With offset 0 and 23 scores, 10 is below 23 and scroll down shows; at offset 18, 28 is not.
    if (m_scrollOffset + kHiscoreScrollStep < count) Show(Find("scrolldown"));
  } else {
    Show(Find("local"));
    if (localOnly) Show(Find("topplayers"));
    Hide(Find("scrollup"));
    Hide(Find("scrolldown"));
    // The local table has no paging, so the offset goes back to 0.
    m_scrollOffset = 0;
  }
  const bool icons = !localOnly && !HiscoreSettingOn("hiscoreanon");
  // Stops at ten rows or at the end of the list, whichever comes first; rows it does not reach
  // stay hidden from UpdateText.
  for (int i = 0; i < kHiscoreRows && m_scrollOffset + i < count; ++i) {
    int rank = 0, score = 0;
    uint8_t flag = 0;
    char name[kNameBytes] = {};
    char gameData[kGameDataBytes] = {};
    // A failed read skips the row and leaves it hidden.
    if (!client->GetScore(!global, m_scrollOffset + i, &rank, name, sizeof name, gameData, sizeof gameData, &flag,
                          &score))
      continue;
    const Row& row = m_rows[i];
    // Names are escaped before they go into label markup, then shrunk to fit the row.
    if (TText* text = TText::Cast(row.name)) FitName(text, EscapeLabelText(str(name)));
    SetText(row.score, str::Format("%d", score));
    SetText(row.rank, str::Format("%d.", rank));
    Show(row.name);
    Show(row.score);
    Show(row.rank);
    // Icons show only for entries with flag 0, and never in local-only or anonymous mode.
    if (flag == 0 && icons) Show(row.icon);
  }
}

void THiscore::UpdateText() {
  const bool localOnly = HiscoreSettingOn("hiscorelocal");
  for (const Row& row : m_rows) {
    Hide(row.name);
    Hide(row.score);
    Hide(row.rank);
    Hide(row.icon);
  }
  // Everything is hidden first, and the code below shows only what the current state needs, so no
  // panel is left over from an earlier state.
  for (const char* name : kPanelNames) Hide(Find(name));
  TSettings* settings = TSettings::Get();
  // Only game mode 0 has a label; any other mode clears it.
  if (m_gameMode) SetText(m_gameMode, settings && settings->GetCurrentGameMode() == 0 ? TableText("gamemode1") : str());
  if (localOnly) {
    Hide(Find("rightpanel"));
    Hide(Find("rightpanelsmall"));
  } else {
    SetVisible(Find("rightpanel"), m_state == kHiscoreLocal);
    SetVisible(Find("rightpanelsmall"), m_state != kHiscoreLocal);
  }
  // Rows are filled only in the local and global views; the waiting and error states leave them
  // hidden.
  if (m_state == kHiscoreLocal || m_state == kHiscoreGlobal) FillRows();
  TZqHiscores* client = Client();
  if (m_state == kHiscoreLocal) {
    if (ScoreAvailable()) {
      Show(Find("eligible"));
      Show(Find("eligibleasterisk"));
    }
    Show(Find("info"));
  }
  if (m_state == kHiscoreGlobal && client) {
    char category[kCategoryNameBytes] = {};
    client->GetCategoryName(m_categoryIndex, category, sizeof category);
    TWindow* categoryWindow = Find("category");
    SetText(categoryWindow, EscapeLabelText(str(category)));
    Show(categoryWindow);
    // The result is 1 after a qualifying submission and 2 after one that did not qualify, as set
    // by SubmissionDone.
    if (m_submissionResult == 1) Show(Find("congratulations"));
    if (m_submissionResult == 2) Show(Find("dnq"));
    int rank = 0, score = 0;
    char gameData[kGameDataBytes];
    if (client->GetPlayerScore(1, &rank, &score, gameData, sizeof gameData)) {
      str text = TableText("yourrank");
      // The %d in the table text is replaced by the rank.
      text.replace("%d", str::Format("%d", rank).c_str());
      TWindow* yourRank = Find("yourrank");
      SetText(yourRank, text);
      Show(yourRank);
    }
  }
  // The server panel shows for states 1 through 3, which covers both waiting states.
  if (m_state >= kHiscoreWaitCategories && m_state <= 3) Show(Find("server"));
  if (m_state == kHiscoreError) {
    TWindow* error = Find("error");
    SetText(error, EscapeLabelText(m_errorText));
    Show(error);
  }
  // Local-only mode hides these last, overriding whatever the state showed above.
  if (localOnly) {
    Hide(Find("info"));
    Hide(Find("eligible"));
    Hide(Find("eligibleasterisk"));
  }
  Redraw();
}

void THiscore::SubmissionDone(bool qualified) {
  // A submission takes the global path: categories, then scores, then the global view with the
  // result panel.
  m_state = kHiscoreWaitCategories;
  if (TZqHiscores* client = Client()) client->RequestCategories();
  m_submissionResult = qualified ? 1 : 2;
  UpdateText();
  UpdateButtons();
}

bool THiscore::OnMessage(TMessage* message) {
  if (!message || message->GetType() != kMessageButtonPressed) return false;
  TZqHiscores* client = Client();
  TSettings* settings = TSettings::Get();
  const str& name = message->GetName();
  bool buttons = true;
  if (name == "gamemodeleft" || name == "gamemoderight") {
    if (m_state != kHiscoreLocal && m_state != kHiscoreGlobal) return false;
    if (settings) {
      // The game has one game mode: up wraps to it, down stops at it.
      int mode = settings->GetCurrentGameMode() + (name == "gamemoderight" ? 1 : -1);
      if (mode < 0 || mode > 0) mode = 0;
      settings->SetCurrentGameMode(mode);
    }
    if (m_state == kHiscoreGlobal && client) client->RequestScores(m_categoryIndex);
    m_scrollOffset = 0;
  } else if (name == "categoryleft" || name == "categoryright") {
    const int count = client ? client->GetCategoryCount() : 0;
    // Without categories there is nothing to step through.
    if (count > 0)
      m_categoryIndex = ((name == "categoryright" ? m_categoryIndex + 1 : m_categoryIndex - 1) % count + count) % count;
    else
      m_categoryIndex = 0;
    if (client) client->RequestScores(m_categoryIndex);
  } else if (name == "view") {
    m_scrollOffset = 0;
    m_state = kHiscoreWaitCategories;
    // OnTimer takes over from here and polls until the categories arrive.
    if (client) client->RequestCategories();
  } else if (name == "viewlocal") {
    m_state = kHiscoreLocal;
  } else if (name == "scrollup" || name == "scrolldown") {
    m_scrollOffset += name == "scrollup" ? -kHiscoreScrollStep : kHiscoreScrollStep;
    // Scrolling only redraws the rows. In the global view FillRows clamps the offset, so an
    // overshoot made here is corrected there.
    buttons = false;
  } else {
    return false;
  }
  UpdateText();
  if (buttons) UpdateButtons();
  return true;
}

bool THiscore::OnTimer() {
  // Only the two waiting states poll; in every other state the timer ticks without doing anything.
  if (m_state != kHiscoreWaitCategories && m_state != kHiscoreWaitScores) return true;
  TZqHiscores* client = Client();
  if (!client) return true;
  char buffer[kHiscoreErrorBytes] = {};
  bool gotScore = false;
  const int status = client->PollStatus(buffer, sizeof buffer, &gotScore);
  // Status 1 leaves the state unchanged until the next tick.
  if (status == 1) return true;
  if (status != 0) {
    // Any status other than 0 or 1 stores the client's message, which is then shown in the error
    // panel.
    m_errorText = buffer;
    m_state = kHiscoreError;
  } else if (m_state == kHiscoreWaitCategories) {
    m_state = kHiscoreWaitScores;
    // Once categories arrive, the current category's scores are requested, and the next status 0
    // reaches the global view.
    client->RequestScores(m_categoryIndex);
  } else {
    m_state = kHiscoreGlobal;
  }
  UpdateText();
  UpdateButtons();
  Redraw();
  return true;
}

int THiscore::LuaGetState(lua_State* L) {
  lua_pushnumber(L, lua_Number(m_state));
  return 1;
}

int THiscore::LuaScoreAvailable(lua_State* L) {
  lua_pushboolean(L, ScoreAvailable());
  return 1;
}

int THiscore::LuaUpdateText(lua_State*) {
  UpdateText();
  return 0;
}

int THiscore::LuaSubmissionDone(lua_State* L) {
  // Any true Lua first argument means qualified; nil or a missing argument means not qualified.
  SubmissionDone(lua_toboolean(L, 1) != 0);
  return 0;
}
