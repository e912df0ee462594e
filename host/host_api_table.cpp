// The table handed to the module: the VM's functions at their positions, a trap at
// every other one.
#include "host/host_api_table.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "host/host_api_functions.h"
#include "host/host_exit.h"
#include "host/host_vm.h"

namespace {

typedef std::array<VmApiEntry, HostApiTableSize> HostApiEntries;

// One trap per position, so that the position is known without any argument: the
// module may call it with any arguments at all, and cdecl leaves them to the caller.
template <std::size_t Position>
void HOST_CDECL TrapUnsupportedPosition() {
  StopHost(HostExitUnsupportedPosition,
           "the module called unsupported host API position " + std::to_string(Position));
}

template <std::size_t... Positions>
HostApiEntries MakeTraps(std::index_sequence<Positions...>) {
  return HostApiEntries{{&TrapUnsupportedPosition<Positions>...}};
}

template <typename Function>
VmApiEntry AsEntry(Function function) {
  return reinterpret_cast<VmApiEntry>(function);
}

HostApiEntries BuildTable() {
  HostApiEntries table = MakeTraps(std::make_index_sequence<HostApiTableSize>());
  table[VmApiPop] = AsEntry(&HostPop);
  table[VmApiGetTop] = AsEntry(&HostGetTop);
  table[VmApiNewClosure] = AsEntry(&HostNewClosure);
  table[VmApiSetParamsCheck] = AsEntry(&HostSetParamsCheck);
  table[VmApiPushString] = AsEntry(&HostPushString);
  table[VmApiPushBool] = AsEntry(&HostPushBool);
  table[VmApiGetString] = AsEntry(&HostGetString);
  table[VmApiGetInteger] = AsEntry(&HostGetInteger);
  table[VmApiSetNativeClosureName] = AsEntry(&HostSetNativeClosureName);
  table[VmApiPushRootTable] = AsEntry(&HostPushRootTable);
  table[VmApiNewSlot] = AsEntry(&HostNewSlot);
  return table;
}

}  // namespace

VmApiEntry* HostApiTable() {
  static HostApiEntries table = BuildTable();
  return table.data();
}
