// The demo's front end played headless from a fresh user folder: the menu without a profile, a
// typed profile welcomed, options set and kept across a second run of the program, and a close
// request asked about and answered both ways. Each step's frame matches its golden picture, and
// two whole journeys give the same frames and the same files.
#include "core/log.h"
#include "core/platform.h"
#include "game/screens/awardswindow.h"
#include "game/screens/chooseplayer.h"
#include "game/screens/choosescene.h"
#include "game/screens/credits.h"
#include "game/screens/diarywindows.h"
#include "game/scenes/ingamescreen.h"
#include "game/app/gamestart.h"
#include "game/screens/hiscorescreen.h"
#include "core/prefs.h"
#include "core/stringtable.h"
#include "core/vfs.h"
#include "game/screens/mainmenu.h"
#include "game/screens/optionsscreen.h"
#include "game/screens/serversubmit.h"
#include "game/state/gamestate.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "game/screens/transition.h"
#include "game/screens/windowbase.h"
#include "platform/filelock.h"
#include "platform/http.h"
#include "platform/keys.h"
#include "render/textlayout.h"
#include "tests/game/support/entryscores.h"
#include "tests/support/corefolders.h"
#include "tests/game/support/playthroughfixture.h"
#include "tests/support/stderrfile.h"
#include "windows/button.h"
#include "windows/slider.h"
#include "windows/text.h"
#include "windows/window.h"
#include "windows/windowmanager.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace frontendthreadstest {

namespace fs = std::filesystem;
using platform::Message;
using platform::MessageType;
using platform::MouseButton;
using platform::ScriptedHost;

// The program links every screen whole; this binary keeps the screens' files (and the window
// types they register) by naming one type of each.
const TWindowCreator kScreens[] = {
    tAwardsWindow::ClassCreator(), TChoosePlayer::ClassCreator(), TChooseScene::ClassCreator(),
    TCredits::ClassCreator(),      tDiaryWindow::ClassCreator(),  THiscore::ClassCreator(),
    TMainMenu::ClassCreator(),     TOptions::ClassCreator(),      TServerSubmit::ClassCreator(),
    TGame::ClassCreator(),
};

// Virtual time a screen gets to slide in and draw before its frame is taken.
constexpr uint32_t kSettleMs = 700;
// A step that does not come within this much virtual time ends the run.
constexpr uint32_t kStepLimitMs = 30000;
constexpr int kChannelTolerance = 2;
constexpr uint32_t kStartMs = 5000;

TWindow* TopPage() {
  TWindowManager* manager = TWindowManager::Get();
  return manager ? manager->GetTopModal() : nullptr;
}

std::string TopName() {
  TWindow* page = TopPage();
  return page ? page->GetName().c_str() : "";
}

TWindow* Find(const char* name) {
  TWindow* page = TopPage();
  return page ? page->FindChildWindow(name, -1) : nullptr;
}

bool Shown(const char* name) {
  TWindow* window = Find(name);
  return window && window->IsVisible();
}

std::string Label(const char* name) {
  TText* text = TText::Cast(Find(name));
  return text ? text->GetLabel().c_str() : "<no text " + std::string(name) + ">";
}

// The characters a text window draws, line after line: its laid-out runs, without the tags between
// them, and a backslash drawing the character after it as it is.
std::string ShownText(const char* name) {
  TText* text = TText::Cast(Find(name));
  if (!text || !text->GetLayout()) return "<no text " + std::string(name) + ">";
  const std::string label = text->GetLayout()->GetText().c_str();
  std::string shown;
  for (const auto& line : text->GetLayout()->GetLines()) {
    if (!shown.empty()) shown += ' ';
    for (const TTextRun& run : line->runs)
      for (int i = run.first; i <= run.last && i < int(label.size()); ++i) {
        if (label[size_t(i)] == '\\' && i < run.last) ++i;
        shown += label[size_t(i)];
      }
  }
  return shown;
}

// The page is up when its panel has slid into place (a page without one is up at once).
bool PageUp(const char* name) {
  if (TopName() != name) return false;
  auto* panel = tTransitionWindow::Cast(Find("transition"));
  return !panel || panel->GetState() == kTransitionInPlace;
}

// Where the pointer was last sent. The pointer is drawn by a thread of its own, between frames,
// so its picture is no part of what a screen shows: frames are kept with its box blanked.
int32_t g_pointerX = -1000, g_pointerY = -1000;
constexpr int32_t kPointerBox = 40;

ScriptedHost::Image WithoutPointer(ScriptedHost::Image frame) {
  for (int32_t y = std::max(g_pointerY - 4, 0); y < std::min(g_pointerY + kPointerBox, frame.height); ++y)
    for (int32_t x = std::max(g_pointerX - 4, 0); x < std::min(g_pointerX + kPointerBox, frame.width); ++x)
      frame.pixels[size_t(y) * frame.width + x] = 0xFF000000;
  return frame;
}

// One step of a journey: once `ready` holds and the screen has had time to settle, the frame is
// kept under `frame` (when named), `check` looks at the game, and `act` pushes the inputs.
struct Step {
  std::string frame;
  std::function<bool()> ready;
  std::function<void()> check;
  std::function<void(ScriptedHost&)> act;
};

// The frames a run kept, by name.
using Frames = std::map<std::string, ScriptedHost::Image>;

class Journey {
 public:
  Journey(ScriptedHost& host, platform::VirtualClock& clock, std::vector<Step> steps, Frames& frames)
      : m_host(host), m_clock(clock), m_steps(std::move(steps)), m_frames(frames) {}

  // Runs on the game's thread each time its queue runs dry.
  void Idle() {
    if (m_failed) return;
    uint32_t now = m_clock.Milliseconds();
    if (m_stepStart == 0) m_stepStart = now;
    if (m_index >= m_steps.size()) {
      // The last inputs end the program; one that goes on is stopped.
      if (now - m_stepStart > kStepLimitMs) Fail("the program did not end after the last step");
      return;
    }
    Step& step = m_steps[m_index];
    if (!step.ready()) {
      m_readySince = 0;
      if (now - m_stepStart > kStepLimitMs)
        Fail("step " + std::to_string(m_index) + " (" + step.frame + ") never came");
      return;
    }
    if (m_readySince == 0) m_readySince = now;
    if (now - m_readySince < kSettleMs) return;
    if (!step.frame.empty()) m_frames[step.frame] = WithoutPointer(m_host.LastFrame());
    if (step.check) step.check();
    if (step.act) step.act(m_host);
    ++m_index;
    m_stepStart = 0;
    m_readySince = 0;
  }

  bool Finished() const { return m_index == m_steps.size() && !m_failed; }

 private:
  void Fail(const std::string& what) {
    ADD_FAILURE() << what << "; the top page is '" << TopName() << "'";
    m_failed = true;
    m_host.PostQuit(1);
  }

  ScriptedHost& m_host;
  platform::VirtualClock& m_clock;
  std::vector<Step> m_steps;
  Frames& m_frames;
  size_t m_index = 0;
  uint32_t m_stepStart = 0;
  uint32_t m_readySince = 0;
  bool m_failed = false;
};

// A left click in the middle of the named window of the top page.
void ClickOn(ScriptedHost& host, const char* name) {
  TWindow* window = Find(name);
  ASSERT_NE(window, nullptr) << name << " on " << TopName();
  TRect rect = window->GetScreenRect();
  int32_t x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
  g_pointerX = x;
  g_pointerY = y;
  host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, x, y));
  host.Push(ScriptedHost::Button(MessageType::ButtonDown, MouseButton::Left, x, y));
  host.Push(ScriptedHost::Button(MessageType::ButtonUp, MouseButton::Left, x, y));
}

void Type(ScriptedHost& host, const std::string& text) {
  for (unsigned char c : text) host.Push(ScriptedHost::Text(c));
}

// Moves a slider as dragging its knob would: the new value, announced to the screen.
void SetSlider(const char* name, float value) {
  TSlider* slider = TSlider::Cast(Find(name));
  ASSERT_NE(slider, nullptr) << name;
  slider->SetValue(value, false);
}

int StoredInt(const char* key) {
  TSettings* settings = TSettings::Get();
  return settings ? settings->GetUserInt(key, -1) : -1000;
}

constexpr const char* kMenu = "scripts/mainmenu.lua";
constexpr const char* kChooser = "scripts/chooseplayer.lua";
constexpr const char* kOptions = "scripts/options.lua";
constexpr const char* kQuestion = "quitverify";
constexpr const char* kPlayer = "Ada O'Brien";

