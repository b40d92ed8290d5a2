// The real host under SDL's dummy video driver (set for every test by the build).
#include "platform/host.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using platform::Message;
using platform::MessageType;

class SdlHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!driver || std::string(driver) != "dummy")
            GTEST_SKIP() << "needs SDL_VIDEODRIVER=dummy";
    }
    void TearDown() override { platform::GetHost().DestroyMainWindow(); }
    // Drops what the window system reported about the new window (shown, focus ...).
    void Drain()
    {
        Message m;
        while (host.PeekMessage(m)) {
        }
    }
    platform::Host& host = platform::GetHost();
};

TEST_F(SdlHostTest, CreatesAndDestroysTheMainWindow)
{
    ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600)) << host.LastError();
    EXPECT_TRUE(host.HasMainWindow());
    EXPECT_NE(host.NativeWindow(), nullptr);
    int32_t w = 0, h = 0;
    host.GetWindowSize(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    host.SetTitle("Quillmarsh - test");
    host.DestroyMainWindow();
    EXPECT_FALSE(host.HasMainWindow());
    EXPECT_EQ(host.NativeWindow(), nullptr);
    EXPECT_FALSE(host.SetFullScreen(true));   // no window, no switch

    ASSERT_TRUE(host.CreateMainWindow("again", 320, 200)) << host.LastError();
    host.DestroyMainWindow();
}

TEST_F(SdlHostTest, PostedMessagesAndQuitComeBackInOrder)
{
    ASSERT_TRUE(host.CreateMainWindow("Quillmarsh", 800, 600));
    Drain();
    Message user;
    user.type = MessageType::User;
    user.user = {0x400, 11, 12};
    host.PostMessage(user);
    host.PostQuit(3);
    host.PostMessage(user);

    int32_t code = 0;
    ASSERT_TRUE(host.TakeQuitMessage(code));
    EXPECT_EQ(code, 3);
    Message got;
    ASSERT_TRUE(host.WaitMessage(got, 1000));
    EXPECT_EQ(got.type, MessageType::User);
    EXPECT_EQ(got.user.wparam, 11u);
    ASSERT_TRUE(host.PeekMessage(got));
    EXPECT_EQ(got.type, MessageType::User);
    EXPECT_FALSE(host.TakeQuitMessage(code));
}

TEST_F(SdlHostTest, RefusesNonWebAddressesWithoutStartingAnything)
{
    EXPECT_FALSE(host.OpenUrl("file:///etc/passwd"));
    EXPECT_FALSE(host.OpenUrl("xterm -e sh"));
    EXPECT_FALSE(host.LastError().empty());
}

} // namespace
