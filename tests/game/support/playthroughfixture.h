// A whole game played headless: GameMain on the scripted desktop with a virtual clock, the memory
// sound device and seeded particles. A run follows a list of checkpoints: whenever the message
// queue runs dry the current checkpoint's condition is asked, and once it holds the state of the
// game is recorded, the frame is kept for its golden picture and the checkpoint's inputs are
// pushed. A checkpoint that does not hold within its limit of virtual time ends the run with a
// message naming it and what the game showed instead.
#pragma once

#include "core/gamestate.h"
#include "core/log.h"
#include "core/host.h"
#include "online/metrics.h"
#include "game/actors/actor.h"
#include "game/screens/cursortable.h"
#include "game/binding/enums.h"
#include "game/scenes/sceneslots.h"
#include "game/app/gamestart.h"
#include "game/state/gamestate.h"
#include "game/state/savegame.h"
#include "game/scenes/scene.h"
#include "game/app/scenelist.h"
#include "game/app/profiles.h"
#include "particles/function.h"
#include "platform/http.h"
#include "platform/sounddevice.h"
#include "script/lauxlib.h"
#include "script/lua.h"
#include "tests/game/support/gamefixture.h"
#include "windows/window.h"
#include "windows/windowmanager.h"
#include "windows/windowscript.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace playthrough {

using platform::Message;
using platform::MessageType;
using platform::ScriptedHost;

// Largest difference of one colour channel a frame may show against its golden picture.
constexpr int kFrameTolerance = 2;
// Each idle pass of the program lets this much virtual time go by (the pump's own wait included):
// the game ticks every 20 ms, so passes of that length miss none of its steps.
constexpr uint32_t kIdlePassMs = 20;
constexpr uint32_t kPumpWaitMs = 1;
// A checkpoint's frame is taken once a frame was presented after its condition held, or once
// nothing waits to be drawn; within this time of it holding.
constexpr uint32_t kSettleLimitMs = 2000;
// Log lines that fail any run: script errors, broken assumptions and failed loads.
// A script stopped by its budget is one too, whether or not its stop reached the error dialog.
inline const char* const kBadLogLines[] = {"GLOBAL LUA ERROR", "ASSERT:", "Failed to", "lua_resume ERROR",
                                           "ran past its budget"};
// The seed of the host's generator in every run.
constexpr uint32_t kHostSeed = 0x5EED0005u;
// The seed of the particle generator in every run.
inline const uint32_t kParticleSeed[4] = {0x5EED0001u, 0x5EED0002u, 0x5EED0003u, 0x5EED0004u};

// A main loop that shows the menu page and, once it closes with "play", the game page; then it quits.
inline std::string MainLoopScript(const std::string& menuPage, const std::string& gamePage) {
  return "\nreturn function()\n  if DoModal(\"" + menuPage + "\") == \"play\" then DoModal(\"" + gamePage +
         "\") end\n  PostMessage(CreateNamedMessage(kQuitNow, \"quit\"))\nend\n";
}

// A menu page whose one button, "new", makes the player and closes the page with "play".
inline std::string NewGameMenuScript(const std::string& player) {
  return R"(
local function NewGame()
  CreateNewUser(")" +
         player + R"(")
  SetCurrentUser(0)
  if SetStartMode(STARTMODE.NEW) then CloseWindow("play") end
end
MakeDialog{ Button{ name = "new", x = 40, y = 120, command = NewGame,
  graphics = { "ui/demo/button_up.png", "ui/demo/button_down.png", "ui/demo/button_over.png" } } }
)";
}

// ---- golden pictures

struct tRgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

inline tRgbImage ToRgb(const ScriptedHost::Image& frame) {
  tRgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(size_t(frame.width) * size_t(frame.height) * 3);
  for (size_t i = 0; i < frame.pixels.size() && i * 3 + 2 < image.rgb.size(); ++i) {
    image.rgb[i * 3] = uint8_t(frame.pixels[i] >> 16);
    image.rgb[i * 3 + 1] = uint8_t(frame.pixels[i] >> 8);
    image.rgb[i * 3 + 2] = uint8_t(frame.pixels[i]);
  }
  return image;
}

