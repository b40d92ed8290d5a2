/*
 * Tests the host-window link, a connected socket pair that carries fixed 12-byte records of three
 * little-endian 32-bit words. The fixture wraps both ends in HostWindow objects and also keeps the
 * host end's raw descriptor. That lets tests write or read bytes directly to check the wire form
 * and partial delivery. Receive answers Record, NoRecord when fewer than 12 bytes are buffered, or
 * Gone at end of stream. Send answers Sent, Dropped when the socket is full, or Gone once the peer
 * has closed.
 */
#include "platform/hostwindow.h"

#include <gtest/gtest.h>

// The tests play the host program's side of the socket byte by byte, as a peer written in
// another language would.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace hostwindowtest {

using platform::ReceiveResult;
using platform::SendResult;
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
    // MSG_WAITALL blocks until all count bytes have arrived or the stream ends.
    EXPECT_EQ(recv(hostEnd, bytes.data(), count, MSG_WAITALL), ssize_t(count));
    return bytes;
  }

  int gameEnd = -1, hostEnd = -1;
  platform::HostWindow game, host;
};

TEST_F(HostWindowTest, RecordsRoundTripInOrder) {
  EXPECT_TRUE(game.IsWindow());
  // The last record sets the top bit of its first two words.
  const UserMessage records[] = {{0x400, 1, 0}, {0x402, 0x64636261, 0x68676665}, {0xFFFFFFFF, 0x80000000, 7}};
  for (const UserMessage& r : records) ASSERT_EQ(host.Send(r), SendResult::Sent);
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
  ASSERT_EQ(game.Send({0x0402, 0x64636261, 0x01020304}), SendResult::Sent);
  // 0x0402 goes out as 02 04 00 00, 0x64636261 as the bytes abcd, and 0x01020304 as 04 03 02 01.
  EXPECT_EQ(RawReceive(12), std::string("\x02\x04\0\0abcd\x04\x03\x02\x01", 12));
}

TEST_F(HostWindowTest, PartialRecordsWaitForTheirRest) {
  const std::string record("\x00\x04\0\0\x05\0\0\0\x06\0\0\0", 12);
  UserMessage got;
  // Five bytes, and later eleven, are still short of a record, so both reads give NoRecord and
  // keep what has arrived.
  RawSend(record.substr(0, 5));
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  RawSend(record.substr(5, 6));
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  RawSend(record.substr(11) + record.substr(0, 3));  // last byte, and the start of the next
  // The twelfth byte completes the first record; the three extra bytes stay buffered for the next
  // one.
  ASSERT_EQ(game.Receive(got), ReceiveResult::Record);
  EXPECT_EQ(got.message, 0x400u);
  EXPECT_EQ(got.wparam, 5u);
  EXPECT_EQ(got.lparam, 6u);
  EXPECT_EQ(game.Receive(got), ReceiveResult::NoRecord);
  // The remaining nine bytes complete the second record.
  RawSend(record.substr(3));
  ASSERT_EQ(game.Receive(got), ReceiveResult::Record);
  EXPECT_EQ(got.lparam, 6u);
}

TEST_F(HostWindowTest, EndOfStreamMeansTheWindowIsGone) {
  ASSERT_EQ(host.Send({0x400, 9, 9}), SendResult::Sent);
  host.Close();

  UserMessage got;
  EXPECT_EQ(game.Receive(got), ReceiveResult::Record);  // what was sent before still arrives
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
  // After Gone the object no longer counts as a window, and every later call answers Gone.
  EXPECT_FALSE(game.IsWindow());
  EXPECT_EQ(game.Send({1, 2, 3}), SendResult::Gone);  // no SIGPIPE, just gone
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
}

TEST_F(HostWindowTest, APeerThatNeverReadsLosesWholeRecordsAndNeverStallsTheSender) {
  // Small buffers so the socket fills after a few records.
  int small = 1;
  // The kernel rounds these tiny sizes up to its own minimum, which still lets the socket fill
  // after a few records.
  ASSERT_EQ(setsockopt(gameEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(hostEnd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  std::vector<uint32_t> sent;
  uint32_t next = 0;
  for (; next < 1000000; ++next) {
    SendResult result = game.Send({0x402, next, 0});
    if (result == SendResult::Dropped) break;
    ASSERT_EQ(result, SendResult::Sent);
    sent.push_back(next);
  }
  ASSERT_LT(next, 1000000u) << "the socket never filled";
  // Once the socket is full, later sends are dropped as whole records rather than blocking.
  EXPECT_EQ(game.Send({0x402, next + 1, 0}), SendResult::Dropped);

  // The peer reads at last: only whole records, exactly the ones reported sent, in order.
  std::string bytes;
  UserMessage unused;
  for (;;) {
    char chunk[4096];
    ssize_t n = recv(hostEnd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      bytes.append(chunk, size_t(n));
      continue;
    }
    size_t before = bytes.size();
    game.Receive(unused);  // lets the rest of a half-sent record go out
    n = recv(hostEnd, chunk, sizeof chunk, MSG_DONTWAIT);
    // The loop stops only when neither the read nor the extra Receive brought more bytes.
    if (n <= 0 && bytes.size() == before) break;
    if (n > 0) bytes.append(chunk, size_t(n));
  }
  // A dropped record leaves no partial bytes on the wire.
  ASSERT_EQ(bytes.size() % 12, 0u);
  std::vector<uint32_t> arrived;
  for (size_t at = 0; at < bytes.size(); at += 12) {
    uint32_t wparam;
    // wparam sits at byte offset 4 of each record.
    std::memcpy(&wparam, bytes.data() + at + 4, 4);
    arrived.push_back(wparam);
  }
  EXPECT_EQ(arrived, sent);

  // With room again, records flow as before.
  ASSERT_EQ(game.Send({0x402, 77, 0}), SendResult::Sent);
  UserMessage got;
  ASSERT_EQ(host.Receive(got), ReceiveResult::Record);
  EXPECT_EQ(got.wparam, 77u);
}

TEST_F(HostWindowTest, EndOfStreamInsideARecordIsGoneToo) {
  RawSend(std::string("\x00\x04\0\0\x05", 5));
  host.Close();
  UserMessage got;
  // Five bytes of a record followed by end of stream give Gone, not NoRecord.
  EXPECT_EQ(game.Receive(got), ReceiveResult::Gone);
}

TEST(HostWindow, OnlyOpenSocketsAreWindows) {
  EXPECT_FALSE(platform::IsHostWindow(-1));
  EXPECT_FALSE(platform::IsHostWindow(1 << 20));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // An open pipe is not a socket, so it is not a window.
  EXPECT_FALSE(platform::IsHostWindow(pipeEnds[0]));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  int a = -1, b = -1;
  ASSERT_TRUE(platform::CreateHostWindowPair(a, b));
  EXPECT_TRUE(platform::IsHostWindow(b));
  platform::CloseHandle(a);
  platform::CloseHandle(b);
  // Once closed, a descriptor is no longer a window.
  EXPECT_FALSE(platform::IsHostWindow(a));
}

}  // namespace hostwindowtest
