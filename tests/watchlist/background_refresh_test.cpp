// The background build's refresh, in process, through the module's entry points and script
// functions: a list that drips in over many pulses swaps whole at the end while the old one
// answers; a download that fails at each step empties the list with the failure line; a
// forced refresh while one runs; an unload at each step; the schedule's rules with a
// download of many pulses; a fault sweep over every call; the load-time refresh that still
// blocks. The network is the seam's peer, which gives a piece per pulse, and the tick is
// the seam's, so nothing depends on the machine's speed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetch/record.h"
#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/watchlist/drip_peer.h"
#include "watchlist/background_refresh.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

const uint32_t SixHours = 21600000u;
const uint32_t StartTick = 5000;
// The most pulses a download of these tests may take: far more than any needs.
const int32_t MostPulses = 5000;

std::string ManyNames(int count) {
  std::string text;
  for (int index = 0; index < count; ++index) text += "name-" + std::to_string(index) + "\n";
  return text;
}

// A response in pieces: the header a few bytes at a time, the body in pieces of 100.
std::vector<std::string> ResponsePieces(const std::string& header, const std::string& body) {
  std::vector<std::string> pieces = DripPiecesOf(header, 7);
  for (const std::string& piece : DripPiecesOf(body, 100)) pieces.push_back(piece);
  return pieces;
}

DripConnection ListConnection(const std::string& body) {
  DripConnection connection;
  connection.connectPendingCalls = 2;
  connection.pieces = ResponsePieces("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n", body);
  return connection;
}

class Background : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatformStartNetwork(), 0);
    PlatformResetSeam();
    savedLocation = WatchlistLocation();
    SetWatchlistLocation("127.0.0.1:8080/Watchlist/names.txt");
    HostApi = ModuleTableOfHost();
    RegisterScriptFunctions(ModuleHandleOf(vm));
    StopWatchlistRefresh();
    ClearWatchlist();
    ScheduleResetSeam();
    ScheduleSetLastUpdateTick(StartTick);
    tick = StartTick;
    PlatformSetTick(tick);
    heapBlocksBefore = PlatformLiveHeapBlocks();
  }
  void TearDown() override {
    StopWatchlistRefresh();
    ClearWatchlist();
    SetWatchlistLocation(savedLocation);
    PlatformResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
  }

  void Serve(const std::vector<DripConnection>& connections, bool pending = true) {
    peer.connections = connections;
    InstallDripPeer(&peer, pending);
  }

  void KeepOldList() {
    ASSERT_TRUE(AddWatchlistName("Old1"));
    ASSERT_TRUE(AddWatchlistName("Old2"));
  }

  // One pulse after the tick moved on by step; gives what it printed.
  std::string Pulse(uint32_t step = 10) {
    peer.receivesSinceStep = 0;
    tick += step;
    PlatformSetTick(tick);
    return ConsoleOutputOf([] { EXPECT_EQ(SQPulse(), 0); });
  }

  // Pulses until one prints something, each a step later; gives what it printed and counts
  // the pulses in *pulses.
  std::string PulseUntilItEnds(int32_t* pulses, uint32_t step = 10) {
    for (*pulses = 1; *pulses <= MostPulses; ++*pulses) {
      const std::string output = Pulse(step);
      if (!output.empty()) return output;
      EXPECT_TRUE(IsBackgroundRefreshRunning());
    }
    ADD_FAILURE() << "the download did not end in " << MostPulses << " pulses";
    return "";
  }

  // Over the old list, a forced refresh of 50000 names, received two receives to a step of
  // 2 ms of the fake tick.
  void ForceARefreshOfManyNamesInSteps() {
    KeepOldList();
    DripConnection connection;
    connection.pieces = {"HTTP/1.0 200 OK\r\n\r\n", ManyNames(50000)};
    Serve({connection});
    peer.tick = &tick;
    peer.millisecondsPerStep = 2;
    peer.receivesPerStep = 2;
    std::string output;
    ASSERT_TRUE(ForceUpdate(&output));
  }

  bool Call(const char* function, std::vector<Value> arguments, std::string* output) {
    PlatformSetTick(tick);
    CallResult result;
    *output = ConsoleOutputOf([&] { result = vm.CallByName(function, arguments); });
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.boolean;
  }

  bool ForceUpdate(std::string* output) { return Call("Watchlist_ForceUpdate", {}, output); }

  bool CheckName(const std::string& name) {
    std::string output;
    const bool listed = Call("Watchlist_CheckName", {Value::String(name)}, &output);
    EXPECT_EQ(output, "");
    return listed;
  }

  HostVm vm;
  DripPeer peer;
  uint32_t tick = 0;
  const char* savedLocation = nullptr;
  int32_t heapBlocksBefore = 0;
};

