// The split against a plain reading of the list format, on texts whose line feeds fall on
// every position around the 64-byte steps of the split: the same names, in order, each
// cut off in place, and a stop when the receiver asks for one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "watchlist/split_names.h"

namespace {

// The format read the plain way: runs between line feeds, up to the first NUL, none empty.
std::vector<std::string> PlainSplit(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (char byte : text) {
    if (byte == '\0') break;
    if (byte != '\n') {
      name += byte;
      continue;
    }
    if (!name.empty()) names.push_back(name);
    name.clear();
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// Splits a copy of text; checks that each name stands in the copy where the text had it,
// cut off by a NUL.
std::vector<std::string> Split(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  std::vector<std::string> names;
  const bool complete = SplitNames(copy.data(), copy.size(), [&](char* name, size_t length) {
    const size_t at = static_cast<size_t>(name - copy.data());
    EXPECT_LT(at + length, copy.size());
    EXPECT_EQ(name[length], '\0');
    EXPECT_EQ(std::string(name, length), text.substr(at, length));
    EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
    names.emplace_back(name, length);
    return true;
  });
  EXPECT_TRUE(complete);
  return names;
}

// The split alone: pieces in the order of the text, cut in place.
TEST(SplitNames, GivesPiecesInOrderAndCutsThemInPlace) {
  char text[] = "\nA\n\nB\r\nA\n";
  std::vector<std::string> pieces;
  auto collect = [&](char* piece, size_t length) {
    EXPECT_GE(piece, text);
    EXPECT_LT(piece, text + sizeof text);
    EXPECT_EQ(piece[length], '\0');
    pieces.emplace_back(piece);
    return true;
  };
  EXPECT_TRUE(SplitNames(text, sizeof text, collect));
  EXPECT_EQ(pieces, (std::vector<std::string>{"A", "B\r", "A"}));
}

TEST(SplitNames, FindsEveryLineFeedAroundEverySixtyFourByteStep) {
  for (size_t size = 0; size <= 200; ++size) {
    for (size_t lineFeed = 0; lineFeed < size; ++lineFeed) {
      std::string text(size, 'x');
      text[lineFeed] = '\n';
      SCOPED_TRACE("line feed at " + std::to_string(lineFeed) + " of " + std::to_string(size));
      EXPECT_EQ(Split(text), PlainSplit(text));
    }
  }
}

TEST(SplitNames, StopsAtTheFirstNulWhereverItStands) {
  for (size_t nul = 0; nul < 150; ++nul) {
    std::string text;
    for (int index = 0; index < 20; ++index) text += "name" + std::to_string(index) + "\n";
    text[nul] = '\0';
    SCOPED_TRACE("NUL at " + std::to_string(nul));
    EXPECT_EQ(Split(text), PlainSplit(text));
  }
}

TEST(SplitNames, GivesThePlainReadingOfRandomTexts) {
  std::mt19937 random(7);
  const char bytes[] = {'a', '\n', '\n', '\r', '\t', ' ', '\xff', 'b'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 400, 'a');
    for (char& byte : text) byte = bytes[random() % sizeof bytes];
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(Split(text), PlainSplit(text));
  }
}

TEST(SplitNames, StopsWhenTheReceiverSaysSo) {
  std::string text;
  for (int index = 0; index < 100; ++index) text += "n" + std::to_string(index) + "\n";
  for (size_t stop = 1; stop <= 100; ++stop) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    size_t taken = 0;
    const bool complete =
        SplitNames(copy.data(), copy.size(), [&](char*, size_t) { return ++taken < stop; });
    EXPECT_FALSE(complete) << stop;
    EXPECT_EQ(taken, stop);
  }
}

}  // namespace
