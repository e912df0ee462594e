// The store and its lookup: exact byte comparison, order, duplicates, ownership, clearing,
// the heap calls its growth costs, and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "watchlist/name_table.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

namespace {

// One row of the lookup table: the names in stored are added to an emptied list, asked is looked
// up, and listed is the answer expected. The text in what is printed when the answer differs.
struct LookupCase {
  const char* what;
  std::vector<std::string> stored;
  std::string asked;
  bool listed;
};

// Names reach the store through c_str(), so a NUL inside a row would cut the name short. A hex
// escape takes in every hex digit after it: "N\xe4me" works because m is no hex digit, but a
// letter from a to f there would be read as part of the escape.
const LookupCase LookupCases[] = {
    {"empty list, empty name", {}, "", false},
    {"empty list, a name", {}, "Name1", false},
    {"exact name", {"Name1", "Name2"}, "Name2", true},
    {"first name", {"Name1", "Name2"}, "Name1", true},
    {"lower case", {"Name1", "Name2"}, "name2", false},
    {"upper case", {"Name1", "Name2"}, "NAME2", false},
    {"prefix", {"Name1", "Name2"}, "Name", false},
    {"longer", {"Name1", "Name2"}, "Name22", false},
    {"space before", {"Name1", "Name2"}, " Name2", false},
    {"space after", {"Name1", "Name2"}, "Name2 ", false},
    {"stored with CR, asked without", {"Name1\r"}, "Name1", false},
    {"stored without CR, asked with", {"Name1"}, "Name1\r", false},
    {"both with CR", {"Name1\r"}, "Name1\r", true},
    {"tab counts", {"Name\t1"}, "Name 1", false},
    {"empty name not stored", {"Name1"}, "", false},
    {"empty name stored", {"Name1", ""}, "", true},
    {"duplicate", {"Name1", "Name1"}, "Name1", true},
    {"same length, other bytes", {"abcd", "abce"}, "abce", true},
    {"8-bit bytes", {"N\xe4me", "\xef\xbb\xbfName"}, "\xef\xbb\xbfName", true},
    {"8-bit bytes differ", {"N\xe4me"}, "N\xc4me", false},
};

class StoreLookup : public testing::TestWithParam<LookupCase> {};

// The list is shared by the whole process, so each case empties it first. A failed ASSERT_TRUE
// leaves the body before the last clear, and the first clear of the next test makes up for that.
TEST_P(StoreLookup, ComparesByteForByte) {
  ClearWatchlist();
  for (const std::string& name : GetParam().stored) ASSERT_TRUE(AddWatchlistName(name.c_str()));
  EXPECT_EQ(IsNameWatchlisted(GetParam().asked.c_str()), GetParam().listed) << GetParam().what;
  ClearWatchlist();
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreLookup, testing::ValuesIn(LookupCases), CaseNameOfWhat());

// A second "A" counts as a name of its own, so A, B, A gives 3 and not 2.
TEST(Store, KeepsOrderAndDuplicatesAndClearsEverything) {
  ClearWatchlist();
  ClearWatchlist();  // on an empty list: nothing to do
  EXPECT_EQ(WatchlistNameCount(), 0u);
  ASSERT_TRUE(AddWatchlistName("A"));
  ASSERT_TRUE(AddWatchlistName("B"));
  ASSERT_TRUE(AddWatchlistName("A"));
  EXPECT_EQ(WatchlistNameCount(), 3u);
  EXPECT_TRUE(IsNameWatchlisted("A"));
  EXPECT_TRUE(IsNameWatchlisted("B"));

  ClearWatchlist();
  EXPECT_EQ(WatchlistNameCount(), 0u);
  EXPECT_FALSE(IsNameWatchlisted("A"));
  EXPECT_FALSE(IsNameWatchlisted("B"));
  EXPECT_FALSE(IsNameWatchlisted(""));
}

// "Other" is as long as "Name1", so strcpy stays within the six bytes of text. A store that kept
// the caller's pointer would now fail both lookups.
TEST(Store, OwnsCopiesOfTheCallersText) {
  ClearWatchlist();
  char text[] = "Name1";
  ASSERT_TRUE(AddWatchlistName(text));
  std::strcpy(text, "Other");
  EXPECT_TRUE(IsNameWatchlisted("Name1"));
  EXPECT_FALSE(IsNameWatchlisted("Other"));
  ClearWatchlist();
}

// All 5000 names are added before the first lookup, so the early ones must outlive each later
// growth. The two misses sit close to stored names: "name-5000" is one past the last, and "name-"
// is a prefix of all of them.
TEST(Store, FindsNamesAcrossGrowthOfItsStorage) {
  ClearWatchlist();
  std::vector<std::string> names;
  for (int index = 0; index < 5000; ++index) names.push_back("name-" + std::to_string(index));
  for (const std::string& name : names) ASSERT_TRUE(AddWatchlistName(name.c_str()));
  for (const std::string& name : names) ASSERT_TRUE(IsNameWatchlisted(name.c_str())) << name;
  EXPECT_FALSE(IsNameWatchlisted("name-5000"));
  EXPECT_FALSE(IsNameWatchlisted("name-"));
  ClearWatchlist();
}

TEST(Store, ReleasesItsStorageWhenCleared) {
  ClearWatchlist();
  // Taken after the clear, so blocks left by an earlier test are not part of the baseline.
  const int32_t before = PlatformLiveHeapBlocks();
  for (int index = 0; index < 100; ++index) ASSERT_TRUE(AddWatchlistName("some name"));
  // Shows that the counter sees the store's blocks; without this the equality below could hold for
  // a counter that never moves.
  EXPECT_GT(PlatformLiveHeapBlocks(), before);
  ClearWatchlist();
  EXPECT_EQ(PlatformLiveHeapBlocks(), before);
}

// A taken text that holds no name is released at once: the store keeps no block for a
// list that answers false to everything.
TEST(Store, ATakenTextWithoutNamesIsReleased) {
  // The last text is built with its length, 5, because the constructor without one would stop at
  // the leading NUL and give an empty string.
  for (const std::string& text :
       {std::string(), std::string("\n"), std::string(5000, '\n'), std::string("\0name", 5)}) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 8)));
    ClearWatchlist();
    const int32_t before = PlatformLiveHeapBlocks();
    // Allocated after the baseline and never freed here, so the count can return to before only if
    // the take releases the block. The extra byte holds the terminator, which the length given to
    // TakeWatchlistText includes.
    char* block = static_cast<char*>(PlatformAllocate(text.size() + 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.c_str(), text.size() + 1);
    EXPECT_TRUE(TakeWatchlistText(block, text.size() + 1));
    EXPECT_EQ(WatchlistNameCount(), 0u);
    EXPECT_FALSE(IsNameWatchlisted("name"));
    EXPECT_EQ(PlatformLiveHeapBlocks(), before);
  }
}