// The list drips in a piece per pulse: until the swap the old list answers every lookup and
// the new one none; the swap comes with the updated line, once, after the last piece.
TEST_F(Background, ADrippingListSwapsWholeAndOnlyAtTheEnd) {
  KeepOldList();
  const std::string body = ManyNames(300);
  Serve({ListConnection(body)});
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  EXPECT_EQ(output, "");
  int32_t pulses = 0;
  for (pulses = 1; pulses <= MostPulses; ++pulses) {
    ASSERT_TRUE(CheckName("Old1"));
    ASSERT_TRUE(CheckName("Old2"));
    ASSERT_FALSE(CheckName("name-0"));
    ASSERT_EQ(WatchlistNameCount(), 2u);
    output = Pulse();
    if (!output.empty()) break;
  }
  EXPECT_EQ(output, UpdatedMessage);
  EXPECT_TRUE(DripAllReceived(peer, 0));
  EXPECT_GE(static_cast<size_t>(pulses), peer.connections[0].pieces.size());
  EXPECT_FALSE(CheckName("Old1"));
  EXPECT_EQ(WatchlistNameCount(), 300u);
  for (int index = 0; index < 300; ++index) {
    ASSERT_TRUE(CheckName("name-" + std::to_string(index))) << index;
  }
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_EQ(peer.socketsClosed, 1);
  ASSERT_EQ(peer.requests.size(), 1u);
  EXPECT_EQ(peer.requests[0].rfind("GET /Watchlist/names.txt HTTP/1.0\r\n", 0), 0u);
  // Later pulses release the old list's blocks and print nothing.
  for (int index = 0; index < 3; ++index) EXPECT_EQ(Pulse(), "");
  ClearWatchlist();
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
}

// Time passes while bytes are read: at each pulse's second receive, 2 ms, so the download
// stops after two receives and the split after one piece of 64 KB. The body is whole before
// it is split: the refresh goes on after the close, the old list answering, and the list it
// swaps in holds every name. 50000 names are 538890 bytes: the last pulse of the download
// receives their last 14602 and the close.
TEST_F(Background, ASplitBehindTheDownloadCatchesUpBeforeTheSwap) {
  ASSERT_NO_FATAL_FAILURE(ForceARefreshOfManyNamesInSteps());
  std::string output;
  int32_t pulses = 0;
  int32_t pulsesAfterTheClose = 0;
  for (pulses = 1; pulses <= MostPulses; ++pulses) {
    ASSERT_TRUE(CheckName("Old1"));
    ASSERT_FALSE(CheckName("name-0"));
    ASSERT_EQ(WatchlistNameCount(), 2u);
    if (peer.socketsClosed == 1) ++pulsesAfterTheClose;
    output = Pulse(0);
    if (!output.empty()) break;
  }
  EXPECT_EQ(output, UpdatedMessage);
  EXPECT_GE(pulsesAfterTheClose, 1);
  EXPECT_EQ(WatchlistNameCount(), 50000u);
  EXPECT_TRUE(CheckName("name-0"));
  EXPECT_TRUE(CheckName("name-49999"));
  EXPECT_FALSE(CheckName("Old1"));
}

