// The demo's scene chooser and awards screen as a player reaches them from the title: the scenes
// under their titles, and each award under its own medal once earned, the locked one until then.
//
// MG_UPDATE_GOLDEN=1 writes its golden pictures.
#include "tests/game/support/demopages.h"

#include "core/platform.h"
#include "game/app/profiles.h"
#include "game/screens/transition.h"
#include "platform/keys.h"
#include "render/textlayout.h"
#include "render/texture.h"
#include "windows/button.h"
#include "windows/image.h"
#include "windows/text.h"
#include "windows/textedit.h"
#include "windows/windowmanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace frontscreensthreadstest {

using namespace demopages;

// What a button or text window of the top page reads ("" without one).
std::string Label(const char* name) {
  TWindow* window = FindWindow(name);
  if (!window) return std::string();
  TText* text = dynamic_cast<TText*>(window);
  if (!text) text = dynamic_cast<TText*>(window->FindChildWindow("label", -1));
  return text && text->GetLayout() ? std::string(text->GetLayout()->GetText().c_str()) : std::string();
}

// The award title the awards page shows, without the outline markup before it.
std::string AwardTitle() {
  const std::string label = Label("item_title");
  const size_t tag = label.rfind('>');
  return tag == std::string::npos ? label : label.substr(tag + 1);
}

// The picture the awards page's medal shows.
std::string Medal() {
  TImage* image = dynamic_cast<TImage*>(FindWindow("medal"));
  if (!image || !image->GetTexture()) return "none";
  // The source's name and its mask's, joined by a dot.
  std::string name = image->GetTexture()->GetSourceName().c_str();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string Expect(const std::string& what, const std::string& shown, const std::string& wanted) {
  return shown == wanted ? std::string() : " " + what + " shows \"" + shown + "\", not \"" + wanted + "\";";
}

// The scene list shows the named entry highlighted and no other.
std::string Highlighted(const char* wanted) {
  std::string problem;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "button" + std::to_string(i);
    TButton* button = TButton::Cast(FindWindow(name.c_str()));
    const bool on = button && button->IsVisible() && button->IsOn();
    if (on != (name == wanted)) problem += " " + name + (on ? " is highlighted;" : " is not highlighted;");
  }
  return problem;
}

constexpr const char* kOptionsPage = "scripts/options.lua";
constexpr const char* kDiaryPage = "diary/primary.lua";
constexpr const char* kSubmitPage = "scripts/submit.lua";

std::string EditText(const char* name) {
  TTextEdit* edit = TTextEdit::Cast(FindWindow(name));
  return edit ? std::string(edit->GetText().c_str()) : "<no " + std::string(name) + ">";
}

// The three fields of the submission page hold these texts.
std::string Fields(const std::string& name, const std::string& account, const std::string& password) {
  return Expect("the name", EditText("nameedit"), name) + Expect("the account", EditText("accountedit"), account) +
         Expect("the password", EditText("passedit"), password);
}

// The keys go to the field of that name, whose caret shows once it has blinked on.
std::string Focused(const char* name) {
  TWindowManager* manager = TWindowManager::Get();
  TWindow* focus = manager ? manager->GetFocus() : nullptr;
  if (focus != FindWindow(name))
    return std::string(" the keys go to ") + (focus ? focus->GetName().c_str() : "nothing") + ", not " + name + ";";
  return "";
}

// A field shows none of the text it holds.
std::string Hidden(const char* name, const std::string& text) {
  TText* shown = TText::Cast(FindWindow(name));
  const std::string label = shown && shown->GetLayout() ? shown->GetLayout()->GetText().c_str() : "";
  return label.find(text) == std::string::npos ? std::string() : std::string(" ") + name + " shows \"" + label + "\";";
}

// Whether the window of that name on the top page is drawn: it and every window above it are visible.
bool Visible(const char* name) {
  TWindow* window = FindWindow(name);
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  for (TWindow* w = window; w && w != top; w = w->GetParent())
    if (!w->IsVisible()) return false;
  return window != nullptr;
}

// The mark of an entry that can still be sent is shown on that entry's row, between its rank and
// its name.
std::string UnsentMarkBeside(int row) {
  const std::string mark = "p1_" + std::to_string(row), rank = std::to_string(row), name = "name" + rank;
  if (!Visible(mark.c_str())) return " no mark is shown for row " + rank + ";";
  TWindow* rankText = FindWindow(rank.c_str());
  TWindow* nameText = FindWindow(name.c_str());
  if (!rankText || !nameText) return " row " + rank + " has no rank or no name;";
  const TRect at = FindWindow(mark.c_str())->GetScreenRect(), left = rankText->GetScreenRect(),
              right = nameText->GetScreenRect();
  const bool beside =
      at.top >= right.top && at.bottom <= right.bottom && at.left >= left.right && at.right <= right.left;
  return beside ? std::string() : " the mark of row " + rank + " is not between its rank and its name;";
}

// Of the notes under the chooser's field, that one alone is shown.
std::string NoteShown(const char* wanted) {
  std::string problem;
  for (const char* note : {"typename", "taken", "empty"})
    if (Visible(note) != (std::string(note) == wanted))
      problem += std::string(" the note \"") + note + (Visible(note) ? "\" is shown;" : "\" is not shown;");
  return problem;
}

// The chooser's Create button is offered, or not.
std::string CreateOffered(bool wanted) {
  if (Visible("create") == wanted) return std::string();
  return wanted ? " Create is not offered;" : " Create is offered;";
}

// Control+V, as a player pastes.
std::vector<Message> Paste() {
  return {ScriptedHost::Key(MessageType::KeyDown, 'v', platform::kModCtrl),
          ScriptedHost::Key(MessageType::KeyUp, 'v', platform::kModCtrl)};
}

// A room point of the cellar's chest.
constexpr float kChestX = 660, kChestY = 400;

// The pointer moved to a room point of the scene in front, without a click.
std::vector<Message> RoomMove(float x, float y) {
  std::vector<Message> click = RoomClick(x, y);
  return click.empty() ? click : std::vector<Message>{click.front()};
}

// The name the room shows by the pointer and the pointer's picture.
std::string PointerShows() {
  const std::string label = FrontSceneName().empty() ? "" : FrontScene().GetLabelText().c_str();
  return label + ", " + tCursorTable::Get().GetCurrentCursor().c_str();
}

