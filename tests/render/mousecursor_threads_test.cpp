#include "render/mousecursor.h"

#include "core/task.h"
#include "tests/render/displayfixture.h"
#include "tests/render/platformfixture.h"

#include <atomic>
#include <thread>
#include <vector>

// Reaches the cursor's guard flag, to call RestoreMouseImage as if from inside itself.
class TCursorTestAccess {
 public:
  static void SetInRestore(TDXContext& context, bool on) { context.m_inRestoreMouseImage = on; }
  static int DrawnX(TDXContext& context) { return context.m_drawnX; }
  static platform::dx::Surface* SavedCopy(TDXContext& context, int index) { return context.m_saved[index].get(); }
};

namespace mousecursorthreadstest {
using platform::dx::LockedRect;
using platform::dx::Surface;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kCursorColor = 0xFFFF0000;
// What an opaque red pixel becomes: each channel is (screen * (255 - alpha) + red * alpha) / 256.
constexpr uint32_t kDrawnRed = 0xFF000000 | ((255 * 255 / 256) << 16);

// An 8x8 image: a transparent border two pixels wide around an opaque red 4x4 centre.
std::vector<uint32_t> BorderedImage() {
  std::vector<uint32_t> pixels(64, 0x00FFFFFF);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) pixels[y * 8 + x] = kCursorColor;
  return pixels;
}

// Each pixel differs from its neighbours, so a misplaced copy shows.
uint32_t Pattern(int x, int y, uint32_t seed) { return 0xFF000000 | ((x * 7 + y * 13 + seed * 29) & 0xFFFFFF); }

class CursorTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // The desktop is the screen: full screen at its own size.
    host.desktop.width = kWidth;
    host.desktop.height = kHeight;
    Display().SetDisplay(kWidth, kHeight, true, false, false, false);
    ASSERT_TRUE(Display().IsDisplayUsable());
    std::vector<uint32_t> image = BorderedImage();
    ASSERT_TRUE(Context().SetMouseImage(image.data(), 8, 8, 8, 0, 0, false));
  }

  Surface* Front() { return Context().GetDisplay().GetFront().get(); }

  void PaintFront(uint32_t seed) {
    LockedRect locked;
    ASSERT_FALSE(platform::dx::Failed(Front()->Lock(nullptr, locked)));
    for (int y = 0; y < kHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
      for (int x = 0; x < kWidth; ++x) row[x] = Pattern(x, y, seed);
    }
    Front()->Unlock();
  }

  uint32_t FrontPixel(int x, int y) {
    LockedRect locked;
    Front()->Lock(nullptr, locked);
    uint32_t value = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch)[x];
    Front()->Unlock();
    return value | 0xFF000000;
  }

  // Every pixel of the front that differs from the pattern, as "x,y".
  std::vector<std::string> Differences(uint32_t seed) {
    std::vector<std::string> out;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (FrontPixel(x, y) != Pattern(x, y, seed)) out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
  }

  std::vector<std::string> CentreAt(int x, int y) {
    std::vector<std::string> out;
    for (int dy = 2; dy < 6; ++dy)
      for (int dx = 2; dx < 6; ++dx) out.push_back(std::to_string(x + dx) + "," + std::to_string(y + dy));
    return out;
  }

  // A mouse message at (x, y): in full screen it draws at once.
  void MoveTo(int x, int y) {
    int drawnX = x, drawnY = y;
    Context().UpdateMouse(drawnX, drawnY, false);
  }
};

TEST_F(CursorTest, OnlyTheOpaquePixelsAreDrawn) {
  PaintFront(1);
  MoveTo(100, 100);
  EXPECT_EQ(Differences(1), CentreAt(100, 100));
  EXPECT_EQ(FrontPixel(103, 103), kDrawnRed);
}

TEST_F(CursorTest, TheHotSpotStaysOnThePicture) {
  // The 8x8 picture's red centre is at 2..5; the picture is drawn at the pointer minus the hot spot.
  const struct {
    int hotX, hotY;
    int atX, atY;  // where the picture's corner lands for a pointer at (100, 100)
  } cases[] = {
      {0, 0, 100, 100},       {7, 7, 93, 93}, {8, 8, 93, 93}, {-1, -1, 100, 100}, {INT32_MIN, INT32_MIN, 100, 100},
      {INT32_MAX, 3, 93, 97},
  };
  std::vector<uint32_t> image = BorderedImage();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hotX) + "," + std::to_string(c.hotY));
    PaintFront(1);
    Context().ResetMouse();
    ASSERT_TRUE(Context().SetMouseImage(image.data(), 8, 8, 8, c.hotX, c.hotY, false));
    MoveTo(100, 100);
    EXPECT_EQ(Differences(1), CentreAt(c.atX, c.atY));
  }
}