// The heap calls of the store's growth, as a table of list sizes: the name table (and the
// text, for names added one by one) doubles, so a list of N names costs a number of heap
// calls that grows with log N, and no block asks for more than twice what it holds. A
// table grown by a fixed step would cost N / step calls: about 15,600 for a million names
// grown by 4 groups.
struct GrowthCase {
  const char* what;
  uint32_t names;
};

const GrowthCase GrowthCases[] = {
    {"one name", 1},        {"one group", NamesPerGroup}, {"a group and one", 17},
    {"a thousand", 1000},   {"65536 names", 65536},       {"65536 names and one", 65537},
    {"a million", 1000000},
};

// The heap calls a block costs that starts at least bytes and doubles until it holds
// needed: one for its first size and one per doubling.
uint32_t DoublingCalls(size_t least, size_t needed) {
  uint32_t calls = 1;
  for (size_t size = least; size < needed; size *= 2) ++calls;
  return calls;
}

// The largest block a doubling from least gives for needed bytes: under twice needed.
size_t DoublingLargest(size_t least, size_t needed) { return std::max(least, 2 * needed - 1); }

std::string NameNumber(uint32_t index) { return "name-" + std::to_string(index); }

// The heap calls the store made since the seam was reset, and its largest request.
struct HeapCost {
  uint32_t calls;
  size_t largest;
};