std::string Toggled(const char* name, bool wanted) {
  TButton* box = TButton::Cast(FindWindow(name));
  if (!box) return std::string(" there is no ") + name + ";";
  return box->IsOn() == wanted ? std::string() : std::string(" ") + name + (box->IsOn() ? " is on;" : " is off;");
}

std::vector<Message> AltEnter() {
  return {ScriptedHost::Key(MessageType::KeyDown, platform::keys::Return, platform::kModAlt),
          ScriptedHost::Key(MessageType::KeyUp, platform::keys::Return, platform::kModAlt)};
}

// The options page's full-screen box shows the display's state, which is the one wanted.
std::string FullScreenBox(bool wanted) {
  TButton* box = TButton::Cast(FindWindow("fullscreen"));
  if (!box) return " there is no full-screen box;";
  const bool display = TPlatform::Get() && TPlatform::Get()->IsFullscreen();
  std::string problem;
  if (display != wanted) problem += std::string(" the display is ") + (display ? "" : "not ") + "full screen;";
  if (box->IsOn() != display) problem += std::string(" the box is ") + (box->IsOn() ? "on;" : "off;");
  return problem;
}

constexpr int kQuickClicks = 10;
// Where Vesna stands when a new game starts.
constexpr float kStartX = 250, kStartY = 460;
constexpr uint32_t kQuickClickMs = 100;
int g_newGameX = 0, g_newGameY = 0;
// The two clicks of a double click, this far apart.
constexpr uint32_t kDoubleClickMs = 200;
int g_sendX = 0, g_sendY = 0;
// What the player does while the machine builds the game page.
std::function<void()> g_whileTheGameIsBuilt;

int WhileTheGameIsBuilt(lua_State*) {
  if (g_whileTheGameIsBuilt) g_whileTheGameIsBuilt();
  return 0;
}

// The main loop calls WhileTheGameIsBuilt once, as it begins to build the game page.
std::string OnBuildingTheGame() {
  lua_State* L = MainState();
  if (!L) return " no main window script;";
  lua_register(L, "WhileTheGameIsBuilt", &WhileTheGameIsBuilt);
  const std::string answer = RunInMainScript(
      "local push = PushModal "
      "PushModal = function(file) "
      "  local id = push(file) "
      "  if file == 'scripts/game.lua' then PushModal = push WhileTheGameIsBuilt() end "
      "  return id "
      "end "
      "return ''");
  return answer.empty() ? std::string() : " " + answer + ";";
}

// A press and a release where the pointer already is, with no move before them.
std::vector<Message> StillClick(int x, int y) {
  return {ScriptedHost::Button(MessageType::ButtonDown, platform::MouseButton::Left, x, y),
          ScriptedHost::Button(MessageType::ButtonUp, platform::MouseButton::Left, x, y)};
}

class FrontScreens : public PlaythroughFixture {};

