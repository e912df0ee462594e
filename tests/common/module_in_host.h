// The module's calls meet the stand-in host only at the VM handle, the table and the
// handlers, each side with its own declarations, as a real host and a loaded module meet.
#pragma once

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"

// The stand-in VM as the module's handle.
inline HSQUIRRELVM ModuleHandleOf(HostVm& vm) { return reinterpret_cast<HSQUIRRELVM>(&vm); }

// The stand-in host's table as the module's.
inline HostApiEntry* ModuleTableOfHost() { return reinterpret_cast<HostApiEntry*>(HostApiTable()); }

// A handler of the module as the stand-in VM calls it.
inline VmNativeFunction HostHandlerOf(SQFunction handler) {
  return reinterpret_cast<VmNativeFunction>(handler);
}