// The first run: no profile yet; a new one is typed, the options are set and the menu quits.
std::vector<Step> FirstRun() {
  return {
      {"frontend_01_noprofile", [] { return PageUp(kChooser); },
       [] {
         EXPECT_EQ(TSettings::Get()->GetNumUsers(), 0);
         // Under the chooser the menu greets nobody and offers no other player.
         TWindowManager* manager = TWindowManager::Get();
         ASSERT_GE(manager->GetModalStack().size(), 2u);
         TWindow* menu = manager->GetModalStack()[1];
         EXPECT_EQ(std::string(menu->GetName().c_str()), kMenu);
         for (const char* name : {"welcome", "changeplayer", "load_game", "resume_game"}) {
           TWindow* window = menu->FindChildWindow(name, -1);
           ASSERT_NE(window, nullptr) << name;
           EXPECT_FALSE(window->IsVisible()) << name;
         }
         EXPECT_FALSE(Shown("create"));
       },
       [](ScriptedHost& host) {
         ClickOn(host, "newname");
         Type(host, kPlayer);
       }},
      {"frontend_02_typed", [] { return PageUp(kChooser) && Shown("create"); },
       [] { EXPECT_EQ(Label("newname"), kPlayer); }, [](ScriptedHost& host) { ClickOn(host, "create"); }},
      {"frontend_03_welcome", [] { return PageUp(kMenu); },
       [] {
         EXPECT_EQ(TSettings::Get()->GetNumUsers(), 1);
         EXPECT_EQ(std::string(TSettings::Get()->GetUserName(0).c_str()), kPlayer);
         EXPECT_TRUE(Shown("welcome"));
         EXPECT_EQ(Label("welcome"), "Welcome, Ada O'Brien!");
         EXPECT_TRUE(Shown("changeplayer"));
       },
       [](ScriptedHost& host) { ClickOn(host, "options"); }},
      {"", [] { return PageUp(kOptions); },
       [] {
         // A new profile starts at three quarters.
         EXPECT_FLOAT_EQ(TSlider::Cast(Find("musiclevelslider"))->GetValue(), 0.75f);
       },
       [](ScriptedHost& host) {
         SetSlider("musiclevelslider", 0.4f);
         SetSlider("voxlevelslider", 0.2f);
         ClickOn(host, "mutebox");
       }},
      {"frontend_04_options", [] { return PageUp(kOptions); }, [] { EXPECT_EQ(StoredInt("soundoff"), 1); },
       [](ScriptedHost& host) { ClickOn(host, "ok"); }},
      {"", [] { return PageUp(kMenu); },
       [] {
         EXPECT_EQ(StoredInt("musiclevel"), 400);
         EXPECT_EQ(StoredInt("voxlevel"), 200);
       },
       [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  };
}

// What a saved game must give back: the story's fields, without the page they were seen on.
std::string SavedFields() {
  std::string record = playthrough::GameRecord();
  return record.substr(record.find('\n') + 1);
}

std::string g_savedFields;

void PressKey(ScriptedHost& host, int32_t key) {
  host.Push(ScriptedHost::Key(MessageType::KeyDown, key));
  host.Push(ScriptedHost::Key(MessageType::KeyUp, key));
}

constexpr const char* kGamePage = "scripts/game.lua";
constexpr const char* kPausePage = "scripts/pause.lua";
constexpr const char* kFirstRoom = "meadow";

bool InRoom() { return TopName() == kGamePage && playthrough::SceneShown(kFirstRoom); }

// The second run on the same folder: the profile and options are back; a new game gets a few
// fields set, an item and a quest, is saved from the pause page and left for the menu, which now
// offers to continue; the loaded game has every field back. A close request is answered "no",
// then "yes".
std::vector<Step> SecondRun() {
  return {
      {"frontend_05_second_run", [] { return PageUp(kMenu); },
       [] {
         EXPECT_EQ(Label("welcome"), "Welcome, Ada O'Brien!");
         EXPECT_FALSE(Shown("load_game"));
       },
       [](ScriptedHost& host) { ClickOn(host, "options"); }},
      {"frontend_06_options_kept", [] { return PageUp(kOptions); },
       [] {
         EXPECT_EQ(StoredInt("musiclevel"), 400);
         EXPECT_EQ(StoredInt("voxlevel"), 200);
         EXPECT_EQ(StoredInt("soundoff"), 1);
         EXPECT_FLOAT_EQ(TSlider::Cast(Find("musiclevelslider"))->GetValue(), 0.4f);
         EXPECT_FLOAT_EQ(TSlider::Cast(Find("voxlevelslider"))->GetValue(), 0.2f);
         EXPECT_TRUE(TButton::Cast(Find("mutebox"))->IsOn());
       },
       [](ScriptedHost& host) { ClickOn(host, "ok"); }},
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
      {"", InRoom,
       [] {
         EXPECT_EQ(playthrough::RunInSceneScript(
                       "game:Set('frontend_visits', 3) game:SetString('frontend_note', 'reeds by the gate') "
                       "BAG_INV:AddInventory({key = 'key', text = 'item_key', anim = 'quest/hud/key', cursor = "
                       "'cursor_key'}) quest:AddQuest('q_frontend', 'quest_gate_title', 'quest_gate_body', "
                       "'quest/hud/quest_gate')"),
                   "");
       },
       nullptr},
      {"frontend_07_game", InRoom, [] { g_savedFields = SavedFields(); },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      // The first save meets a full disk: the page says so; the next one gets through.
      {"frontend_08_pause", [] { return PageUp(kPausePage); },
       [] { TPrefs::SetWriter([](TFile*, const void*, int32_t) { return int32_t(0); }); },
       [](ScriptedHost& host) { ClickOn(host, "save"); }},
      {"", [] { return PageUp(kPausePage) && Shown("notsaved"); },
       [] {
         EXPECT_FALSE(Shown("saved"));
         EXPECT_EQ(Label("notsaved"), "Your game could not be saved.");
         TPrefs::SetWriter(nullptr);
       },
       [](ScriptedHost& host) { ClickOn(host, "save"); }},
      {"", [] { return PageUp(kPausePage) && Shown("saved"); }, [] { EXPECT_FALSE(Shown("notsaved")); },
       [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"frontend_09_continue", [] { return PageUp(kMenu); }, [] { EXPECT_TRUE(Shown("load_game")); },
       [](ScriptedHost& host) { ClickOn(host, "load_game"); }},
      {"", InRoom,
       [] {
         const std::string loaded = SavedFields();
         EXPECT_NE(loaded.find("frontend_visits=3"), std::string::npos) << loaded;
         EXPECT_NE(loaded.find("frontend_note=reeds by the gate"), std::string::npos) << loaded;
         EXPECT_NE(loaded.find("bag 0: key"), std::string::npos) << loaded;
         EXPECT_NE(loaded.find("q_frontend"), std::string::npos) << loaded;
         EXPECT_EQ(loaded, g_savedFields);
       },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"", [] { return PageUp(kMenu); }, nullptr,
       [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
      {"frontend_10_quitverify", [] { return PageUp(kQuestion); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "no"); }},
      {"", [] { return PageUp(kMenu); }, nullptr,
       [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
      {"", [] { return PageUp(kQuestion); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "yes"); }},
  };
}

class FrontEndTest : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    KeepQuitQuestion();
    ForgetGame();
  }
  void TearDown() override {
    ForgetGame();
    GameFixture::TearDown();
  }

  // A new process keeps nothing of the game in memory: only its files carry over.
  static void ForgetGame() {
    tGamestate::Get().Reset();
    tGamestate::Get().SetScene("", false);
    ClearSceneLists();
  }

  int Run(std::vector<Step> steps, Frames& frames, bool& finished, const char* commandLine = "--multiple") {
    g_pointerX = g_pointerY = -1000;
    static Journey* journey = nullptr;
    Journey current(host, clock, std::move(steps), frames);
    journey = &current;
    host.SetIdleHook([] { journey->Idle(); });
    // Every run starts at the same moment, as a fresh process's clock would.
    clock.Set(kStartMs);
    g_savedFields.clear();
    SeedParticleRandom(playthrough::kParticleSeed);
    ConfigureEngine();
    int exitCode = 1;
    EXPECT_TRUE(RunPlatformMain(
        nullptr, nullptr, commandLine, 1,
        [](TPlatform* app, const char* line) {
          // The typing sounds are picked by the host's generator.
          app->GetHost()->GetRandom().Seed(playthrough::kHostSeed);
          return GameMain(app, line);
        },
        0, exitCode));
    host.SetIdleHook(nullptr);
    finished = current.Finished();
    journey = nullptr;
    ForgetGame();
    return exitCode;
  }

  // Every file the game wrote into the user folder, by path; the logs, which carry the time, aside.
  std::map<std::string, std::string> UserFiles() {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "data"))
      if (entry.is_regular_file() && entry.path().filename() != kLogFileName &&
          entry.path().filename() != kPreviousLogFileName)
        files[fs::relative(entry.path(), root).string()] = testsupport::ReadFileBytes(entry.path());
    return files;
  }

  // Both runs of one journey; the frames it kept and the files it left.
  void Journey2(Frames& frames, std::map<std::string, std::string>& files) {
    bool finished = false;
    EXPECT_EQ(Run(FirstRun(), frames, finished), 0);
    EXPECT_TRUE(finished) << "the first run ended early\n" << Log();
    EXPECT_EQ(Run(SecondRun(), frames, finished), 0);
    EXPECT_TRUE(finished) << "the second run ended early";
    files = UserFiles();
  }
};

// An 8-bit RGB picture as 0xFFRRGGBB words, decoded with every row filter; false for any other
// kind of PNG.
bool ReadRgbPng(const std::string& bytes, int32_t& width, int32_t& height, std::vector<uint32_t>& pixels) {
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  width = int32_t(be32(16));
  height = int32_t(be32(20));
  if (bytes[24] != 8 || bytes[25] != 2 || bytes[28] != 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return false;
  std::string packed;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    uint32_t length = be32(at);
    if (at + 12 + length > bytes.size()) return false;
    if (bytes.compare(at + 4, 4, "IDAT") == 0) packed.append(bytes, at + 8, length);
    at += 12 + length;
  }
  const size_t stride = size_t(width) * 3;
  std::vector<uint8_t> raw((stride + 1) * size_t(height));
  uLongf size = uLongf(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())) != Z_OK ||
      size != raw.size())
    return false;
  std::vector<uint8_t> previous(stride, 0), row(stride);
  pixels.resize(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = &raw[size_t(y) * (stride + 1)];
    for (size_t i = 0; i < stride; ++i) {
      int a = i >= 3 ? row[i - 3] : 0, b = previous[i], c = i >= 3 ? previous[i - 3] : 0;
      int predictor = 0;
      switch (line[0]) {
        case 0: break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      row[i] = uint8_t(line[1 + i] + predictor);
    }
    for (int32_t x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] =
          0xFF000000u | uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2];
    previous.swap(row);
  }
  return true;
}

// Pixels with a channel further from the golden picture's than the tolerance; -1 when the golden
// picture cannot be read or has another size.
int CountMismatches(const fs::path& golden, const ScriptedHost::Image& frame) {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> expected;
  if (!ReadRgbPng(testsupport::ReadFileBytes(golden), width, height, expected)) return -1;
  if (width != frame.width || height != frame.height) return -1;
  int mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    for (int shift : {16, 8, 0})
      if (std::abs(int(frame.pixels[i] >> shift & 0xFF) - int(expected[i] >> shift & 0xFF)) > kChannelTolerance) {
        ++mismatches;
        break;
      }
  return mismatches;
}

// The score service as the screen meets it: each request answered by the test.
platform::RecordingHttpBackend* g_service = nullptr;

size_t ServiceRequests() { return g_service ? g_service->Requests().size() : 0; }