TEST_F(FrontScreens, ScenesUnderTheirTitlesAndAwardsUnderTheirMedals) {
  // The player clicks New game ten times, a tenth of a second apart, on a machine that takes a
  // second to build the game page: the clicks after the first wait in the queue as it opens.
  g_whileTheGameIsBuilt = [this] {
    for (int i = 1; i < kQuickClicks; ++i) {
      clock.Advance(kQuickClickMs);
      for (const Message& message : Click(g_newGameX, g_newGameY)) host.Push(message);
    }
  };
  std::vector<tCheckpoint> checkpoints = {
      // A name of spaces is no name; spaces round a name are no part of it.
      {"title",
       10000,
       [] { return FindWindow("newname") != nullptr && Settled(); },
       {},
       "",
       nullptr,
       [] { return Then(Type("   "), Press(platform::keys::Return)); }},
      // The note on a refused name goes once the field is empty again, or holds a name.
      {"a name of spaces refused",
       10000,
       [] { return OnPage(kChooserPage) && Visible("empty"); },
       {},
       "",
       [] { return Players() == "" ? std::string() : " the players are " + Players() + ";"; },
       [] {
         return Then(Then(Press(platform::keys::Backspace), Press(platform::keys::Backspace)),
                     Press(platform::keys::Backspace));
       }},
      {"the field emptied",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname").empty(); },
       {},
       "",
       [] { return NoteShown("typename"); },
       [] { return Then(Type("  "), Press(platform::keys::Return)); }},
      {"spaces refused again",
       10000,
       [] { return OnPage(kChooserPage) && Visible("empty"); },
       {},
       "",
       nullptr,
       [] { return Type("Ada  "); }},
      {"a name typed after the refusal",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "  Ada  "; },
       {},
       "",
       [] { return NoteShown("typename"); },
       [] { return Press(platform::keys::Return); }},
      {"menu",
       10000,
       [] { return OnPage(kMenuPage) && FindWindow("newname") == nullptr && Settled(); },
       {},
       "",
       [] { return Players() == "[Ada]" ? std::string() : " the players are " + Players() + ";"; },
       [] { return ClickOn("changeplayer"); }},
      // A taken name's note stays while the name still clashes and goes once it does not; Create
      // is offered exactly while the field holds something, whichever key emptied or filled it.
      {"the chooser over the menu",
       10000,
       [] { return OnPage(kChooserPage) && Settled(); },
       {},
       "",
       [] { return NoteShown("typename") + CreateOffered(false); },
       [] { return Then(Type("Ada"), Press(platform::keys::Return)); }},
      {"a taken name refused",
       10000,
       [] { return OnPage(kChooserPage) && Visible("taken"); },
       {},
       "",
       [] { return Players() == "[Ada]" ? std::string() : " the players are " + Players() + ";"; },
       [] { return Type(" "); }},
      {"a space after the taken name",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "Ada "; },
       {},
       "",
       [] { return NoteShown("taken"); },
       [] { return Then(Press(platform::keys::Backspace), Press(platform::keys::Backspace)); }},
      {"a free name",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "Ad"; },
       {},
       "",
       [] { return NoteShown("typename") + CreateOffered(true); },
       [] { return Then(Press(platform::keys::Left), Press(platform::keys::Delete)); }},
      {"Delete inside the name",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "A"; },
       {},
       "",
       [] { return CreateOffered(true); },
       [] { return Then(Press(platform::keys::Left), Press(platform::keys::Delete)); }},
      {"emptied by Delete at its start",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname").empty(); },
       {},
       "",
       [] { return NoteShown("typename") + CreateOffered(false); },
       [] { return Type("x"); }},
      {"a letter typed",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "x"; },
       {},
       "",
       [] { return CreateOffered(true); },
       [] { return Press(platform::keys::Backspace); }},
      {"emptied by Backspace",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname").empty(); },
       {},
       "",
       [] { return CreateOffered(false); },
       [this] {
         host.clipboard = "Ada";
         return Then(Paste(), Press(platform::keys::Return));
       }},
      {"a taken name pasted and refused",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "Ada" && Settled(); },
       {},
       "",
       [] { return NoteShown("taken") + CreateOffered(true); },
       [this] {
         host.clipboard = "Bo";
         return Paste();
       }},
      {"a free name pasted over it",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname") == "Bo"; },
       {},
       "",
       [] { return NoteShown("typename") + CreateOffered(true); },
       [this] {
         host.clipboard.clear();
         return Paste();
       }},
      {"emptied by pasting nothing",
       10000,
       [] { return OnPage(kChooserPage) && EditText("newname").empty(); },
       {},
       "",
       [] { return CreateOffered(false); },
       [] { return Press(platform::keys::Escape); }},
      {"menu after the chooser",
       10000,
       [] { return OnPage(kMenuPage) && Settled(); },
       {},
       "",
       [] { return Players() == "[Ada]" ? std::string() : " the players are " + Players() + ";"; },
       [] { return ClickOn("options"); }},
  };
  const std::vector<tCheckpoint> fromTheMenu = {
      // The full-screen box follows the display, however it was switched.
      {"options",
       10000,
       [] { return OnPage(kOptionsPage) && Settled(); },
       {},
       "",
       [] { return FullScreenBox(false); },
       [] { return AltEnter(); }},
      {"options after Alt+Enter",
       10000,
       [] { return OnPage(kOptionsPage) && Settled(); },
       {},
       "",
       [] { return FullScreenBox(true); },
       [] { return AltEnter(); }},
      {"options after Alt+Enter again",
       10000,
       [] { return OnPage(kOptionsPage) && Settled(); },
       {},
       "",
       [] { return FullScreenBox(false); },
       [] { return ClickOn("mutebox_label"); }},
      // A box's words flip it as the box does; Escape leaves the page as OK does.
      {"mute by its label",
       10000,
       [] { return OnPage(kOptionsPage) && Settled(); },
       {},
       "",
       [] { return Toggled("mutebox", true); },
       [] { return ClickOn("mutebox_label"); }},
      {"mute off by its label",
       10000,
       [] { return OnPage(kOptionsPage) && Settled(); },
       {},
       "",
       [] { return Toggled("mutebox", false); },
       [] { return Press(platform::keys::Escape); }},
      OnPageClick("menu after the options", kMenuPage, "choose_scene"),
      {"scenes",
       10000,
       [] { return OnPage(kScenesPage) && Settled(); },
       {},
       "frontscreens_scenes",
       [] {
         return Expect("button0", Label("button0"), "The meadow") + Expect("button1", Label("button1"), "The cellar") +
                Expect("button2", Label("button2"), "Inside the chest");
       },
       [] { return ClickOn("button1"); }},
      // The clicked scene takes the highlight and Play starts it, once and twice clicked alike.
      {"the cellar chosen",
       10000,
       [] { return OnPage(kScenesPage); },
       {},
       "",
       [] { return Highlighted("button1"); },
       [] { return ClickOn("play"); }},
      {"the cellar starts",
       10000,
       [] { return OnPage(kGamePage) && SceneShown("cellar") && Settled(); },
       {},
       "",
       nullptr,
       [] { return ClickOn("DiaryButton"); }},
      // Enter closes the diary and the pause page; Escape that opened the pause page closes it
      // only when pressed again.
      {"the diary open", 10000, [] { return OnPage(kDiaryPage) && Settled(); }, Press(platform::keys::Return)},
      {"the diary closed by Enter",
       10000,
       [] { return OnPage(kGamePage) && Settled(); },
       {},
       "",
       nullptr,
       [] { return RoomMove(kChestX, kChestY); }},
      // Escape with the pointer on the chest: the pause page over the room shows the plain pointer
      // and names nothing.
      {"the pointer on the chest", 5000, [] { return PointerShows() == "Chest, hand"; }, Press(platform::keys::Escape)},
      {"paused in the cellar",
       10000,
       [] { return OnPage(kPausePage) && Settled(); },
       {},
       "",
       [] { return PointerShows() == ", cursor" ? std::string() : " the pointer shows " + PointerShows() + ";"; },
       [] { return Press(platform::keys::Escape); }},
      {"resumed by Escape", 10000, [] { return OnPage(kGamePage) && Settled(); }, Press(platform::keys::Escape)},
      {"paused again", 10000, [] { return OnPage(kPausePage) && Settled(); }, Press(platform::keys::Return)},
      {"resumed by Enter", 10000, [] { return OnPage(kGamePage) && Settled(); }, Press(platform::keys::Escape)},
      OnPageClick("paused to leave the cellar", kPausePage, "menu"),
      OnPageClick("menu after the cellar", kMenuPage, "choose_scene"),
      {"scenes, the cellar current",
       10000,
       [] { return OnPage(kScenesPage) && Settled(); },
       {},
       "",
       [] { return Highlighted("button1"); },
       [] { return Then(ClickOn("button2"), ClickOn("button2")); }},
      {"the chest chosen with a double click",
       10000,
       [] { return OnPage(kScenesPage); },
       {},
       "",
       [] { return Highlighted("button2"); },
       [] { return ClickOn("play"); }},
      {"the chest starts", 10000, [] { return OnPage(kGamePage) && SceneShown("chest") && Settled(); },
       Press(platform::keys::Escape)},
      OnPageClick("paused in the chest", kPausePage, "menu"),
      OnPageClick("menu after the scenes", kMenuPage, "hiscores"),
      // Two games left before anything was earned: neither is a score.
      {"scores, nothing earned",
       10000,
       [] { return OnPage(kScoresPage) && Settled(); },
       {},
       "",
       [] {
         std::string problem;
         for (const char* shown : {"name1", "eligible", "submit"})
           if (Visible(shown)) problem += std::string(" ") + shown + " is shown;";
         return problem;
       },
       [] { return ClickOn("back"); }},
      OnPageClick("menu after the empty scores", kMenuPage, "awards"),
      {"awards, none earned",
       10000,
       [] { return OnPage(kAwardsPage) && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("back"); }},
      {"menu after the awards",
       10000,
       [] { return OnPage(kMenuPage) && Settled(); },
       {},
       "",
       OnBuildingTheGame,
       [] {
         const TRect button = FindWindow("new_game")->GetScreenRect();
         g_newGameX = (button.left + button.right) / 2;
         g_newGameY = (button.top + button.bottom) / 2;
         return Click(g_newGameX, g_newGameY);
       }},
  };
  checkpoints.insert(checkpoints.end(), fromTheMenu.begin(), fromTheMenu.end());
  const std::vector<tCheckpoint> fromTheNewGame = {
      // None of the clicks made on New game reaches the room; a click made once the room is up
      // does, though the pointer has not moved since.
      {"meadow",
       10000,
       [] { return OnPage(kGamePage) && SceneShown("meadow") && Settled(); },
       {},
       "",
       [] {
         tGirl* vesna = FindActor(FrontScene(), "VESNA");
         if (!vesna || !vesna->AtTarget() || !Near(vesna->GetPosition(), kStartX, kStartY, 1))
           return std::string(" Vesna went after the clicks on the menu;");
         return std::string();
       },
       [] { return StillClick(g_newGameX, g_newGameY); }},
      // The gate's award, earned as opening the gate earns it; then back to the title.
      {"Vesna goes where the still pointer clicked",
       1000,
       [] {
         tGirl* vesna = FindActor(FrontScene(), "VESNA");
         return vesna && !Near(vesna->GetTarget(), kStartX, kStartY, 1);
       },
       {},
       "",
       [] { return RunInSceneScript("game:EarnAward('award_gate')"); },
       [] { return Press(platform::keys::Escape); }},
      OnPageClick("paused", kPausePage, "menu"),
      OnPageClick("menu after a game", kMenuPage, "awards"),
      {"awards, the gate's earned",
       10000,
       [] { return OnPage(kAwardsPage) && Settled(); },
       {},
       "frontscreens_award_earned",
       [] { return Expect("the medal", Medal(), "quest/hud/award_gate.png"); },
       [] { return ClickOn("go_right"); }},
      {"the letter's award",
       10000,
       [] { return OnPage(kAwardsPage) && Medal() != "quest/hud/award_gate.png" && Settled(); },
       {},
       "frontscreens_award_locked",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("go_left"); }},
      {"the gate's award again",
       10000,
       [] { return OnPage(kAwardsPage) && Medal() == "quest/hud/award_gate.png"; },
       {},
       "",
       nullptr,
       [] { return Press(platform::keys::Down); }},
      // The window turns on Up and Down by itself; the medal follows it, and the arrows go on
      // from where the keys left it.
      {"Down to the letter's award",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Letter bearer" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return Press(platform::keys::Up); }},
      {"Up to the gate's award",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Gatekeeper" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_gate.png"); },
       [] { return Then(Press(platform::keys::Down), Press(platform::keys::Down)); }},
      {"Down twice, to a hidden award",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "A hidden award" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("go_left"); }},
      {"left from the keys' place, the letter's award",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Letter bearer" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("go_left"); }},
      {"left again, the gate's award",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Gatekeeper" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_gate.png"); },
       [] { return ClickOn("back"); }},
      // The awards page looks at its title on wake-ups it posts itself; once it has closed, the
      // idle menu posts nothing.
      {"menu after the keys",
       10000,
       [] { return OnPage(kMenuPage) && Settled(); },
       {},
       "",
       [] {
         return RunInMainScript(
             "gPosted = 0; gPost = PostMessage; "
             "PostMessage = function(m) gPosted = gPosted + 1; gPost(m) end; return ''");
       },
       nullptr},
      {"menu, a while later",
       10000,
       [] { return OnPage(kMenuPage) && Settled(); },
       {},
       "",
       [] {
         std::string posted = RunInMainScript("PostMessage = gPost; return gPosted");
         return posted == "0" ? std::string() : " the menu posted " + posted + " messages after the awards closed;";
       },
       [] { return ClickOn("awards"); }},
      // A second visit starts a look of its own; the first visit's has ended with its page.
      {"awards again",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Gatekeeper" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_gate.png"); },
       [] { return Press(platform::keys::Down); }},
      {"Down on the second visit",
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Letter bearer" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("back"); }},
      // The score the gate's award earned is sent from the submission page: its fields start
      // empty, each takes the focus by a click or by Tab, and each takes what is typed.
      OnPageClick("menu after the awards", kMenuPage, "hiscores"),
      {"scores with one to send",
       10000,
       [] { return OnPage(kScoresPage) && Settled() && Visible("submit"); },
       {},
       "",
       [] { return UnsentMarkBeside(1); },
       [] { return ClickOn("submit"); }},
      // A double click on Send with no name fails at once: the second click leaves the error in
      // sight, and OK takes the page away.
      {"the submission page",
       10000,
       [] { return OnPage(kSubmitPage) && Settled(); },
       {},
       "frontscreens_submit",
       [] { return Fields("", "", ""); },
       [] {
         const TRect send = FindWindow("submittoserver")->GetScreenRect();
         g_sendX = (send.left + send.right) / 2;
         g_sendY = (send.top + send.bottom) / 2;
         return Click(g_sendX, g_sendY);
       }},
      {"the second click of a double click on Send",
       10000,
       [] { return SinceLastCheckpoint() >= kDoubleClickMs; },
       {},
       "",
       nullptr,
       [] { return StillClick(g_sendX, g_sendY); }},
      {"the error in sight",
       10000,
       [] { return Settled(); },
       {},
       "",
       [] {
         if (!OnPage(kSubmitPage)) return " the page " + TopModalName() + " is on top;";
         if (!Visible("submiterror") || Label("submiterror").empty() || !Visible("submiterrorok"))
           return std::string(" the error and its OK are not shown;");
         return std::string();
       },
       [] { return ClickOn("submiterrorok"); }},
      OnPageClick("scores after the error", kScoresPage, "submit"),
      {"the submission page again",
       10000,
       [] { return OnPage(kSubmitPage) && Settled(); },
       {},
       "",
       [] { return Fields("", "", ""); },
       [] { return Then(ClickOn("accountedit"), Type("heron")); }},
      {"an account typed after a click",
       10000,
       [] { return OnPage(kSubmitPage); },
       {},
       "",
       [] { return Fields("", "heron", "") + Focused("accountedit"); },
       [] { return Then(ClickOn("passedit"), Type("reeds")); }},
      {"a password typed after a click",
       10000,
       [] { return OnPage(kSubmitPage); },
       {},
       "",
       [] { return Fields("", "heron", "reeds") + Focused("passedit") + Hidden("passedit", "reeds"); },
       [] { return Then(Then(ClickOn("nameedit"), Type("Ada")), Then(Press(platform::keys::Tab), Type("!"))); }},
      {"a name, Tab and more typed",
       10000,
       [] { return OnPage(kSubmitPage); },
       {},
       "",
       [] { return Fields("Ada", "heron!", "reeds") + Focused("accountedit"); },
       [] { return Then(Press(platform::keys::Tab), Type("?")); }},
      {"Tab on to the password",
       10000,
       [] { return OnPage(kSubmitPage); },
       {},
       "",
       [] { return Fields("Ada", "heron!", "reeds?") + Focused("passedit"); },
       [] { return Then(Press(platform::keys::Tab), Type("-")); }},
      {"Tab round to the name",
       10000,
       [] { return OnPage(kSubmitPage); },
       {},
       "frontscreens_submit_filled",
       [] { return Fields("Ada-", "heron!", "reeds?") + Focused("nameedit"); },
       [] { return ClickOn("cancel"); }},
  };
  checkpoints.insert(checkpoints.end(), fromTheNewGame.begin(), fromTheNewGame.end());
  tRunResult run = Run(checkpoints);
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  EXPECT_EQ(run.log.find("Lua error"), std::string::npos) << run.log;
  // The password typed is nowhere in the log.
  EXPECT_EQ(run.log.find("reeds"), std::string::npos) << run.log;
}

