// The store's filling beside the list: for a table of texts cut into pieces at every place,
// and into pieces of every size in a block that moves between them, the list it swaps in is
// the one TakeWatchlistText makes of the whole text, block and table byte for byte; the old
// list answers until the swap; an abandoned filling and a failed one leave what they must.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "watchlist/name_table.h"
#include "watchlist/store_filling.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

namespace {

// The store as it stands: its names, their table and the whole block of the text.
struct StoreImage {
  uint32_t count = 0;
  std::string groups;  // the table's groups that hold names, as bytes
  std::string block;   // the text block's bytes, the NUL after the text included
};

StoreImage ImageOfStore(size_t blockBytes) {
  const NameTable table = WatchlistNameTable();
  StoreImage image;
  image.count = table.count;
  const size_t groups = (table.count + NamesPerGroup - 1) / NamesPerGroup;
  if (table.groups != nullptr) {
    image.groups.assign(reinterpret_cast<const char*>(table.groups), groups * sizeof(NameGroup));
  }
  if (table.text != nullptr) image.block.assign(table.text, blockBytes);
  return image;
}

char* HeapCopy(const std::string& bytes, size_t size) {
  char* block = static_cast<char*>(PlatformAllocate(size));
  EXPECT_NE(block, nullptr);
  std::memcpy(block, bytes.data(), bytes.size() < size ? bytes.size() : size);
  return block;
}

// What TakeWatchlistText makes of the whole text.
StoreImage ImageOfTakenText(const std::string& text) {
  ClearWatchlist();
  char* block = HeapCopy(text + '\0', text.size() + 1);
  EXPECT_TRUE(TakeWatchlistText(block, text.size() + 1));
  const StoreImage image = ImageOfStore(text.size() + 1);
  ClearWatchlist();
  return image;
}

// Fills the text in pieces that end at the given offsets (ascending, the text's size last).
// Each piece arrives in a block of its own, as a body that moved: the bytes so far, as the
// filling left them, and the new ones. The last block, with its NUL, is handed over.
StoreImage ImageOfFilledText(const std::string& text, const std::vector<size_t>& ends) {
  ClearWatchlist();
  BeginWatchlistFilling();
  std::string body;
  for (size_t end : ends) {
    body += text.substr(body.size(), end - body.size());
    char* block = HeapCopy(body, body.size() + 1);
    EXPECT_TRUE(FillWatchlistFrom(block, static_cast<int32_t>(body.size())));
    body.assign(block, body.size());
    PlatformRelease(block);
  }
  char* taken = HeapCopy(body + '\0', body.size() + 1);
  EXPECT_TRUE(FinishWatchlistFilling(taken, static_cast<int32_t>(body.size())));
  const StoreImage image = ImageOfStore(text.size() + 1);
  ClearWatchlist();
  return image;
}

void ExpectSameStore(const StoreImage& filled, const StoreImage& taken) {
  EXPECT_EQ(filled.count, taken.count);
  EXPECT_EQ(filled.groups, taken.groups);
  EXPECT_EQ(filled.block, taken.block);
}

std::string ManyNames(int count) {
  std::string text;
  for (int index = 0; index < count; ++index) text += "name-" + std::to_string(index) + "\n";
  return text;
}

struct TextCase {
  const char* what;
  std::string text;
};

const TextCase TextCases[] = {
    {"final line feed", "Name1\nName2\n"},
    {"CR LF line ends", "Name1\r\nName2\r\n\r\nName3\r\n"},
    {"runs of line feeds", "\n\nName1\n\n\nName2\n\n\n\n"},
    {"NUL in the middle", std::string("Name1\nNa\0me2\nName3\n", 19)},
    {"NUL at the start", std::string("\0Name1\n", 7)},
    {"long names", std::string(300, 'a') + "\n" + std::string(255, 'b') + "\n\n" +
                       std::string(254, 'c') + "\n" + std::string(70, 'd')},
    {"no final line feed", "Name1\nName2"},
    {"one name, no line feed", "Name1"},
    {"empty", ""},
    {"line feeds only", "\n\n\n"},
    {"groups of sixteen and more", ManyNames(40)},
};

class Filling : public testing::TestWithParam<TextCase> {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    ClearWatchlist();
    AbandonWatchlistFilling();
    heapBlocksBefore = PlatformLiveHeapBlocks();
  }
  void TearDown() override {
    AbandonWatchlistFilling();
    ClearWatchlist();
    PlatformResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
  }
  int32_t heapBlocksBefore = 0;
};

TEST_P(Filling, GivesTheTakenTextsStoreWhereverItIsCut) {
  const std::string& text = GetParam().text;
  const StoreImage taken = ImageOfTakenText(text);
  ExpectSameStore(ImageOfFilledText(text, {text.size()}), taken);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectSameStore(ImageOfFilledText(text, {cut, text.size()}), taken);
  }
}

// Pieces of every size up to past the split's 64-byte steps, each in a block of its own.
TEST_P(Filling, GivesTheTakenTextsStoreInPiecesOfEverySize) {
  const std::string& text = GetParam().text;
  const StoreImage taken = ImageOfTakenText(text);
  for (size_t size = 1; size <= 70; ++size) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    std::vector<size_t> ends;
    for (size_t end = size; end < text.size(); end += size) ends.push_back(end);
    ends.push_back(text.size());
    ExpectSameStore(ImageOfFilledText(text, ends), taken);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Filling, testing::ValuesIn(TextCases), CaseNameOfWhat());

class FillingBeside : public Filling {};

