/*
 * Checks how TPlatformData::Restore brings back a lost device, driven by the simulated card's
 * fault injection and call counters. It covers when Restore waits, how many times it retakes the
 * cooperative level, and when it recreates the display instead of restoring surfaces. It also
 * checks where the dxbroken setting and the inRestore flag end up. RestoreTest first sets up an
 * 800 × 600 display, and LoseDevice produces the lost, marked-broken state that most restores here
 * start from. Two PlatformDisplayTest cases check the order RestoreAssets works in and that a
 * minimised window only marks the display broken.
 */
#include "render/restore.h"

#include "core/eventpump.h"
#include "core/host.h"
#include "core/task.h"
#include "render/asset.h"
#include "tests/render/displayfixture.h"
#include "tests/render/platformfixture.h"

#include <filesystem>
#include <vector>

namespace restoretest {
using platform::dx::Call;
using platform::dx::CallCount;
using platform::dx::InjectFault;
using platform::dx::Result;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

class RestoreTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    Display().SetDisplay(kWidth, kHeight, false, false, false, false);
    ASSERT_TRUE(Display().IsDisplayUsable());
  }
  // Draws count empty frames, each ended with EndDraw(true); the in-place test shows how many of
  // these frames Restore needs.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(Display().BeginDraw(false));
      Display().EndDraw(true);
    }
  }
  void LoseDevice() {
    // Both steps are needed: the card's surfaces go lost, and the display is told it is broken.
    platform::dx::LoseAllSurfaces();
    Display().MarkDirectXBroken();
  }
};

TEST_F(RestoreTest, AnotherProgramHoldingTheScreenIsWaitedFor) {
  LoseDevice();
  // With "exclusive mode already set" Restore waits kRestoreRetryPauseMs on the virtual clock. It
  // creates nothing, returns 0 and leaves dxbroken at "1".
  InjectFault(Call::TestCooperativeLevel, Result::ExclusiveModeAlreadySet);
  uint32_t created = CallCount(Call::DirectDrawCreate);
  uint32_t before = clock.Milliseconds();
  EXPECT_EQ(Display().Restore(), 0);
  EXPECT_EQ(clock.Milliseconds() - before, kRestoreRetryPauseMs);
  EXPECT_EQ(CallCount(Call::DirectDrawCreate), created);
  EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "1");
  EXPECT_FALSE(State().inRestore);
}

TEST_F(RestoreTest, TheCooperativeLevelIsRetakenFourTimesAtMost) {
  LoseDevice();
  InjectFault(Call::TestCooperativeLevel, Result::NoExclusiveMode);
  // SetCooperativeLevel keeps failing here, so Restore stops after kRestoreCooperativeTries
  // attempts and returns that count.
  InjectFault(Call::SetCooperativeLevel, Result::NoExclusiveMode, -1);
  uint32_t tries = CallCount(Call::SetCooperativeLevel);
  uint32_t created = CallCount(Call::DirectDrawCreate);
  EXPECT_EQ(Display().Restore(), kRestoreCooperativeTries);
  EXPECT_EQ(CallCount(Call::SetCooperativeLevel) - tries, uint32_t(kRestoreCooperativeTries));
  EXPECT_EQ(CallCount(Call::DirectDrawCreate), created);
  EXPECT_FALSE(State().inRestore);
}

TEST_F(RestoreTest, ARetakenCooperativeLevelRecreatesTheDisplay) {
  LoseDevice();
  InjectFault(Call::TestCooperativeLevel, Result::NoExclusiveMode);
  // Only three attempts fail, so one within the four allowed succeeds. Restore then logs and goes
  // on to SetDisplay, which creates a new display.
  InjectFault(Call::SetCooperativeLevel, Result::NoExclusiveMode, 3);
  uint32_t created = CallCount(Call::DirectDrawCreate);
  EXPECT_EQ(Display().Restore(), 0);
  EXPECT_TRUE(Logged("Restore: Test Cooperative level failed. Calling SetDisplay")) << Log();
  EXPECT_GT(CallCount(Call::DirectDrawCreate), created);
  EXPECT_TRUE(Display().IsDisplayUsable());
}

TEST_F(RestoreTest, AWrongModeRecreatesTheDisplay) {
  Frames(3);
  LoseDevice();
  // A wrong-mode answer leads to a new display rather than a restore in place, and the working
  // result puts dxbroken back to "0".
  InjectFault(Call::TestCooperativeLevel, Result::WrongMode);
  uint32_t created = CallCount(Call::DirectDrawCreate);
  Display().Restore();
  EXPECT_GT(CallCount(Call::DirectDrawCreate), created);
  EXPECT_TRUE(Display().IsDisplayUsable());
  EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "0");
}

TEST_F(RestoreTest, ThreeWorkingFramesAllowARestoreInPlace) {
  struct Case {
    int frames;
    bool recreated;
  } const cases[] = {{0, true}, {2, true}, {3, false}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    log.Clear();
    // Setting the display up anew for each case starts its frame count again. With fewer than
    // three frames Restore logs the count and recreates; with three or more it restores the
    // surfaces in place.
    Display().SetDisplay(kWidth, kHeight, false, true, false, false);
    Frames(c.frames);
    LoseDevice();
    uint32_t created = CallCount(Call::DirectDrawCreate);
    uint32_t restored = CallCount(Call::RestoreAllSurfaces);
    Display().Restore();
    EXPECT_EQ(CallCount(Call::DirectDrawCreate) > created, c.recreated);
    EXPECT_EQ(CallCount(Call::RestoreAllSurfaces) > restored, !c.recreated);
    // The logged figure is the frame count since SetDisplay, e.g. "(2)" for the second case.
    std::string line = "TPlatformData::Restore: Working count too small (" + std::to_string(c.frames) + ")";
    EXPECT_EQ(Logged(line), c.recreated) << Log();
    EXPECT_TRUE(Display().IsDisplayUsable());
    EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "0");
  }
}