// A download that fails far into a large body gives that body back a slice a pulse with the
// old list, so no pulse pays for releasing all of it (some 3 ms for 40 MB natively).
TEST_F(Background, AFailureFarIntoALargeBodyGivesItBackASliceAPulse) {
  KeepOldList();
  const std::string names = ManyNames(1000000);
  DripConnection connection;
  connection.pieces = {
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(2 * names.size()) + "\r\n\r\n", names};
  connection.end = DripEnd::Reset;
  Serve({connection});
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  int32_t pulses = 0;
  EXPECT_EQ(PulseUntilItEnds(&pulses), NotRetrievedMessage);
  EXPECT_EQ(WatchlistNameCount(), 0u);
  // The body of some 13 MB (and its room ahead) goes back 4 MB a pulse, after the old
  // list's two blocks.
  int32_t pulsesToGiveBack = 0;
  while (PlatformLiveHeapBlocks() != heapBlocksBefore && pulsesToGiveBack < 100) {
    EXPECT_EQ(Pulse(), "");
    ++pulsesToGiveBack;
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
  EXPECT_GE(pulsesToGiveBack, 2 + 3) << "the body given back at once";
  EXPECT_LE(pulsesToGiveBack, 12);
}

// Unload while the split catches up: the whole body, taken from the download, goes too.
TEST_F(Background, UnloadWhileTheSplitCatchesUpLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(ForceARefreshOfManyNamesInSteps());
  for (int32_t pulse = 0; pulse < MostPulses && peer.socketsClosed == 0; ++pulse) {
    ASSERT_EQ(Pulse(0), "");
  }
  ASSERT_EQ(peer.socketsClosed, 1);
  ASSERT_TRUE(IsBackgroundRefreshRunning());
  EXPECT_EQ(ConsoleOutputOf([] { EXPECT_EQ(SQUnload(), 0); }), "");
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
  EXPECT_EQ(Pulse(), "");
}

struct FailureCase {
  const char* what;
  std::vector<DripConnection> connections;
  uint32_t step;  // how far the tick moves at each pulse
  FetchErrorSource source;
  FetchErrorCode code;  // for the Fetcher source
  int32_t detail;       // for codes with a detail; -1 none checked
};

DripConnection Refused() {
  DripConnection connection;
  connection.refusesConnect = true;
  return connection;
}

DripConnection Pieces(const std::string& bytes, DripEnd end) {
  DripConnection connection;
  connection.pieces = DripPiecesOf(bytes, 5);
  connection.end = end;
  return connection;
}

DripConnection PendingThen(bool refused, int32_t calls) {
  DripConnection connection = Pieces("HTTP/1.0 200 OK\r\n\r\nName1\n", DripEnd::Close);
  connection.connectPendingCalls = calls;
  connection.connectFailsAtEnd = refused;
  return connection;
}

const std::string Header = "HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n";

const FailureCase FailureCases[] = {
    {"connect refused", {Refused()}, 10, FetchErrorSource::System, FetchErrorCode::Success, -1},
    {"connect refused after a while",
     {PendingThen(true, 5)},
     10,
     FetchErrorSource::System,
     FetchErrorCode::Success,
     -1},
    {"connect never answered for 30 s",
     {PendingThen(false, -1)},
     1000,
     FetchErrorSource::System,
     FetchErrorCode::Success,
     -1},
    {"reset in the header",
     {Pieces("HTTP/1.0 200 OK\r\nContent-", DripEnd::Reset)},
     10,
     FetchErrorSource::System,
     FetchErrorCode::Success,
     -1},
    {"reset in the body",
     {Pieces(Header + ManyNames(100), DripEnd::Reset)},
     10,
     FetchErrorSource::System,
     FetchErrorCode::Success,
     -1},
    {"30 s of silence in the header",
     {Pieces("HTTP/1.0 200 OK\r\n", DripEnd::Silence)},
     1000,
     FetchErrorSource::Fetcher,
     FetchErrorCode::MetadataTimeout,
     30},
    {"30 s of silence in the body",
     {Pieces(Header + ManyNames(50), DripEnd::Silence)},
     1000,
     FetchErrorSource::Fetcher,
     FetchErrorCode::DataTimeout,
     30},
    {"a redirect to a server that refuses",
     {Pieces("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:8081/moved.txt\r\n\r\n",
             DripEnd::Close),
      Refused()},
     10,
     FetchErrorSource::System,
     FetchErrorCode::Success,
     -1},
    {"a redirect without a location",
     {Pieces("HTTP/1.0 302 Found\r\n\r\n", DripEnd::Close)},
     10,
     FetchErrorSource::Fetcher,
     FetchErrorCode::RedirectWithoutLocation,
     302},
    {"a status refused",
     {Pieces("HTTP/1.0 404 Not Found\r\n\r\nName1\n", DripEnd::Close)},
     10,
     FetchErrorSource::Fetcher,
     FetchErrorCode::StatusCodeRejected,
     404},
};

class Failures : public Background, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EmptyTheListWithTheFailureLine) {
  const FailureCase& failure = GetParam();
  KeepOldList();
  Serve(failure.connections);
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  if (output.empty()) {
    int32_t pulses = 0;
    output = PulseUntilItEnds(&pulses, failure.step);
  }
  EXPECT_EQ(output, NotRetrievedMessage);
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_EQ(WatchlistNameCount(), 0u);
  EXPECT_FALSE(CheckName("Old1"));
  EXPECT_FALSE(CheckName("Name1"));
  EXPECT_EQ(PlatformOpenSockets(), 0);
  EXPECT_EQ(FetchError.source, failure.source) << FetchFailureReason();
  if (failure.source == FetchErrorSource::Fetcher) {
    EXPECT_EQ(FetchError.code, failure.code);
  }
  if (failure.detail != -1) {
    EXPECT_EQ(FetchError.detail, failure.detail);
  }
  // The old list's two blocks, and the body received before a failure in it, go in the
  // next pulses, one a pulse, and nothing is printed.
  for (int pulse = 0; pulse < 3; ++pulse) EXPECT_EQ(Pulse(), "");
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Steps, Failures, testing::ValuesIn(FailureCases), CaseNameOfWhat());

