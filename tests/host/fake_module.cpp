// A small module for the host's own tests: the four entry points, each saying that it
// ran, and a few script functions that return what the VM handed them.
#include <cstdio>

#include "module/module.h"

HostApiEntry* HostApi = nullptr;

namespace {

// Echo(s): the string it was given, up to its first NUL.
SQInteger WATCHLIST_CDECL Echo(HSQUIRRELVM vm) {
  const char* text = nullptr;
  SqGetString(vm, 2, &text);
  SqPushString(vm, text, -1);
  return 1;
}

// IsPositive(i)
SQInteger WATCHLIST_CDECL IsPositive(HSQUIRRELVM vm) {
  SQInteger value = 0;
  SqGetInteger(vm, 2, &value);
  SqPushBool(vm, value > 0);
  return 1;
}

// HasNoArguments(...): no check is set, so any number of arguments reaches it.
SQInteger WATCHLIST_CDECL HasNoArguments(HSQUIRRELVM vm) {
  SqPushBool(vm, SqGetTop(vm) == 1);
  return 1;
}

// Say(): prints a line and returns no value.
SQInteger WATCHLIST_CDECL Say(HSQUIRRELVM vm) {
  static_cast<void>(vm);
  std::printf("[FAKE] said\n");
  return 0;
}

void Publish(HSQUIRRELVM vm, const char* name, SQFunction handler, const char* mask) {
  SqPushRootTable(vm);
  SqPushString(vm, name, -1);
  SqNewClosure(vm, handler, 0);
  if (mask != nullptr) SqSetParamsCheck(vm, 2, mask);
  SqSetNativeClosureName(vm, -1, name);
  SqNewSlot(vm, -3, false);
  SqPop(vm, 1);
}

}  // namespace

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQLoad(HSQUIRRELVM vm, HostApiEntry* api) {
  HostApi = api;
  Publish(vm, "Echo", &Echo, "ts");
  Publish(vm, "IsPositive", &IsPositive, "ti");
  Publish(vm, "HasNoArguments", &HasNoArguments, nullptr);
  Publish(vm, "Say", &Say, nullptr);
  std::printf("[FAKE] loaded\n");
  return 0;
}

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQPulse(void) {
  std::printf("[FAKE] pulse\n");
  return 0;
}

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQUnload(void) {
  std::printf("[FAKE] unload\n");
  return 0;
}

#if !defined(FAKE_MODULE_WITHOUT_CALLBACK)
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQCallback(void) { return 0; }
#endif
