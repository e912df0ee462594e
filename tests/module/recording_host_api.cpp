// The recording host table for registration and handler tests.
#include "tests/module/recording_host_api.h"

#include <utility>

// A table of functions that stand in for the engine: each notes its position and arguments in
// Recording, moves a depth counter as the real stack would move, and answers reads with values set
// by the test. The positions without such a function get one that notes its own number as
// unexpected. There is one table and one recording for the whole program, and MakeRecordingTable
// resets both, so a test calls it first and reads its results before the next call.
RecordingHost Recording;

namespace {

HostApiEntry Table[HostApiMinimumEntries];

// All calls share one record, so what first and second mean depends on the position: a count, an
// index, a length or a pushed boolean.
void Record(HostApiPosition position, HSQUIRRELVM vm, std::string text = {}, SQInteger first = 0,
            SQInteger second = 0, const void* function = nullptr) {
  Recording.calls.push_back({position, vm, std::move(text), first, second, function});
}

void WATCHLIST_CDECL Pop(HSQUIRRELVM vm, SQInteger count) {
  Record(HostApiPop, vm, {}, count);
  // Depth may fall below zero, which shows a test that more was popped than pushed.
  Recording.depth -= count;
}
SQInteger WATCHLIST_CDECL GetTop(HSQUIRRELVM vm) {
  Record(HostApiGetTop, vm);
  return Recording.top;
}
void WATCHLIST_CDECL NewClosure(HSQUIRRELVM vm, SQFunction function,
                                SQUnsignedInteger freeVariables) {
  Record(HostApiNewClosure, vm, {}, static_cast<SQInteger>(freeVariables), 0,
         reinterpret_cast<const void*>(function));
  ++Recording.depth;
}
SQResult WATCHLIST_CDECL SetParamsCheck(HSQUIRRELVM vm, SQInteger count, const char* mask) {
  // The mask is copied into a std::string, so it must not be null here.
  Record(HostApiSetParamsCheck, vm, mask, count);
  return 0;
}
void WATCHLIST_CDECL PushString(HSQUIRRELVM vm, const char* text, SQInteger length) {
  // The text is copied up to its NUL whatever length says; the length is only recorded.
  Record(HostApiPushString, vm, text, length);
  ++Recording.depth;
}
void WATCHLIST_CDECL PushBool(HSQUIRRELVM vm, SQBool value) {
  Record(HostApiPushBool, vm, {}, static_cast<SQInteger>(value));
  ++Recording.depth;
}
SQResult WATCHLIST_CDECL GetString(HSQUIRRELVM vm, SQInteger index, const char** text) {
  // The same text is given for any index, so a test that cares about the index has to check the
  // recorded one.
  Record(HostApiGetString, vm, {}, index);
  *text = Recording.stringArgument;
  return 0;
}
SQResult WATCHLIST_CDECL GetInteger(HSQUIRRELVM vm, SQInteger index, SQInteger* value) {
  Record(HostApiGetInteger, vm, {}, index);
  *value = Recording.integerArgument;
  return 0;
}
SQResult WATCHLIST_CDECL SetNativeClosureName(HSQUIRRELVM vm, SQInteger index, const char* name) {
  Record(HostApiSetNativeClosureName, vm, name, index);
  return 0;
}
void WATCHLIST_CDECL PushRootTable(HSQUIRRELVM vm) {
  Record(HostApiPushRootTable, vm);
  ++Recording.depth;
}
SQResult WATCHLIST_CDECL NewSlot(HSQUIRRELVM vm, SQInteger index, SQBool isStatic) {
  Record(HostApiNewSlot, vm, {}, index, static_cast<SQInteger>(isStatic));
  // The name and the value are taken off and the table stays. Publishing one function thus runs
  // root table 1, name 2, closure 3, slot 1, pop 0.
  Recording.depth -= 2;
  return 0;
}

// Every other position: the module has no business there.
template <int Position>
void WATCHLIST_CDECL Unexpected() {
  // Each position has its own instance of the template, which is how a function without parameters
  // knows the number to report.
  Recording.unexpected.push_back("position " + std::to_string(Position));
}

template <int... Positions>
void FillWithUnexpected(std::integer_sequence<int, Positions...>) {
  ((Table[Positions] = &Unexpected<Positions>), ...);
}

template <typename Function>
HostApiEntry Entry(Function function) {
  // The entry type only carries the address; the caller has to cast back to the function's real
  // type before calling it.
  return reinterpret_cast<HostApiEntry>(function);
}

}  // namespace

HostApiEntry* MakeRecordingTable() {
  Recording = RecordingHost{};
  // Every position is filled first and the known ones are replaced afterwards; in the other order
  // the filling would overwrite them.
  FillWithUnexpected(std::make_integer_sequence<int, HostApiMinimumEntries>{});
  Table[HostApiPop] = Entry(Pop);
  Table[HostApiGetTop] = Entry(GetTop);
  Table[HostApiNewClosure] = Entry(NewClosure);
  Table[HostApiSetParamsCheck] = Entry(SetParamsCheck);
  Table[HostApiPushString] = Entry(PushString);
  Table[HostApiPushBool] = Entry(PushBool);
  Table[HostApiGetString] = Entry(GetString);
  Table[HostApiGetInteger] = Entry(GetInteger);
  Table[HostApiSetNativeClosureName] = Entry(SetNativeClosureName);
  Table[HostApiPushRootTable] = Entry(PushRootTable);
  Table[HostApiNewSlot] = Entry(NewSlot);
  return Table;
}

std::vector<SQBool> PushedBools() {
  std::vector<SQBool> values;
  for (const RecordedCall& call : Recording.calls) {
    // PushBool kept its value as a signed integer in first, so it is converted back here, in the
    // order of the calls.
    if (call.position == HostApiPushBool) values.push_back(static_cast<SQBool>(call.first));
  }
  return values;
}
