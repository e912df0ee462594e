// Fuzz target: the three script functions through the stand-in VM, called with fuzzed
// argument counts, types and values, by name (the VM's check first) and directly, between
// refreshes of a fuzzed list text served through the platform seam's peer and pulses on a
// fake clock. Each call that reaches a handler pushes exactly one boolean and nothing
// else, the stack stays balanced, and every answer, message and refresh agrees with a
// plain model: the schedule's rules and a reference scan of the served names. Built in the
// background flavour too (WATCHLIST_BACKGROUND_REFRESH), where the model follows a forced or
// scheduled download from its start to the pulse that ends it, the old names answering
// meanwhile.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_bytes.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_peer.h"
#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "module/script_handlers.h"
#include "platform/platform_seam.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"
#if defined(WATCHLIST_BACKGROUND_REFRESH)
#include "watchlist/background_refresh.h"
#endif

namespace {

const uint32_t SixHours = static_cast<uint32_t>(SixHoursMilliseconds);

// What the module should hold and do, kept apart from it.
struct Model {
  std::vector<std::string> names;  // the names of the last refresh, as a plain scan finds them
  int32_t interval = SixHoursMilliseconds;
  uint32_t lastUpdate = 0;
  bool hasForced = false;
  uint32_t lastForced = 0;
  // A background build's download: whether one runs, whether the schedule started it, and
  // what the server it reaches serves.
  bool running = false;
  bool runningScheduled = false;
  std::string servedText;
  std::string peerText;
  bool peerDown = false;
};

struct Session {
  HostVm* vm = nullptr;
  Model model;
  uint32_t tick = 0;
  std::string listText;
  bool serverDown = false;
  uint32_t heapFaultAt = 0;  // ordinal of the heap call that fails; 0 none
  std::string output;
  ScriptedPeer peer;
};

Session* Current = nullptr;

void Collect(void*, const char* text) { Current->output += text; }

PlatformFault FailArmedHeapCall(PlatformCallKind kind, uint32_t ordinal, void*) {
  return kind == PlatformCallHeap && ordinal == Current->heapFaultAt ? PlatformFaultFail
                                                                     : PlatformFaultNone;
}

int32_t ResolveToOne(const char*, PlatformHostEntry* entry, void*) {
  entry->family = 2;
  entry->addressLength = 4;
  entry->count = 1;
  const uint8_t address[4] = {127, 0, 0, 1};
  std::memcpy(entry->addresses[0], address, 4);
  return 0;
}

// The names of a list text, by the plainest reading: up to its first NUL, split at line
// feeds, empty lines skipped.
std::vector<std::string> NamesOf(const std::string& text) {
  std::vector<std::string> names;
  const std::string read = text.substr(0, text.find('\0'));
  size_t start = 0;
  while (start <= read.size()) {
    size_t end = read.find('\n', start);
    if (end == std::string::npos) end = read.size();
    if (end > start) names.push_back(read.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The server for the next operation: one connection with the list, or a refused one (in a
// background build two, as one pulse may end a download and start the next). While a
// background download runs it keeps the server it reached.
void ServeList(Session* session) {
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  if (session->model.running) return;
  const size_t connections = 2;
#else
  const size_t connections = 1;
#endif
  session->peer.connections.assign(connections, PeerConnection{});
  for (PeerConnection& connection : session->peer.connections) {
    connection.refusesConnect = session->serverDown;
    const std::string response =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + session->listText;
    AppendPeerBytes(&connection, response.data(), response.size(), 1);
  }
  session->model.peerText = session->listText;
  session->model.peerDown = session->serverDown;
  InstallScriptedPeer(&session->peer);
}

// Checks the output of an operation that ran expectedRefreshes refreshes (0 or 1) and then
// printed tail, and follows the refresh in the model.
void CheckRefreshAndOutput(Session* session, int32_t expectedRefreshes, const std::string& tail,
                           uint32_t heapCallsBefore) {
  // A heap call that fails may end a refresh before it connects; each refresh prints one
  // line of its outcome all the same.
  const bool faultPending = session->heapFaultAt > heapCallsBefore;
  FUZZ_FAIL_IF(!faultPending && session->peer.connectsTaken != expectedRefreshes);
  FUZZ_FAIL_IF(session->peer.connectsTaken > expectedRefreshes);
  std::string output = session->output;
  session->output.clear();
  if (expectedRefreshes == 1) {
    const bool updated = output.compare(0, std::strlen(UpdatedMessage), UpdatedMessage) == 0;
    const bool failed =
        output.compare(0, std::strlen(NotRetrievedMessage), NotRetrievedMessage) == 0;
    FUZZ_FAIL_IF(!updated && !failed);
    output.erase(0, std::strlen(updated ? UpdatedMessage : NotRetrievedMessage));
    FUZZ_FAIL_IF(!faultPending && updated == session->serverDown);
    FUZZ_FAIL_IF(session->serverDown && updated);
    session->model.names = updated ? NamesOf(session->listText) : std::vector<std::string>();
  }
  FUZZ_FAIL_IF(output != tail);
  FUZZ_FAIL_IF(WatchlistNameCount() != session->model.names.size());
  FUZZ_FAIL_IF(PlatformOpenSockets() != 0);
}

#if defined(WATCHLIST_BACKGROUND_REFRESH)

// Takes the line of a refresh's end from the front of *output: the updated line, or the
// failure line, which only a server that is down or a heap fault may bring. The model's
// names follow it. False when neither line is there.
bool TakeRefreshEnd(Session* session, std::string* output, bool faultPending, bool down) {
  const bool updated = output->compare(0, std::strlen(UpdatedMessage), UpdatedMessage) == 0;
  const bool failed =
      output->compare(0, std::strlen(NotRetrievedMessage), NotRetrievedMessage) == 0;
  if (!updated && !failed) return false;
  output->erase(0, std::strlen(updated ? UpdatedMessage : NotRetrievedMessage));
  FUZZ_FAIL_IF(updated && down);
  FUZZ_FAIL_IF(failed && !down && !faultPending);
  session->model.names = updated ? NamesOf(session->model.servedText) : std::vector<std::string>();
  return true;
}

// A download starts (scheduled or forced): against a server that is down it fails at once
// with its line; a heap fault may end it at once too. Otherwise it runs, printing nothing.
void FollowStart(Session* session, std::string* output, bool scheduled, bool faultPending) {
  Model& model = session->model;
  model.servedText = model.peerText;
  const bool endedAtOnce = TakeRefreshEnd(session, output, faultPending, model.peerDown);
  FUZZ_FAIL_IF(endedAtOnce == IsBackgroundRefreshRunning());
  FUZZ_FAIL_IF(!endedAtOnce && model.peerDown);
  FUZZ_FAIL_IF(endedAtOnce && !model.peerDown && !faultPending);
  model.running = !endedAtOnce;
  model.runningScheduled = scheduled && model.running;
  if (scheduled && endedAtOnce) model.lastUpdate = session->tick;
}

// What a background pulse must do: end the running download (the peer has every byte
// there, and the fake clock never passes a slice's deadline, so one pulse reads it all),
// then start a scheduled one when one is due.
void FollowBackgroundPulse(Session* session, uint32_t heapCallsBefore) {
  Model& model = session->model;
  const bool faultPending = session->heapFaultAt > heapCallsBefore;
  std::string output = session->output;
  session->output.clear();
  if (model.running) {
    FUZZ_FAIL_IF(!TakeRefreshEnd(session, &output, faultPending, false));
    model.running = false;
    if (model.runningScheduled) model.lastUpdate = session->tick;
    model.runningScheduled = false;
  }
  if (static_cast<int32_t>(session->tick - model.lastUpdate) >= model.interval) {
    FollowStart(session, &output, true, faultPending);
  }
  FUZZ_FAIL_IF(!output.empty());
  FUZZ_FAIL_IF(model.running != IsBackgroundRefreshRunning());
  FUZZ_FAIL_IF(WatchlistNameCount() != model.names.size());
  FUZZ_FAIL_IF(!model.running && PlatformOpenSockets() != 0);
}

#endif

VmInteger InterestingInteger(FuzzBytes& input) {
  static const int64_t Values[] = {SixHoursMilliseconds,
                                   SixHoursMilliseconds - 1,
                                   0,
                                   -1,
                                   std::numeric_limits<int32_t>::max(),
                                   std::numeric_limits<int32_t>::min(),
                                   int64_t{std::numeric_limits<int32_t>::max()} + 1,
                                   int64_t{std::numeric_limits<int32_t>::min()} - 1,
                                   std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min(),
                                   43200000};
  const uint8_t choice = input.Byte();
  if (choice < sizeof Values / sizeof Values[0]) {
    return static_cast<VmInteger>(Values[choice]);
  }
  return static_cast<VmInteger>(input.Number(sizeof(VmInteger)));
}

std::string NameArgument(Session* session, FuzzBytes& input) {
  const uint8_t mode = input.Byte() % 5;
  const std::vector<std::string>& names = session->model.names;
  if (mode == 0 || names.empty()) return input.Text(64);
  std::string name = names[input.Byte() % names.size()];
  switch (mode) {
    case 2:  // a byte more or less
      if (!name.empty() && (input.Byte() & 1) != 0) {
        name.pop_back();
      } else {
        name.push_back(static_cast<char>(input.Byte()));
      }
      break;
    case 3:  // a NUL and more after the name, which the VM's text ends at
      name += std::string(1, '\0') + input.Text(8);
      break;
    case 4:  // one byte changed
      if (!name.empty()) name[input.Byte() % name.size()] ^= static_cast<char>(input.Byte() | 1);
      break;
    default:
      break;
  }
  return name;
}

Value ValueArgument(Session* session, FuzzBytes& input) {
  switch (input.Byte() % 7) {
    case 0:
      return Value::Null();
    case 1:
      return Value::Bool((input.Byte() & 1) != 0);
    case 2:
      return Value::Integer(InterestingInteger(input));
    case 3: {
      double number = static_cast<double>(InterestingInteger(input));
      if ((input.Byte() & 1) != 0) number += 0.5;
      return Value::Float(number);
    }
    case 4:
      return Value::TableOf(session->vm->RootTable());
    default:
      return Value::String(NameArgument(session, input));
  }
}

std::vector<Value> Arguments(Session* session, FuzzBytes& input) {
  std::vector<Value> values;
  const uint8_t choice = input.Byte();
  // Mostly the one argument each function takes.
  const size_t count = choice < 160 ? 1 : choice % 4;
  for (size_t index = 0; index < count; ++index) values.push_back(ValueArgument(session, input));
  return values;
}

// The value the handler reads at index 2 with sq_getinteger, as the stand-in VM gives it.
VmInteger IntegerRead(const Value& value) {
  if (value.type == ValueType::Integer) return value.integer;
  const double limit = std::ldexp(1.0, std::numeric_limits<VmInteger>::digits);
  const double integral = std::trunc(value.number);
  if (value.type == ValueType::Float && integral >= -limit && integral < limit) {
    return static_cast<VmInteger>(integral);
  }
  return 0;  // the read fails and the handler's value stays 0
}

enum class Function { CheckName, ForceUpdate, SetInterval };

struct Expected {
  bool answer = false;
  int32_t refreshes = 0;
  std::string tail;
};

// What a call that reaches the handler with these values (`this` first) must do; the model
// follows it.
Expected Follow(Session* session, Function function, const std::vector<Value>& values) {
  Expected expected;
  Model& model = session->model;
  switch (function) {
    case Function::CheckName:
      if (values.size() == 2 && values[1].type == ValueType::String) {
        const std::string& text = *values[1].text;
        expected.answer = Listed(model.names, text.substr(0, text.find('\0')));
      }
      break;
    case Function::ForceUpdate:
      if (values.size() == 1) {
#if defined(WATCHLIST_BACKGROUND_REFRESH)
        if (model.running) {
          expected.tail = ForceBusyMessage;
          break;
        }
#endif
        if (model.hasForced && session->tick - model.lastForced < SixHours) {
          expected.tail = ForceRefusedMessage;
        } else {
          expected.answer = true;
          expected.refreshes = 1;
          model.hasForced = true;
          model.lastForced = session->tick;
        }
      }
      break;
    case Function::SetInterval:
      if (values.size() == 2) {
        const VmInteger read = IntegerRead(values[1]);
        const int32_t interval = static_cast<int32_t>(std::clamp<VmInteger>(
            read, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        if (interval >= SixHoursMilliseconds) {
          expected.answer = true;
          model.interval = interval;
        } else {
          expected.tail = IntervalRefusedMessage;
        }
      }
      break;
  }
  return expected;
}

const char* NameOf(Function function) {
  switch (function) {
    case Function::CheckName:
      return "Watchlist_CheckName";
    case Function::ForceUpdate:
      return "Watchlist_ForceUpdate";
    case Function::SetInterval:
      return "Watchlist_SetUpdateInterval";
  }
  return "";
}

VmNativeFunction HandlerOf(Function function) {
  switch (function) {
    case Function::CheckName:
      return reinterpret_cast<VmNativeFunction>(Watchlist_CheckName);
    case Function::ForceUpdate:
      return reinterpret_cast<VmNativeFunction>(Watchlist_ForceUpdate);
    case Function::SetInterval:
      return reinterpret_cast<VmNativeFunction>(Watchlist_SetUpdateInterval);
  }
  return nullptr;
}

// Whether the VM's check lets a script call with these arguments reach the handler.
bool PassesCheck(Function function, const std::vector<Value>& arguments) {
  switch (function) {
    case Function::CheckName:
      return arguments.size() == 1 && arguments[0].type == ValueType::String;
    case Function::ForceUpdate:
      return true;
    case Function::SetInterval:
      return arguments.size() == 1 && arguments[0].type == ValueType::Integer;
  }
  return false;
}

// One call, by name or directly; checks the pushes, the stack, the answer and the output.
void Call(Session* session, Function function, bool direct, FuzzBytes& input) {
  HostVm& vm = *session->vm;
  std::vector<Value> values = Arguments(session, input);
  // Directly, the values are the frame itself; a script's `this` leads unless the input
  // leaves it out.
  if (!direct || (input.Byte() & 3) != 0) {
    values.insert(values.begin(), Value::TableOf(vm.RootTable()));
  }
  const bool reaches = direct || PassesCheck(function, {values.begin() + 1, values.end()});
  const size_t depthBefore = vm.Depth();
  const unsigned boolsBefore = vm.ApiCallCount(VmApiPushBool);
  const unsigned topsBefore = vm.ApiCallCount(VmApiGetTop);
  const unsigned stringsBefore = vm.ApiCallCount(VmApiPushString);
  const unsigned popsBefore = vm.ApiCallCount(VmApiPop);
  const uint32_t heapCallsBefore = PlatformCallsMade(PlatformCallHeap);
  ServeList(session);

  CallResult result;
  if (direct) {
    result = vm.CallHandlerDirectly(HandlerOf(function), values);
  } else {
    result = vm.CallByName(NameOf(function), {values.begin() + 1, values.end()});
  }

  FUZZ_FAIL_IF(vm.Depth() != depthBefore);
  FUZZ_FAIL_IF(vm.ApiCallCount(VmApiPushString) != stringsBefore);
  FUZZ_FAIL_IF(vm.ApiCallCount(VmApiPop) != popsBefore);
  if (!reaches) {
    FUZZ_FAIL_IF(result.ok || result.error.empty());
    FUZZ_FAIL_IF(vm.ApiCallCount(VmApiGetTop) != topsBefore);
    FUZZ_FAIL_IF(vm.ApiCallCount(VmApiPushBool) != boolsBefore);
#if defined(WATCHLIST_BACKGROUND_REFRESH)
    // A running download keeps its connection; nothing else may have happened.
    FUZZ_FAIL_IF(!session->output.empty());
    FUZZ_FAIL_IF(session->model.running != IsBackgroundRefreshRunning());
    FUZZ_FAIL_IF(WatchlistNameCount() != session->model.names.size());
    static_cast<void>(heapCallsBefore);
#else
    CheckRefreshAndOutput(session, 0, "", heapCallsBefore);
#endif
    return;
  }
  const Expected expected = Follow(session, function, values);
  FUZZ_FAIL_IF(!result.ok || result.value.type != ValueType::Bool);
  FUZZ_FAIL_IF(vm.ApiCallCount(VmApiPushBool) != boolsBefore + 1);
  FUZZ_FAIL_IF(result.value.boolean != expected.answer);
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  // A forced refresh only starts the download; a pulse ends it.
  std::string output = session->output;
  session->output.clear();
  if (expected.refreshes == 1) {
    FollowStart(session, &output, false, session->heapFaultAt > heapCallsBefore);
  }
  FUZZ_FAIL_IF(output != expected.tail);
  FUZZ_FAIL_IF(WatchlistNameCount() != session->model.names.size());
#else
  CheckRefreshAndOutput(session, expected.refreshes, expected.tail, heapCallsBefore);
#endif
}

void Pulse(Session* session) {
  const uint32_t heapCallsBefore = PlatformCallsMade(PlatformCallHeap);
  Model& model = session->model;
  const bool due = static_cast<int32_t>(session->tick - model.lastUpdate) >= model.interval;
  ServeList(session);
  FUZZ_FAIL_IF(SQPulse() != 0);
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  static_cast<void>(due);
  FollowBackgroundPulse(session, heapCallsBefore);
#else
  if (due) model.lastUpdate = session->tick;
  CheckRefreshAndOutput(session, due ? 1 : 0, "", heapCallsBefore);
#endif
  FUZZ_FAIL_IF(ScheduleLastUpdateTick() != model.lastUpdate);
}

void AdvanceClock(Session* session, FuzzBytes& input) {
  static const uint32_t Steps[] = {1, 1000, 3600000, SixHours - 1, SixHours, 86400000, 0x80000000u};
  const uint8_t choice = input.Byte();
  const uint32_t step = choice < 7 * 16 ? Steps[choice % 7] * (1 + choice / 7)
                                        : static_cast<uint32_t>(input.Number(4));
  session->tick += step;
  PlatformSetTick(session->tick);
}

void RunSession(Session* session, FuzzBytes& input) {
  session->tick = static_cast<uint32_t>(input.Number(4));
  PlatformSetTick(session->tick);
  session->listText = input.Text(4096);
  ServeList(session);
  const uint32_t heapCallsBefore = PlatformCallsMade(PlatformCallHeap);
  if (SQLoad(reinterpret_cast<HSQUIRRELVM>(session->vm),
             reinterpret_cast<HostApiEntry*>(HostApiTable())) != 0) {
    FUZZ_FAIL("SQLoad failed");
  }
  const std::string loaded = "\n[WATCHLIST] Global watchlist module loaded.\n";
  FUZZ_FAIL_IF(session->output.compare(0, loaded.size(), loaded) != 0);
  session->output.erase(0, loaded.size());
  session->model.lastUpdate = session->tick;
  CheckRefreshAndOutput(session, 1, "", heapCallsBefore);
  FUZZ_FAIL_IF(session->vm->Depth() != 0);

  for (int32_t operations = 0; !input.Done() && operations < 64; ++operations) {
    const uint8_t operation = input.Byte();
    switch (operation % 10) {
      case 0:
        Call(session, Function::CheckName, false, input);
        break;
      case 1:
        Call(session, Function::ForceUpdate, false, input);
        break;
      case 2:
        Call(session, Function::SetInterval, false, input);
        break;
      case 3:
        Call(session, static_cast<Function>(input.Byte() % 3), true, input);
        break;
      case 4:
        session->listText = input.Text(4096);
        break;
      case 5:
        session->serverDown = !session->serverDown;
        break;
      case 6:
        AdvanceClock(session, input);
        break;
      case 7:
        Pulse(session);
        break;
      case 8:
        session->heapFaultAt = PlatformCallsMade(PlatformCallHeap) + 1 + input.Byte() % 32;
        break;
      default:
        FUZZ_FAIL_IF(SQUnload() != 0);
        session->model.names.clear();
        session->model.running = false;
        session->model.runningScheduled = false;
        FUZZ_FAIL_IF(PlatformOpenSockets() != 0);
        FUZZ_FAIL_IF(WatchlistNameCount() != 0);
        break;
    }
    FUZZ_FAIL_IF(ScheduleUpdateInterval() != session->model.interval);
    FUZZ_FAIL_IF(ScheduleHasForcedUpdate() != session->model.hasForced);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostVm vm;
  Session session;
  session.vm = &vm;
  Current = &session;
  PlatformResetSeam();
  ScheduleResetSeam();
  ClearWatchlist();
  PlatformSetFaultHook(FailArmedHeapCall, nullptr);
  PlatformSetResolver(ResolveToOne, nullptr);
  DirectWatchlistConsoleTo(Collect, nullptr);
  const int32_t blocksBefore = PlatformLiveHeapBlocks();

  FuzzBytes input(data, size);
  RunSession(&session, input);

  FUZZ_FAIL_IF(SQUnload() != 0);
  FUZZ_FAIL_IF(PlatformLiveHeapBlocks() != blocksBefore);
  FUZZ_FAIL_IF(PlatformOpenSockets() != 0);
  DirectWatchlistConsoleTo(nullptr, nullptr);
  PlatformResetSeam();
  ScheduleResetSeam();
  Current = nullptr;
  return 0;
}