// The silence of a connect that never ends is given up after 30 s, and the next address
// is tried, as the blocking client tries it after a failed connect.
TEST_F(Background, AConnectSilentFor30SecondsGoesOnToTheNextAddress) {
  PlatformSetResolver(
      [](const char*, PlatformHostEntry* entry, void*) {
        entry->family = 2;
        entry->addressLength = 4;
        entry->count = 2;
        const uint8_t first[4] = {127, 0, 0, 2};
        const uint8_t second[4] = {127, 0, 0, 3};
        std::memcpy(entry->addresses[0], first, 4);
        std::memcpy(entry->addresses[1], second, 4);
        return 0;
      },
      nullptr);
  Serve({PendingThen(false, -1), ListConnection("Name1\nName2\n")});
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  ASSERT_EQ(output, "");
  int32_t pulses = 0;
  uint32_t started = tick;
  EXPECT_EQ(PulseUntilItEnds(&pulses, 1000), UpdatedMessage);
  EXPECT_GE(tick - started, 30000u);
  EXPECT_EQ(peer.connectsTaken, 2);
  EXPECT_TRUE(CheckName("Name2"));
}

// A forced refresh while a scheduled one runs answers false with its line, and does not
// count against the six hours: once the download has ended, the next one is allowed.
TEST_F(Background, AForcedRefreshWhileOneRunsAnswersFalseWithItsLine) {
  Serve({ListConnection(ManyNames(50)), ListConnection("Forced\n")});
  ScheduleSetLastUpdateTick(tick - SixHours);
  EXPECT_EQ(Pulse(0), "");
  ASSERT_TRUE(IsBackgroundRefreshRunning());
  std::string output;
  EXPECT_FALSE(ForceUpdate(&output));
  EXPECT_EQ(output, ForceBusyMessage);
  EXPECT_FALSE(ScheduleHasForcedUpdate());
  int32_t pulses = 0;
  EXPECT_EQ(PulseUntilItEnds(&pulses), UpdatedMessage);
  EXPECT_EQ(ScheduleLastUpdateTick(), tick);
  EXPECT_TRUE(ForceUpdate(&output));
  EXPECT_EQ(output, "");
  EXPECT_EQ(PulseUntilItEnds(&pulses), UpdatedMessage);
  EXPECT_TRUE(CheckName("Forced"));
  EXPECT_EQ(peer.connectsTaken, 2);
}

