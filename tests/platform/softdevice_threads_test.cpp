// The software device with a second thread the way the cursor uses it: the main thread draws,
// flips and loses and restores surfaces under one mutex, while the other thread copies small
// pictures onto the displayed surface under the same mutex (waiting at most a few ms) and asks
// the card for its counters. The device's own shared state (fault table, surface lists, lost
// flags, presents) must be race-free around that.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/softdevice.h"
#include "platform/testhost.h"

namespace softdevicethreadstest {

using namespace platform::dx;

TEST(SoftDeviceThreads, CursorThreadCopiesWhileTheMainThreadDrawsFlipsAndLoses) {
  ResetCard();
  platform::ScriptedHost host;
  platform::SetHost(&host);
  host.CreateMainWindow("threads", 64, 48);
  std::shared_ptr<Display> display;
  ASSERT_EQ(Display::Create(0, display), Result::Ok);
  ASSERT_EQ(display->SetCooperativeLevel(kCoopExclusive | kCoopFullScreen), Result::Ok);
  ASSERT_EQ(display->SetDisplayMode(640, 480, 32), Result::Ok);
  SurfaceDesc desc;
  desc.caps = kCapsPrimarySurface | kCapsFlip | kCapsComplex | kCaps3dDevice;
  desc.backBufferCount = 1;
  std::shared_ptr<Surface> front, back, work;
  ASSERT_EQ(display->CreateSurface(desc, front), Result::Ok);
  ASSERT_EQ(front->GetAttachedSurface(kCapsBackBuffer, back), Result::Ok);
  SurfaceDesc small;
  small.width = small.height = 16;
  small.caps = kCapsOffscreenPlain;
  ASSERT_EQ(display->CreateSurface(small, work), Result::Ok);
  std::shared_ptr<Device> device;
  ASSERT_EQ(display->CreateDevice(0, back, device), Result::Ok);

  // A plain mutex polled for up to 5 ms: ThreadSanitizer does not see the timed waits of
  // std::timed_mutex (pthread_mutex_clocklock) and would report the guarded copies as races.
  std::mutex mouse;
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::thread cursor([&] {
    int x = 0;
    while (!stop) {
      std::unique_lock<std::mutex> lock(mouse, std::defer_lock);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      while (!lock.try_lock() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      if (lock.owns_lock()) {
        x = (x + 3) % 600;
        if (front->BltFast(x, 10, work.get(), nullptr, kBltFastWait) == Result::Ok) ++copies;
        (void)CallCount(Call::BltFast);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  struct Tl {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
  } quad[4] = {{0, 0, 0, 1, 0xFF00FF00, 0, 0, 0},
               {640, 0, 0, 1, 0xFF00FF00, 0, 0, 0},
               {640, 480, 0, 1, 0xFF00FF00, 0, 0, 0},
               {0, 480, 0, 1, 0xFF00FF00, 0, 0, 0}};
  for (int frame = 0; frame < 60; ++frame) {
    std::lock_guard<std::mutex> lock(mouse);
    if (frame % 10 == 5) LoseAllSurfaces();
    if (front->IsLost() == Result::SurfaceLost) {
      ASSERT_EQ(display->RestoreAllSurfaces(), Result::Ok);
      continue;
    }
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleFan, kFvfTlVertex, quad, 4), Result::Ok);
    ASSERT_EQ(device->EndScene(), Result::Ok);
    ASSERT_EQ(front->Flip(0), Result::Ok);
  }
  while (copies == 0) std::this_thread::yield();
  stop = true;
  cursor.join();
  EXPECT_GT(host.PresentCount(), 0u);
  EXPECT_EQ(host.LastFrame().width, 640);
  platform::SetHost(nullptr);
  ResetCard();
}

// Each thread's calls count, those of a thread that has ended too, and a reset zeroes them all,
// whichever thread made them and whether it is still running.
TEST(SoftDeviceThreads, CallsOfEveryThreadCountUntilTheCardIsReset) {
  ResetCard();
  std::shared_ptr<Display> display;
  ASSERT_EQ(Display::Create(0, display), Result::Ok);
  auto calls = [&](int n) {
    for (int i = 0; i < n; ++i) (void)display->WaitForVerticalBlank();
  };
  std::thread ended([&] { calls(100); });
  ended.join();
  std::atomic<bool> counted{false}, stop{false};
  std::thread running([&] {
    calls(50);
    counted = true;
    while (!stop) std::this_thread::yield();
    calls(7);
  });
  while (!counted) std::this_thread::yield();
  calls(25);
  EXPECT_EQ(CallCount(Call::WaitForVerticalBlank), 175u);

  ResetCard();
  EXPECT_EQ(CallCount(Call::WaitForVerticalBlank), 0u);
  calls(3);
  stop = true;
  running.join();  // its earlier calls stay behind the reset as it ends
  EXPECT_EQ(CallCount(Call::WaitForVerticalBlank), 10u);
  ResetCard();
}

}  // namespace softdevicethreadstest