// ---- every scene the chooser offers, played from the chooser to the end card

bool InBag(const char* key) { return tGamestate::Get().GetBag(BAG_INV).GetItems().count(key) != 0; }
// The room of that name is the one shown, with Vesna standing in it, quiet.
bool RoomUp(const char* name) { return SceneShown(name) && !GetSubScene() && Vesna() && !Speaking("VESNA"); }
// Room points of the meadow.
constexpr float kBelowPondX = 790, kBelowPondY = 495;
constexpr float kKeyX = 1160, kKeyY = 468;
constexpr float kGateX = 1450, kGateY = 420;
constexpr float kLaneX = 1540, kLaneY = 440;

// The chest's close-up, shown on its own, has settled.
bool ChestUp() { return SceneShown("chest") && Settled(); }

// Where Vesna stands when she comes into the cellar.
constexpr float kCellarStartX = 200, kCellarStartY = 480;

// Vesna stands where the cellar put her: no press has sent her anywhere.
std::string VesnaAtTheCellarsStart() {
  tGirl* vesna = FrontSceneName() == "cellar" ? FindActor(FrontScene(), "VESNA") : nullptr;
  if (!vesna) return " no Vesna in the cellar;";
  return vesna->AtTarget() && Near(vesna->GetPosition(), kCellarStartX, kCellarStartY, 0)
             ? std::string()
             : " Vesna went from " + Position(vesna->GetPosition()) + " to " + Position(vesna->GetTarget()) + ";";
}

