// The host's table of scripting-engine functions: the positions the module calls, their
// types, and one small wrapper per position. The table is the module's only way into the VM.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define WATCHLIST_CDECL __cdecl
#else
#define WATCHLIST_CDECL
#endif

// The VM handle: the module only passes it on.
typedef struct ScriptVm* HSQUIRRELVM;
// The engine's integer is as wide as a pointer: 32 bits in the DLL and the 32-bit Linux
// module, 64 in a 64-bit build. Stack indices, counts, lengths, the values sq_getinteger
// writes and a handler's result all have this width; the boolean is its unsigned twin.
typedef intptr_t SQInteger;
typedef uintptr_t SQUnsignedInteger;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQResult;

// A native function of the VM: gives the count of values it pushed as its result.
typedef SQInteger(WATCHLIST_CDECL* SQFunction)(HSQUIRRELVM vm);

// Entries are stored as plain function addresses and cast to their type at the call.
typedef void(WATCHLIST_CDECL* HostApiEntry)(void);

enum HostApiPosition {
  HostApiPop = 17,
  HostApiGetTop = 20,
  HostApiNewClosure = 28,
  HostApiSetParamsCheck = 29,
  HostApiPushString = 31,
  HostApiPushBool = 34,
  HostApiGetString = 43,
  HostApiGetInteger = 44,
  HostApiSetNativeClosureName = 55,
  HostApiPushRootTable = 66,
  HostApiNewSlot = 71,
  HostApiMinimumEntries = 72,
};

typedef void(WATCHLIST_CDECL* SqPopFunction)(HSQUIRRELVM vm, SQInteger count);
typedef SQInteger(WATCHLIST_CDECL* SqGetTopFunction)(HSQUIRRELVM vm);
typedef void(WATCHLIST_CDECL* SqNewClosureFunction)(HSQUIRRELVM vm, SQFunction function,
                                                    SQUnsignedInteger freeVariables);
typedef SQResult(WATCHLIST_CDECL* SqSetParamsCheckFunction)(HSQUIRRELVM vm, SQInteger count,
                                                            const char* typeMask);
typedef void(WATCHLIST_CDECL* SqPushStringFunction)(HSQUIRRELVM vm, const char* text,
                                                    SQInteger length);
typedef void(WATCHLIST_CDECL* SqPushBoolFunction)(HSQUIRRELVM vm, SQBool value);
typedef SQResult(WATCHLIST_CDECL* SqGetStringFunction)(HSQUIRRELVM vm, SQInteger index,
                                                       const char** text);
typedef SQResult(WATCHLIST_CDECL* SqGetIntegerFunction)(HSQUIRRELVM vm, SQInteger index,
                                                        SQInteger* value);
typedef SQResult(WATCHLIST_CDECL* SqSetNativeClosureNameFunction)(HSQUIRRELVM vm, SQInteger index,
                                                                  const char* name);
typedef void(WATCHLIST_CDECL* SqPushRootTableFunction)(HSQUIRRELVM vm);
typedef SQResult(WATCHLIST_CDECL* SqNewSlotFunction)(HSQUIRRELVM vm, SQInteger index,
                                                     SQBool isStatic);

// The table handed to SQLoad; kept from then on, never cleared.
extern HostApiEntry* HostApi;

// Each call reads its entry afresh from the table.
template <typename Function>
inline Function HostApiFunction(HostApiPosition position) {
  return reinterpret_cast<Function>(HostApi[position]);
}

// The wrappers drop the engine's results, as nothing here may act on them. A failed
// registration call only leaves a script without its function, which the module could not
// mend. The handlers' reads of index 2 cannot fail: the VM calls a handler only after the
// parameter check set at registration passed, so that index holds a string for
// Watchlist_CheckName and an integer for Watchlist_SetUpdateInterval.
inline void SqPop(HSQUIRRELVM vm, SQInteger count) {
  HostApiFunction<SqPopFunction>(HostApiPop)(vm, count);
}
inline SQInteger SqGetTop(HSQUIRRELVM vm) {
  return HostApiFunction<SqGetTopFunction>(HostApiGetTop)(vm);
}
inline void SqNewClosure(HSQUIRRELVM vm, SQFunction function, SQUnsignedInteger freeVariables) {
  HostApiFunction<SqNewClosureFunction>(HostApiNewClosure)(vm, function, freeVariables);
}
inline void SqSetParamsCheck(HSQUIRRELVM vm, SQInteger count, const char* typeMask) {
  HostApiFunction<SqSetParamsCheckFunction>(HostApiSetParamsCheck)(vm, count, typeMask);
}
inline void SqPushString(HSQUIRRELVM vm, const char* text, SQInteger length) {
  HostApiFunction<SqPushStringFunction>(HostApiPushString)(vm, text, length);
}
inline void SqPushBool(HSQUIRRELVM vm, bool value) {
  HostApiFunction<SqPushBoolFunction>(HostApiPushBool)(vm, value ? SQBool{1} : SQBool{0});
}
inline void SqGetString(HSQUIRRELVM vm, SQInteger index, const char** text) {
  HostApiFunction<SqGetStringFunction>(HostApiGetString)(vm, index, text);
}
inline void SqGetInteger(HSQUIRRELVM vm, SQInteger index, SQInteger* value) {
  HostApiFunction<SqGetIntegerFunction>(HostApiGetInteger)(vm, index, value);
}
inline void SqSetNativeClosureName(HSQUIRRELVM vm, SQInteger index, const char* name) {
  HostApiFunction<SqSetNativeClosureNameFunction>(HostApiSetNativeClosureName)(vm, index, name);
}
inline void SqPushRootTable(HSQUIRRELVM vm) {
  HostApiFunction<SqPushRootTableFunction>(HostApiPushRootTable)(vm);
}
inline void SqNewSlot(HSQUIRRELVM vm, SQInteger index, bool isStatic) {
  HostApiFunction<SqNewSlotFunction>(HostApiNewSlot)(vm, index, isStatic ? SQBool{1} : SQBool{0});
}
