// Running one command and printing its outcome, in order with the module's own output.
#include "host/command_runner.h"

#include <cstdio>

#include "host/command.h"
#include "host/host_system.h"
#include "host/value_format.h"

namespace {

// Standard output is flushed first, so that the error lands after what came before it.
bool ReportError(const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", reason.c_str());
  std::fflush(stderr);
  return false;
}

bool RunScriptCall(const Command& command, HostVm& vm) {
  CallResult result = vm.CallByName(command.function, command.arguments);
  if (!result.ok) return ReportError(result.error);
  std::printf("%s\n", FormatValue(result.value).c_str());
  return true;
}

}  // namespace

bool RunCommand(const std::string& text, HostVm& vm, const LoadedModule& module) {
  ParsedCommand parsed = ParseCommand(text);
  if (!parsed.ok) return ReportError("cannot read command '" + text + "': " + parsed.error);
  const Command& command = parsed.command;
  bool succeeded = true;
  switch (command.kind) {
    case CommandKind::ScriptCall:
      succeeded = RunScriptCall(command, vm);
      break;
    case CommandKind::Pulse:
      module.pulse();
      break;
    case CommandKind::Unload:
      module.unload();
      break;
    case CommandKind::Sleep:
      SleepMilliseconds(command.milliseconds);
      break;
  }
  std::fflush(stdout);
  return succeeded;
}
