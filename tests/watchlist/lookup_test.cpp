// The lookup against a plain scan over the same names, on random stores filled both ways
// (name by name, and from a list text as the refresh fills it): every scan the build has
// (portable, SSE2) must answer as the plain scan does, for names that are there, names
// one byte off, prefixes and extensions, long names past the length escape and the empty
// name, at sizes around the table's groups, its rounds of four groups and its growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "watchlist/name_table.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

namespace {

bool PlainScan(const std::vector<std::string>& names, const std::string& wanted) {
  for (const std::string& name : names) {
    if (name == wanted) return true;
  }
  return false;
}

// Bytes that make names collide often: few letters, CR, tab, a space, 8-bit bytes.
const char Alphabet[] = {'a', 'b', 'c', '\r', '\t', ' ', '\x7f', '\xe4', '\xff'};

struct StoreShape {
  const char* what;
  size_t count;     // names in the store
  size_t shortest;  // least length of a random name
  size_t longest;   // greatest length of a random name
  size_t letters;   // bytes of the alphabet used: with one, names of a length are alike
  uint32_t seed;
};

void PrintTo(const StoreShape& shape, std::ostream* out) { *out << shape.what; }

// Counts at and around 16 names (a group), 64 (a round of the SSE2 scan) and the table's
// doublings; lengths that mostly agree, so the length and check bytes pass many names to
// the byte comparison, and lengths around 255, where the length byte escapes.
const StoreShape StoreShapes[] = {
    {"empty", 0, 1, 8, 9, 1},
    {"one name", 1, 1, 8, 9, 2},
    {"15 names", 15, 1, 3, 9, 3},
    {"16 names", 16, 1, 3, 9, 4},
    {"17 names", 17, 1, 3, 9, 5},
    {"63 names", 63, 2, 4, 9, 6},
    {"64 names", 64, 2, 4, 9, 7},
    {"65 names", 65, 2, 4, 9, 8},
    {"127 names", 127, 1, 6, 9, 9},
    {"128 names", 128, 1, 6, 9, 10},
    {"129 names", 129, 1, 6, 9, 11},
    {"255 names", 255, 3, 5, 9, 12},
    {"256 names", 256, 3, 5, 9, 13},
    {"257 names", 257, 3, 5, 9, 14},
    {"1023 names", 1023, 0, 12, 9, 15},
    {"1025 names", 1025, 0, 12, 9, 16},
    {"names of 0 to 300 bytes", 600, 0, 300, 9, 17},
    {"names around the length escape", 300, 250, 260, 9, 18},
    {"4097 names", 4097, 1, 20, 9, 19},
    {"one letter around the length escape", 200, 250, 260, 1, 21},
    {"two letters", 3000, 1, 300, 2, 22},
    {"past a large block", 70000, 10, 20, 9, 20},
};

std::string RandomName(std::mt19937& random, size_t shortest, size_t longest,
                       size_t letters = sizeof Alphabet) {
  std::uniform_int_distribution<size_t> length(shortest, longest);
  std::uniform_int_distribution<size_t> letter(0, letters - 1);
  std::string name(length(random), 'a');
  for (char& byte : name) byte = Alphabet[letter(random)];
  return name;
}

// Random names, with duplicates and names that are a prefix of an earlier one.
std::vector<std::string> RandomNames(const StoreShape& shape) {
  std::mt19937 random(shape.seed);
  std::vector<std::string> names;
  std::uniform_int_distribution<int> kind(0, 9);
  while (names.size() < shape.count) {
    const int choice = kind(random);
    if (choice == 0 && !names.empty()) {
      names.push_back(names[random() % names.size()]);
    } else if (choice == 1 && !names.empty() && !names.back().empty()) {
      const std::string& earlier = names[random() % names.size()];
      names.push_back(earlier.substr(0, random() % (earlier.size() + 1)));
    } else {
      names.push_back(RandomName(random, shape.shortest, shape.longest, shape.letters));
    }
  }
  return names;
}

// Names to ask for: every stored one, and each of them one byte off, one byte longer and
// one shorter, random ones, and the empty name.
std::vector<std::string> Questions(const std::vector<std::string>& names, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> questions = {""};
  const size_t step = names.size() > 2000 ? names.size() / 500 : 1;
  for (size_t index = 0; index < names.size(); index += step) {
    const std::string& name = names[index];
    questions.push_back(name);
    questions.push_back(name + Alphabet[random() % sizeof Alphabet]);
    if (!name.empty()) {
      questions.push_back(name.substr(0, name.size() - 1));
      std::string changed = name;
      changed[random() % changed.size()] = Alphabet[random() % sizeof Alphabet];
      questions.push_back(changed);
      questions.push_back(name.substr(1));
    }
  }
  if (!names.empty()) questions.push_back(names.back());
  for (int index = 0; index < 50; ++index) questions.push_back(RandomName(random, 0, 300));
  return questions;
}

void ExpectEveryScanAnswersAsThePlainOne(const std::vector<std::string>& names,
                                         const std::vector<std::string>& questions) {
  const NameTable table = WatchlistNameTable();
  for (const std::string& question : questions) {
    const bool expected = PlainScan(names, question);
    SCOPED_TRACE("asked for \"" + question + "\" (" + std::to_string(question.size()) + " bytes)");
    EXPECT_EQ(IsNameWatchlisted(question.c_str()), expected);
    EXPECT_EQ(FindNamePortable(&table, question.data(), question.size()), expected);
#if defined(WATCHLIST_HAVE_SSE2)
    EXPECT_EQ(FindNameSse2(&table, question.data(), question.size()), expected);
#endif
  }
}

class Lookup : public testing::TestWithParam<StoreShape> {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    ClearWatchlist();
    blocksBefore = PlatformLiveHeapBlocks();
  }
  void TearDown() override {
    ClearWatchlist();
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  }
  int32_t blocksBefore = 0;
};