// The heron, in room points.
constexpr float kHeronX = 872, kHeronY = 365;

// The end card reads the score, and the game-state channel a host reads holds it too.
std::string EndCardScore(int score) {
  const std::string wanted = "Your score: " + std::to_string(score);
  TGameState* channel = TGameState::Get();
  const std::string told = channel ? channel->GetState("score").c_str() : "";
  return Expect("the card's score", Label("score"), wanted) +
         Expect("the channel's score", told, std::to_string(score));
}

// From the cellar to the end card and the menu after it, the shortest way: the letter taken from
// the chest (unless it is in the bag already), up the stairs, handed to the heron. The cellar
// sends Vesna up with a word of hers when the letter is taken from the chest it opened. The card
// shows the player's score: the points of every award the player holds, whichever game earned it.
std::vector<tCheckpoint> FromTheCellarToTheEnd(const std::string& from, bool letterInBag, int score) {
  std::vector<tCheckpoint> walk;
  if (!letterInBag)
    walk = {
        {from + ": in the cellar",
         20000,
         [] { return OnPage(kGamePage) && RoomUp("cellar"); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kChestX, kChestY); }},
        {from + ": the chest open",
         20000,
         [] { return SceneShown("chest") && Settled(); },
         {},
         "",
         nullptr,
         [] { return RoomClick(kLetterClickX, kLetterClickY); }},
        {from + ": the letter's word", 20000,
         [] { return SceneShown("cellar") && !GetSubScene() && InBag("letter") && Speaking("VESNA"); }},
    };
  const std::vector<tCheckpoint> rest = {
      {from + ": up with the letter",
       20000,
       [] { return RoomUp("cellar") && InBag("letter") && Vesna()->GetMode() == MODE_FOLLOWCLICKS; },
       {},
       "",
       nullptr,
       [] { return RoomClick(kStairsClickX, kStairsClickY); }},
      {from + ": the letter to the heron",
       20000,
       [] { return RoomUp("meadow"); },
       {},
       "",
       [] { return std::string(InBag("letter") ? "" : " the letter is not in the bag;"); },
       [] { return Then(ClickOn("BAG_INV_view", kSlotMiddle), RoomClick(kHeronX, kHeronY)); }},
      {from + ": the letter's award",
       30000,
       [] { return OnPage("scripts/popup.lua") && Settled(); },
       {},
       "",
       nullptr,
       [] { return Press(platform::keys::Return); }},
      {from + ": the end card",
       30000,
       [] {
         auto* panel = tTransitionWindow::Cast(FindWindow("transition"));
         return OnPage(kEndPage) && panel && panel->GetState() == kTransitionInPlace;
       },
       {},
       "",
       [score] {
         return (Label("title").find("The End") != std::string::npos ? std::string()
                                                                     : " the card reads " + Label("title")) +
                EndCardScore(score);
       },
       [] { return ClickOn("close"); }},
  };
  walk.insert(walk.end(), rest.begin(), rest.end());
  return walk;
}

