// A card that refuses every display keeps the pump retrying the display; closing the window or
// quitting must still end the game's loop, as a quit does.
#include "core/eventpump.h"
#include "core/host.h"
#include "tests/render/platformfixture.h"

#include <string>
#include <vector>

namespace displaywaittest {

using platform::MessageType;
using platform::ScriptedHost;
using platform::dx::Call;
using platform::dx::CallCount;
using platform::dx::InjectFault;
using platform::dx::Result;

// Pumps before the request: each one retries the display.
constexpr int kRetriesBefore = 5;
// Far more pumps than a heard request needs.
constexpr int kPumpGuard = 200;

TEST_F(PlatformDisplayTest, ACloseOrQuitEndsTheLoopWhileTheCardRefusesEveryDisplay) {
  const struct {
    const char* name;
    MessageType request;
  } cases[] = {{"close", MessageType::Close}, {"quit", MessageType::Quit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::dx::ResetCard();
    std::vector<int> types;
    uint32_t retries = 0;
    std::string log = Run([&](TPlatform* app, TPlatformData& display) {
      // The card goes away while the game runs in the background: every later attempt fails
      // and only marks the display broken again.
      host.foreground = false;
      InjectFault(Call::DirectDrawCreate, Result::Fail, -1);
      display.MarkDirectXBroken();
      uint32_t created = CallCount(Call::DirectDrawCreate);
      TInputEvent event;
      for (int i = 0; i < kRetriesBefore; ++i) {
        app->GetEvent(event);
        types.push_back(event.type);
      }
      retries = CallCount(Call::DirectDrawCreate) - created;
      if (c.request == MessageType::Quit)
        host.PostQuit(0);
      else
        host.Push(ScriptedHost::Make(c.request));
      for (int i = 0; i < kPumpGuard; ++i) {
        app->GetEvent(event);
        types.push_back(event.type);
        if (event.type == kEventQuit) break;
      }
    });
    EXPECT_GT(retries, 0u);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), int(kEventQuit)) << types.size() << " events";
    EXPECT_EQ(types.size(), size_t(kRetriesBefore + 1));
    EXPECT_NE(log.find("Quitting: the display could not be made"), std::string::npos) << log;
  }
}

}  // namespace displaywaittest