TEST_F(RestoreTest, AFailedRestoreOfSurfacesRecreates) {
  struct Case {
    Result answer;
    const char* line;
  } const cases[] = {
      {Result::WrongMode, "Restore: RestoreAllSurfaces resulted in DDERR_WRONGMODE. Calling SetDisplay."},
      {Result::Fail, "RestoreAllSurfaces failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Three frames first, so Restore tries RestoreAllSurfaces in place. Either failure answer
    // makes it log its line and fall back to recreating.
    Frames(3);
    LoseDevice();
    InjectFault(Call::RestoreAllSurfaces, c.answer);
    uint32_t created = CallCount(Call::DirectDrawCreate);
    Display().Restore();
    EXPECT_TRUE(Logged(c.line)) << Log();
    EXPECT_GT(CallCount(Call::DirectDrawCreate), created);
    EXPECT_TRUE(Display().IsDisplayUsable());
  }
}

TEST_F(RestoreTest, ASecondOutOfVideoMemoryDoesNothing) {
  Display().OnOutOfVideoMemory();
  std::filesystem::remove(common.Root() / "display.xml");
  // The file is deleted between the calls; the second call must neither log again nor write
  // display.xml anew.
  Display().OnOutOfVideoMemory();
  std::string text = Log();
  // First and last occurrence coincide only when the line appears at most once.
  EXPECT_EQ(text.find("OutOfVideoMemory triggered!"), text.rfind("OutOfVideoMemory triggered!"));
  EXPECT_FALSE(std::filesystem::exists(common.Root() / "display.xml"));
}

TEST_F(RestoreTest, ANestedRestoreOnlyMarksTheDisplayBroken) {
  // With a restore already marked as running, Restore returns 0 at once and only sets dxbroken.
  // The flag is put back afterwards.
  State().inRestore = true;
  uint32_t created = CallCount(Call::DirectDrawCreate);
  EXPECT_EQ(Display().Restore(), 0);
  EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "1");
  EXPECT_EQ(CallCount(Call::DirectDrawCreate), created);
  State().inRestore = false;
}

// What RestoreAssets did, in order.
std::vector<std::string>& Steps() {
  // A function-local static, so the asset, the task and the invalidate hook can record without
  // capturing test locals.
  static std::vector<std::string> steps;
  return steps;
}

class RecordingAsset : public TAsset {
 public:
  void RestoreDeviceResources() override { Steps().push_back("asset"); }
};

class RecordingTask : public TTask {
 public:
  bool DoTask() override {
    Steps().push_back("task");
    return true;
  }
};

TEST_F(PlatformDisplayTest, RestoreAssetsPutsAssetsThenTasksThenARedraw) {
  TWindowServices windows;
  // The window services only need a non-null handle, so a heap int is used, and Delete frees it as
  // that same type.
  windows.Create = [] { return reinterpret_cast<TWindowManager*>(new int(0)); };
  windows.Delete = [](TWindowManager* manager) { delete reinterpret_cast<int*>(manager); };
  // The redraw step is observed through Invalidate.
  windows.Invalidate = [](TWindowManager*) { Steps().push_back("redraw"); };
  RegisterWindowServices(windows);
  Steps().clear();
  Run([](TPlatform* app, TPlatformData&) {
    auto asset = std::make_shared<RecordingAsset>();
    app->GetAssetManager()->Register("recording", asset);
    app->AddRestoreTask(new RecordingTask());
    // Clears what registration recorded, so only RestoreAssets' own steps are compared.
    Steps().clear();
    RestoreAssets();
    EXPECT_EQ(Steps(), (std::vector<std::string>{"asset", "task", "redraw"}));
  });
  // Registers empty services again so later tests don't reach these lambdas.
  RegisterWindowServices(TWindowServices());
}

TEST_F(PlatformDisplayTest, AMinimisedWindowOnlyMarksTheDisplayBroken) {
  std::string log = Run([this](TPlatform* app, TPlatformData& display) {
    // The window goes down to the task bar; the pump sees it.
    host.shown = false;
    TInputEvent event;
    platform::Message hide = platform::ScriptedHost::Make(platform::MessageType::Show);
    hide.shown = false;
    host.Push(hide);
    // Several events are pumped so the Show message is taken in and the host reports the window
    // hidden.
    for (int i = 0; i < 4; ++i) app->GetEvent(event);
    ASSERT_FALSE(app->GetHost()->IsWindowShown());
    platform::dx::LoseAllSurfaces();
    display.MarkDirectXBroken();
    uint32_t created = CallCount(Call::DirectDrawCreate);
    // With the window hidden, Restore creates nothing and leaves dxbroken at "1".
    display.Restore();
    EXPECT_EQ(CallCount(Call::DirectDrawCreate), created);
    EXPECT_STREQ(TPlatform::GetConfig("dxbroken", "").c_str(), "1");
  });
  // Nor does the restore reach the working-count check.
  EXPECT_EQ(log.find("Working count too small"), std::string::npos) << log;
}
}  // namespace restoretest
