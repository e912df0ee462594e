// watchlist-host: loads the module, hands it the VM and the table, runs the commands
// given (or read from standard input) and unloads it, as the host program would.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/host_api_table.h"
#include "host/host_exit.h"
#include "host/host_system.h"
#include "host/host_vm.h"
#include "host/module_loader.h"
#include "tools/tool_options.h"
#include "tools/version.h"

namespace {

// Drives one session with the module: reads the options, loads the library, passes it the VM and
// the function table, runs the commands and calls its unload function. Commands come from the
// operands or, when there are none, line by line from standard input. A failed command does not
// end the session; it only changes the exit status at the end. Failures to load have a status of
// their own.
void PrintHostVersion(void) { PrintVersion("watchlist-host"); }

enum HostOption { OptionModule, HostOptionCount };
const ToolOption HostOptions[HostOptionCount] = {
    {"--module", "PATH", "load the module at PATH (default: the one beside this program)"},
};
const ToolCommandLine HostCommandLine = {
    "watchlist-host",
    "[--module PATH] [COMMAND ...]",
    "Plays the host program: loads the module, runs SQLoad, then each COMMAND in order (or\n"
    "one per line from standard input), then SQUnload. A COMMAND is a script call such as\n"
    "Watchlist_CheckName(\"Name1\"), Watchlist_ForceUpdate() or\n"
    "Watchlist_SetUpdateInterval(21600000), whose value is printed on a line of its own;\n"
    "or pulse (SQPulse), unload (SQUnload), sleep MS.",
    HostOptions,
    HostOptionCount,
    "exit status: 0; 1 when a command could not be parsed or raised an error; 2 when the\n"
    "module cannot be loaded or lacks an entry point; 3 a usage error; 4 and 5 when the\n"
    "module misused the host's table or stack",
    PrintHostVersion,
};

// One command per line; the prompt only for a person at a terminal, so that piped
// output holds nothing but the module's and the calls' lines.
bool RunCommandsFromInput(HostVm& vm, const LoadedModule& module) {
  bool allSucceeded = true;
  bool prompt = StandardInputIsTerminal();
  std::string line;
  for (;;) {
    if (prompt) {
      std::fputs("> ", stdout);
      // The prompt has no line break, so a line-buffered terminal might not show it before the
      // read waits.
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    // Skips blank lines, including one that holds only the carriage return of a Windows line
    // ending.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!RunCommand(line, vm, module)) allSucceeded = false;
  }
  // End of input leaves the cursor behind the last prompt; this moves the shell's own prompt to a
  // fresh line.
  if (prompt) std::fputs("\n", stdout);
  return allSucceeded;
}

bool RunCommandsFromArguments(const std::vector<std::string>& commands, HostVm& vm,
                              const LoadedModule& module) {
  bool allSucceeded = true;
  for (const std::string& command : commands) {
    // The remaining commands still run after a failure, and one failure is enough to make the
    // result false.
    if (!RunCommand(command, vm, module)) allSucceeded = false;
  }
  return allSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is loaded: --help and --version answer without a module.
  ToolArguments arguments;
  switch (ReadToolOptions(HostCommandLine, argc, argv, &arguments)) {
    case ToolOptionsOutcome::Shown:
      return HostExitSuccess;
    case ToolOptionsOutcome::Refused:
      return HostExitUsage;
    case ToolOptionsOutcome::Run:
      break;
  }
  std::string modulePath = arguments.values[OptionModule] != nullptr
                               ? arguments.values[OptionModule]
                               : ExecutableDirectory() + DefaultModuleFileName();
  std::vector<std::string> commands(arguments.operands,
                                    arguments.operands + arguments.operandCount);
  LoadedModule module;
  std::string error;
  if (!LoadModule(modulePath, module, error)) {
    std::fprintf(stderr, "watchlist-host: %s\n", error.c_str());
    return HostExitModuleUnusable;
  }
  HostVm vm;
  module.load(&vm, HostApiTable());
  std::fflush(stdout);
  bool succeeded = commands.empty() ? RunCommandsFromInput(vm, module)
                                    : RunCommandsFromArguments(commands, vm, module);
  module.unload();
  std::fflush(stdout);
  return succeeded ? HostExitSuccess : HostExitCommandFailed;
}
