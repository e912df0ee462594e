// The host process's safety: descriptors above 1024, and servers that reset or close
// before the request is read, never a crash or a signal.
#include <gtest/gtest.h>

#include <signal.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fetch/fetch.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

// Closes one of the descriptors (sockets on Windows) held open around a fetch.
void CloseFiller(intptr_t filler);

class SafetyTest : public FetchFixture {
 protected:
  void TearDown() override {
    StopScriptedServer(server);
    for (intptr_t fd : filler) CloseFiller(fd);
    FetchFixture::TearDown();
  }
  ScriptedServer* server = nullptr;
  std::vector<intptr_t> filler;
};

#ifdef _WIN32
void CloseFiller(intptr_t socket) { CloseTestSocket(socket); }

// Winsock's fd_set is a list of handles, not a bitmap: what matters is that the wait
// still works when the process holds many sockets and the client's handle is a large one.
TEST_F(SafetyTest, FetchWorksWithMoreThan1024SocketsOpen) {
  server = StartScriptedServer("127.0.0.1", 0, {Respond("HTTP/1.0 200 OK\r\n\r\nhigh fd")});
  ASSERT_NE(server, nullptr);
  std::string failure;
  for (int32_t i = 0; i < 1100; ++i) {
    TestSocket socket = OpenWakeSocket(&failure);
    ASSERT_NE(socket, NoTestSocket) << failure;
    filler.push_back(socket);
  }
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.result, 7);
  EXPECT_EQ(outcome.body, "high fd");
}
#else
void CloseFiller(intptr_t fd) { close(static_cast<int>(fd)); }

TEST_F(SafetyTest, FetchWorksWithMoreThan1024DescriptorsOpen) {
  server = StartScriptedServer("127.0.0.1", 0, {Respond("HTTP/1.0 200 OK\r\n\r\nhigh fd")});
  ASSERT_NE(server, nullptr);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_max, 1200u) << "the hard descriptor limit is too low for this test";
  if (limit.rlim_cur < 1200) {
    limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd <= 1100;
       fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    filler.push_back(fd);
  }
  ASSERT_GT(filler.back(), 1024);
  // The client's socket lands above FD_SETSIZE.
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.result, 7);
  EXPECT_EQ(outcome.body, "high fd");
}
#endif

// The client sends only after the server's reset has arrived.
std::atomic<bool> ResetDone;
PlatformFault SendAfterReset(PlatformCallKind kind, uint32_t, void*) {
  if (kind == PlatformCallSend) {
    while (!ResetDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return PlatformFaultNone;
}

TEST_F(SafetyTest, ServerThatResetsOrClosesBeforeReadingDoesNotKillTheProcess) {
#ifdef SIGPIPE
  // SIGPIPE at its default would end this process.
  signal(SIGPIPE, SIG_DFL);
#endif
  const ConnectionScript scripts[] = {{Reset()}, {Close()}};
  for (const ConnectionScript& script : scripts) {
    server = StartScriptedServer("127.0.0.1", 0, {script});
    ASSERT_NE(server, nullptr);
    ResetDone = false;
    PlatformSetFaultHook(SendAfterReset, nullptr);
    // The server closes or resets as soon as it has accepted.
    std::thread watcher([&] {
      while (ScriptedServerConnections(server) < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ResetDone = true;
    });
    MarkRecord();
    EXPECT_EQ(FetchToString(LoopbackUrl(ScriptedServerPort(server), "/")).result, -1);
    watcher.join();
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    EXPECT_EQ(FetchError.code, MarkedCode);
    PlatformResetSeam();
    StopScriptedServer(server);
    server = nullptr;
  }
}

}  // namespace
