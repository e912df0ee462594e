// Publishing of the script functions in the VM's root table.
#include <cstdio>

#include "module/module.h"
#include "module/script_handlers.h"

namespace {

struct ScriptFunction {
  const char* name;
  SQFunction handler;
  const char* argumentType;  // type letter of the one argument; null: no parameter check
};

const ScriptFunction ScriptFunctions[] = {
    {"Watchlist_CheckName", Watchlist_CheckName, "s"},
    {"Watchlist_ForceUpdate", Watchlist_ForceUpdate, nullptr},
    {"Watchlist_SetUpdateInterval", Watchlist_SetUpdateInterval, "i"},
};

// Sets root[name] to a closure over the handler; leaves the stack as it found it.
void RegisterScriptFunction(HSQUIRRELVM vm, const ScriptFunction& function) {
  SqPushRootTable(vm);
  SqPushString(vm, function.name, -1);
  SqNewClosure(vm, function.handler, 0);
  if (function.argumentType != nullptr) {
    // The VM copies the mask, so a short-lived buffer serves.
    char typeMask[32];
    std::snprintf(typeMask, sizeof typeMask, "t%s", function.argumentType);
    SqSetParamsCheck(vm, 2, typeMask);
  }
  SqSetNativeClosureName(vm, -1, function.name);
  SqNewSlot(vm, -3, false);
  SqPop(vm, 1);
}

}  // namespace

void RegisterScriptFunctions(HSQUIRRELVM vm) {
  for (const ScriptFunction& function : ScriptFunctions) RegisterScriptFunction(vm, function);
}
