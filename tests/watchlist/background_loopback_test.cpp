// The background build's refresh over real sockets on loopback: a list that a scripted
// server drips in with pauses, which swaps in whole while the old list answers every
// lookup made before the updated line; a refused connect and a reset in the body, which
// empty the list (the reset through the system receive's stand-in, as Linux and Windows
// report one: Wine reads a real one as a close); and nginx serving a list of many names. Pulses
// come as fast as the test makes them; nothing here depends on how the bytes are split or how fast
// a pulse runs.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "platform/platform_seam.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/support/nginx_server.h"
#include "tests/support/receive_reset.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_socket.h"
#include "watchlist/background_refresh.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

// The longest a download here may take, however busy the machine.
const auto MostWait = std::chrono::seconds(120);

std::string ManyNames(int count) {
  std::string text;
  for (int index = 0; index < count; ++index) text += "name-" + std::to_string(index) + "\n";
  return text;
}

class BackgroundLoopback : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatformStartNetwork(), 0);
    PlatformResetSeam();
    savedLocation = WatchlistLocation();
    HostApi = ModuleTableOfHost();
    RegisterScriptFunctions(ModuleHandleOf(vm));
    StopWatchlistRefresh();
    ClearWatchlist();
    ScheduleResetSeam();
    // The count starts now, so no scheduled refresh falls due, whatever the system's tick.
    ScheduleSetLastUpdateTick(PlatformTick());
    heapBlocksBefore = PlatformLiveHeapBlocks();
    ASSERT_TRUE(AddWatchlistName("Old1"));
  }
  void TearDown() override {
    StopWatchlistRefresh();
    ClearWatchlist();
    StopScriptedServer(server);
    StopNginx(nginx);
    SetWatchlistLocation(savedLocation);
    PlatformResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
  }

  void Locate(uint16_t port) {
    url = "127.0.0.1:" + std::to_string(port) + "/Watchlist/names.txt";
    SetWatchlistLocation(url.c_str());
  }

  void Serve(const std::vector<ConnectionScript>& scripts) {
    server = StartScriptedServer("127.0.0.1", 0, scripts);
    ASSERT_NE(server, nullptr);
    Locate(ScriptedServerPort(server));
  }

  bool Call(const char* function, std::vector<Value> arguments, std::string* output) {
    CallResult result;
    *output = ConsoleOutputOf([&] { result = vm.CallByName(function, arguments); });
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.boolean;
  }

  bool CheckName(const std::string& name) {
    std::string output;
    return Call("Watchlist_CheckName", {Value::String(name)}, &output);
  }

  // Forces a refresh and pulses until it has printed its line; before each pulse, check
  // runs, as a script between the host's frames. Gives everything printed.
  template <typename Check>
  std::string ForceAndPulseUntilItEnds(Check check) {
    std::string output;
    EXPECT_TRUE(Call("Watchlist_ForceUpdate", {}, &output));
    const auto started = std::chrono::steady_clock::now();
    while (output.empty() && std::chrono::steady_clock::now() - started < MostWait) {
      check();
      output = ConsoleOutputOf([] { EXPECT_EQ(SQPulse(), 0); });
      if (output.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(IsBackgroundRefreshRunning());
    return output;
  }

  HostVm vm;
  ScriptedServer* server = nullptr;
  NginxServer* nginx = nullptr;
  std::string url;
  const char* savedLocation = nullptr;
  int32_t heapBlocksBefore = 0;
};

// Every lookup before the updated line answers from the old list, whatever has arrived.
TEST_F(BackgroundLoopback, ADrippingListSwapsWholeWhileTheOldOneAnswers) {
  const std::string body = ManyNames(3000);
  ConnectionScript script = {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n\r\n")};
  for (size_t at = 0; at < body.size(); at += 1000) {
    script.push_back(Pause(5));
    script.push_back(Send(body.substr(at, 1000)));
  }
  script.push_back(Close());
  Serve({script});
  // Lookups made once the server has the request: the body is on its way then.
  int32_t lookupsWhileItCame = 0;
  const std::string output = ForceAndPulseUntilItEnds([&] {
    if (ScriptedServerRequests(server).size() == 1) ++lookupsWhileItCame;
    EXPECT_TRUE(CheckName("Old1"));
    EXPECT_FALSE(CheckName("name-0"));
    EXPECT_EQ(WatchlistNameCount(), 1u);
  });
  EXPECT_EQ(output, UpdatedMessage);
  EXPECT_GT(lookupsWhileItCame, 0);
  EXPECT_FALSE(CheckName("Old1"));
  EXPECT_EQ(WatchlistNameCount(), 3000u);
  EXPECT_TRUE(CheckName("name-0"));
  EXPECT_TRUE(CheckName("name-2999"));
  ASSERT_EQ(ScriptedServerRequests(server).size(), 1u);
  EXPECT_EQ(ScriptedServerRequests(server)[0].rfind("GET /Watchlist/names.txt HTTP/1.0\r\n", 0),
            0u);
}

// Nothing listens: the connect is refused at its start or at a later pulse; either way the
// list is emptied with the failure line, once.
TEST_F(BackgroundLoopback, ARefusedConnectEmptiesTheList) {
  // The port stays held, never listening, so no run beside the test can take it.
  std::string failure;
  const TestSocket holder = HoldClosedPort("127.0.0.1", &failure);
  ASSERT_NE(holder, NoTestSocket) << failure;
  Locate(LocalPort(holder));
  EXPECT_EQ(ForceAndPulseUntilItEnds([] {}), NotRetrievedMessage);
  EXPECT_FALSE(CheckName("Old1"));
  EXPECT_EQ(WatchlistNameCount(), 0u);
  CloseTestSocket(holder);
}

TEST_F(BackgroundLoopback, AResetInTheBodyEmptiesTheList) {
  const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
  Serve({{ReceiveRequest(), Send(header + ManyNames(500)), Hold()}});
  ResetAfter plan = {header.size() + 2000, 0, false};
  PlatformSetSystemReceive(ReceiveThenReset, &plan);
  EXPECT_EQ(ForceAndPulseUntilItEnds([] {}), NotRetrievedMessage);
  EXPECT_FALSE(CheckName("Old1"));
  EXPECT_FALSE(CheckName("name-0"));
  EXPECT_EQ(WatchlistNameCount(), 0u);
}

// A real web server's list of many names, in receives of the background size.
TEST_F(BackgroundLoopback, NginxServesAListOfManyNames) {
  std::string failure;
  nginx = StartNginx("", &failure);
  ASSERT_NE(nginx, nullptr) << failure;
  const std::string body = ManyNames(50000);
  ASSERT_TRUE(WriteNginxFile(nginx, "Watchlist/names.txt", body));
  Locate(NginxPort(nginx));
  EXPECT_EQ(ForceAndPulseUntilItEnds([] {}), UpdatedMessage);
  EXPECT_EQ(WatchlistNameCount(), 50000u);
  EXPECT_TRUE(CheckName("name-0"));
  EXPECT_TRUE(CheckName("name-49999"));
  EXPECT_FALSE(CheckName("Old1"));
}

}  // namespace
