#include "platform/hostwindow.h"

#include <gtest/gtest.h>

// The tests play the host program's side of the socket byte by byte, as a peer written in
// another language would.
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::ReceiveResult;
using platform::UserMessage;

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateHostWindowPair(gameEnd, hostEnd));
    game = platform::HostWindow(gameEnd);
    host = platform::HostWindow(hostEnd);
  }
  void TearDown() override {
    game.Close();
    host.Close();
  }
  void RawSend(const std::string& bytes) {
    ASSERT_EQ(send(hostEnd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  std::string RawReceive(size_t count) {
    std::string bytes(count, '\0');
    EXPECT_EQ(recv(hostEnd, bytes.data(), count, MSG_WAITALL), ssize_t(count));
    return bytes;
  }

  int gameEnd = -1, hostEnd = -1;
  platform::HostWindow game, host;
};

TEST_F(HostWindowTest, RecordsRoundTripInOrder) {
  EXPECT_TRUE(game.IsWindow());
  const UserMessage records[] = {{0x400, 1, 0}, {0x402, 0x64636261, 0x68676665}, {0xFFFFFFFF, 0x80000000, 7}};
  for (const UserMessage& r : records) ASSERT_TRUE(host.Send(r));
  for (const UserMessage& expected : records) {
    UserMessage got;
    ASSERT_EQ(game.Receive(got), ReceiveResult::Record);
    EXPECT_EQ(got.message, expected.message);
    EXPECT_EQ(got.wparam, expected.wparam);
    EXPECT_EQ(got.lparam, expected.lparam);
  }
  UserMessage none;
  EXPECT_EQ(game.Receive(none), ReceiveResult::NoRecord);
}

TEST_F(HostWindowTest, WireFormIsThreeLittleEndianWords) {
  ASSERT_TRUE(game.Send({0x0402, 0x64636261, 0x01020304}));
  EXPECT_EQ(RawReceive(12), std::string("\x02\x04\0\0abcd\x04\x03\x02\x01", 12));
}

TEST_F(HostWindowTest, PartialRecordsWaitForTheirRest) {
  const std::string record("\x00\x04\0\0\x05\0\0\0\x06\0\0\0", 12);
  UserMessage got;
  RawSend(record.substr(0, 5));
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  RawSend(record.substr(5, 6));
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  RawSend(record.substr(11) + record.substr(0, 3));  // last byte, and the start of the next
  ASSERT_EQ(game.Receive(got), ReceiveResult::Record);
  EXPECT_EQ(got.message, 0x400u);
  EXPECT_EQ(got.wparam, 5u);
  EXPECT_EQ(got.lparam, 6u);
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  RawSend(record.substr(3));
  ASSERT_EQ(game.Receive(got), ReceiveResult::Record);
  EXPECT_EQ(got.lparam, 6u);
}

TEST_F(HostWindowTest, EndOfStreamMeansTheWindowIsGone) {
  ASSERT_TRUE(host.Send({0x400, 9, 9}));
  host.Close();

  UserMessage got;
  EXPECT_EQ(game.Receive(got), ReceiveResult::Record);  // what was sent before still arrives
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
  EXPECT_FALSE(game.IsWindow());
  EXPECT_FALSE(game.Send({1, 2, 3}));  // no SIGPIPE, just false
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
}

TEST_F(HostWindowTest, EndOfStreamInsideARecordIsGoneToo) {
  RawSend(std::string("\x00\x04\0\0\x05", 5));
  host.Close();
  UserMessage got;
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
}

TEST(HostWindow, OnlyOpenSocketsAreWindows) {
  EXPECT_FALSE(platform::IsHostWindow(-1));
  EXPECT_FALSE(platform::IsHostWindow(1 << 20));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(platform::IsHostWindow(pipeEnds[0]));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  int a = -1, b = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(a, b));
  EXPECT_TRUE(platform::IsHostWindow(b));
  platform::CloseHandle(a);
  platform::CloseHandle(b);
  EXPECT_FALSE(platform::IsHostWindow(a));
}

}  // namespace
