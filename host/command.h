// One command of watchlist-host, and the reading of its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/vm_value.h"

enum class CommandKind { ScriptCall, Pulse, Unload, Sleep };

struct Command {
  CommandKind kind = CommandKind::ScriptCall;
  std::string function;          // ScriptCall: the root table's slot to call
  std::vector<Value> arguments;  // ScriptCall: after `this`
  uint32_t milliseconds = 0;     // Sleep
};

struct ParsedCommand {
  bool ok = false;
  Command command;
  std::string error;  // when not ok: what is wrong, and at which column
};

// Reads `Name(arg, ...)`, `pulse`, `unload` or `sleep MS`. Arguments are string
// literals (escapes \n \r \t \0 \\ \" \xHH), decimal integers with optional sign (as wide
// as the engine's integer), floats, true, false and null.
ParsedCommand ParseCommand(const std::string& text);
