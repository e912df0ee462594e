// The VM functions served at the table positions the module calls, typed as the engine
// declares them (host/engine_api.h).
#pragma once

#include "host/engine_api.h"

// Declares the entry points that the host's table builder casts to VmApiEntry and stores at the
// matching VmApi positions, from which the module calls them. The cast erases each signature, so
// parameter types and HOST_CDECL must agree with what the module calls through; the compiler
// cannot check that at the table.
void HOST_CDECL HostPop(VmHandle vm, VmInteger count);
VmInteger HOST_CDECL HostGetTop(VmHandle vm);
void HOST_CDECL HostNewClosure(VmHandle vm, VmNativeFunction function,
                               VmUnsignedInteger freeVariables);
VmResult HOST_CDECL HostSetParamsCheck(VmHandle vm, VmInteger count, const char* typeMask);
void HOST_CDECL HostPushString(VmHandle vm, const char* text, VmInteger length);
void HOST_CDECL HostPushBool(VmHandle vm, VmBool value);
VmResult HOST_CDECL HostGetString(VmHandle vm, VmInteger index, const char** text);
VmResult HOST_CDECL HostGetInteger(VmHandle vm, VmInteger index, VmInteger* value);
VmResult HOST_CDECL HostSetNativeClosureName(VmHandle vm, VmInteger index, const char* name);
void HOST_CDECL HostPushRootTable(VmHandle vm);
VmResult HOST_CDECL HostNewSlot(VmHandle vm, VmInteger index, VmBool isStatic);
