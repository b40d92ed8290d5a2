// Messages posted from other threads (sound worker, cursor thread, host-window reader).
#include "platform/host.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testhost.h"

namespace hostthreadstest {

using platform::Message;
using platform::MessageType;

// Posts count User messages, each tagged with the poster's number in wparam and its sequence
// number in lparam.
void PostNumbered(platform::Host& host, uint32_t thread, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Message m;
    m.type = MessageType::User;
    m.user = {0x400, thread, i};
    host.PostMessage(m);
  }
}

// Every message arrives once, and each thread's messages keep their order.
void ExpectAllInPerThreadOrder(platform::Host& host, uint32_t threads, uint32_t count) {
  std::vector<uint32_t> next(threads, 0);
  uint32_t received = 0;
  Message m;
  // The loop ends at the expected total or when a 5000 ms wait comes back empty, so a lost message
  // fails the count instead of hanging.
  while (received < threads * count && host.WaitMessage(m, 5000)) {
    if (m.type != MessageType::User) continue;
    ASSERT_LT(m.user.wparam, threads);
    EXPECT_EQ(m.user.lparam, next[m.user.wparam]);
    next[m.user.wparam] = m.user.lparam + 1;
    ++received;
  }
  EXPECT_EQ(received, threads * count);
}

TEST(HostThreads, ScriptedHostTakesPostsFromManyThreads) {
  platform::ScriptedHost host;
  std::vector<std::thread> posters;
  // All posters are joined before reading, so this test checks concurrent posting into the queue,
  // not waking.
  for (uint32_t t = 0; t < 4; ++t) posters.emplace_back(PostNumbered, std::ref(host), t, 200u);
  for (auto& poster : posters) poster.join();
  ExpectAllInPerThreadOrder(host, 4, 200);
}

TEST(HostThreads, SdlHostWakesAWaitingMainThread) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL_VIDEODRIVER=dummy";
  platform::Host& host = platform::GetHost();
  ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600)) << host.LastError();
  Message drained;
  // Messages left from creating the window are drained first.
  while (host.PeekMessage(drained)) {
  }
  // Here the poster runs while the main thread waits, so each post must wake the pending
  // WaitMessage.
  std::thread poster(PostNumbered, std::ref(host), 0u, 100u);
  ExpectAllInPerThreadOrder(host, 1, 100);
  poster.join();
  host.DestroyMainWindow();
}

}  // namespace hostthreadstest
