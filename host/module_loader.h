// Loading the module and finding its four entry points.
#pragma once

#include <cstdint>
#include <string>

#include "host/engine_api.h"

typedef int32_t(HOST_CDECL* ModuleLoadFunction)(VmHandle vm, VmApiEntry* api);
typedef int32_t(HOST_CDECL* ModuleEntryFunction)(void);

struct LoadedModule {
  void* handle = nullptr;
  ModuleLoadFunction load = nullptr;
  ModuleEntryFunction pulse = nullptr;
  ModuleEntryFunction unload = nullptr;
  ModuleEntryFunction callback = nullptr;
};

// Loads the module at `path` and resolves SQLoad, SQPulse, SQUnload and SQCallback
// under their plain names. The path is a path, a bare name too (a file of the current
// folder): the system's library search is never asked. False with the reason in `error` when the
// file cannot be loaded or an entry point is missing; nothing stays loaded then.
bool LoadModule(const std::string& path, LoadedModule& module, std::string& error);

// The file name of the module beside the host: Corvay_Watchlist.so or .dll.
const char* DefaultModuleFileName();