// What storing names cost; checks that the store holds them all, then clears it.
HeapCost CostOfStoring(uint32_t names) {
  const HeapCost cost = {PlatformCallsMade(PlatformCallHeap), PlatformLargestHeapRequest()};
  EXPECT_EQ(WatchlistNameCount(), names);
  EXPECT_TRUE(IsNameWatchlisted(NameNumber(names - 1).c_str()));
  ClearWatchlist();
  return cost;
}

class StoreGrowth : public testing::TestWithParam<GrowthCase> {};

// A refresh hands its text over: the table is the store's only heap block that grows.
TEST_P(StoreGrowth, ATakenTextCostsHeapCallsLogarithmicInItsNames) {
  const uint32_t names = GetParam().names;
  std::string text;
  for (uint32_t index = 0; index < names; ++index) text += NameNumber(index) + "\n";
  ClearWatchlist();
  char* block = static_cast<char*>(PlatformAllocate(text.size() + 1));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, text.c_str(), text.size() + 1);
  PlatformResetSeam();
  ASSERT_TRUE(TakeWatchlistText(block, text.size() + 1));
  const HeapCost cost = CostOfStoring(names);

  const size_t groups = (names + NamesPerGroup - 1) / NamesPerGroup;
  EXPECT_LE(cost.calls, DoublingCalls(4, groups)) << GetParam().what;
  EXPECT_LE(cost.largest, DoublingLargest(4, groups) * sizeof(NameGroup)) << GetParam().what;
}

// Names added one by one: the text and the table each double.
TEST_P(StoreGrowth, AddedNamesCostHeapCallsLogarithmicInTheirNumber) {
  const uint32_t names = GetParam().names;
  ClearWatchlist();
  PlatformResetSeam();
  size_t bytes = 0;
  for (uint32_t index = 0; index < names; ++index) {
    const std::string name = NameNumber(index);
    ASSERT_TRUE(AddWatchlistName(name.c_str()));
    bytes += name.size() + 1;
  }
  const HeapCost cost = CostOfStoring(names);

  const size_t groups = (names + NamesPerGroup - 1) / NamesPerGroup;
  EXPECT_LE(cost.calls, DoublingCalls(64, bytes) + DoublingCalls(4, groups)) << GetParam().what;
  EXPECT_LE(cost.largest,
            std::max(DoublingLargest(64, bytes), DoublingLargest(4, groups) * sizeof(NameGroup)))
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoreGrowth, testing::ValuesIn(GrowthCases), CaseNameOfWhat());

// Every allocation the store makes fails once in turn: the add reports it, and the names
// stored before are all still there and nothing else is.
TEST(Store, SurvivesEachFailedAllocationWithItsNamesIntact) {
  // No upper bound is needed: once failing is larger than the number of allocations that 40 adds
  // make, no add fails and the break at the end leaves the loop.
  for (uint32_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing));
    ClearWatchlist();
    PlatformResetSeam();
    // Armed after the clear and the reset, right before the adds whose allocations it is meant to
    // hit.
    PlatformFailCall(PlatformCallHeap, failing, PlatformFaultFail);
    int added = 0;
    bool failed = false;
    for (int index = 0; index < 40 && !failed; ++index) {
      failed = !AddWatchlistName(("name-" + std::to_string(index)).c_str());
      if (!failed) ++added;
    }
    PlatformResetSeam();
    EXPECT_EQ(WatchlistNameCount(), static_cast<uint32_t>(added));
    for (int index = 0; index < added; ++index) {
      EXPECT_TRUE(IsNameWatchlisted(("name-" + std::to_string(index)).c_str()));
    }
    // The adds stop at the first failure, so added is also the index of the refused name. If
    // "name-7" fails, added is 7, "name-0" to "name-6" must be found and "name-7" must not.
    EXPECT_FALSE(IsNameWatchlisted(("name-" + std::to_string(added)).c_str()));
    ClearWatchlist();
    if (!failed) break;
  }
}

}  // namespace
