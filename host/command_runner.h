// Running watchlist-host's commands against the loaded module and its VM.
#pragma once

#include <string>

#include "host/host_vm.h"
#include "host/module_loader.h"

// Parses and runs one command: prints a script call's value on standard output, or
// `error: <reason>` on standard error. False when the command could not be parsed or
// its call was refused or failed.
bool RunCommand(const std::string& text, HostVm& vm, const LoadedModule& module);