// Reads an 8-bit RGB or RGBA PNG, not interlaced (what FramePng writes); false for anything else.
inline bool ReadRgbPng(const std::string& bytes, tRgbImage& out) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) return false;
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::string packed;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    uint32_t length = be32(at);
    std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + size_t(length) > bytes.size()) return false;
    const size_t data = at + 8;
    if (type == "IHDR") {
      if (length < 13) return false;
      width = be32(data);
      height = be32(data + 4);
      int depth = uint8_t(bytes[data + 8]), colour = uint8_t(bytes[data + 9]), interlace = uint8_t(bytes[data + 12]);
      if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return false;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      packed.append(bytes, data, length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + size_t(length);
  }
  if (!channels || !width || !height || width > 8192 || height > 8192) return false;
  const size_t stride = size_t(width) * size_t(channels);
  std::vector<uint8_t> raw((stride + 1) * height);
  uLongf size = uLongf(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())) != Z_OK ||
      size != raw.size())
    return false;
  std::vector<uint8_t> rows(stride * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* row = &rows[y * stride];
    const uint8_t* up = y ? &rows[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= size_t(channels) ? row[x - channels] : 0;
      int b = up ? up[x] : 0;
      int c = up && x >= size_t(channels) ? up[x - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      row[x] = uint8_t(in[x] + predicted);
    }
  }
  out.width = int(width);
  out.height = int(height);
  out.rgb.resize(size_t(width) * height * 3);
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int k = 0; k < 3; ++k) out.rgb[i * 3 + k] = rows[i * size_t(channels) + k];
  return true;
}

// Empty when the frame matches the golden picture within the tolerance; else what differs.
inline std::string CompareWithGolden(const std::string& goldenPath, const tRgbImage& frame) {
  tRgbImage golden;
  if (!ReadRgbPng(testsupport::ReadFileBytes(goldenPath), golden)) return "no readable golden picture " + goldenPath;
  if (golden.width != frame.width || golden.height != frame.height)
    return "size " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " against the golden " +
           std::to_string(golden.width) + "x" + std::to_string(golden.height);
  size_t differing = 0, first = 0;
  int worst = 0;
  for (size_t i = 0; i < frame.rgb.size(); ++i) {
    int difference = std::abs(int(frame.rgb[i]) - int(golden.rgb[i]));
    if (difference > kFrameTolerance) {
      if (!differing) first = i / 3;
      ++differing;
      if (difference > worst) worst = difference;
    }
  }
  if (!differing) return "";
  return std::to_string(differing) + " channels differ by more than " + std::to_string(kFrameTolerance) + " (worst " +
         std::to_string(worst) + ", first at " + std::to_string(first % size_t(frame.width)) + "," +
         std::to_string(first / size_t(frame.width)) + ")";
}

// ---- inputs

inline std::vector<Message> Click(int x, int y) {
  return {ScriptedHost::MouseAt(MessageType::MouseMove, x, y),
          ScriptedHost::Button(MessageType::ButtonDown, platform::MouseButton::Left, x, y),
          ScriptedHost::Button(MessageType::ButtonUp, platform::MouseButton::Left, x, y)};
}

inline std::vector<Message> MoveTo(int x, int y) { return {ScriptedHost::MouseAt(MessageType::MouseMove, x, y)}; }

inline std::vector<Message> Press(int32_t key) {
  return {ScriptedHost::Key(MessageType::KeyDown, key), ScriptedHost::Key(MessageType::KeyUp, key)};
}

inline std::vector<Message> Type(const std::string& text) {
  std::vector<Message> out;
  for (char c : text) out.push_back(ScriptedHost::Text(uint32_t(uint8_t(c))));
  return out;
}