// A due pulse while a forced download runs starts nothing; the pulse that ends it, once it
// has advanced the download, starts the scheduled one.
TEST_F(Background, ADuePulseWhileADownloadRunsStartsNothing) {
  Serve({ListConnection(ManyNames(50)), ListConnection("Scheduled\n")});
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  const uint32_t lastUpdate = tick - SixHours;
  ScheduleSetLastUpdateTick(lastUpdate);
  for (int32_t pulse = 0; pulse < 5; ++pulse) {
    EXPECT_EQ(Pulse(), "");
    EXPECT_EQ(peer.connectsTaken, 1);
  }
  int32_t pulses = 0;
  EXPECT_EQ(PulseUntilItEnds(&pulses), UpdatedMessage);
  EXPECT_EQ(ScheduleLastUpdateTick(), lastUpdate) << "a forced refresh's end takes no tick";
  EXPECT_TRUE(IsBackgroundRefreshRunning());
  EXPECT_EQ(peer.connectsTaken, 2);
  EXPECT_EQ(PulseUntilItEnds(&pulses), UpdatedMessage);
  EXPECT_EQ(ScheduleLastUpdateTick(), tick);
  EXPECT_TRUE(CheckName("Scheduled"));
}

// The scheduled interval counts from the end of the download, which takes many pulses; the
// six hours of forced refreshes from the start of the last one, whose end leaves the count.
TEST_F(Background, TheIntervalCountsFromTheEndAndTheSixHoursFromTheStart) {
  std::vector<DripConnection> connections(4, ListConnection(ManyNames(80)));
  Serve(connections);
  ScheduleSetLastUpdateTick(tick - SixHours + 100);
  EXPECT_EQ(Pulse(99), "");
  EXPECT_FALSE(IsBackgroundRefreshRunning()) << "not due one millisecond before";
  EXPECT_EQ(Pulse(1), "");
  ASSERT_TRUE(IsBackgroundRefreshRunning());
  const uint32_t scheduledStart = tick;
  int32_t pulses = 0;
  EXPECT_EQ(PulseUntilItEnds(&pulses, 100), UpdatedMessage);
  const uint32_t scheduledEnd = tick;
  EXPECT_GT(scheduledEnd - scheduledStart, 1000u) << "a download of many pulses";
  EXPECT_EQ(ScheduleLastUpdateTick(), scheduledEnd);

  // A forced one: its six hours count from its start; its end takes no tick.
  std::string output;
  ASSERT_TRUE(ForceUpdate(&output));
  const uint32_t forcedStart = tick;
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), forcedStart);
  // While it runs, a second one is refused as busy, before the six hours are asked.
  EXPECT_EQ(Pulse(100), "");
  EXPECT_FALSE(ForceUpdate(&output));
  EXPECT_EQ(output, ForceBusyMessage);
  EXPECT_EQ(PulseUntilItEnds(&pulses, 100), UpdatedMessage);
  EXPECT_EQ(ScheduleLastUpdateTick(), scheduledEnd);

  // The next scheduled one is due an interval after the end; a forced one is refused until
  // six hours after its start.
  tick = scheduledEnd + SixHours - 2;
  EXPECT_EQ(Pulse(1), "");
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_FALSE(ForceUpdate(&output));
  EXPECT_EQ(output, ForceRefusedMessage);
  EXPECT_EQ(Pulse(1), "");
  EXPECT_TRUE(IsBackgroundRefreshRunning());
  EXPECT_EQ(peer.connectsTaken, 3);
  ASSERT_EQ(tick, forcedStart + SixHours);
  EXPECT_FALSE(ForceUpdate(&output));
  EXPECT_EQ(output, ForceBusyMessage);
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), forcedStart);
  EXPECT_EQ(PulseUntilItEnds(&pulses, 100), UpdatedMessage);
  EXPECT_EQ(ScheduleLastUpdateTick(), tick);

  EXPECT_TRUE(ForceUpdate(&output));
  EXPECT_EQ(output, "");
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), tick);
  EXPECT_EQ(PulseUntilItEnds(&pulses, 100), UpdatedMessage);
  EXPECT_EQ(peer.connectsTaken, 4);
}