TEST_P(Lookup, AnswersAsAPlainScanWhenFilledNameByName) {
  const std::vector<std::string> names = RandomNames(GetParam());
  for (const std::string& name : names) ASSERT_TRUE(AddWatchlistName(name.c_str()));
  ASSERT_EQ(WatchlistNameCount(), names.size());
  ExpectEveryScanAnswersAsThePlainOne(names, Questions(names, GetParam().seed));
}

TEST_P(Lookup, AnswersAsAPlainScanWhenFilledFromAListText) {
  // The text gives no empty names, and may hold empty lines the store closes up.
  std::vector<std::string> names;
  std::string text;
  std::mt19937 random(GetParam().seed + 1000);
  for (const std::string& name : RandomNames(GetParam())) {
    if (name.empty()) continue;
    names.push_back(name);
    text += name;
    text += random() % 8 == 0 ? "\n\n" : "\n";
  }
  if (random() % 2 == 0 && !text.empty()) text.pop_back();  // the last one without a line feed
  char* block = static_cast<char*>(PlatformAllocate(text.size() + 1));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, text.c_str(), text.size() + 1);
  ASSERT_TRUE(TakeWatchlistText(block, text.size() + 1));
  ASSERT_EQ(WatchlistNameCount(), names.size());
  ExpectEveryScanAnswersAsThePlainOne(names, Questions(names, GetParam().seed));
}

INSTANTIATE_TEST_SUITE_P(Stores, Lookup, testing::ValuesIn(StoreShapes), CaseNameOfWhat());

// A name added after a refresh filled the store from a text goes after the text's names.
TEST(LookupAfterRefresh, FindsNamesAddedToATakenText) {
  ClearWatchlist();
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  const char text[] = "\n\nfirst\n\nsecond\n";
  char* block = static_cast<char*>(PlatformAllocate(sizeof text));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, text, sizeof text);
  ASSERT_TRUE(TakeWatchlistText(block, sizeof text));
  const std::string longName(400, 'x');
  ASSERT_TRUE(AddWatchlistName("third"));
  ASSERT_TRUE(AddWatchlistName(longName.c_str()));
  EXPECT_EQ(WatchlistNameCount(), 4u);
  for (const char* name : {"first", "second", "third", longName.c_str()}) {
    EXPECT_TRUE(IsNameWatchlisted(name)) << name;
  }
  EXPECT_FALSE(IsNameWatchlisted(""));
  EXPECT_FALSE(IsNameWatchlisted(longName.substr(1).c_str()));
  ClearWatchlist();
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
}

// Each allocation of a fill from a text fails in turn: the store is then empty and holds
// nothing, text included.
TEST(LookupAfterRefresh, AFillThatRunsOutOfMemoryLeavesNothing) {
  std::string text;
  for (int index = 0; index < 3000; ++index) text += "name-" + std::to_string(index) + "\n";
  ClearWatchlist();
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  for (uint32_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing));
    PlatformResetSeam();
    char* block = static_cast<char*>(PlatformAllocate(text.size() + 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.c_str(), text.size() + 1);
    PlatformFailCall(PlatformCallHeap, failing + 1, PlatformFaultFail);
    const bool filled = TakeWatchlistText(block, text.size() + 1);
    const bool failed = PlatformCallsMade(PlatformCallHeap) > failing;
    PlatformResetSeam();
    EXPECT_EQ(filled, !failed);
    if (!failed) {
      EXPECT_EQ(WatchlistNameCount(), 3000u);
      EXPECT_TRUE(IsNameWatchlisted("name-2999"));
      ClearWatchlist();
      break;
    }
    EXPECT_EQ(WatchlistNameCount(), 0u);
    EXPECT_FALSE(IsNameWatchlisted("name-0"));
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
}

}  // namespace
