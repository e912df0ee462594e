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
inline SQResult PublishFunction(HostVm& vm, const std::string& name, SQFunction handler,
                                SQInteger count, const char* mask) {
  SQResult checkResult = 0;
  TableFunction<SqPushRootTableFunction>(HostApiPushRootTable)(&vm);
  TableFunction<SqPushStringFunction>(HostApiPushString)(&vm, name.c_str(), -1);
  TableFunction<SqNewClosureFunction>(HostApiNewClosure)(&vm, handler, 0);
  if (mask != nullptr) {
    checkResult = TableFunction<SqSetParamsCheckFunction>(HostApiSetParamsCheck)(&vm, count, mask);
  }
  TableFunction<SqSetNativeClosureNameFunction>(HostApiSetNativeClosureName)(&vm, -1, name.c_str());
  TableFunction<SqNewSlotFunction>(HostApiNewSlot)(&vm, -3, 0);
  TableFunction<SqPopFunction>(HostApiPop)(&vm, 1);
  return checkResult;
}