// A download whose start fails at once (no name resolves) ends in the call that started it,
// and a scheduled one then restarts the count from there.
TEST_F(Background, AStartThatFailsAtOnceEndsTheRefreshAtOnce) {
  KeepOldList();
  PlatformFailCall(PlatformCallResolve, 1, PlatformFaultFail);
  ScheduleSetLastUpdateTick(tick - SixHours);
  EXPECT_EQ(Pulse(7), NotRetrievedMessage);
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_EQ(ScheduleLastUpdateTick(), tick);
  EXPECT_EQ(WatchlistNameCount(), 0u);
}

// Unload after each number of pulses of a download: at once, no socket and no block is
// left, nothing is printed, and no later pulse goes on with it.
TEST_F(Background, UnloadInTheMiddleOfEachStepLeavesNothing) {
  const DripConnection connection = ListConnection(ManyNames(40));
  int32_t whole = 0;
  {
    Serve({connection});
    std::string output;
    ASSERT_TRUE(ForceUpdate(&output));
    ASSERT_EQ(PulseUntilItEnds(&whole), UpdatedMessage);
    StopWatchlistRefresh();
    ClearWatchlist();
    ScheduleResetSeam();
  }
  for (int32_t pulses = 0; pulses < whole; ++pulses) {
    SCOPED_TRACE("unload after " + std::to_string(pulses) + " pulses");
    ScheduleSetLastUpdateTick(tick);
    KeepOldList();
    Serve({connection});
    std::string output;
    ASSERT_TRUE(ForceUpdate(&output));
    for (int32_t pulse = 0; pulse < pulses; ++pulse) ASSERT_EQ(Pulse(), "");
    ASSERT_TRUE(IsBackgroundRefreshRunning());
    EXPECT_EQ(ConsoleOutputOf([] { EXPECT_EQ(SQUnload(), 0); }), "");
    EXPECT_FALSE(IsBackgroundRefreshRunning());
    EXPECT_EQ(PlatformOpenSockets(), 0);
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    EXPECT_EQ(peer.socketsClosed, 1);
    EXPECT_FALSE(CheckName("Old1"));
    EXPECT_EQ(Pulse(), "");
    EXPECT_EQ(peer.connectsTaken, 1);
    ScheduleResetSeam();
  }
}

// The load-time refresh still blocks: scripts have the list when SQLoad returns, without a
// pulse, however many pieces it came in.
TEST_F(Background, TheLoadTimeRefreshStillBlocks) {
  DripConnection connection = ListConnection(ManyNames(200));
  Serve({connection}, false);
  const std::string output =
      ConsoleOutputOf([&] { EXPECT_EQ(SQLoad(ModuleHandleOf(vm), ModuleTableOfHost()), 0); });
  EXPECT_EQ(output,
            "\n[WATCHLIST] Global watchlist module loaded.\n" + std::string(UpdatedMessage));
  EXPECT_FALSE(IsBackgroundRefreshRunning());
  EXPECT_EQ(WatchlistNameCount(), 200u);
  EXPECT_TRUE(CheckName("name-199"));
  EXPECT_EQ(ScheduleLastUpdateTick(), tick);
}