// A click on a room point of the scene in front, wherever its camera and screen position are now.
inline std::vector<Message> RoomClick(float x, float y);

// ---- looking at the running game (all on the game's main thread)

inline lua_State* MainState() {
  TWindowManager* manager = TWindowManager::Get();
  TWindowScript* script = manager ? manager->GetWindowScript() : nullptr;
  return script ? script->GetState() : nullptr;
}

// Runs script text in the main window script; the answer is its first result as text, or
// "error: ..." when it failed.
inline std::string RunInMainScript(const std::string& code) {
  lua_State* L = MainState();
  if (!L) return "error: no main window script";
  int top = lua_gettop(L);
  std::string answer;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=checkpoint") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    answer = std::string("error: ") + (message ? message : "?");
  } else if (lua_isboolean(L, -1)) {
    answer = lua_toboolean(L, -1) ? "true" : "false";
  } else if (const char* text = lua_tostring(L, -1)) {
    answer = text;
  } else {
    answer = lua_isnil(L, -1) ? "nil" : "?";
  }
  lua_settop(L, top);
  return answer;
}

// Runs script text in the script state of the scene in front; empty, or the error.
inline std::string RunInSceneScript(const std::string& code) {
  if (FrontSceneName().empty()) return "no scene";
  lua_State* L = FrontScene().GetLuaState();
  if (!L) return "no scene script";
  const int top = lua_gettop(L);
  std::string answer;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=checkpoint") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    answer = std::string("error: ") + (message ? message : "?");
  }
  lua_settop(L, top);
  return answer;
}

inline std::string TopModalName() {
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  return top ? std::string(top->GetName().c_str()) : std::string();
}

// The window of that name under the top page, null when none.
inline TWindow* FindWindow(const char* name) {
  TWindowManager* manager = TWindowManager::Get();
  TWindow* top = manager ? manager->GetTopModal() : nullptr;
  return top ? top->FindChildWindow(name, -1) : nullptr;
}

// A click on the middle of the window of that name under the top page (nothing when there is none),
// or at an offset from its top left corner.
inline std::vector<Message> ClickOn(const char* name, int dx = -1, int dy = -1) {
  TWindow* window = FindWindow(name);
  if (!window) return {};
  const TRect rect = window->GetScreenRect();
  return Click(rect.left + (dx < 0 ? rect.Width() / 2 : dx), rect.top + (dy < 0 ? rect.Height() / 2 : dy));
}

inline std::string Position(const TVec2& p) {
  char text[48];
  std::snprintf(text, sizeof text, "(%.0f,%.0f)", double(p.x), double(p.y));
  return text;
}

inline tGirl* FindActor(tScene& scene, const char* name) {
  for (tGirl* actor : scene.GetActors())
    if (actor && actor->GetName() == name) return actor;
  return nullptr;
}

// The actor of that name in the scene in front, standing where it was going; null otherwise.
inline tGirl* StandingActor(const char* name) {
  if (FrontSceneName().empty()) return nullptr;
  tGirl* actor = FindActor(FrontScene(), name);
  return actor && actor->AtTarget() ? actor : nullptr;
}

inline bool Near(const TVec2& p, float x, float y, float within) {
  return std::fabs(p.x - x) <= within && std::fabs(p.y - y) <= within;
}

// The scene of that name is in front with its fade finished.
inline bool SceneShown(const char* name) { return FrontSceneName() == name && FrontScene().IsFadeDone(); }

inline std::string SceneRecord(const char* slot, const tScene* scene) {
  if (!scene || scene->GetName().empty()) return std::string(slot) + ": none\n";
  std::ostringstream out;
  out << slot << ": " << scene->GetName().c_str() << " camera " << Position(scene->GetCameraPosition())
      << (scene->IsFadeDone() ? "" : " fading") << "\n";
  for (const tGirl* actor : scene->GetActors())
    if (actor) {
      out << "  " << actor->GetName().c_str() << " " << Position(actor->GetPosition());
      if (!actor->AtTarget()) out << " walking to " << Position(actor->GetTarget());
      out << "\n";
    }
  return out.str();
}

