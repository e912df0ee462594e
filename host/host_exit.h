// The host's exit statuses, and the stop it makes when the module misuses the VM.
#pragma once

#include <string>

enum HostExitStatus {
  HostExitSuccess = 0,
  // A command could not be parsed, or the VM refused or failed a script call.
  HostExitCommandFailed = 1,
  // The module could not be loaded, or lacks one of its four entry points.
  HostExitModuleUnusable = 2,
  // The command line was wrong (an unknown option, a missing value): nothing was loaded.
  // The same status as the tools' usage errors.
  HostExitUsage = 3,
  // The module called a table position the host does not serve.
  HostExitUnsupportedPosition = 4,
  // The module used a stack index or popped values outside its call's frame.
  HostExitStackMisuse = 5,
};

// Flushes standard output (so what the module printed stays in order), writes
// "watchlist-host: <message>" on standard error and ends the process at once: the
// module's call never returns.
[[noreturn]] void StopHost(HostExitStatus status, const std::string& message);
