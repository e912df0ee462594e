// A host table that records every call the module makes through it, with a pretend stack
// depth, so tests can check positions, arguments and the balance of the stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/host_api.h"

struct RecordedCall {
  int position;
  HSQUIRRELVM vm;
  std::string text;      // string argument, copied at the call
  SQInteger first;       // first integer argument, at the engine's width
  SQInteger second;      // second integer argument
  const void* function;  // handler given to the closure
};

struct RecordingHost {
  std::vector<RecordedCall> calls;
  SQInteger depth = 0;                  // values pushed minus values removed
  SQInteger top = 1;                    // what sq_gettop answers
  const char* stringArgument = "";      // what sq_getstring gives for index 2
  SQInteger integerArgument = 0;        // what sq_getinteger gives for index 2
  std::vector<std::string> unexpected;  // positions the module should never call
};

// The recorder behind the table; reset by MakeRecordingTable.
extern RecordingHost Recording;

// A table of HostApiMinimumEntries entries; fresh recording on each call.
HostApiEntry* MakeRecordingTable();

// Values pushed with sq_pushbool, in order.
std::vector<SQBool> PushedBools();
