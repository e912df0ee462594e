// The Windows receive on a real loopback socket: the space it hands the system is what the
// socket holds and a byte more in whole pages, never the caller's whole room; the pages of
// that space are locked and unlocked again, none left locked; and where locks are refused
// (as Windows refuses them beyond the working set) a byte of every page is written instead,
// a reset of the seam keeping that mode.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/support/test_socket.h"

namespace {

const int32_t Page = 4096;
const char Unwritten = 'x';

// What the system's recv was handed, seen by the stand-in in its place.
struct Handed {
  std::vector<int32_t> spaces;
  // Per receive: the pages of its space whose first byte the layer had written before.
  std::vector<int32_t> pagesWritten;
};

int32_t ReceiveAsTheSystem(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  Handed* handed = static_cast<Handed*>(context);
  handed->spaces.push_back(length);
  int32_t written = 0;
  for (int32_t page = 0; page < length; page += Page) written += buffer[page] == '\0' ? 1 : 0;
  handed->pagesWritten.push_back(written);
  return recv(static_cast<SOCKET>(socket), buffer, length, 0);
}

// A client socket of the layer connected to a server socket of the test's own.
class ReceivePages : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartTestSockets());
    ASSERT_EQ(PlatformStartNetwork(), 0) << PlatformLastFailureText();
    PlatformResetSeam();
    PlatformSetSystemReceive(ReceiveAsTheSystem, &handed);
  }
  void TearDown() override {
    if (client != PlatformInvalidSocket) PlatformCloseSocket(client);
    if (server != NoTestSocket) CloseTestSocket(server);
    PlatformRefusePageLocks(false);
    PlatformResetSeam();
  }

  // Connects a fresh pair; the last one is closed.
  void Connect() {
    if (client != PlatformInvalidSocket) PlatformCloseSocket(client);
    if (server != NoTestSocket) CloseTestSocket(server);
    client = PlatformInvalidSocket;
    server = NoTestSocket;
    std::string failure;
    TestSocket listener = ListenOn("127.0.0.1", 0, &failure);
    ASSERT_NE(listener, NoTestSocket) << failure;
    PlatformSocketAddress address = {AF_INET, LocalPort(listener), {127, 0, 0, 1}};
    client = PlatformOpenStreamSocket(AF_INET);
    ASSERT_NE(client, PlatformInvalidSocket) << PlatformLastFailureText();
    ASSERT_EQ(PlatformConnect(client, &address), 0) << PlatformLastFailureText();
    server = AcceptConnection(listener);
    CloseTestSocket(listener);
    ASSERT_NE(server, NoTestSocket) << LastSocketError();
  }

  // Sends count bytes and waits until the client's socket holds all of them.
  void SendAndWaitUntilHeld(size_t count) {
    const std::string bytes(count, 'n');
    ASSERT_TRUE(SendAll(server, bytes.data(), bytes.size())) << LastSocketError();
    const ULONGLONG deadline = GetTickCount64() + 60000;
    u_long held = 0;
    while (held < count && GetTickCount64() < deadline) {
      ASSERT_EQ(ioctlsocket(static_cast<SOCKET>(client), FIONREAD, &held), 0);
      if (held < count) Sleep(1);
    }
    ASSERT_EQ(held, count) << "the loopback never held the bytes sent";
  }

  // Receives into a room of room bytes, none of them written before.
  int32_t ReceiveInto(std::vector<char>* room) {
    room->assign(room->size(), Unwritten);
    return PlatformReceive(client, room->data(), static_cast<int32_t>(room->size()));
  }

  Handed handed;
  PlatformSocket client = PlatformInvalidSocket;
  TestSocket server = NoTestSocket;
};

struct SpaceCase {
  size_t held;
  size_t room;
  int32_t space;  // handed to the system
};

TEST_F(ReceivePages, TheSpaceHandedIsWhatTheSocketHoldsAndAByteInWholePages) {
  const SpaceCase cases[] = {
      // A header's small receives ask for what they need.
      {10, 1, 1},
      {10, 100, 100},
      {5000, 4096, 4096},
      // Rooms above a page: held and one byte more, in pages, up to the room.
      {1, 1 << 20, 4096},
      {4095, 1 << 20, 4096},
      {4096, 1 << 20, 8192},
      {10000, 1 << 20, 12288},
      {100000, 64 << 10, 64 << 10},
      {100000, 8 << 20, 102400},
      {8191, 8193, 8192},
      {8192, 8193, 8193},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", room " << c.room);
    Connect();
    SendAndWaitUntilHeld(c.held);
    handed = Handed{};
    std::vector<char> room(c.room);
    const int32_t count = ReceiveInto(&room);
    ASSERT_EQ(handed.spaces.size(), 1u);
    EXPECT_EQ(handed.spaces[0], c.space);
    EXPECT_EQ(count, static_cast<int32_t>(c.held < c.room ? c.held : c.room));
    // Nothing past the space handed was touched.
    for (size_t at = static_cast<size_t>(c.space); at < room.size(); at += Page) {
      ASSERT_EQ(room[at], Unwritten) << "at " << at;
    }
    if (HasFailure()) return;
  }
}

TEST_F(ReceivePages, PagesLockedForAReceiveAreUnlockedAndNothingIsWritten) {
  Connect();
  const size_t sizes[] = {10000, 100000, 5000, 1};
  std::vector<char> room(1 << 20);
  uint64_t handedBytes = 0;
  uint32_t receivesOverAPage = 0;
  for (size_t size : sizes) {
    SendAndWaitUntilHeld(size);
    ASSERT_EQ(ReceiveInto(&room), static_cast<int32_t>(size));
    handedBytes += static_cast<uint64_t>(handed.spaces.back());
    if (handed.spaces.back() >= Page) ++receivesOverAPage;
    EXPECT_EQ(handed.pagesWritten.back(), 0) << "pages written where the lock was granted";
  }
  const PlatformPageLocks locks = PlatformPageLocksMade();
  EXPECT_EQ(locks.locks, receivesOverAPage);
  EXPECT_EQ(locks.lockedBytes, handedBytes);
  EXPECT_EQ(locks.unlockedBytes, locks.lockedBytes) << "pages left locked";
}

TEST_F(ReceivePages, WhereLocksAreRefusedEveryPageIsWrittenInsteadThroughAReset) {
  PlatformRefusePageLocks(true);
  PlatformResetSeam();  // keeps the mode, as the suites that run with locks refused rely on
  PlatformSetSystemReceive(ReceiveAsTheSystem, &handed);
  Connect();
  const size_t sizes[] = {10000, 100000, 1};
  std::vector<char> room(1 << 20);
  for (size_t size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " bytes held");
    SendAndWaitUntilHeld(size);
    ASSERT_EQ(ReceiveInto(&room), static_cast<int32_t>(size));
    const int32_t space = handed.spaces.back();
    EXPECT_EQ(handed.pagesWritten.back(), (space + Page - 1) / Page);
  }
  EXPECT_EQ(PlatformPageLocksMade().locks, 0u) << "a lock made while locks are refused";
}

}  // namespace
