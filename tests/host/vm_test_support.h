// Helpers for the VM's tests: the table's functions by position, and publishing a
// handler in the root table the way a module does.
#pragma once

#include <string>

#include "host/host_api_table.h"
#include "host/host_vm.h"

template <typename Function>
Function TableFunction(int position) {
  return reinterpret_cast<Function>(HostApiTable()[position]);
}

// Root table, name, closure, optional check, name, slot, pop: what a module calls. The
// check is set only when mask is not null; its result is given back.
inline VmResult PublishFunction(HostVm& vm, const std::string& name, VmNativeFunction handler,
                                VmInteger count, const char* mask) {
  VmResult checkResult = 0;
  TableFunction<VmPushRootTableFunction>(VmApiPushRootTable)(&vm);
  TableFunction<VmPushStringFunction>(VmApiPushString)(&vm, name.c_str(), -1);
  TableFunction<VmNewClosureFunction>(VmApiNewClosure)(&vm, handler, 0);
  if (mask != nullptr) {
    checkResult = TableFunction<VmSetParamsCheckFunction>(VmApiSetParamsCheck)(&vm, count, mask);
  }
  TableFunction<VmSetNativeClosureNameFunction>(VmApiSetNativeClosureName)(&vm, -1, name.c_str());
  TableFunction<VmNewSlotFunction>(VmApiNewSlot)(&vm, -3, 0);
  TableFunction<VmPopFunction>(VmApiPop)(&vm, 1);
  return checkResult;
}