// Names of a list that drips in: until the swap the old list answers every lookup, and
// none of the new; after it, the reverse, and the old list's blocks go one per call.
TEST_F(FillingBeside, TheOldListAnswersUntilTheSwap) {
  ASSERT_TRUE(AddWatchlistName("Old1"));
  ASSERT_TRUE(AddWatchlistName("Old2"));
  const int32_t withOldList = PlatformLiveHeapBlocks();
  const std::string text = ManyNames(100) + "Last";
  BeginWatchlistFilling();
  char* body = nullptr;
  for (size_t total = 1; total <= text.size(); ++total) {
    body = static_cast<char*>(PlatformReallocate(body, total + 1));
    ASSERT_NE(body, nullptr);
    body[total - 1] = text[total - 1];
    ASSERT_TRUE(FillWatchlistFrom(body, static_cast<int32_t>(total)));
    ASSERT_TRUE(IsNameWatchlisted("Old1"));
    ASSERT_TRUE(IsNameWatchlisted("Old2"));
    ASSERT_FALSE(IsNameWatchlisted("name-0"));
    ASSERT_EQ(WatchlistNameCount(), 2u);
  }
  body[text.size()] = '\0';
  ASSERT_TRUE(FinishWatchlistFilling(body, static_cast<int32_t>(text.size())));
  EXPECT_FALSE(IsNameWatchlisted("Old1"));
  EXPECT_TRUE(IsNameWatchlisted("name-0"));
  EXPECT_TRUE(IsNameWatchlisted("name-99"));
  EXPECT_TRUE(IsNameWatchlisted("Last"));
  EXPECT_EQ(WatchlistNameCount(), 101u);
  // The new list's two blocks beside the old one's, until they are released one by one.
  EXPECT_EQ(PlatformLiveHeapBlocks(), withOldList + 2);
  EXPECT_TRUE(ReleaseReplacedWatchlist());
  EXPECT_EQ(PlatformLiveHeapBlocks(), withOldList + 1);
  EXPECT_TRUE(ReleaseReplacedWatchlist());
  EXPECT_EQ(PlatformLiveHeapBlocks(), withOldList);
  EXPECT_FALSE(ReleaseReplacedWatchlist());
  EXPECT_TRUE(IsNameWatchlisted("Last"));
}

TEST_F(FillingBeside, AnAbandonedFillingLeavesTheListAndNothingHeld) {
  ASSERT_TRUE(AddWatchlistName("Old1"));
  const int32_t withOldList = PlatformLiveHeapBlocks();
  std::string text = ManyNames(500);
  BeginWatchlistFilling();
  ASSERT_TRUE(FillWatchlistFrom(text.data(), static_cast<int32_t>(text.size())));
  EXPECT_GT(PlatformLiveHeapBlocks(), withOldList);
  AbandonWatchlistFilling();
  EXPECT_EQ(PlatformLiveHeapBlocks(), withOldList);
  EXPECT_TRUE(IsNameWatchlisted("Old1"));
  EXPECT_FALSE(IsNameWatchlisted("name-0"));
  EXPECT_FALSE(ReleaseReplacedWatchlist());
}

// A text without names swaps in an empty list that holds no block.
TEST_F(FillingBeside, ATextWithoutNamesEmptiesTheListAndHoldsNothing) {
  ASSERT_TRUE(AddWatchlistName("Old1"));
  BeginWatchlistFilling();
  char* body = HeapCopy("\n\n\n", 4);
  ASSERT_TRUE(FillWatchlistFrom(body, 3));
  body[3] = '\0';
  ASSERT_TRUE(FinishWatchlistFilling(body, 3));
  EXPECT_EQ(WatchlistNameCount(), 0u);
  EXPECT_FALSE(IsNameWatchlisted("Old1"));
  while (ReleaseReplacedWatchlist()) {
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
}

// Each heap call of a filling fails in turn, in a piece or at the end: a piece that fails
// leaves the old list answering, an end that fails leaves the list empty; nothing is held
// once the filling is dropped, and the list is never half the new one.
TEST_F(FillingBeside, EachFailedHeapCallLeavesTheOldListOrAnEmptyOne) {
  const std::string text = ManyNames(300) + "Last";
  const size_t cut = text.size() / 2;
  for (uint32_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing heap call " + std::to_string(failing));
    ASSERT_LT(failing, 100u);
    ClearWatchlist();
    ASSERT_TRUE(AddWatchlistName("Old1"));
    char* body = HeapCopy(text + '\0', text.size() + 1);
    PlatformResetSeam();
    PlatformFailCall(PlatformCallHeap, failing, PlatformFaultFail);
    BeginWatchlistFilling();
    const bool pieceFilled = FillWatchlistFrom(body, static_cast<int32_t>(cut)) &&
                             FillWatchlistFrom(body, static_cast<int32_t>(text.size()));
    if (!pieceFilled) {
      AbandonWatchlistFilling();
      PlatformRelease(body);
      EXPECT_TRUE(IsNameWatchlisted("Old1"));
      EXPECT_EQ(WatchlistNameCount(), 1u);
      continue;
    }
    const bool finished = FinishWatchlistFilling(body, static_cast<int32_t>(text.size()));
    const bool faulted = PlatformCallsMade(PlatformCallHeap) >= failing;
    PlatformResetSeam();
    EXPECT_FALSE(IsNameWatchlisted("Old1"));
    if (finished) {
      EXPECT_EQ(WatchlistNameCount(), 301u);
      EXPECT_TRUE(IsNameWatchlisted("Last"));
      EXPECT_FALSE(faulted);
      break;
    }
    EXPECT_EQ(WatchlistNameCount(), 0u);
    EXPECT_FALSE(IsNameWatchlisted("Last"));
  }
  ClearWatchlist();
}

}  // namespace
