// The module's calls meet the stand-in host only at the VM handle, the table and the
// handlers, each side with its own declarations, as a real host and a loaded module meet.
#pragma once

#include <type_traits>

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"

// The casts below are sound only while both sides declare the engine's integer, its unsigned
// twin, its boolean and its result alike: each as wide as a pointer, signed as the engine's.
template <typename ModuleType, typename HostType>
constexpr bool DeclaredAlike() {
  return sizeof(ModuleType) == sizeof(HostType) && sizeof(HostType) == sizeof(void*) &&
         std::is_signed<ModuleType>::value == std::is_signed<HostType>::value;
}
static_assert(DeclaredAlike<SQInteger, VmInteger>() && std::is_signed<SQInteger>::value,
              "the engine's integer: signed, as wide as a pointer, on both sides");
static_assert(DeclaredAlike<SQUnsignedInteger, VmUnsignedInteger>() &&
                  std::is_unsigned<SQUnsignedInteger>::value,
              "the engine's unsigned integer: as wide as a pointer, on both sides");
static_assert(DeclaredAlike<SQBool, VmBool>() && std::is_unsigned<SQBool>::value,
              "the engine's boolean is its unsigned integer, on both sides");
static_assert(DeclaredAlike<SQResult, VmResult>() && std::is_signed<SQResult>::value,
              "the engine's result is its integer, on both sides");

// The stand-in VM as the module's handle.
inline HSQUIRRELVM ModuleHandleOf(HostVm& vm) { return reinterpret_cast<HSQUIRRELVM>(&vm); }

// The stand-in host's table as the module's.
inline HostApiEntry* ModuleTableOfHost() { return reinterpret_cast<HostApiEntry*>(HostApiTable()); }

// A handler of the module as the stand-in VM calls it.
inline VmNativeFunction HostHandlerOf(SQFunction handler) {
  return reinterpret_cast<VmNativeFunction>(handler);
}
