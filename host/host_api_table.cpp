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

typedef std::array<HostApiEntry, HostApiTableSize> HostApiEntries;

// One trap per position, so that the position is known without any argument: the
// module may call it with any arguments at all, and cdecl leaves them to the caller.
template <std::size_t Position>
void WATCHLIST_CDECL TrapUnsupportedPosition() {
  StopHost(HostExitUnsupportedPosition,
           "the module called unsupported host API position " + std::to_string(Position));
}

template <std::size_t... Positions>
HostApiEntries MakeTraps(std::index_sequence<Positions...>) {
  return HostApiEntries{{&TrapUnsupportedPosition<Positions>...}};
}

template <typename Function>
HostApiEntry AsEntry(Function function) {
  return reinterpret_cast<HostApiEntry>(function);
}

HostApiEntries BuildTable() {
  HostApiEntries table = MakeTraps(std::make_index_sequence<HostApiTableSize>());
  table[HostApiPop] = AsEntry(&HostPop);
  table[HostApiGetTop] = AsEntry(&HostGetTop);
  table[HostApiNewClosure] = AsEntry(&HostNewClosure);
  table[HostApiSetParamsCheck] = AsEntry(&HostSetParamsCheck);
  table[HostApiPushString] = AsEntry(&HostPushString);
  table[HostApiPushBool] = AsEntry(&HostPushBool);
  table[HostApiGetString] = AsEntry(&HostGetString);
  table[HostApiGetInteger] = AsEntry(&HostGetInteger);
  table[HostApiSetNativeClosureName] = AsEntry(&HostSetNativeClosureName);
  table[HostApiPushRootTable] = AsEntry(&HostPushRootTable);
  table[HostApiNewSlot] = AsEntry(&HostNewSlot);
  return table;
}

}  // namespace

HostApiEntry* HostApiTable() {
  static HostApiEntries table = BuildTable();
  return table.data();
}