TEST_F(CursorTest, MovingLeavesNoTrailOverAChangingFrame) {
  PaintFront(1);
  MoveTo(100, 100);
  // Small moves overlap the old rectangle: the true background must come back there.
  for (int step = 1; step <= 3; ++step) {
    MoveTo(100 + step * 2, 100 + step);
    EXPECT_EQ(Differences(1), CentreAt(100 + step * 2, 100 + step));
  }
  // A new frame arrives with other content; the next move restores that content.
  ASSERT_TRUE(Display().BeginDraw(false));
  Display().FillRect(TRect(0, 0, kWidth, kHeight), TColor(0, 0, 1, 1), nullptr);
  Display().EndDraw(true);
  MoveTo(200, 150);
  uint32_t blue = 0xFF0000FF;
  EXPECT_EQ(FrontPixel(106, 103), blue);
  EXPECT_EQ(FrontPixel(203, 153), kDrawnRed);
  int strays = 0;
  for (int y = 90; y < 170; ++y)
    for (int x = 90; x < 220; ++x) {
      bool inCursor = x >= 202 && x < 206 && y >= 152 && y < 156;
      if (!inCursor && FrontPixel(x, y) != blue) ++strays;
    }
  EXPECT_EQ(strays, 0);
}

TEST_F(CursorTest, ACursorPastTheDesktopEdgeIsNotDrawnByTheCursorThread) {
  PaintFront(1);
  struct Case {
    int x;
    bool drawn;
  } const cases[] = {{kWidth - 8, true}, {kWidth - 7, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Context().ResetMouse();
    MoveTo(10, 10);  // the position becomes known
    clock.Advance(kCursorMinIntervalMs);
    // The pointer moves on; the cursor thread's refresh reads it.
    int x = c.x, y = 20;
    Context().UpdateMouse(x, y, false);
    x = -1;
    y = -1;
    clock.Advance(kCursorMinIntervalMs);
    Context().UpdateMouse(x, y, false);
    EXPECT_EQ(TCursorTestAccess::DrawnX(Context()) == c.x, c.drawn);
  }
}

TEST_F(CursorTest, InAWindowTheCursorThreadDrawsAtMostEvery16Ms) {
  display.reset();
  host.desktop = platform::DesktopMode();
  Display().SetDisplay(kWidth, kHeight, false, false, false, false);
  std::vector<uint32_t> image = BorderedImage();
  ASSERT_TRUE(Context().SetMouseImage(image.data(), 8, 8, 8, 0, 0, false));
  auto refresh = [&] {
    int x = -1, y = -1;
    Context().UpdateMouse(x, y, false);
  };
  // Mouse messages in a window only record the pointer; the refresh draws.
  MoveTo(100, 100);
  EXPECT_EQ(TCursorTestAccess::DrawnX(Context()), -1);
  clock.Advance(kCursorMinIntervalMs);
  refresh();
  EXPECT_EQ(TCursorTestAccess::DrawnX(Context()), 100);
  MoveTo(150, 100);
  clock.Advance(kCursorMinIntervalMs - 1);
  refresh();
  EXPECT_EQ(TCursorTestAccess::DrawnX(Context()), 100);
  clock.Advance(1);
  refresh();
  EXPECT_EQ(TCursorTestAccess::DrawnX(Context()), 150);
}

TEST_F(CursorTest, ANestedRestoreOfTheImageChangesNothing) {
  Surface* before = TCursorTestAccess::SavedCopy(Context(), 0);
  TCursorTestAccess::SetInRestore(Context(), true);
  Context().RestoreMouseImage();
  TCursorTestAccess::SetInRestore(Context(), false);
  EXPECT_TRUE(Logged("Second concurrent call to RestoreMouseImage")) << Log();
  EXPECT_EQ(TCursorTestAccess::SavedCopy(Context(), 0), before);
  // The guard is a plain flag that the outer call clears: a normal restore re-makes the surfaces.
  Context().RestoreMouseImage();
  EXPECT_NE(TCursorTestAccess::SavedCopy(Context(), 0), before);
}

TEST_F(CursorTest, TheCursorThreadAndFramesShareTheScreen) {
  std::atomic<bool> stop{false};
  std::atomic<int> refreshes{0};
  std::thread cursor([&] {
    while (!stop.load()) {
      Display().MoveMouse(-1, -1);
      refreshes.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 30; ++frame) {
    MoveTo(100 + frame, 100);
    if (frame % 10 == 5) {
      std::vector<uint32_t> image = BorderedImage();
      Context().SetMouseImage(image.data(), 8, 8, 8, 1, 1, false);
    }
    ASSERT_TRUE(Display().BeginDraw(false));
    Display().FillRect(TRect(0, 0, kWidth, kHeight), TColor(0, frame / 30.0f, 0, 1), nullptr);
    Display().EndDraw(true);
    clock.Advance(kCursorMinIntervalMs);
  }
  stop = true;
  cursor.join();
  EXPECT_GT(refreshes.load(), 0);
}

TEST_F(PlatformDisplayTest, TheRestoreListenerIsMadeOnce) {
  Run([](TPlatform* app, TPlatformData& display) {
    std::vector<uint32_t> image = BorderedImage();
    size_t tasks = app->GetRestoreTaskList()->Size();
    display.GetContext()->SetMouseImage(image.data(), 8, 8, 8, 0, 0, false);
    display.GetContext()->SetMouseImage(image.data(), 8, 8, 8, 0, 0, false);
    EXPECT_TRUE(display.GetContext()->HasListener());
    EXPECT_EQ(app->GetRestoreTaskList()->Size(), tasks + (tasks == 0 ? 1 : 0));
    EXPECT_EQ(app->GetRestoreTaskList()->Size(), 1u);
  });
}
}  // namespace mousecursorthreadstest