// The high-score screen from the menu, with no score on this computer and with one: an empty
// local table says so, a table with a score shows its row instead. The empty table still says so
// after a look at the world's table, whose rows it does not show.
TEST_F(FrontEndTest, HighScoresSayWhenTheLocalTableIsEmpty) {
  constexpr const char* kScores = "scripts/hiscores.lua";
  // Screen points of the panel that the page leaves empty in both tables, over the menu's buttons.
  constexpr int32_t kEmptyPanelLeft = 100, kEmptyPanelRight = 380, kEmptyPanelTop = 200, kEmptyPanelBottom = 280;
  platform::RecordingHttpBackend service;
  g_service = &service;
  platform::SetHttpBackend(&service);
  struct Case {
    const char* name;
    const char* file;  // the score file's document, none when null
    bool empty;
  } cases[] = {
      {"no score file", nullptr, true},
      {"one score", "<score name=\"story_mode\"><row rank=\"1\" score=\"35\" submit=\"0\" name=\"Ada\"/></score>",
       false},
  };
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "data");
    fs::create_directories(user);
    if (c.file)
      testsupport::WriteFileBytes(
          user / "hiscore.dat",
          entrytest::ScoreFileBytes("Qm7tZx2LpW9d", std::string("<?xml version=\"1.0\"?>\n") + c.file));
    const bool empty = c.empty;
    std::vector<Step> steps = {
        {"", [] { return PageUp(kChooser); }, nullptr,
         [](ScriptedHost& host) {
           ClickOn(host, "newname");
           Type(host, "Ada");
         }},
        {"", [] { return PageUp(kChooser) && Shown("create"); }, nullptr,
         [](ScriptedHost& host) { ClickOn(host, "create"); }},
        {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "hiscores"); }},
        {"scores", [kScores] { return PageUp(kScores); },
         [empty] {
           EXPECT_TRUE(Shown("leftpanel") && Shown("local"));
           EXPECT_EQ(Shown("noscores"), empty);
           EXPECT_EQ(Shown("name1"), !empty);
           EXPECT_EQ(Shown("score1"), !empty);
           if (!empty) {
             EXPECT_EQ(Label("name1"), "Ada");
             EXPECT_EQ(Label("score1"), "35");
           }
         },
         [empty](ScriptedHost& host) { ClickOn(host, empty ? "view" : "back"); }},
    };
    if (empty) {
      const std::vector<Step> world = {
          {"", [] { return ServiceRequests() == 1; }, nullptr,
           [](ScriptedHost&) {
             g_service->Reply("<hiscore><tables><table table=\"t1\" name=\"All time\"/></tables></hiscore>");
           }},
          {"", [] { return ServiceRequests() == 2; }, nullptr,
           [](ScriptedHost&) {
             g_service->Reply("<hiscore><scores><score name=\"Bo\" score=\"90\" rank=\"1\"/></scores></hiscore>");
           }},
          {"", [] { return Shown("global") && Shown("name1"); },
           [] {
             EXPECT_EQ(Label("score1"), "90");
             EXPECT_FALSE(Shown("noscores"));
           },
           [](ScriptedHost& host) { ClickOn(host, "viewlocal"); }},
          {"", [] { return Shown("local"); },
           [] {
             EXPECT_TRUE(Shown("noscores"));
             EXPECT_FALSE(Shown("name1"));
           },
           [](ScriptedHost& host) { ClickOn(host, "back"); }},
      };
      steps.insert(steps.end(), world.begin(), world.end());
    }
    steps.push_back({"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }});
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    EXPECT_TRUE(finished) << Log();
    if (std::getenv("MG_KEEP_FRAMES") && frames.count("scores"))
      testsupport::WriteFileBytes(
          fs::path(MG_BINARY_DIR) / "tests" / "game" / (std::string("scores_") + (empty ? "empty" : "one") + ".png"),
          FramePng(frames["scores"]));
    // The page's panel hides the menu's buttons beneath it: a stretch the page leaves empty shows
    // one colour along each row (the pointer's box aside).
    ASSERT_EQ(frames.count("scores"), 1u);
    const ScriptedHost::Image& scores = frames["scores"];
    for (int32_t y = kEmptyPanelTop; y < kEmptyPanelBottom; ++y)
      for (int32_t x = kEmptyPanelLeft + 1; x < kEmptyPanelRight; ++x) {
        const bool pointer =
            x >= g_pointerX - 4 && x < g_pointerX + kPointerBox && y >= g_pointerY - 4 && y < g_pointerY + kPointerBox;
        const size_t row = size_t(y) * size_t(scores.width);
        if (!pointer && scores.pixels[row + size_t(x)] != scores.pixels[row + kEmptyPanelLeft]) {
          ADD_FAILURE() << "the panel's row " << y << " changes colour at x " << x;
          y = kEmptyPanelBottom;
          break;
        }
      }
  }
  platform::SetHttpBackend(nullptr);
  g_service = nullptr;
}

// The window of the main menu's page, wherever the page is in the stack.
TWindow* InMenu(const char* name) {
  TWindowManager* manager = TWindowManager::Get();
  if (!manager) return nullptr;
  for (TWindow* page : manager->GetModalStack())
    if (std::string(page->GetName().c_str()) == kMenu) return page->FindChildWindow(name, -1);
  return nullptr;
}