// Every call of a background refresh fails in turn, kind by kind (the waits also time out):
// the refresh ends with the list whole and the updated line, or empty and the failure line,
// never half; no socket and no block is left.
// In the cases whose split falls behind, the body is whole before it is split (as in
// ASplitBehindTheDownloadCatchesUpBeforeTheSwap), so the faults reach its catch-up too.
struct SweepCase {
  const char* what;
  PlatformCallKind kind;
  PlatformFault fault;
  bool splitBehind;
};

const SweepCase SweepCases[] = {
    {"heap", PlatformCallHeap, PlatformFaultFail, false},
    {"heap, split behind", PlatformCallHeap, PlatformFaultFail, true},
    {"resolve", PlatformCallResolve, PlatformFaultFail, false},
    {"socket", PlatformCallSocket, PlatformFaultFail, false},
    {"connect", PlatformCallConnect, PlatformFaultFail, false},
    {"send", PlatformCallSend, PlatformFaultFail, false},
    {"wait", PlatformCallWait, PlatformFaultFail, false},
    {"wait timed out", PlatformCallWait, PlatformFaultTimeout, false},
    {"receive", PlatformCallReceive, PlatformFaultFail, false},
    {"receive, split behind", PlatformCallReceive, PlatformFaultFail, true},
};

class Sweep : public Background, public testing::WithParamInterface<SweepCase> {};

TEST_P(Sweep, EachFailedCallLeavesTheListWholeOrEmpty) {
  const SweepCase& sweep = GetParam();
  const int names = sweep.splitBehind ? 50000 : 400;
  DripConnection connection = ListConnection(ManyNames(names));
  if (sweep.splitBehind) connection.pieces = {"HTTP/1.0 200 OK\r\n\r\n", ManyNames(names)};
  uint32_t calls = 0;
  for (uint32_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing));
    ASSERT_LT(failing, 20000u);
    KeepOldList();
    PlatformResetSeam();
    PlatformSetTick(tick);
    Serve({connection});
    if (sweep.splitBehind) {
      peer.tick = &tick;
      peer.millisecondsPerStep = 2;
      peer.receivesPerStep = 2;
    }
    if (failing > 1) PlatformFailCall(sweep.kind, failing - 1, sweep.fault);
    std::string output;
    ASSERT_TRUE(ForceUpdate(&output));
    if (output.empty()) {
      int32_t pulses = 0;
      output = PulseUntilItEnds(&pulses);
    }
    const uint32_t made = PlatformCallsMade(sweep.kind);
    if (failing == 1) calls = made;
    if (output == UpdatedMessage) {
      EXPECT_EQ(WatchlistNameCount(), static_cast<uint32_t>(names));
      EXPECT_TRUE(CheckName("name-" + std::to_string(names - 1)));
    } else {
      EXPECT_EQ(output, NotRetrievedMessage);
      EXPECT_EQ(WatchlistNameCount(), 0u);
      EXPECT_NE(sweep.fault, PlatformFaultTimeout) << "a wait timed out ends no download";
    }
    EXPECT_FALSE(CheckName("Old1"));
    EXPECT_EQ(PlatformOpenSockets(), 0);
    StopWatchlistRefresh();
    ClearWatchlist();
    ScheduleResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    if (failing > 1 && failing - 1 >= calls) break;
    if (failing == 1) {
      ASSERT_EQ(output, UpdatedMessage) << "the run without a fault";
      ASSERT_GT(calls, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, Sweep, testing::ValuesIn(SweepCases), CaseNameOfWhat());

}  // namespace
