// The table's layout: the module's eleven positions served, every other one a trap
// that names its position and stops the host.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/host_api_functions.h"
#include "host/host_api_table.h"
#include "host/host_vm.h"

namespace {

// Checks the function table position by position: the ones listed here hold the host's own
// functions, and each of the others holds a separate trap that ends the process. Both trap tests
// use this list, through IsServed, to decide what to skip. A position the host starts to serve
// must therefore be added here, or those tests will treat its function as a trap.
const int ServedPositions[] = {
    VmApiPop,      VmApiGetTop,    VmApiNewClosure, VmApiSetParamsCheck,       VmApiPushString,
    VmApiPushBool, VmApiGetString, VmApiGetInteger, VmApiSetNativeClosureName, VmApiPushRootTable,
    VmApiNewSlot};

bool IsServed(int position) {
  for (int served : ServedPositions) {
    if (served == position) return true;
  }
  return false;
}

TEST(HostApiTable, ServesTheModulesPositions) {
  VmApiEntry* table = HostApiTable();
  EXPECT_GE(static_cast<int>(HostApiTableSize), static_cast<int>(VmApiMinimumEntries));
  // The functions differ in signature, so they are cast to the common entry type for comparing
  // addresses; a call needs the cast back.
  EXPECT_EQ(table[VmApiPop], reinterpret_cast<VmApiEntry>(&HostPop));
  EXPECT_EQ(table[VmApiGetTop], reinterpret_cast<VmApiEntry>(&HostGetTop));
  EXPECT_EQ(table[VmApiNewClosure], reinterpret_cast<VmApiEntry>(&HostNewClosure));
  EXPECT_EQ(table[VmApiSetParamsCheck], reinterpret_cast<VmApiEntry>(&HostSetParamsCheck));
  EXPECT_EQ(table[VmApiPushString], reinterpret_cast<VmApiEntry>(&HostPushString));
  EXPECT_EQ(table[VmApiPushBool], reinterpret_cast<VmApiEntry>(&HostPushBool));
  EXPECT_EQ(table[VmApiGetString], reinterpret_cast<VmApiEntry>(&HostGetString));
  EXPECT_EQ(table[VmApiGetInteger], reinterpret_cast<VmApiEntry>(&HostGetInteger));
  EXPECT_EQ(table[VmApiSetNativeClosureName],
            reinterpret_cast<VmApiEntry>(&HostSetNativeClosureName));
  EXPECT_EQ(table[VmApiPushRootTable], reinterpret_cast<VmApiEntry>(&HostPushRootTable));
  EXPECT_EQ(table[VmApiNewSlot], reinterpret_cast<VmApiEntry>(&HostNewSlot));
  // The table is handed out once and never rebuilt.
  EXPECT_EQ(HostApiTable(), table);
}

TEST(HostApiTable, EveryOtherPositionHasATrapOfItsOwn) {
  VmApiEntry* table = HostApiTable();
  // A set drops duplicates, so two positions sharing one trap would make it smaller than the
  // number of unserved positions.
  std::set<VmApiEntry> traps;
  for (int position = 0; position < HostApiTableSize; ++position) {
    if (IsServed(position)) continue;
    ASSERT_NE(table[position], nullptr) << position;
    traps.insert(table[position]);
  }
  // The subtraction holds only while the served list has no repeats and stays within the table.
  EXPECT_EQ(traps.size(), static_cast<size_t>(HostApiTableSize) - std::size(ServedPositions));
}

TEST(HostApiTableDeathTest, EveryUnusedPositionStopsTheHostNamingIt) {
  VmApiEntry* table = HostApiTable();
  for (int position = 0; position < HostApiTableSize; ++position) {
    if (IsServed(position)) continue;
    SCOPED_TRACE(position);
    std::string message = "^watchlist-host: the module called unsupported host API position " +
                          std::to_string(position) + "\n$";
    EXPECT_EXIT(table[position](), testing::ExitedWithCode(4), message);
  }
}

}  // namespace