// What a checkpoint writes down: the page on top, both scenes with their actors, the story's
// values and texts, the bags, the diary books that have entries and the quests.
inline std::string GameRecord() {
  std::ostringstream out;
  out << "page: " << TopModalName() << "\n";
  tGamestate& game = tGamestate::Get();
  out << "scene: " << game.GetCurrentScene().c_str() << " (last " << game.GetLastScene().c_str() << ")\n";
  out << SceneRecord("main", FrontSceneName().empty() && !GetSubScene() ? nullptr : &MainScene());
  out << SceneRecord("sub", GetSubScene());
  out << "values:";
  for (const auto& [key, value] : game.GetValues()) out << " " << key.c_str() << "=" << value;
  out << "\nstrings:";
  for (const auto& [key, value] : game.GetStrings()) out << " " << key.c_str() << "=" << value.c_str();
  for (int bag = 0; bag < kBagCount; ++bag) {
    out << "\nbag " << bag << ":";
    for (const auto& item : game.GetBag(bag).GetItems()) out << " " << item.first.c_str();
  }
  for (int book = 0; book < kBookCount; ++book) {
    if (game.GetBook(book).GetEntries().empty()) continue;
    out << "\nbook " << book << ":";
    for (const tDiaryEntry& entry : game.GetBook(book).GetEntries()) out << " " << entry.key.c_str();
  }
  out << "\nquests:";
  tQuestset& quests = game.GetQuests();
  for (size_t i = 0; i < quests.GetCount(); ++i)
    if (const tQuestEntry* quest = quests.GetAt(i))
      out << " " << quest->key.c_str() << (quest->complete ? "(done)" : "");
  out << "\n";
  return out.str();
}

inline std::vector<Message> RoomClick(float x, float y) {
  if (FrontSceneName().empty()) return {};
  tScene& scene = FrontScene();
  const TVec2 camera = scene.GetCameraPosition();
  const TVec2 origin = scene.GetScreenPosition();
  return Click(int(std::lround(x - camera.x + origin.x)), int(std::lround(y - camera.y + origin.y)));
}

// ---- the run

struct tCheckpoint {
  std::string name;
  // Virtual milliseconds allowed from the previous checkpoint (or the start) until this one holds.
  uint32_t limitMs = 10000;
  std::function<bool()> holds = nullptr;
  // Pushed in order once the checkpoint holds and its frame is taken.
  std::vector<Message> inputs = {};
  // Compared with tests/game/data/<golden>.png when not empty.
  std::string golden = {};
  // Runs once the checkpoint holds, before its inputs go; a non-empty answer fails the run.
  std::function<std::string()> check = nullptr;
  // Inputs made when the checkpoint holds (after `inputs`), for places that move with the camera.
  std::function<std::vector<Message>()> inputsThen = nullptr;
  // Runs at every idle pass while the checkpoint is awaited; the first non-empty answer fails the run.
  std::function<std::string()> watch = nullptr;
};

struct tRunResult {
  std::vector<std::string> records;  // one per checkpoint reached: its name, the time and the game record
  std::vector<tRgbImage> frames;     // one per checkpoint with a golden
  std::vector<std::string> failures;
  std::string log;  // without time stamps
  int exitCode = -1;
  size_t reached = 0;
};

// The log without the time stamp before each line's ": ".
inline std::string WithoutTimeStamps(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t colon = line.find(": ");
    out += (colon != std::string::npos && colon == 24 ? line.substr(colon + 2) : line) + "\n";
  }
  return out;
}