// A store whose file was damaged between two runs: a flipped bit, a cut in half, the last record
// cut off, nothing left at all; a score file that cannot be read, or a folder in its place; both
// at once. The next run tells the player on the menu which file it was (each of them, in one
// notice) and what the kept copy is called, once (the menu a game comes back to is without it),
// does not offer to continue a game it cannot load, and greets nobody by an empty name; the copy
// holds the damaged bytes as they were.
TEST_F(FrontEndTest, DamagedDataIsNamedOnTheMenuAndNeverContinued) {
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  fs::remove_all(root / "data");
  fs::create_directories(user);
  {
    // A profile and a saved game, left at the menu that offers to continue it.
    std::vector<Step> steps = {
        {"", [] { return PageUp(kChooser); }, nullptr,
         [](ScriptedHost& host) {
           ClickOn(host, "newname");
           Type(host, "Ada");
         }},
        {"", [] { return PageUp(kChooser) && Shown("create"); }, nullptr,
         [](ScriptedHost& host) { ClickOn(host, "create"); }},
        {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
        {"", InRoom, nullptr, [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
        {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
        {"", [] { return PageUp(kMenu); }, [] { EXPECT_TRUE(Shown("load_game")); },
         [](ScriptedHost& host) { ClickOn(host, "quit"); }},
    };
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    ASSERT_TRUE(finished) << Log();
  }
  const std::string whole = testsupport::ReadFileBytes(user / "prefs.dat");
  ASSERT_GT(whole.size(), 200u);
  std::string flipped = whole;
  flipped[whole.size() / 2] = char(flipped[whole.size() / 2] ^ 0x04);
  // A score file that is not one: garbage in whole cipher blocks, and garbage cut short.
  const std::string garbage(64, 'q');
  const struct {
    const char* name;
    std::string bytes;
    std::string scores;         // what hiscore.dat holds; none when empty
    bool playFirst;             // the player starts a game from the menu and comes back to it
    bool scoresFolder = false;  // hiscore.dat is a folder holding `scores` in a file
  } cases[] = {
      {"one flipped bit", flipped, "", false},
      {"cut in half", whole.substr(0, whole.size() / 2), "", false},
      {"the last record cut off", whole.substr(0, whole.rfind("KVPR")), "", false},
      {"an empty file", std::string(), "", false},
      {"a score file of garbage", whole, garbage, true},
      {"a score file of garbage cut short", whole, garbage.substr(0, 29), false},
      {"both files damaged", whole.substr(0, whole.size() / 2), garbage, false},
      {"a folder where the score file should be", whole, garbage, false, true},
  };
  auto keptCopies = [&](const char* prefix) {
    std::vector<fs::path> copies;
    for (const fs::directory_entry& entry : fs::directory_iterator(user))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) copies.push_back(entry.path());
    return copies;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* prefix : {"prefs.dat.damaged", "hiscore.dat.damaged"})
      for (const fs::path& copy : keptCopies(prefix)) fs::remove_all(copy);
    testsupport::WriteFileBytes(user / "prefs.dat", c.bytes);
    fs::remove_all(user / "hiscore.dat");
    if (!c.scores.empty())
      testsupport::WriteFileBytes(c.scoresFolder ? user / "hiscore.dat" / "inside" : user / "hiscore.dat", c.scores);
    ForgetGame();
    static std::string g_notice;
    static bool g_continue, g_shown, g_shownAgain;
    static std::string g_welcome;
    static bool g_onChooser;
    static std::string g_repeated;
    static std::vector<std::string> g_names;
    g_notice.clear();
    g_welcome.clear();
    g_continue = g_shown = true;
    g_shownAgain = false;
    std::vector<Step> steps = {
        {"", [] { return PageUp(kMenu) || PageUp(kChooser); },
         [] {
           TText* notice = TText::Cast(InMenu("notice"));
           ASSERT_NE(notice, nullptr);
           g_shown = notice->IsVisible();
           g_notice = notice->GetLabel().c_str();
           g_continue = InMenu("load_game") && InMenu("load_game")->IsVisible();
           TText* welcome = TText::Cast(InMenu("welcome"));
           if (welcome && welcome->IsVisible()) g_welcome = welcome->GetLabel().c_str();
           // The chooser over the menu covers its notice: the chooser tells it again.
           g_onChooser = PageUp(kChooser);
           TText* repeated = TText::Cast(Find("notice_repeat"));
           g_repeated = repeated && repeated->IsVisible() ? repeated->GetLabel().c_str() : "";
           g_names.clear();
           for (int user = 0; user < TSettings::Get()->GetNumUsers(); ++user)
             g_names.push_back(TSettings::Get()->GetUserName(user).c_str());
         },
         [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
        {"", [] { return PageUp(kQuestion); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "yes"); }},
    };
    if (c.playFirst) {
      // The notice is told once a run: the menu a game comes back to is without it.
      steps[0].act = [](ScriptedHost& host) { ClickOn(host, "new_game"); };
      const std::vector<Step> round = {
          // The score file alone was damaged: the saved game is there, and New game asks first.
          {"", [] { return PageUp("scripts/question.lua"); }, nullptr,
           [](ScriptedHost& host) { ClickOn(host, "yes"); }},
          {"", InRoom, nullptr, [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
          {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
          {"", [] { return PageUp(kMenu); }, [] { g_shownAgain = InMenu("notice") && InMenu("notice")->IsVisible(); },
           [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
      };
      steps.insert(steps.begin() + 1, round.begin(), round.end());
    }
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    EXPECT_TRUE(finished) << Log();
    const bool prefsDamaged = c.bytes != whole;
    std::string expected;
    const std::vector<fs::path> copies = keptCopies("prefs.dat.damaged");
    if (prefsDamaged) {
      ASSERT_EQ(copies.size(), 1u) << Log();
      EXPECT_EQ(testsupport::ReadFileBytes(copies[0]), c.bytes);
      expected =
          "Your saved data in prefs.dat could not be read whole: some of it may be missing, and a saved game may "
          "not be offered. "
          "The file was kept as " +
          copies[0].filename().string() + ".";
      EXPECT_FALSE(g_continue);
      EXPECT_NE(Log().find("ERROR: TPrefs: user:prefs.dat is damaged at byte"), std::string::npos) << Log();
    } else {
      EXPECT_TRUE(copies.empty()) << Log();
      EXPECT_TRUE(g_continue);
      EXPECT_EQ(g_welcome, "Welcome, Ada!");
    }
    const std::vector<fs::path> scoreCopies = keptCopies("hiscore.dat.damaged");
    if (!c.scores.empty()) {
      ASSERT_EQ(scoreCopies.size(), 1u) << Log();
      EXPECT_EQ(testsupport::ReadFileBytes(c.scoresFolder ? scoreCopies[0] / "inside" : scoreCopies[0]), c.scores);
      if (!expected.empty()) expected += " ";
      expected +=
          "Your high scores and awards in hiscore.dat could not be read, so they start afresh. The file was "
          "kept as " +
          scoreCopies[0].filename().string() + ".";
    } else {
      EXPECT_TRUE(scoreCopies.empty()) << Log();
    }
    EXPECT_TRUE(g_shown);
    EXPECT_EQ(g_notice, expected);
    if (g_onChooser) {
      EXPECT_EQ(g_repeated, expected);
    }
    // No profile without a name is offered; one flipped bit costs no profile.
    for (const std::string& name : g_names) EXPECT_FALSE(name.empty());
    if (c.bytes.size() == whole.size()) {
      EXPECT_EQ(g_names, std::vector<std::string>{"Ada"}) << Log();
    }
    EXPECT_FALSE(g_shownAgain);
    EXPECT_NE(g_welcome, "Welcome, !");
  }
  // A sound file tells nothing.
  for (const char* prefix : {"prefs.dat.damaged", "hiscore.dat.damaged"})
    for (const fs::path& copy : keptCopies(prefix)) fs::remove_all(copy);
  testsupport::WriteFileBytes(user / "prefs.dat", whole);
  ForgetGame();
  static bool g_quiet;
  g_quiet = false;
  std::vector<Step> steps = {
      {"", [] { return PageUp(kMenu); },
       [] {
         g_quiet = InMenu("notice") && !InMenu("notice")->IsVisible();
         EXPECT_TRUE(Shown("load_game"));
         EXPECT_EQ(Label("welcome"), "Welcome, Ada!");
       },
       [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  };
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(g_quiet);

  // Without the key (here taken away on the command line, as a damaged settings file does) the
  // file is neither read nor written, and the player is told so.
  const std::string before = testsupport::ReadFileBytes(user / "prefs.dat");
  ForgetGame();
  static std::string g_told;
  g_told.clear();
  steps = {
      {"", [] { return PageUp(kMenu) || PageUp(kChooser); },
       [] {
         if (TText* notice = TText::Cast(InMenu("notice")))
           if (notice->IsVisible()) g_told = notice->GetLabel().c_str();
       },
       [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
      {"", [] { return PageUp(kQuestion); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "yes"); }},
  };
  EXPECT_EQ(Run(std::move(steps), frames, finished, "--multiple options=encryptionkey="), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(g_told,
            "Your saved data in prefs.dat cannot be read: the game's settings file is missing or damaged. It is "
            "left as it is, and nothing is saved until the game is mended.");
  EXPECT_EQ(testsupport::ReadFileBytes(user / "prefs.dat"), before);
  EXPECT_NE(Log().find("assets/settings.xml"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("is damaged"), std::string::npos) << Log();
  for (const fs::directory_entry& entry : fs::directory_iterator(user))
    EXPECT_NE(entry.path().filename().string().rfind("prefs.dat.damaged", 0), 0u) << entry.path();
}

// From the chooser: the name typed into the field and created.
std::vector<Step> NewProfile(const std::string& name) {
  return {
      {"", [] { return PageUp(kChooser); }, nullptr,
       [name](ScriptedHost& host) {
         ClickOn(host, "newname");
         Type(host, name);
       }},
      {"", [] { return PageUp(kChooser) && Shown("create"); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "create"); }},
  };
}

// Delete in the chooser asks first, naming the profile: No and Escape keep it (and Enter, the
// key a player presses in haste, answers No), Yes deletes it with its saved game. The name shows
// as it was typed, markup characters and all.
TEST_F(FrontEndTest, DeleteAsksBeforeAProfileGoesAndNoKeepsIt) {
  constexpr const char* kQuestionPage = "scripts/question.lua";
  static std::vector<std::string> g_players;
  static std::string g_asked;
  static std::string g_shown;
  g_players.clear();
  g_asked.clear();
  g_shown.clear();
  auto players = [] {
    std::string names;
    for (int i = 0; i < TSettings::Get()->GetNumUsers(); ++i)
      names += "[" + std::string(TSettings::Get()->GetUserName(i).c_str()) + "]";
    g_players.push_back(names);
  };
  // From the chooser with the second profile selected: Delete, then the answer's inputs.
  auto ask = [](std::function<void(ScriptedHost&)> answer) {
    return std::vector<Step>{
        {"", [] { return PageUp(kChooser) && Shown("delete"); }, nullptr,
         [](ScriptedHost& host) {
           ClickOn(host, "button1");
           ClickOn(host, "delete");
         }},
        {"", [] { return PageUp(kQuestionPage); },
         [] {
           g_asked = Label("body");
           g_shown = ShownText("body");
         },
         answer},
    };
  };
  std::vector<Step> steps;
  auto add = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  const Step toTheChooser = {"", [] { return PageUp(kMenu); }, nullptr,
                             [](ScriptedHost& host) { ClickOn(host, "changeplayer"); }};
  add(NewProfile("Ada"));
  add({toTheChooser});
  add(NewProfile("S<b>l\\ow"));
  add({toTheChooser});
  add(ask([](ScriptedHost& host) { ClickOn(host, "no"); }));
  add(ask([](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }));
  add(ask([](ScriptedHost& host) { PressKey(host, platform::keys::Return); }));
  add(ask([](ScriptedHost& host) { ClickOn(host, "yes"); }));
  add({
      {"", [] { return PageUp(kChooser) && !Shown("button1"); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "cancel"); }},
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  });
  // The players as each answer left them: after each of the four questions, on the chooser.
  for (size_t i = 8; i < steps.size(); i += 2)
    if (!steps[i].check) steps[i].check = players;
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  EXPECT_EQ(g_shown, "Delete S<b>l\\ow, with the saved game and awards?") << g_asked;
  EXPECT_EQ(g_players, (std::vector<std::string>{"[Ada][S<b>l\\ow]", "[Ada][S<b>l\\ow]", "[Ada][S<b>l\\ow]", "[Ada]"}));
}

// New game saves at once, over the player's saved game: with one there, the menu asks first. No
// and Escape leave the saved game as it was, byte for byte, and Continue still offered; Yes starts
// the new game. Without a saved game (a new player's first game) nothing is asked.
TEST_F(FrontEndTest, NewGameAsksBeforeItReplacesASavedGame) {
  constexpr const char* kQuestionPage = "scripts/question.lua";
  static std::string g_asked;
  static std::string g_save;
  static std::vector<std::string> g_kept;
  g_asked.clear();
  g_save.clear();
  g_kept.clear();
  static fs::path g_prefs;
  g_prefs = root / "data" / "Tallowick" / "quillmarsh" / "prefs.dat";
  // The menu after an answer that keeps the game: is Continue there, and is the file untouched?
  auto kept = [] {
    g_kept.push_back(std::string(Shown("load_game") ? "continue" : "no continue") + ", " +
                     (testsupport::ReadFileBytes(g_prefs) == g_save ? "same file" : "file changed"));
  };
  auto ask = [](std::function<void(ScriptedHost&)> answer) {
    return std::vector<Step>{
        {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
        {"", [] { return PageUp(kQuestionPage); }, [] { g_asked = Label("body"); }, answer},
    };
  };
  std::vector<Step> steps;
  auto add = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  add(NewProfile("Ada"));
  add({
      // The first game goes straight in; it gets a field of its own and is saved from the pause page.
      {"", [] { return PageUp(kMenu); }, [] { EXPECT_FALSE(Shown("load_game")); },
       [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
      {"", InRoom, [] { EXPECT_EQ(playthrough::RunInSceneScript("game:Set('frontend_visits', 3)"), ""); },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "save"); }},
      {"", [] { return PageUp(kPausePage) && Shown("saved"); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"", [] { return PageUp(kMenu) && Shown("load_game"); }, [] { g_save = testsupport::ReadFileBytes(g_prefs); },
       nullptr},
  });
  add(ask([](ScriptedHost& host) { ClickOn(host, "no"); }));
  add(ask([](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }));
  add(ask([](ScriptedHost& host) { ClickOn(host, "yes"); }));
  // Each "no" answer is looked at on the menu it left, before New game is pressed again.
  steps[9].check = kept;
  steps[11].check = kept;
  add({
      {"", InRoom, [] { EXPECT_EQ(playthrough::RunInSceneScript("assert(game:Get('frontend_visits') == 0)"), ""); },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"", [] { return PageUp(kMenu); }, [] { EXPECT_NE(testsupport::ReadFileBytes(g_prefs), g_save); },
       [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  });
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  EXPECT_FALSE(g_save.empty());
  EXPECT_EQ(g_asked, "Start a new game? Your saved game will be replaced.");
  EXPECT_EQ(g_kept, (std::vector<std::string>{"continue, same file", "continue, same file"}));
}

// A small file system mounted over the folder, with the given flags and options; false where this
// process may not mount (then the case cannot be made real and is left out).
bool MountScratch(const fs::path& at, unsigned long flags, const char* options) {
  fs::create_directories(at);
  return ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
}

// Where a line of the text window ends inside a word (neither at a blank nor after a "/"): the
// line's last characters; empty when every line ends between words or folders.
std::string LineEndingMidWord(TText* text) {
  if (!text || !text->GetLayout()) return "<no text>";
  const std::string label = text->GetLabel().c_str();
  const auto& lines = text->GetLayout()->GetLines();
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    int end = -1;
    for (const TTextRun& run : lines[i]->runs) end = std::max(end, run.last);
    if (end < 0 || size_t(end) + 1 >= label.size()) continue;
    if (label[size_t(end)] != '/' && label[size_t(end) + 1] != ' ')
      return label.substr(size_t(std::max(end - 20, 0)), size_t(std::min(end + 1, 21)));
  }
  return "";
}

// Where the layouts put the menu's notice and the chooser's repeat of it, and their letters'
// colour (the front end's gold).
const TRect kMenuNoticeArea(420, 100, 710, 350), kChooserNoticeArea(20, 542, 780, 600);
constexpr uint32_t kNoticeGold = 0xF5D685;
// Letters that stand out less than this from what lies right around them are hard to read.
constexpr double kLegibleContrast = 3.0;

// The contrast of two pixels' relative luminances, 1 (none) to 21 (black on white).
double Contrast(uint32_t a, uint32_t b) {
  auto luminance = [](uint32_t p) {
    auto channel = [](uint32_t v) {
      const double c = double(v & 0xFF) / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p >> 16) + 0.7152 * channel(p >> 8) + 0.0722 * channel(p);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How a notice's letters stand out on the drawn frame. Its letters are the pixels of their colour
// that the notice drew (the same screen without it differs there); each is read against what
// lies right around it, the pixels within two of it that are no letter, and is faint where even
// the one most unlike it is too like it (the pixels right at a letter's edge are part letter, so
// only the ground beyond them tells). `worst` names the faintest.
struct Legibility {
  int letters = 0, faint = 0;
  double least = 99;
  std::string worst;
};

Legibility ReadNotice(const ScriptedHost::Image& with, const ScriptedHost::Image& without, const TRect& area) {
  Legibility read;
  auto at = [&](const ScriptedHost::Image& frame, int x, int y) {
    return frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] & 0xFFFFFF;
  };
  auto near = [](uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
    return true;
  };
  if (with.width != without.width || with.height != without.height) return read;
  auto letter = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < with.width && y < with.height && near(at(with, x, y), kNoticeGold, 24) &&
           !near(at(with, x, y), at(without, x, y), 8);
  };
  for (int y = std::max(0, int(area.top)); y < std::min(with.height, int(area.bottom)); ++y)
    for (int x = std::max(0, int(area.left)); x < std::min(with.width, int(area.right)); ++x) {
      if (!letter(x, y)) continue;
      std::vector<uint32_t> around;
      for (int v = y - 2; v <= y + 2; ++v)
        for (int u = x - 2; u <= x + 2; ++u)
          if (u >= 0 && v >= 0 && u < with.width && v < with.height && !letter(u, v)) around.push_back(at(with, u, v));
      ++read.letters;
      if (around.empty()) continue;
      const uint32_t self = at(with, x, y);
      double contrast = 1;
      for (uint32_t p : around) contrast = std::max(contrast, Contrast(self, p));
      if (contrast < kLegibleContrast) ++read.faint;
      if (contrast < read.least) {
        read.least = contrast;
        read.worst = std::to_string(x) + "," + std::to_string(y);
      }
    }
  return read;
}

std::string Describe(const Legibility& read) {
  return std::to_string(read.faint) + " of " + std::to_string(read.letters) + " letter pixels faint, the faintest " +
         std::to_string(read.least) + " at " + read.worst;
}

// What the menu's notice and the chooser's repeat of it said on the run's first chooser, and on
// the menu a game came back to and the chooser over it; where a line of either ended inside a
// word; whether the menu greeted the player made.
struct NoticesSeen {
  std::string notice, repeated, noticeAfter, repeatedAfter, midWord;
  bool played = false;
};

// A run that starts on the chooser: "Ada" is made, Options opened and left, a game started and
// left for the menu through the pause page, the chooser opened over that menu and left, and the
// program closed. What the notices said goes to `seen`, which must outlive the run.
std::vector<Step> ThroughAGameAndBack(NoticesSeen& seen) {
  seen = {"<not seen>", "<not seen>", "<not seen>", "<not seen>", "", false};
  NoticesSeen* out = &seen;
  auto shownText = [](const char* name) {
    TText* text = TText::Cast(std::string(name) == "notice" ? InMenu(name) : Find(name));
    return std::string(text && text->IsVisible() ? text->GetLabel().c_str() : "");
  };
  std::vector<Step> steps = NewProfile("Ada");
  steps[0].frame = "chooser";
  steps[0].check = [out, shownText] {
    out->notice = shownText("notice");
    out->repeated = shownText("notice_repeat");
    for (TText* text : {TText::Cast(InMenu("notice")), TText::Cast(Find("notice_repeat"))})
      if (out->midWord.empty()) out->midWord = LineEndingMidWord(text);
  };
  const std::vector<Step> rest = {
      {"menu", [] { return PageUp(kMenu); }, [out] { out->played = Label("welcome") == "Welcome, Ada!"; },
       [](ScriptedHost& host) { ClickOn(host, "options"); }},
      {"options", [] { return PageUp(kOptions); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "ok"); }},
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
      {"", InRoom, nullptr, [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"menu_after_game", [] { return PageUp(kMenu); }, [out, shownText] { out->noticeAfter = shownText("notice"); },
       [](ScriptedHost& host) { ClickOn(host, "changeplayer"); }},
      {"chooser_after_game", [] { return PageUp(kChooser); },
       [out, shownText] { out->repeatedAfter = shownText("notice_repeat"); },
       [](ScriptedHost& host) { ClickOn(host, "cancel"); }},
      {"", [] { return PageUp(kMenu); }, nullptr,
       [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
      {"", [] { return PageUp(kQuestion); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "yes"); }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// The data folder cannot keep anything: a file in its path, a link to nothing, a read-only disk,
// a full one. The run says so on standard error and on the menu (and the chooser over it repeats
// it), and the player plays on: a profile is made, a game is played and left for the menu, and
// the program ends as it should. The notice stays for the whole run: the menu the game comes back
// to and the chooser over it tell it again. Its lines end between words or after a "/" of the
// path, and it stays where the screens' wide panel covers it: beside the chooser and Options the
// screen shows what it shows without a notice. A folder that can keep things is not mentioned. A folder owned by
// another user is the read-only case for a program that is not run by the superuser; as the superuser (as the tests
// run) it would be written all the same, so it is not made here.
TEST_F(FrontEndTest, ADataFolderThatCannotKeepAnythingIsNamedOnStandardErrorAndOnTheMenu) {
  const fs::path data = root / "data";
  const fs::path user = data / "Tallowick" / "quillmarsh";
  const struct {
    const char* name;
    std::function<bool()> make;  // false: the case cannot be made here
    std::string why;             // what the player is told stands in the way; empty: nothing
  } cases[] = {
      {"a data folder that can keep things", [&] { return fs::create_directories(user); }, ""},
      {"a file in its path",
       [&] {
         testsupport::WriteFileBytes(data, "not a folder");
         return true;
       },
       data.string() + " is not a folder"},
      {"a link to nothing in its path",
       [&] {
         fs::create_symlink(root / "gone" / "away", data);
         return true;
       },
       data.string() + " is a link to nothing"},
      {"a read-only disk", [&] { return MountScratch(data, MS_RDONLY, "size=64k"); },
       (data / "Tallowick").string() + " cannot be made (Read-only file system)"},
      {"a full disk",
       [&] {
         if (!MountScratch(data, 0, "size=64k")) return false;
         fs::create_directories(user);
         std::FILE* filler = std::fopen((user / "filler").c_str(), "wb");
         const std::string block(4096, 'x');
         while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && !std::fflush(filler)) {
         }
         if (filler) std::fclose(filler);
         return true;
       },
       "nothing can be written in it (No space left on device)"},
  };
  testsupport::TempFolder errors("mg_stderr_");
  Frames withoutNotice;  // the first case's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    if (!c.make()) {
      std::printf("[ SKIPPED  ] %s: this process may not mount a file system\n", c.name);
      continue;
    }
    static NoticesSeen g_seen;
    std::vector<Step> steps = ThroughAGameAndBack(g_seen);
    const fs::path errorFile = errors.Root() / "stderr.txt";
    Frames frames;
    bool finished = false;
    int exitCode = 1;
    {
      testsupport::StandardErrorToFile toFile(errorFile);
      exitCode = Run(std::move(steps), frames, finished);
    }
    ::umount2(data.c_str(), MNT_DETACH);
    if (const char* keep = std::getenv("MG_KEEP_FRAMES"))
      for (const auto& [name, frame] : frames)
        testsupport::WriteFileBytes(fs::path(keep) / ("unusable_" + std::to_string(&c - cases) + "_" + name + ".png"),
                                    FramePng(frame));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(finished) << Log();
    EXPECT_TRUE(g_seen.played);
    EXPECT_EQ(g_seen.midWord, "");
    // Right of the wide panel, between its top and bottom edges.
    auto besidePanel = [](const ScriptedHost::Image& frame) {
      std::vector<uint32_t> strip;
      for (int32_t y = 60; y < 540; ++y)
        for (int32_t x = 720; x < frame.width; ++x) strip.push_back(frame.pixels[size_t(y) * frame.width + x]);
      return strip;
    };
    if (c.why.empty()) {
      withoutNotice = frames;
    } else {
      for (const char* name : {"options", "chooser_after_game"}) {
        ASSERT_EQ(frames.count(name), 1u) << name;
        ASSERT_EQ(withoutNotice.count(name), 1u) << name;
        EXPECT_TRUE(besidePanel(frames[name]) == besidePanel(withoutNotice[name]))
            << "the notice shows beside " << name;
      }
      // Every word of it can be read, on the menu and under the chooser.
      for (const auto& [name, area] :
           {std::pair{"menu", kMenuNoticeArea}, std::pair{"menu_after_game", kMenuNoticeArea},
            std::pair{"chooser", kChooserNoticeArea}, std::pair{"chooser_after_game", kChooserNoticeArea}}) {
        const Legibility read = ReadNotice(frames[name], withoutNotice[name], area);
        EXPECT_GT(read.letters, 300) << name;
        EXPECT_EQ(read.faint, 0) << name << ": " << Describe(read);
      }
    }
    const std::string said = testsupport::ReadFileBytes(errorFile);
    if (c.why.empty()) {
      EXPECT_EQ(said.find("nothing you do will be saved"), std::string::npos) << said;
      EXPECT_EQ(g_seen.notice, "");
      EXPECT_EQ(g_seen.repeated, "");
      EXPECT_EQ(g_seen.noticeAfter, "");
      EXPECT_EQ(g_seen.repeatedAfter, "");
      continue;
    }
    EXPECT_NE(said.find("ERROR: nothing you do will be saved: the data folder " + user.string() +
                        " cannot be used: " + c.why + "\n"),
              std::string::npos)
        << said;
    const std::string told =
        "Nothing you do will be saved: the data folder " + user.string() + " cannot be used: " + c.why + ".";
    EXPECT_EQ(g_seen.notice, told);
    EXPECT_EQ(g_seen.repeated, told);
    EXPECT_EQ(g_seen.noticeAfter, told);
    EXPECT_EQ(g_seen.repeatedAfter, told);
  }
  fs::remove_all(data);
  fs::create_directories(data);
}

// The installation has lost its settings file, and with it the key the player's data is read and
// written with. Every menu of the run says that the saved data cannot be read and that nothing is
// saved, once: the first one, the one a game comes back to and the chooser over each. However much
// the player does meanwhile, nothing in the data folder is written over, added or moved aside.
TEST_F(FrontEndTest, WithoutTheSettingsFileEveryMenuSaysNothingIsSavedAndNothingIs) {
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  fs::remove_all(root / "data");
  fs::create_directories(user);
  {
    // A player with a saved game, from the whole installation.
    std::vector<Step> steps = NewProfile("Uma");
    const std::vector<Step> game = {
        {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
        {"", InRoom, nullptr, [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
        {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
        {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }},
    };
    steps.insert(steps.end(), game.begin(), game.end());
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    ASSERT_TRUE(finished) << Log();
  }
  const std::map<std::string, std::string> before = UserFiles();
  ASSERT_EQ(before.count("data/Tallowick/quillmarsh/prefs.dat"), 1u);
  ASSERT_TRUE(fs::remove(root / "app" / "assets" / "settings.xml"));
  static NoticesSeen g_seen;
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(ThroughAGameAndBack(g_seen), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  EXPECT_TRUE(g_seen.played);
  const std::string told =
      "Your saved data in prefs.dat cannot be read: the game's settings file is missing or damaged. It is left as it "
      "is, and nothing is saved until the game is mended.";
  EXPECT_EQ(g_seen.notice, told);
  EXPECT_EQ(g_seen.repeated, told);
  EXPECT_EQ(g_seen.noticeAfter, told);
  EXPECT_EQ(g_seen.repeatedAfter, told);
  EXPECT_EQ(g_seen.midWord, "");
  const std::map<std::string, std::string> after = UserFiles();
  std::string changed;
  for (const auto& [name, bytes] : after)
    if (!before.count(name) || before.at(name) != bytes)
      changed += name + (before.count(name) ? " changed\n" : " new\n");
  for (const auto& [name, bytes] : before)
    if (!after.count(name)) changed += name + " gone\n";
  EXPECT_EQ(changed, "");
  EXPECT_NE(Log().find("assets/settings.xml"), std::string::npos) << Log();
}

// Another copy holds the store's lock (here the test, as a copy stopped in its save would): the
// profile the player makes is in the game at once and the menu comes back without a wait; the
// game's idle step saves it as soon as the lock is free, never before. A lock that cannot be had
// at all (a folder under its name) is told on the menu, and what the run could not save is kept
// beside the store when it ends.
// The store holds as many profiles as it can: a new name is refused on the chooser with a word,
// the chooser stays up, and nothing is made.
TEST_F(FrontEndTest, ANewPlayerPastTheStoresLimitIsRefusedOnTheChooser) {
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  fs::remove_all(root / "data");
  fs::create_directories(user);
  {
    std::vector<Step> steps = NewProfile("Ada");
    steps.push_back({"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }});
    Frames frames;
    bool finished = false;
    ASSERT_EQ(Run(std::move(steps), frames, finished), 0);
    ASSERT_TRUE(finished) << Log();
  }
  // The installation's own section, as the file names it first, filled up.
  auto load = [&](TPrefs& prefs) {
    prefs.LoadBytes(testsupport::ReadFileBytes(user / "prefs.dat"), true);
    ClearFileMap();
  };
  {
    testsupport::ScopedSetting key(kEncryptionKeySetting, "Qm7tZx2LpW9d");
    TPrefs prefs(false);
    load(prefs);
    ASSERT_EQ(prefs.GetUserCount(), 1);
    for (int i = 1; i < kPrefsMaxSlot; ++i) prefs.SetString("name", ("P" + std::to_string(i)).c_str(), i, false);
    testsupport::WriteFileBytes(user / "prefs.dat", prefs.BuildRecords());
  }
  static bool g_refused;
  g_refused = false;
  std::vector<Step> steps = {
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "changeplayer"); }},
      {"", [] { return PageUp(kChooser); }, nullptr,
       [](ScriptedHost& host) {
         ClickOn(host, "newname");
         Type(host, "Zed");
       }},
      {"", [] { return PageUp(kChooser) && Shown("create"); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "create"); }},
      {"", [] { return PageUp(kChooser) && Shown("full"); },
       [] { g_refused = Label("full") == "No more players can be made: delete one first." && !Shown("taken"); },
       [](ScriptedHost& host) { ClickOn(host, "cancel"); }},
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  };
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  EXPECT_TRUE(g_refused);
  EXPECT_NE(Log().find("a new profile (Zed) is not made: there are 1024 profiles"), std::string::npos) << Log();
  testsupport::ScopedSetting key(kEncryptionKeySetting, "Qm7tZx2LpW9d");
  TPrefs back(false);
  load(back);
  EXPECT_EQ(back.GetUserCount(), kPrefsMaxSlot);
  EXPECT_EQ(back.GetString("name", "", 0), "Ada");
}

TEST_F(FrontEndTest, ASaveThatMustWaitNeverHoldsThePlayerAndOneThatFailsIsTold) {
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  auto names = [](const std::string& bytes) {
    std::vector<std::string> out;
    {
      testsupport::ScopedSetting key(kEncryptionKeySetting, "Qm7tZx2LpW9d");
      TPrefs prefs(false);
      // The installation's own key, as the file names it first.
      prefs.LoadBytes(bytes, true);
      for (int i = 0; i < prefs.GetUserCount(); ++i) out.push_back(prefs.GetString("name", "", i).c_str());
    }
    // The store looked up its names in this folder: the next test's runs must not find them.
    ClearFileMap();
    return out;
  };
  const std::vector<Step> makeAda = NewProfile("Ada");
  {
    fs::remove_all(root / "data");
    fs::create_directories(user);
    static platform::FileLock g_holder;
    static fs::path g_store;
    g_store = user / "prefs.dat";
    std::string error;
    ASSERT_TRUE(g_holder.Acquire((user / "prefs.dat.lock").string(), 0, error)) << error;
    std::vector<Step> steps = makeAda;
    steps.push_back({"", [] { return PageUp(kMenu); },
                     [] {
                       EXPECT_EQ(Label("welcome"), "Welcome, Ada!");
                       EXPECT_TRUE(TSettings::Get()->GetPrefs().IsSavePending());
                       EXPECT_FALSE(fs::exists(g_store));
                     },
                     [](ScriptedHost&) { g_holder.Release(); }});
    steps.push_back({"", [] { return !TSettings::Get()->GetPrefs().IsSavePending(); },
                     [] { EXPECT_TRUE(fs::exists(g_store)); }, [](ScriptedHost& host) { ClickOn(host, "quit"); }});
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    EXPECT_TRUE(finished) << Log();
    EXPECT_EQ(names(testsupport::ReadFileBytes(user / "prefs.dat")), std::vector<std::string>{"Ada"});
    EXPECT_EQ(Log().find("without one"), std::string::npos) << Log();
  }
  {
    fs::remove_all(root / "data");
    fs::create_directories(user / "prefs.dat.lock");
    ForgetGame();
    static std::string g_told;
    g_told.clear();
    std::vector<Step> steps = makeAda;
    steps.push_back({"", [] { return PageUp(kMenu); },
                     [] {
                       if (TText* notice = TText::Cast(InMenu("notice")))
                         if (notice->IsVisible()) g_told = notice->GetLabel().c_str();
                     },
                     [](ScriptedHost& host) { ClickOn(host, "quit"); }});
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    EXPECT_TRUE(finished) << Log();
    // Nothing is promised for a next chance that never comes: the player is told what blocks the saves.
    EXPECT_EQ(g_told, "Your saved data cannot be written to prefs.dat: " + (user / "prefs.dat.lock").string() +
                          " is not a file the game can lock (a folder or something else stands under that name). "
                          "Nothing is saved until it is removed; what you change is kept beside prefs.dat when you "
                          "quit.");
    EXPECT_NE(
        Log().find("ERROR: TPrefs: a folder stands under the name of the lock " + (user / "prefs.dat.lock").string()),
        std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(user / "prefs.dat"));
    std::vector<std::string> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(user))
      if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0)
        kept = names(testsupport::ReadFileBytes(entry.path()));
    EXPECT_EQ(kept, std::vector<std::string>{"Ada"}) << Log();
  }
  {
    // What an earlier run kept aside is told of at the next start, with where it is, and left as
    // it is.
    fs::remove_all(root / "data");
    fs::create_directories(user);
    const fs::path kept = user / "prefs.dat.unsaved-20261213-102400";
    testsupport::WriteFileBytes(kept, "kept");
    ForgetGame();
    static std::string g_kept;
    g_kept = "<not seen>";
    std::vector<Step> steps = makeAda;
    steps.push_back({"", [] { return PageUp(kMenu); },
                     [] {
                       TText* notice = TText::Cast(InMenu("notice"));
                       g_kept = notice && notice->IsVisible() ? notice->GetLabel().c_str() : "";
                     },
                     [](ScriptedHost& host) { ClickOn(host, "quit"); }});
    Frames frames;
    bool finished = false;
    EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
    EXPECT_TRUE(finished) << Log();
    EXPECT_EQ(g_kept, "Changes that earlier runs could not save to prefs.dat were kept beside it in " + user.string() +
                          ", in the files named prefs.dat.unsaved-... The game does not read them back.");
    EXPECT_EQ(testsupport::ReadFileBytes(kept), "kept");
  }
  // The folder under the lock's name would fail the saves of the tests after this one.
  fs::remove_all(user);
  fs::create_directories(user);
}

// Another process holding the store's lock, as a copy of the game in the middle of its save does:
// this program again, running only the holder below. It takes the lock when asked and keeps it
// until it is let go here. A fork that lived on without a program of its own would make the game's
// every first write to a page of memory a copy, for as long as it lived.
constexpr const char* kHolderLockVariable = "MG_FRONTEND_HOLDER_LOCK";
constexpr const char* kHolderSaysHeld = "THE LOCK IS HELD";

class LockHeldElsewhere {
 public:
  explicit LockHeldElsewhere(const fs::path& lock) {
    int ask[2], answer[2];
    if (pipe2(ask, O_CLOEXEC) != 0) return;
    if (pipe2(answer, O_CLOEXEC) != 0) {
      close(ask[0]);
      close(ask[1]);
      return;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=FrontEndLockHolder.TakesTheLockWhenAskedAndKeepsItUntilLetGo";
    const std::string variable = std::string(kHolderLockVariable) + "=" + lock.string();
    const pid_t parent = getpid();
    m_child = fork();
    if (m_child == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(123);
      if (dup2(ask[0], 0) < 0 || dup2(answer[1], 1) < 0) _exit(125);
      putenv(const_cast<char*>(variable.c_str()));
      char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    close(ask[0]);
    close(answer[1]);
    m_ask = ask[1];
    m_answer = answer[0];
  }
  ~LockHeldElsewhere() {
    LetGo();
    if (m_answer >= 0) close(m_answer);
  }
  // True once the holder says it holds the lock.
  bool Take() {
    const char byte = 1;
    if (m_child <= 0 || write(m_ask, &byte, 1) != 1) return false;
    std::string said;
    char got;
    while (said.find(kHolderSaysHeld) == std::string::npos && read(m_answer, &got, 1) == 1) said += got;
    return said.find(kHolderSaysHeld) != std::string::npos;
  }
  // The holder ends, and the lock goes with it.
  void LetGo() {
    if (m_ask >= 0) close(m_ask);
    m_ask = -1;
    if (m_child > 0) waitpid(m_child, nullptr, 0);
    m_child = -1;
  }

 private:
  pid_t m_child = -1;
  int m_ask = -1;
  int m_answer = -1;
};

// Run only as LockHeldElsewhere's process: a byte on the standard input asks for the lock, and the
// end of the input lets it go.
TEST(FrontEndLockHolder, TakesTheLockWhenAskedAndKeepsItUntilLetGo) {
  const char* lock = std::getenv(kHolderLockVariable);
  if (!lock) GTEST_SKIP() << "run by FrontEndTest.ASaveThatWaitsForTheFileIsToldAsWaitingUntilItIsWritten";
  char byte;
  ASSERT_EQ(read(0, &byte, 1), 1);
  platform::FileLock holder;
  std::string error;
  ASSERT_TRUE(holder.Acquire(lock, 0, error)) << error;
  std::printf("\n%s\n", kHolderSaysHeld);
  std::fflush(stdout);
  while (read(0, &byte, 1) > 0) {
  }
}

// Puts a text in the menu's window of that name and shows it, as the menu does with a notice.
void SetLabelOf(const char* name, const std::string& text) {
  TText* window = TText::Cast(InMenu(name));
  ASSERT_NE(window, nullptr) << name;
  window->SetLabel(text.c_str());
  SetVisible(window, true);
}

// What the menu's notice says ("" while it is hidden), under whatever page lies over the menu.
std::string MenuNotice() {
  TText* notice = TText::Cast(InMenu("notice"));
  return notice && notice->IsVisible() ? notice->GetLabel().c_str() : "";
}

// Another program holds the store's file while the game is saved from the pause page: the page
// says the save waits, never that the game is saved, and nothing is written; the menu says it
// still waits. Once the file is let go the save is written without a word from the player, the
// menu no longer says it waits, and the next start continues the game as it was saved.
TEST_F(FrontEndTest, ASaveThatWaitsForTheFileIsToldAsWaitingUntilItIsWritten) {
  const fs::path user = root / "data" / "Tallowick" / "quillmarsh";
  fs::remove_all(root / "data");
  fs::create_directories(user);
  static fs::path g_store;
  g_store = user / "prefs.dat";
  static LockHeldElsewhere* g_holder;
  LockHeldElsewhere holder(user / "prefs.dat.lock");
  g_holder = &holder;
  static std::string g_before;
  const std::string waiting =
      "Your last save is not written yet: another program is using prefs.dat. It is written as soon as that file is "
      "free.";
  std::vector<Step> steps = NewProfile("Ada");
  const std::vector<Step> rest = {
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
      {"", InRoom,
       [] {
         EXPECT_EQ(playthrough::RunInSceneScript("game:Set('frontend_visits', 7)"), "");
         g_before = testsupport::ReadFileBytes(g_store);
         ASSERT_TRUE(g_holder->Take());
       },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "save"); }},
      {"pause_waiting", [] { return PageUp(kPausePage) && (Shown("waiting") || Shown("saved") || Shown("notsaved")); },
       [] {
         EXPECT_TRUE(Shown("waiting"));
         EXPECT_FALSE(Shown("saved"));
         EXPECT_FALSE(Shown("notsaved"));
         EXPECT_EQ(ShownText("waiting"),
                   "Another program is using the save file: your game is saved as soon as it is free.");
         EXPECT_TRUE(TSettings::Get()->IsSaveWaiting());
         EXPECT_EQ(testsupport::ReadFileBytes(g_store), g_before);
       },
       [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"menu_waiting", [] { return PageUp(kMenu); },
       [waiting] {
         EXPECT_EQ(MenuNotice(), waiting);
         EXPECT_EQ(testsupport::ReadFileBytes(g_store), g_before);
       },
       [](ScriptedHost&) { g_holder->LetGo(); }},
      // Written by itself while the menu is up; the menu says so on its own.
      {"", [] { return PageUp(kMenu) && !TSettings::Get()->IsSaveWaiting(); },
       [] {
         EXPECT_EQ(MenuNotice(), "");
         EXPECT_NE(testsupport::ReadFileBytes(g_store), g_before);
       },
       [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  holder.LetGo();
  if (const char* keep = std::getenv("MG_KEEP_FRAMES"))
    for (const auto& [name, frame] : frames)
      testsupport::WriteFileBytes(fs::path(keep) / (name + ".png"), FramePng(frame));
  for (const fs::directory_entry& entry : fs::directory_iterator(user))
    EXPECT_EQ(entry.path().filename().string().find(".unsaved-"), std::string::npos) << entry.path();

  // The next start continues the game as it was saved.
  ForgetGame();
  static std::string g_loaded;
  g_loaded.clear();
  std::vector<Step> again = {
      {"", [] { return PageUp(kMenu) && Shown("load_game"); }, nullptr,
       [](ScriptedHost& host) { ClickOn(host, "load_game"); }},
      {"", InRoom, [] { g_loaded = playthrough::RunInSceneScript("assert(game:Get('frontend_visits') == 7)"); },
       [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
      {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
      {"", [] { return PageUp(kMenu); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "quit"); }},
  };
  EXPECT_EQ(Run(std::move(again), frames, finished), 0);
  EXPECT_TRUE(finished) << Log();
  EXPECT_EQ(g_loaded, "");
}

// A store that cannot be written during play, and a score file that cannot either: the menu says
// so at once. Where nothing can be kept beside the store (the data folder made read-only, or
// replaced by a file, or a disk that takes no byte more) it says that what is not saved will be
// lost when the game ends, and the end says it is lost; where a kept file can be made (the store's
// own name taken by a folder) the promise is made and kept.
TEST_F(FrontEndTest, AStoreThatCannotBeWrittenInPlayIsToldAsKeptOnlyWhereItCanBe) {
  const fs::path data = root / "data";
  const fs::path user = data / "Tallowick" / "quillmarsh";
  const fs::path moved = data / "Tallowick" / "moved";
  const std::string lost =
      "Your saved data could not be written to prefs.dat (the log file says why), and nothing can be kept beside that "
      "file either. The game saves it again at the next chance; what it still cannot save will be lost when the game "
      "ends.";
  const std::string kept =
      "Your saved data could not be written to prefs.dat (the log file says why). The game keeps it and saves it "
      "again at the next chance; what it still cannot save when you quit is kept beside that file.";
  const std::string scores =
      "Your scores and awards could not be written to hiscore.dat (the log file says why). The game writes them again "
      "when it next saves or they change, and when it ends; what it still cannot write then will be lost.";
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: the case cannot be made here
    std::function<void()> undo;
    std::string told;
    int exitCode;
    const char* said;  // on standard error at the end
  };
  const Case cases[] = {
      {"the data folder made read-only",
       [&] {
         return ::mount(user.c_str(), user.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, user.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       [&] { ::umount2(user.c_str(), MNT_DETACH); }, lost + " " + scores, 3, "what this run changed is lost"},
      {"a folder under the lock's name, the data folder read-only",
       [&] {
         fs::create_directories(user / "prefs.dat.lock");
         return ::mount(user.c_str(), user.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, user.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       [&] { ::umount2(user.c_str(), MNT_DETACH); },
       "Your saved data cannot be written to prefs.dat: " + (user / "prefs.dat.lock").string() +
           " is not a file the game can lock (a folder or something else stands under that name). Nothing is saved "
           "until it is removed, and nothing can be kept beside prefs.dat either: what you change will be lost when "
           "the game ends. " +
           scores,
       3, "what this run changed is lost"},
      {"the data folder replaced by a file",
       [&] {
         fs::rename(user, moved);
         testsupport::WriteFileBytes(user, "not a folder");
         return true;
       },
       [&] {
         fs::remove(user);
         fs::rename(moved, user);
       },
       lost + " " + scores, 3, "what this run changed is lost"},
      // A new file can be made, but nothing written to it: a kept file's name alone is no promise.
      {"a full disk",
       [] {
         TPrefs::SetWriter([](TFile*, const void*, int32_t) { return int32_t(0); });
         return true;
       },
       [] { TPrefs::SetWriter(nullptr); }, lost, 3, "what this run changed is lost"},
      {"the store's name taken by a folder",
       [&] {
         fs::remove(user / "prefs.dat");
         fs::create_directories(user / "prefs.dat" / "inside");
         return true;
       },
       [&] { fs::remove_all(user / "prefs.dat"); }, kept, 0, "what this run changed is kept as"},
  };
  testsupport::TempFolder errors("mg_stderr_");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(user);
    ForgetGame();
    static const Case* g_case;
    static std::string g_told;
    static bool g_made;
    g_case = &c;
    g_told = "<not seen>";
    g_made = false;
    std::vector<Step> steps = NewProfile("Ada");
    const std::vector<Step> rest = {
        {"menu_before", [] { return PageUp(kMenu); }, [] { g_made = g_case->make(); },
         [](ScriptedHost& host) { ClickOn(host, "new_game"); }},
        // The gate's award goes into the score file.
        {"", InRoom, [] { EXPECT_EQ(playthrough::RunInSceneScript("game:EarnAward('award_gate')"), ""); },
         [](ScriptedHost& host) { PressKey(host, platform::keys::Escape); }},
        {"", [] { return PageUp(kPausePage); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "menu"); }},
        {"menu_told", [] { return PageUp(kMenu); }, [] { g_told = MenuNotice(); },
         [](ScriptedHost& host) { host.Push(ScriptedHost::Make(MessageType::Close)); }},
        {"", [] { return PageUp(kQuestion); }, nullptr, [](ScriptedHost& host) { ClickOn(host, "yes"); }},
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    const fs::path errorFile = errors.Root() / "stderr.txt";
    Frames frames;
    bool finished = false;
    int exitCode = -1;
    {
      testsupport::StandardErrorToFile toFile(errorFile);
      exitCode = Run(std::move(steps), frames, finished);
    }
    c.undo();
    if (!g_made) {
      std::printf("[ SKIPPED  ] %s: this process may not mount a file system\n", c.name);
      continue;
    }
    EXPECT_TRUE(finished) << Log();
    EXPECT_EQ(g_told, c.told) << Log();
    // Over the moon as over the sky, every word of it can be read.
    const Legibility read = ReadNotice(frames["menu_told"], frames["menu_before"], kMenuNoticeArea);
    EXPECT_GT(read.letters, 1000);
    EXPECT_EQ(read.faint, 0) << Describe(read);
    if (const char* keep = std::getenv("MG_KEEP_FRAMES"))
      testsupport::WriteFileBytes(fs::path(keep) / ("notsaved_" + std::to_string(&c - cases) + ".png"),
                                  FramePng(frames["menu_told"]));
    EXPECT_EQ(exitCode, c.exitCode);
    const std::string said = testsupport::ReadFileBytes(errorFile);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The look at whether a file can be kept leaves none behind: only the end keeps one.
    size_t keptFiles = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(user))
      if (entry.path().filename().string().rfind("prefs.dat.unsaved-", 0) == 0) ++keptFiles;
    EXPECT_EQ(keptFiles, c.exitCode == 0 ? 1u : 0u);
  }
  fs::remove_all(data);
  fs::create_directories(data);
}

// Every notice the menu can show, short and long, alone and together, can be read wherever it falls
// on the picture behind the menu: over the moon, the night sky and the glow above the hills, each
// letter stands out from what lies right around it on the drawn frame.
TEST_F(FrontEndTest, EveryNoticeOnTheMenuCanBeReadWhereverItFallsOnThePicture) {
  const std::string folder = (root / "data" / "Tallowick" / "quillmarsh").string();
  const std::string lock = folder + "/prefs.dat.lock";
  const struct {
    const char* label;
    std::string file, copy;
  } told[] = {
      {kDamageNoticeLabel, "prefs.dat", "prefs.dat.damaged-1"},
      {kScoresDamagedNoticeLabel, "hiscore.dat", "hiscore.dat.damaged-1"},
      {kKeptEarlierNoticeLabel, "prefs.dat", folder},
      {kNoKeyNoticeLabel, "prefs.dat", ""},
      {kUnusableFolderNoticeLabel, folder, folder + " cannot be made (Read-only file system)"},
      {kNotSavedNoticeLabel, "prefs.dat", "prefs.dat.unsaved-1"},
      {kNotSavedLostNoticeLabel, "prefs.dat", ""},
      {kLockBlockedNoticeLabel, "prefs.dat", lock},
      {kLockBlockedLostNoticeLabel, "prefs.dat", lock},
      {kSaveWaitingNoticeLabel, "prefs.dat", ""},
      {kScoresNotSavedNoticeLabel, "hiscore.dat", ""},
      {kScoresNotSavedLostNoticeLabel, "hiscore.dat", ""},
      {kScoresTakenInNoticeLabel, "hiscore.dat", ""},
      {kScoresKeptWaitingNoticeLabel, "hiscore.dat", ""},
      {kScoresKeptDamagedNoticeLabel, "hiscore.dat", "hiscore.dat.damaged-1"},
  };
  // Each notice alone, then as the menu joins those that come together: a store that cannot be
  // written with the score file either (the data folder made read-only in play), and the three a
  // start after damage can find.
  static std::vector<std::string> g_notices;
  g_notices.clear();
  auto say = [](const auto& notice) {
    TStringTable* table = TPlatform::Get()->GetStringTable();
    return std::string(
        table->GetString(notice.label, EscapeLabelText(notice.file.c_str()), EscapeLabelText(notice.copy.c_str()))
            .c_str());
  };
  static std::function<std::string(size_t)> g_say;
  g_say = [&](size_t i) {
    if (i < std::size(told)) return say(told[i]);
    if (i == std::size(told)) return say(told[6]) + " " + say(told[10]);
    return say(told[0]) + " " + say(told[1]) + " " + say(told[2]);
  };
  constexpr size_t kNotices = std::size(told) + 2;
  std::vector<Step> steps = NewProfile("Ada");
  // The pointer is put where it hides nothing the test looks at.
  steps.push_back({"menu", [] { return PageUp(kMenu); },
                   [] {
                     g_notices.push_back(g_say(0));
                     SetLabelOf("notice", g_notices.back());
                   },
                   [](ScriptedHost& host) {
                     g_pointerX = 790, g_pointerY = 590;
                     host.Push(ScriptedHost::MouseAt(MessageType::MouseMove, g_pointerX, g_pointerY));
                   }});
  for (size_t i = 0; i < kNotices; ++i)
    steps.push_back({"notice_" + std::to_string(i), [] { return PageUp(kMenu); },
                     [i] {
                       if (i + 1 < kNotices) {
                         g_notices.push_back(g_say(i + 1));
                         SetLabelOf("notice", g_notices.back());
                       }
                     },
                     [i](ScriptedHost& host) {
                       if (i + 1 == kNotices) ClickOn(host, "quit");
                     }});
  Frames frames;
  bool finished = false;
  EXPECT_EQ(Run(std::move(steps), frames, finished), 0);
  ASSERT_TRUE(finished) << Log();
  ASSERT_EQ(g_notices.size(), kNotices);
  const char* keep = std::getenv("MG_KEEP_FRAMES");
  for (size_t i = 0; i < kNotices; ++i) {
    const std::string name = "notice_" + std::to_string(i);
    if (keep) testsupport::WriteFileBytes(fs::path(keep) / (name + ".png"), FramePng(frames[name]));
    const Legibility read = ReadNotice(frames[name], frames["menu"], kMenuNoticeArea);
    // A short notice has a few hundred letter pixels; none here is without letters.
    EXPECT_GT(read.letters, 300) << g_notices[i];
    EXPECT_EQ(read.faint, 0) << Describe(read) << ": " << g_notices[i];
  }
}

TEST_F(FrontEndTest, ProfileOptionsAndQuitQuestionAcrossTwoRuns) {
  Frames frames;
  std::map<std::string, std::string> files;
  Journey2(frames, files);
  std::string log = Log();
  EXPECT_NE(log.find("QUITTING THE APP!"), std::string::npos);
  EXPECT_EQ(log.find("GLOBAL LUA ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("lua_resume error"), std::string::npos) << log;
  // The log is the last run's: the close answered "no" played on, the one answered "yes" quit.
  size_t quits = 0;
  for (size_t at = log.find("QUITTING THE APP!"); at != std::string::npos; at = log.find("QUITTING THE APP!", at + 1))
    ++quits;
  EXPECT_EQ(quits, 1u);
  EXPECT_FALSE(files.empty());

  const fs::path goldens = fs::path(MG_SOURCE_DIR) / "tests" / "game" / "golden";
  const fs::path actuals = fs::path(MG_BINARY_DIR) / "tests" / "game";
  const bool update = std::getenv("MG_UPDATE_GOLDEN") != nullptr;
  EXPECT_EQ(frames.size(), 10u);
  for (const auto& [name, frame] : frames) {
    const fs::path golden = goldens / (name + ".png");
    if (update) testsupport::WriteFileBytes(golden, FramePng(frame));
    int mismatches = CountMismatches(golden, frame);
    if (mismatches != 0) testsupport::WriteFileBytes(actuals / (name + ".png"), FramePng(frame));
    EXPECT_EQ(mismatches, 0) << name << ": see " << (actuals / (name + ".png"));
  }

  // A second journey from a fresh folder shows and writes the very same.
  fs::remove_all(root / "data");
  fs::create_directories(root / "data");
  Frames again;
  std::map<std::string, std::string> filesAgain;
  Journey2(again, filesAgain);
  ASSERT_EQ(again.size(), frames.size());
  for (const auto& [name, frame] : frames) {
    const bool same = again[name].pixels == frame.pixels;
    if (!same) testsupport::WriteFileBytes(actuals / (name + "_again.png"), FramePng(again[name]));
    EXPECT_TRUE(same) << name << ": see " << (actuals / (name + "_again.png"));
  }
  // Each score row is given a new GUID when it is made: the score files agree but for those.
  auto withoutGuids = [](std::map<std::string, std::string> stored) {
    for (auto& [name, bytes] : stored)
      if (name.size() >= 11 && name.compare(name.size() - 11, 11, "hiscore.dat") == 0)
        bytes = entrytest::WithoutAttributeValues(entrytest::ScoreDocument("Qm7tZx2LpW9d", bytes), "guid");
    return stored;
  };
  EXPECT_EQ(withoutGuids(filesAgain), withoutGuids(files));
}

}  // namespace frontendthreadstest
