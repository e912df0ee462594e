// watchlist-host: loads the module, hands it the VM and the table, runs the commands
// given (or read from standard input) and unloads it, as the host program would.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/host_api_table.h"
#include "host/host_exit.h"
#include "host/host_system.h"
#include "host/host_vm.h"
#include "host/module_loader.h"
#include "tools/version.h"

namespace {

const char Usage[] = "usage: watchlist-host [--version] [--module PATH] [COMMAND ...]\n";

struct Options {
  std::string modulePath;
  std::vector<std::string> commands;
};

bool ReadOptions(int argc, char** argv, Options& options) {
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "--module") == 0) {
    if (next + 1 >= argc) return false;
    options.modulePath = argv[next + 1];
    next += 2;
  } else {
    options.modulePath = ExecutableDirectory() + DefaultModuleFileName();
  }
  for (; next < argc; ++next) options.commands.push_back(argv[next]);
  return true;
}

// One command per line; the prompt only for a person at a terminal, so that piped
// output holds nothing but the module's and the calls' lines.
bool RunCommandsFromInput(HostVm& vm, const LoadedModule& module) {
  bool allSucceeded = true;
  bool prompt = StandardInputIsTerminal();
  std::string line;
  for (;;) {
    if (prompt) {
      std::fputs("> ", stdout);
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!RunCommand(line, vm, module)) allSucceeded = false;
  }
  if (prompt) std::fputs("\n", stdout);
  return allSucceeded;
}

bool RunCommandsFromArguments(const std::vector<std::string>& commands, HostVm& vm,
                              const LoadedModule& module) {
  bool allSucceeded = true;
  for (const std::string& command : commands) {
    if (!RunCommand(command, vm, module)) allSucceeded = false;
  }
  return allSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other option, as the usage line has it; what follows is not read.
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    PrintVersion("watchlist-host");
    return HostExitSuccess;
  }
  Options options;
  if (!ReadOptions(argc, argv, options)) {
    std::fputs(Usage, stderr);
    return HostExitCommandFailed;
  }
  LoadedModule module;
  std::string error;
  if (!LoadModule(options.modulePath, module, error)) {
    std::fprintf(stderr, "watchlist-host: %s\n", error.c_str());
    return HostExitModuleUnusable;
  }
  HostVm vm;
  module.load(&vm, HostApiTable());
  std::fflush(stdout);
  bool succeeded = options.commands.empty()
                       ? RunCommandsFromInput(vm, module)
                       : RunCommandsFromArguments(options.commands, vm, module);
  module.unload();
  std::fflush(stdout);
  return succeeded ? HostExitSuccess : HostExitCommandFailed;
}
