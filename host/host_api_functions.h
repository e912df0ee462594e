// The VM functions served at the table positions the module calls.
#pragma once

#include "module/host_api.h"

void WATCHLIST_CDECL HostPop(HSQUIRRELVM vm, SQInteger count);
SQInteger WATCHLIST_CDECL HostGetTop(HSQUIRRELVM vm);
void WATCHLIST_CDECL HostNewClosure(HSQUIRRELVM vm, SQFunction function,
                                    SQInteger freeVariables);
SQResult WATCHLIST_CDECL HostSetParamsCheck(HSQUIRRELVM vm, SQInteger count,
                                            const char* typeMask);
void WATCHLIST_CDECL HostPushString(HSQUIRRELVM vm, const char* text, SQInteger length);
void WATCHLIST_CDECL HostPushBool(HSQUIRRELVM vm, SQBool value);
SQResult WATCHLIST_CDECL HostGetString(HSQUIRRELVM vm, SQInteger index, const char** text);
SQResult WATCHLIST_CDECL HostGetInteger(HSQUIRRELVM vm, SQInteger index, SQInteger* value);
SQResult WATCHLIST_CDECL HostSetNativeClosureName(HSQUIRRELVM vm, SQInteger index,
                                                  const char* name);
void WATCHLIST_CDECL HostPushRootTable(HSQUIRRELVM vm);
SQResult WATCHLIST_CDECL HostNewSlot(HSQUIRRELVM vm, SQInteger index, SQBool isStatic);
