// The scripting engine's interface as this host serves it, declared from the engine's own
// rule and never taken from the module: integers and booleans as wide as a pointer, the
// native function type, the table's positions and the function type at each of them.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL
#endif

struct HostVm;
typedef HostVm* VmHandle;

// The engine's integer is as wide as a pointer: 32 bits in a 32-bit build, 64 in a 64-bit
// one. Its boolean is its unsigned integer; its results are its integer.
typedef std::conditional_t<sizeof(void*) == 8, int64_t, int32_t> VmInteger;
typedef std::make_unsigned_t<VmInteger> VmUnsignedInteger;
typedef VmUnsignedInteger VmBool;
typedef VmInteger VmResult;
static_assert(sizeof(VmInteger) == sizeof(void*), "the engine's integer is as wide as a pointer");

// A native function: gives the count of values it pushed as its result.
typedef VmInteger(HOST_CDECL* VmNativeFunction)(VmHandle vm);

// Entries are stored as plain function addresses and cast to their type at the call.
typedef void(HOST_CDECL* VmApiEntry)(void);

enum VmApiPosition {
  VmApiPop = 17,
  VmApiGetTop = 20,
  VmApiNewClosure = 28,
  VmApiSetParamsCheck = 29,
  VmApiPushString = 31,
  VmApiPushBool = 34,
  VmApiGetString = 43,
  VmApiGetInteger = 44,
  VmApiSetNativeClosureName = 55,
  VmApiPushRootTable = 66,
  VmApiNewSlot = 71,
  VmApiMinimumEntries = 72,
};

typedef void(HOST_CDECL* VmPopFunction)(VmHandle vm, VmInteger count);
typedef VmInteger(HOST_CDECL* VmGetTopFunction)(VmHandle vm);
typedef void(HOST_CDECL* VmNewClosureFunction)(VmHandle vm, VmNativeFunction function,
                                               VmUnsignedInteger freeVariables);
typedef VmResult(HOST_CDECL* VmSetParamsCheckFunction)(VmHandle vm, VmInteger count,
                                                       const char* typeMask);
typedef void(HOST_CDECL* VmPushStringFunction)(VmHandle vm, const char* text, VmInteger length);
typedef void(HOST_CDECL* VmPushBoolFunction)(VmHandle vm, VmBool value);
typedef VmResult(HOST_CDECL* VmGetStringFunction)(VmHandle vm, VmInteger index, const char** text);
typedef VmResult(HOST_CDECL* VmGetIntegerFunction)(VmHandle vm, VmInteger index, VmInteger* value);
typedef VmResult(HOST_CDECL* VmSetNativeClosureNameFunction)(VmHandle vm, VmInteger index,
                                                             const char* name);
typedef void(HOST_CDECL* VmPushRootTableFunction)(VmHandle vm);
typedef VmResult(HOST_CDECL* VmNewSlotFunction)(VmHandle vm, VmInteger index, VmBool isStatic);