TEST_F(FrontScreens, EverySceneTheChooserOffersPlaysToTheEndCard) {
  std::vector<tCheckpoint> checkpoints = {AdaAtTheTitle()};
  const std::vector<tCheckpoint> walks = ChooserWalks({
      // The meadow: round the pond to the key, the gate it opens (its award and the diary's page on
      // the way), the lane; down in the cellar and on to the end.
      {0, "meadow",
       Then(
           {
               SceneChosen(
                   "meadow chosen", [] { return RoomUp("meadow"); },
                   [] { return RoomClick(kBelowPondX, kBelowPondY); }),
               StepOn(
                   "below the pond", [] { return VesnaNear(kBelowPondX, kBelowPondY, 0); }, kKeyX, kKeyY),
               StepOn(
                   "on toward the key", [] { return StandsFrom(900); }, kKeyX, kKeyY),
               StepOn(
                   "the key in sight", [] { return StandsFrom(1020); }, kKeyX, kKeyY),
               StepOn(
                   "the key", [] { return InBag("key") && Vesna(); }, kGateX, kGateY),
               StepOn(
                   "on toward the gate", [] { return StandsFrom(1270); }, kGateX, kGateY),
               {"the gate in sight",
                20000,
                [] { return StandsFrom(1390); },
                {},
                "",
                nullptr,
                [] { return Then(ClickOn("BAG_INV_view", kSlotMiddle), RoomClick(kGateX, kGateY)); }},
               {"the gate's award",
                20000,
                [] { return OnPage("scripts/popup.lua") && Settled(); },
                {},
                "",
                nullptr,
                [] { return Press(platform::keys::Return); }},
               {"the diary's page", 20000, [] { return OnPage(kDiaryPage) && Settled(); },
                Press(platform::keys::Escape)},
               {"the gate open",
                20000,
                [] { return OnPage(kGamePage) && RoomUp("meadow") && Settled(); },
                {},
                "",
                nullptr,
                [] { return RoomClick(kLaneX, kLaneY); }},
           },
           FromTheCellarToTheEnd("the meadow", false, 30)),
       ""},
      // The cellar, started as the way down leaves the game: its letter, up the stairs into the open
      // meadow, to the heron. The meadow's game left a saved game, so each walk from here on is
      // asked first; the gate's award, held from that game, counts in this one's score.
      {1, "cellar", FromTheCellarToTheEnd("the cellar", false, 30), "", true},
      // Inside the chest, on its own: closed by its button, the letter left there, it goes down to the
      // cellar where it stands, shut.
      {2,
       "chest",
       {
           SceneChosen("chest chosen", ChestUp, [] { return RoomClick(kCloseClickX, kCloseClickY); }),
           {"out of the chest by its button",
            20000,
            [] { return RoomUp("cellar"); },
            {},
            "",
            [] { return CellarChestShut() + (InBag("letter") ? " the letter was taken;" : ""); },
            [] { return Press(platform::keys::Escape); }},
       },
       "the cellar below the chest",
       true},
      // Taken with a double click, the letter leads down there too, the second press nobody's; and up
      // from there to the heron.
      {2, "chest",
       Then(
           {
               SceneChosen("chest chosen again", ChestUp, [] { return RoomClick(kLetterClickX, kLetterClickY); }),
               {"the letter's second press",
                2000,
                [] { return PlaythroughFixture::SinceLastCheckpoint() >= kDoubleClickGapMs; },
                {},
                "",
                nullptr,
                [] { return Click(int(kLetterClickX), int(kLetterClickY)); }},
               {"out of the chest with the letter",
                20000,
                [] { return SceneShown("cellar") && InBag("letter"); },
                {},
                "",
                [] { return CellarChestShut() + VesnaAtTheCellarsStart(); }},
               {"the cellar a while later",
                5000,
                [] { return Settled(); },
                {},
                "",
                [] { return VesnaAtTheCellarsStart(); },
                nullptr},
           },
           FromTheCellarToTheEnd("the chest", true, 30)),
       "", true},
  });
  checkpoints.insert(checkpoints.end(), walks.begin(), walks.end());
  checkpoints.push_back(
      {"menu at the end", 10000, [] { return OnPage(kMenuPage) && Settled(); }, {}, "", nullptr, nullptr});
  tRunResult run = Run(checkpoints);
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// ---- a saved game, a chosen scene over it, and the score of a game

// The score table's rows as "name score" pairs, each in brackets.
std::string ScoreRows() {
  std::string rows;
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "name" + std::to_string(n), score = "score" + std::to_string(n);
    if (Visible(name.c_str())) rows += "[" + Label(name.c_str()) + " " + Label(score.c_str()) + "]";
  }
  return rows;
}

std::string ScoreRowsAre(const std::string& wanted) { return Expect("the score table", ScoreRows(), wanted); }

// From the menu, a new game in which the gate's award (worth 10) is earned, left for the menu by
// the pause page: the player's saved game is its first room.
std::vector<tCheckpoint> AGameThatEarnsTheGate(const std::string& whose) {
  return {
      OnPageClick("menu before " + whose, kMenuPage, "new_game"),
      {whose,
       10000,
       [] { return OnPage(kGamePage) && SceneShown("meadow") && Settled(); },
       {},
       "",
       [] { return RunInSceneScript("game:EarnAward('award_gate')"); },
       [] { return Press(platform::keys::Escape); }},
      OnPageClick("paused in " + whose, kPausePage, "menu"),
  };
}

