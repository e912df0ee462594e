// The table's layout: the module's eleven positions served, every other one a trap
// that names its position and stops the host.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/host_api_functions.h"
#include "host/host_api_table.h"
#include "host/host_vm.h"

namespace {

const int ServedPositions[] = {HostApiPop,           HostApiGetTop,   HostApiNewClosure,
                               HostApiSetParamsCheck, HostApiPushString, HostApiPushBool,
                               HostApiGetString,     HostApiGetInteger, HostApiSetNativeClosureName,
                               HostApiPushRootTable, HostApiNewSlot};

bool IsServed(int position) {
  for (int served : ServedPositions) {
    if (served == position) return true;
  }
  return false;
}

TEST(HostApiTable, ServesTheModulesPositions) {
  HostApiEntry* table = HostApiTable();
  EXPECT_GE(static_cast<int>(HostApiTableSize), static_cast<int>(HostApiMinimumEntries));
  EXPECT_EQ(table[HostApiPop], reinterpret_cast<HostApiEntry>(&HostPop));
  EXPECT_EQ(table[HostApiGetTop], reinterpret_cast<HostApiEntry>(&HostGetTop));
  EXPECT_EQ(table[HostApiNewClosure], reinterpret_cast<HostApiEntry>(&HostNewClosure));
  EXPECT_EQ(table[HostApiSetParamsCheck], reinterpret_cast<HostApiEntry>(&HostSetParamsCheck));
  EXPECT_EQ(table[HostApiPushString], reinterpret_cast<HostApiEntry>(&HostPushString));
  EXPECT_EQ(table[HostApiPushBool], reinterpret_cast<HostApiEntry>(&HostPushBool));
  EXPECT_EQ(table[HostApiGetString], reinterpret_cast<HostApiEntry>(&HostGetString));
  EXPECT_EQ(table[HostApiGetInteger], reinterpret_cast<HostApiEntry>(&HostGetInteger));
  EXPECT_EQ(table[HostApiSetNativeClosureName],
            reinterpret_cast<HostApiEntry>(&HostSetNativeClosureName));
  EXPECT_EQ(table[HostApiPushRootTable], reinterpret_cast<HostApiEntry>(&HostPushRootTable));
  EXPECT_EQ(table[HostApiNewSlot], reinterpret_cast<HostApiEntry>(&HostNewSlot));
  // The table is handed out once and never rebuilt.
  EXPECT_EQ(HostApiTable(), table);
}

TEST(HostApiTable, EveryOtherPositionHasATrapOfItsOwn) {
  HostApiEntry* table = HostApiTable();
  std::set<HostApiEntry> traps;
  for (int position = 0; position < HostApiTableSize; ++position) {
    if (IsServed(position)) continue;
    ASSERT_NE(table[position], nullptr) << position;
    traps.insert(table[position]);
  }
  EXPECT_EQ(traps.size(), static_cast<size_t>(HostApiTableSize) - std::size(ServedPositions));
}

TEST(HostApiTableDeathTest, EveryUnusedPositionStopsTheHostNamingIt) {
  HostApiEntry* table = HostApiTable();
  for (int position = 0; position < HostApiTableSize; ++position) {
    if (IsServed(position)) continue;
    SCOPED_TRACE(position);
    std::string message =
        "^watchlist-host: the module called unsupported host API position " + std::to_string(position) + "\n$";
    EXPECT_EXIT(table[position](), testing::ExitedWithCode(3), message);
  }
}

}  // namespace