class PlaythroughFixture : public ::testing::Test, protected GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    platform::SetSoundDeviceMaker([this](std::shared_ptr<platform::SoundDevice>* device) {
      m_sound = std::make_shared<platform::MemorySoundDevice>();
      *device = m_sound;
      return platform::kSoundOk;
    });
    ForgetTheProcess();
  }
  void TearDown() override {
    ForgetTheProcess();
    platform::SetSoundDeviceMaker(nullptr);
    m_sound.reset();
    GameFixture::TearDown();
  }

  // What a new process would not have in memory.
  static void ForgetTheProcess() {
    ResetMetrics();
    tGamestate::Get().Reset();
    // Twice: the second start pushes the emptied scene as the last one too.
    tGamestate::Get().SetScene("", false);
    tGamestate::Get().SetScene("", true);
    ClearSceneLists();
    // The scene chooser lights the scene last started in this process; a new one starts at the first.
    SetCurrentSceneIndex(0);
    // A cursor still named current would not be shown again by the next start.
    tCursorTable::Get().Clear();
    // A HUD an earlier run hid would leave the next game's over-the-HUD layer undrawn.
    GameScreenFlags() = tGameScreenFlags();
  }

  // A moment of the run: FrameDrawnSince holds once the game has drawn a frame after it and shown
  // it. A count of frames shown is not enough: the pointer's thread shows the last frame again with
  // the pointer redrawn, in real time, and on a busy machine it may do so several times before the
  // game draws its next frame.
  struct tFrameMark {
    uint32_t presents = 0;
    uint32_t time = 0;
  };
  // The time is the one the window manager draws by.
  tFrameMark MarkFrame() { return {host.PresentCount(), TPlatform::GetTimer()}; }
  bool FrameDrawnSince(const tFrameMark& mark) {
    TWindowManager* manager = TWindowManager::Get();
    // The clock only moves forward: a frame drawn at a later time was drawn after the mark.
    return manager && host.PresentCount() > mark.presents && int32_t(manager->GetLastFrameTime() - mark.time) > 0;
  }

  // Writes a file into the installation's assets, replacing one of that name.
  void Install(const std::string& name, const std::string& bytes) {
    testsupport::WriteFileBytes(root / "app" / "assets" / name, bytes);
  }

  // A start from an empty user folder: no profiles, no saves, no log.
  void ForgetTheUser() {
    std::filesystem::remove_all(root / "data");
    std::filesystem::create_directories(root / "data");
  }

  static std::filesystem::path GoldenPath(const std::string& name) {
    return std::filesystem::path(MG_TEST_DATA_DIR) / (name + ".png");
  }
  static std::filesystem::path ActualPath(const std::string& name) {
    return std::filesystem::path(MG_BINARY_DIR) / "tests" / "game" / (name + ".actual.png");
  }

  // One start of the program that follows the checkpoints; the program is closed after the last
  // one (or at the first limit missed). Frames are compared and written as the checkpoints pass.
  tRunResult Run(std::vector<tCheckpoint> checkpoints, const char* commandLine = "--multiple") {
    m_checkpoints = std::move(checkpoints);
    m_result = tRunResult();
    m_current = 0;
    m_settle = -1;
    m_closing = false;
    m_started = clock.Milliseconds();
    m_mixedTo = m_started;
    m_logFile.clear();
    m_logText.clear();
    SeedParticleRandom(kParticleSeed);
    Self() = this;
    host.SetIdleHook([] { Self()->Idle(); });
    ConfigureEngine();
    int exitCode = -1;
    bool ran = RunPlatformMain(
        nullptr, nullptr, commandLine, 1,
        [](TPlatform* app, const char* line) {
          // The host's generator picks sounds (the typing sounds of the text fields among them).
          app->GetHost()->GetRandom().Seed(kHostSeed);
          return GameMain(app, line);
        },
        0, exitCode);
    host.SetIdleHook(nullptr);
    Self() = nullptr;
    m_result.exitCode = exitCode;
    if (!ran) m_result.failures.push_back("the program did not start");
    if (m_result.reached < m_checkpoints.size() && m_result.failures.empty())
      m_result.failures.push_back("the program ended before checkpoint \"" + m_checkpoints[m_result.reached].name +
                                  "\"");
    FollowLog();
    m_result.log = WithoutTimeStamps(m_logText);
    std::istringstream lines(m_result.log);
    for (std::string line; std::getline(lines, line);)
      for (const char* bad : kBadLogLines)
        if (line.find(bad) != std::string::npos) m_result.failures.push_back("log: " + line);
    return std::move(m_result);
  }

 public:
  // Virtual milliseconds since the previous checkpoint held (or the run started).
  static uint32_t SinceLastCheckpoint() {
    PlaythroughFixture* self = Self();
    return self ? self->clock.Milliseconds() - self->m_started : 0;
  }
  // The log of the running program so far.
  static std::string RunningLog() { return Self() ? Self()->m_logText : std::string(); }

 protected:
  static PlaythroughFixture*& Self() {
    static PlaythroughFixture* self = nullptr;
    return self;
  }

  std::shared_ptr<platform::MemorySoundDevice> m_sound;
  // Whether a frame that differs from its golden replaces it (MG_UPDATE_GOLDEN set). A test whose
  // frame differs on purpose turns it off, or remaking the goldens would write that frame over one.
  bool updateGoldens = std::getenv("MG_UPDATE_GOLDEN") != nullptr;
  // Called at every idle pass with the virtual time, before the checkpoint is asked.
  std::function<void(uint32_t)> observe;

 private:
  void Idle() {
    // A request to the score server runs on a worker thread in real time, which a loaded machine
    // stretches to seconds (the name lookup alone): the game's clock waits for it, so its reply
    // is never late by a clock that has run ahead.
    if (platform::RunningHttpWorkers() == 0) clock.Advance(kIdlePassMs - kPumpWaitMs);
    // The sound device plays as far as the virtual clock has come.
    const uint32_t now = clock.Milliseconds();
    if (m_sound && now > m_mixedTo) m_sound->Advance(now - m_mixedTo);
    m_mixedTo = now;
    FollowLog();
    if (observe && !m_closing) observe(now);
    if (m_closing || m_current >= m_checkpoints.size()) return;
    tCheckpoint& checkpoint = m_checkpoints[m_current];
    if (m_settle < 0) {
      // Late is late, even when the condition holds at this very pass.
      if (now - m_started > checkpoint.limitMs) {
        Fail("checkpoint \"" + checkpoint.name + "\" did not hold within " + std::to_string(checkpoint.limitMs) +
             " ms; the game showed:\n" + GameRecord());
        return;
      }
      if (checkpoint.watch) {
        std::string problem = checkpoint.watch();
        if (!problem.empty()) {
          Fail("checkpoint \"" + checkpoint.name + "\": " + problem);
          return;
        }
      }
      if (checkpoint.holds && !checkpoint.holds()) return;
      m_heldAt = now;
      m_settle = checkpoint.golden.empty() ? 0 : int64_t(host.PresentCount()) + 1;
      m_heldFrameTime = TPlatform::GetTimer();
      if (m_settle) return;
    }
    TWindowManager* manager = TWindowManager::Get();
    // The frame shown must be one the game drew since the checkpoint held (the pointer's thread shows
    // the last one again): drawn at the time it held or later, as the pass that finds it holding draws
    // after it.
    const bool drawnSince = m_settle == 0 || (int64_t(host.PresentCount()) >= m_settle && manager &&
                                              int32_t(manager->GetLastFrameTime() - m_heldFrameTime) >= 0);
    if (!drawnSince && manager && manager->NeedsRedraw()) {
      if (now - m_heldAt > kSettleLimitMs)
        Fail("checkpoint \"" + checkpoint.name + "\": no frame was drawn within " + std::to_string(kSettleLimitMs) +
             " ms of it holding");
      return;
    }
    m_settle = -1;
    Reached(checkpoint);
  }

  // The log file wraps round once it is long, writing over its second half: what each pass adds
  // is kept here, so no line is lost to the wrap. Between two passes the program writes far less
  // than the half that wraps, so the changed stretch of the file is what was written.
  void FollowLog() {
    const std::filesystem::path path = root / "data" / "Tallowick" / "quillmarsh" / "logfile.txt";
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    const auto written = std::filesystem::last_write_time(path, error);
    if (error || (size == m_logFile.size() && written == m_logWritten)) return;
    m_logWritten = written;
    std::string file = testsupport::ReadFileBytes(path);
    size_t same = 0;
    while (same < file.size() && same < m_logFile.size() && file[same] == m_logFile[same]) ++same;
    size_t end = file.size();
    if (file.size() == m_logFile.size())
      while (end > same && file[end - 1] == m_logFile[end - 1]) --end;
    // A line written over the same bytes it replaced begins before the first difference.
    while (same > 0 && file[same - 1] != '\n') --same;
    m_logText += file.substr(same, end - same);
    if (!m_logText.empty() && m_logText.back() != '\n') m_logText += '\n';
    m_logFile = std::move(file);
  }

  void Fail(const std::string& failure) {
    m_result.failures.push_back(failure);
    m_settle = -1;
    Close();
  }

  void Reached(tCheckpoint& checkpoint) {
    m_result.records.push_back("== " + checkpoint.name + " after " + std::to_string(m_heldAt - m_started) + " ms\n" +
                               GameRecord());
    if (!checkpoint.golden.empty()) {
      tRgbImage frame = ToRgb(host.LastFrame());
      std::string difference = CompareWithGolden(GoldenPath(checkpoint.golden).string(), frame);
      if (!difference.empty()) {
        testsupport::WriteFileBytes(ActualPath(checkpoint.golden), FramePng(host.LastFrame()));
        if (updateGoldens) {
          testsupport::WriteFileBytes(GoldenPath(checkpoint.golden), FramePng(host.LastFrame()));
        } else {
          m_result.failures.push_back("checkpoint \"" + checkpoint.name + "\": the frame is not " + checkpoint.golden +
                                      ".png: " + difference + "; see " + ActualPath(checkpoint.golden).string());
        }
      }
      m_result.frames.push_back(std::move(frame));
    }
    if (checkpoint.check) {
      std::string problem = checkpoint.check();
      if (!problem.empty()) m_result.failures.push_back("checkpoint \"" + checkpoint.name + "\": " + problem);
    }
    ++m_result.reached;
    ++m_current;
    // The next limit counts from the moment this condition held.
    m_started = m_heldAt;
    for (const Message& message : checkpoint.inputs) host.Push(message);
    if (checkpoint.inputsThen)
      for (const Message& message : checkpoint.inputsThen()) host.Push(message);
    if (m_current == m_checkpoints.size()) Close();
  }

  // Ends the program as its own quit does, past any question a close would ask.
  void Close() {
    m_closing = true;
    host.Push(ScriptedHost::Make(MessageType::Quit));
  }

  std::vector<tCheckpoint> m_checkpoints;
  tRunResult m_result;
  size_t m_current = 0;
  int64_t m_settle = -1;  // a present count that ends the settling, -1 while not settling
  bool m_closing = false;
  uint32_t m_started = 0;
  uint32_t m_heldAt = 0;
  uint32_t m_heldFrameTime = 0;  // the window manager's time when the checkpoint held
  uint32_t m_mixedTo = 0;
  std::string m_logFile;  // the log file as last read
  std::filesystem::file_time_type m_logWritten;
  std::string m_logText;  // every line the run wrote
};

}  // namespace playthrough