// A chosen scene saves over the player's saved game once it changes room: with a saved game there,
// Play asks first, as New game does. No, Escape and Enter (also when Enter pressed Play) leave the
// chooser up and the saved game as it was; Yes plays the scene. The game played from there scores
// every award the player holds: the one held from the game before it too.
TEST_F(FrontScreens, AChosenSceneAsksBeforeItReplacesASavedGameAndScoresThePlayersAwards) {
  std::vector<tCheckpoint> checkpoints = Then({AdaAtTheTitle()}, AGameThatEarnsTheGate("Ada's game"));
  const std::vector<tCheckpoint> toTheChooser = {
      OnPageThen(
          "menu with a saved game", kMenuPage,
          [] { return std::string(Visible("load_game") ? "" : " Continue is not offered;"); },
          [] { return ClickOn("choose_scene"); }),
      OnPageThen("scenes over a saved game", kScenesPage, nullptr,
                 [] { return Then(ClickOn("button1"), ClickOn("play")); }),
  };
  checkpoints.insert(checkpoints.end(), toTheChooser.begin(), toTheChooser.end());
  // Each answer that keeps the saved game, and how Play was pressed before the next question.
  const struct {
    const char* answer;
    std::function<std::vector<Message>()> keep;
    std::function<std::vector<Message>()> playAgain;
  } keeping[] = {
      {"No", [] { return ClickOn("no"); }, [] { return Press(platform::keys::Return); }},
      {"Escape", [] { return Press(platform::keys::Escape); }, [] { return ClickOn("play"); }},
      {"Enter", [] { return Press(platform::keys::Return); }, [] { return ClickOn("play"); }},
  };
  for (const auto& k : keeping) {
    const std::string answer = k.answer;
    checkpoints.push_back(OnPageThen(
        "asked before " + answer, kQuestionPage, [] { return AskedToReplace(); }, k.keep));
    checkpoints.push_back(OnPageThen(
        "scenes after " + answer, kScenesPage, [] { return Highlighted("button1"); }, k.playAgain));
  }
  checkpoints.back().inputsThen = [] { return ClickOn("back"); };
  const std::vector<tCheckpoint> rest = {
      // The saved game is still the one Continue opens.
      OnPageClick("menu after the answers", kMenuPage, "load_game"),
      {"the saved game continued",
       10000,
       [] { return OnPage(kGamePage) && SceneShown("meadow") && Settled(); },
       {},
       "",
       nullptr,
       [] { return Press(platform::keys::Escape); }},
      OnPageClick("paused in the saved game", kPausePage, "menu"),
      OnPageClick("menu after the saved game", kMenuPage, "choose_scene"),
      OnPageThen("scenes again", kScenesPage, nullptr, [] { return Then(ClickOn("button1"), ClickOn("play")); }),
      OnPageThen(
          "asked before Yes", kQuestionPage, [] { return AskedToReplace(); }, [] { return ClickOn("yes"); }),
  };
  checkpoints.insert(checkpoints.end(), rest.begin(), rest.end());
  // Ada holds the gate's award (worth 10); the cellar's game earns the letter's (worth 20).
  const std::vector<tCheckpoint> toTheEnd = FromTheCellarToTheEnd("the chosen cellar", false, 30);
  checkpoints.insert(checkpoints.end(), toTheEnd.begin(), toTheEnd.end());
  const std::vector<tCheckpoint> scores = {
      OnPageClick("menu after the end", kMenuPage, "hiscores"),
      OnPageThen(
          "scores after the chosen game", kScoresPage, [] { return ScoreRowsAre("[Ada 30]"); }, nullptr),
  };
  checkpoints.insert(checkpoints.end(), scores.begin(), scores.end());
  tRunResult run = Run(checkpoints);
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// ---- deleting a player

// What the menu's welcome line reads under whatever page lies over the menu ("" while hidden).
std::string MenuWelcome() {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return "<no window manager>";
  for (TWindow* page : manager->GetModalStack()) {
    if (page->GetName() != kMenuPage) continue;
    TText* welcome = TText::Cast(page->FindChildWindow("welcome", -1));
    if (!welcome) return "<no welcome line>";
    return welcome->IsVisible() && welcome->GetLayout() ? welcome->GetLayout()->GetText().c_str() : "";
  }
  return "<no menu>";
}

std::string Greeted(const std::string& wanted) { return Expect("the welcome line", MenuWelcome(), wanted); }
std::string PlayersAre(const std::string& wanted) { return Expect("the players", Players(), wanted); }

// On the menu: the awards page shows the gate's award locked, and the score table has no rows.
std::vector<tCheckpoint> NothingInherited(const std::string& when) {
  return {
      OnPageClick("menu " + when, kMenuPage, "awards"),
      {"awards " + when,
       10000,
       [] { return OnPage(kAwardsPage) && AwardTitle() == "Gatekeeper" && Settled(); },
       {},
       "",
       [] { return Expect("the medal", Medal(), "quest/hud/award_locked.png"); },
       [] { return ClickOn("back"); }},
      OnPageClick("menu after the awards " + when, kMenuPage, "hiscores"),
      OnPageThen(
          "scores " + when, kScoresPage, [] { return ScoreRowsAre(""); }, [] { return ClickOn("back"); }),
      {"menu after the scores " + when, 10000, [] { return OnPage(kMenuPage) && Settled(); }},
  };
}

// Bob earns the gate's award and is deleted: Yes takes his awards and his score with him, now and
// after a restart, so a new "Bob" starts with nothing; the menu under the chooser greets the player
// who is current now. After the question, either answer, the name field has the keys again.
TEST_F(FrontScreens, DeleteTakesThePlayersAwardsAndGivesTheKeysBackToTheField) {
  const std::vector<tCheckpoint> checkpoints = Then({NamedAtTheTitle("Bob")}, AGameThatEarnsTheGate("Bob's game"));
  const std::vector<tCheckpoint> toTheDelete = {
      OnPageClick("menu after Bob's game", kMenuPage, "hiscores"),
      OnPageThen(
          "Bob's score", kScoresPage, [] { return ScoreRowsAre("[Bob 10]"); }, [] { return ClickOn("back"); }),
      OnPageClick("menu after Bob's score", kMenuPage, "changeplayer"),
      OnPageThen("the chooser for Ada", kChooserPage, nullptr,
                 [] { return Then(Type("Ada"), Press(platform::keys::Return)); }),
      OnPageClick("menu with Ada", kMenuPage, "changeplayer"),
      // Bob is chosen again, so the player deleted is the current one.
      OnPageThen(
          "the chooser for Bob", kChooserPage, [] { return PlayersAre("[Bob][Ada]"); },
          [] { return Then(ClickOn("button0"), ClickOn("choose")); }),
      OnPageThen(
          "menu with Bob", kMenuPage, [] { return Greeted("Welcome, Bob!"); }, [] { return ClickOn("changeplayer"); }),
      OnPageThen(
          "the chooser to delete Bob", kChooserPage, [] { return Focused("newname"); },
          [] { return Then(ClickOn("button0"), ClickOn("delete")); }),
      OnPageThen(
          "asked to delete Bob", kQuestionPage,
          [] { return Expect("the question", Label("body"), "Delete Bob, with the saved game and awards?"); },
          [] { return ClickOn("no"); }),
      OnPageThen(
          "Bob kept", kChooserPage,
          [] { return PlayersAre("[Bob][Ada]") + Greeted("Welcome, Bob!") + Focused("newname"); },
          [] { return Type("x"); }),
      OnPageThen(
          "typed after No", kChooserPage, [] { return Expect("the field", EditText("newname"), "x"); },
          [] { return Then(Press(platform::keys::Backspace), Then(ClickOn("button0"), ClickOn("delete"))); }),
      OnPageThen("asked again", kQuestionPage, nullptr, [] { return ClickOn("yes"); }),
      OnPageThen(
          "Bob deleted", kChooserPage,
          [] { return PlayersAre("[Ada]") + Greeted("Welcome, Ada!") + Focused("newname"); },
          [] { return Then(Type("Bob"), Press(platform::keys::Return)); }),
      {"menu with the new Bob",
       10000,
       [] { return OnPage(kMenuPage) && FindWindow("newname") == nullptr && Settled(); },
       {},
       "",
       [] { return PlayersAre("[Ada][Bob]") + Greeted("Welcome, Bob!"); },
       nullptr},
  };
  tRunResult run = Run(Then(Then(checkpoints, toTheDelete), NothingInherited("for the new Bob")));
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
  // The program started again over the same data folder: the new Bob still holds nothing.
  ForgetTheProcess();
  tRunResult again = Run(Then({OnPageThen(
                                  "menu after the restart", kMenuPage,
                                  [] { return PlayersAre("[Ada][Bob]") + Greeted("Welcome, Bob!"); }, nullptr)},
                              NothingInherited("after the restart")));
  EXPECT_EQ(again.failures, std::vector<std::string>()) << again.log;
}

// A close request over the player chooser asks first; answered No, or with Escape, the player types
// on into the name field without clicking it: at the title with no player yet, and over the menu.
TEST_F(FrontScreens, StayingOverTheChooserGivesTheKeysBackToTheField) {
  KeepQuitQuestion();
  constexpr const char* kLeavePage = "quitverify";
  const std::vector<Message> close = {ScriptedHost::Make(MessageType::Close)};
  // From the chooser: the close request, the answer that stays, and what is typed after it, which
  // the field must then hold.
  auto stay = [close](const std::string& where, std::function<std::vector<Message>()> answer, const std::string& typed,
                      const std::string& held) {
    return std::vector<tCheckpoint>{
        {"asked to leave " + where, 10000, [] { return OnPage(kLeavePage) && Settled(); }, {}, "", nullptr, answer},
        OnPageThen(
            "the chooser " + where, kChooserPage, [] { return Focused("newname"); }, [typed] { return Type(typed); }),
        {"typed " + where,
         10000,
         [held] { return OnPage(kChooserPage) && EditText("newname") == held; },
         {},
         "",
         nullptr,
         nullptr},
    };
  };
  std::vector<tCheckpoint> checkpoints = {
      {"title", 10000, [] { return FindWindow("newname") != nullptr && Settled(); }, close},
  };
  const struct {
    const char* where;
    std::function<std::vector<Message>()> answer;
    const char* typed;
    const char* held;
  } cases[] = {
      {"at the title, No", [] { return ClickOn("no"); }, "A", "A"},
      {"at the title, Escape", [] { return Press(platform::keys::Escape); }, "da", "Ada"},
      {"over the menu, No", [] { return ClickOn("no"); }, "B", "B"},
      {"over the menu, Escape", [] { return Press(platform::keys::Escape); }, "ob", "Bob"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    checkpoints = Then(checkpoints, stay(cases[i].where, cases[i].answer, cases[i].typed, cases[i].held));
    if (i == 1) {
      // Ada is made; the chooser is opened again over the menu.
      checkpoints.back().inputsThen = [] { return Press(platform::keys::Return); };
      checkpoints.push_back(OnPageClick("menu with Ada", kMenuPage, "changeplayer"));
      checkpoints.push_back(OnPageThen("the chooser over the menu", kChooserPage, nullptr, [close] { return close; }));
    } else if (i + 1 < std::size(cases)) {
      checkpoints.back().inputs = close;
    }
  }
  checkpoints.back().inputsThen = [] { return Press(platform::keys::Return); };
  checkpoints.push_back(OnPageThen(
      "menu with Bob", kMenuPage, [] { return Expect("the players", Players(), "[Ada][Bob]"); }, nullptr));
  tRunResult run = Run(checkpoints);
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

// The menu's tip for Choose scene says what the chooser does: a new player is offered every scene.
TEST_F(FrontScreens, TheChoosersTipSaysWhatItOffers) {
  const std::vector<tCheckpoint> checkpoints = {
      AdaAtTheTitle(),
      OnPageClick("menu", kMenuPage, "choose_scene"),
      OnPageThen(
          "scenes of a new player", kScenesPage,
          [] {
            std::string problem;
            for (const char* entry : {"button0", "button1", "button2"})
              if (!Visible(entry)) problem += std::string(" ") + entry + " is not offered;";
            return problem;
          },
          [] { return ClickOn("back"); }),
      OnPageThen("menu after the scenes", kMenuPage, nullptr,
                 [] {
                   const TRect button = FindWindow("choose_scene")->GetScreenRect();
                   return MoveTo((button.left + button.right) / 2, (button.top + button.bottom) / 2);
                 }),
      {"the tip of Choose scene",
       10000,
       [] { return OnPage(kMenuPage) && Visible("tip") && Settled(); },
       {},
       "",
       [] { return Expect("the tip", Label("tip"), "Play any scene of the game."); },
       nullptr},
  };
  tRunResult run = Run(checkpoints);
  EXPECT_EQ(run.failures, std::vector<std::string>()) << run.log;
}

}  // namespace frontscreensthreadstest
