// The body's buffer as it grows, through the seam's peer: told the announced length it
// never moves on the way there nor a little past it, it keeps about the list's own address
// space once the body is in, whatever length was announced, and the 2147483647-byte limit
// is exact, on a peer that claims bytes without writing them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/record.h"
#include "fetch/response_body.h"
#include "platform/growth.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/support/fetch_fixture.h"

namespace {

const uint64_t Megabyte = uint64_t{1} << 20;
const int32_t NoLengthAtAll = FetchDefaultReceiveSize;

char PatternByte(uint64_t at) { return static_cast<char>((at * 131) >> 3); }

// A body of size bytes, handed out as fast as the client asks, never across split (so a
// receive can end right there). It writes its bytes when told to, and notes each place the
// buffer stood: the address of its first byte, found from where each receive is asked.
struct ClaimedBody {
  uint64_t size;
  bool write;
  uint64_t split;
  uint64_t given;
  std::vector<const char*> places;
};

int32_t Connect(PlatformSocket, const PlatformSocketAddress*, void*) { return 0; }
int32_t Send(PlatformSocket, const char*, int32_t length, void*) { return length; }
int32_t Wait(PlatformSocket, int32_t, void*) { return 1; }

int32_t Receive(PlatformSocket, char* buffer, int32_t length, void* context) {
  ClaimedBody* body = static_cast<ClaimedBody*>(context);
  const char* place = buffer - body->given;
  if (body->places.empty() || body->places.back() != place) body->places.push_back(place);
  uint64_t count = body->size - body->given;
  if (count > static_cast<uint64_t>(length)) count = static_cast<uint64_t>(length);
  if (body->given < body->split && count > body->split - body->given) {
    count = body->split - body->given;
  }
  if (body->write) {
    for (uint64_t index = 0; index < count; ++index) {
      buffer[index] = PatternByte(body->given + index);
    }
  }
  body->given += count;
  return static_cast<int32_t>(count);
}

class BodyGrowthTest : public FetchFixture {
 protected:
  void TearDown() override {
    PlatformResetSeam();
    FetchFixture::TearDown();
  }

  // Reads body as the response's rest after a header that announced announcedLength.
  int32_t Read(ClaimedBody* body, int32_t announcedLength, char** out) {
    const PlatformPeer peer = {Connect, Send, Wait, Receive, nullptr, body};
    PlatformSetPeer(&peer);
    FetchStream stream = PlainStream(PlatformOpenStreamSocket(2));
    const int32_t result = ReadBody(&stream, announcedLength, out);
    CloseStream(&stream);
    PlatformSetPeer(nullptr);
    return result;
  }
};

struct Sized {
  const char* what;
  uint64_t size;
  int32_t announced;
};

void PrintTo(const Sized& sized, std::ostream* out) { *out << sized.what; }

// Bytes that differ from the pattern, the first at *first.
bool HoldsThePattern(const char* text, uint64_t size, uint64_t* first) {
  for (uint64_t at = 0; at < size; ++at) {
    if (text[at] != PatternByte(at)) {
      *first = at;
      return false;
    }
  }
  return true;
}

const Sized StaysPut[] = {
    {"forty MB with its length", 40 * Megabyte, static_cast<int32_t>(40 * Megabyte)},
    {"fourteen MB and a byte past its length", 14 * Megabyte + 1,
     static_cast<int32_t>(14 * Megabyte)},
    {"fourteen MB and 4 KB past its length", 14 * Megabyte + 4096,
     static_cast<int32_t>(14 * Megabyte)},
    {"fourteen MB and half a MB past its length", 14 * Megabyte + Megabyte / 2,
     static_cast<int32_t>(14 * Megabyte)},
};

class BodyStaysPut : public BodyGrowthTest, public testing::WithParamInterface<Sized> {};

// Told the announced length, the buffer is reserved for it and the room beyond, so it grows
// where it stands all the way and a little past: a host needs one hole of about the list.
TEST_P(BodyStaysPut, TheBufferNeverMoves) {
  ClaimedBody body = {GetParam().size, true, 0, 0, {}};
  char* text = nullptr;
  ASSERT_EQ(Read(&body, GetParam().announced, &text), static_cast<int32_t>(body.size))
      << RecordText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(body.places.size(), 1u) << "the buffer moved " << body.places.size() - 1 << " times";
  EXPECT_EQ(text, body.places.front());
  uint64_t first = 0;
  EXPECT_TRUE(HoldsThePattern(text, body.size, &first)) << "byte " << first;
  EXPECT_EQ(text[body.size], '\0');
  PlatformRelease(text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyStaysPut, testing::ValuesIn(StaysPut), CaseNameOfWhat());

struct Keeping {
  const char* what;
  uint64_t size;
  int32_t announced;
};

void PrintTo(const Keeping& keeping, std::ostream* out) { *out << keeping.what; }

const Keeping Kept[] = {
    {"one MB announced as 4294967295", Megabyte, INT32_MAX},
    {"one MB with its length", Megabyte, static_cast<int32_t>(Megabyte)},
    {"one MB with no length", Megabyte, NoLengthAtAll},
    {"twenty MB announced as 4294967295", 20 * Megabyte, INT32_MAX},
    {"twenty MB with its length", 20 * Megabyte, static_cast<int32_t>(20 * Megabyte)},
    {"twenty MB announced as forty", 20 * Megabyte, static_cast<int32_t>(40 * Megabyte)},
};

class BodyKeeps : public BodyGrowthTest, public testing::WithParamInterface<Keeping> {};

// Once the body is in, its block holds about the list's own address space, not the
// announced length's: the store keeps it for as long as the list lives.
TEST_P(BodyKeeps, AboutTheListsOwnAddressSpace) {
  ClaimedBody body = {GetParam().size, true, 0, 0, {}};
  char* text = nullptr;
  ASSERT_EQ(Read(&body, GetParam().announced, &text), static_cast<int32_t>(body.size))
      << RecordText();
  ASSERT_NE(text, nullptr);
  const size_t block = static_cast<size_t>(body.size) + 1;
  // Its size and its tail, the room beyond them, and a Windows allocation unit of rounding.
  size_t most = GrowthKept(GrowthAddressSpaceFor(block)) + 65536;
#if defined(_WIN32)
  // Windows gives back only whole reservations: a block moves when it holds more than the
  // slack past its kept size.
  most += GrowthKeptSlack;
#endif
  EXPECT_LE(HeapReservationOf(text), most);
  EXPECT_GE(HeapReservationOf(text), block);
  uint64_t first = 0;
  EXPECT_TRUE(HoldsThePattern(text, body.size, &first)) << "byte " << first;
  PlatformRelease(text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyKeeps, testing::ValuesIn(Kept), CaseNameOfWhat());

struct AtTheLimit {
  const char* what;
  uint64_t size;
  uint64_t split;
  int32_t result;  // -1: refused as too long
};

void PrintTo(const AtTheLimit& limit, std::ostream* out) { *out << limit.what; }

const uint64_t Most = INT32_MAX;

const AtTheLimit Limits[] = {
    {"2147483647 bytes", Most, 0, INT32_MAX},
    {"2147483647 bytes, the close in a receive of its own", Most, Most, INT32_MAX},
    {"2147483646 bytes", Most - 1, 0, INT32_MAX - 1},
    {"2147483648 bytes", Most + 1, 0, -1},
    {"2147483648 bytes, the last in a receive of its own", Most + 1, Most, -1},
    {"2147483648 bytes, the last with the byte before it", Most + 1, Most - 1, -1},
    {"4 MB past 2147483647 bytes", Most + 4 * Megabyte, 0, -1},
};

class BodyLimit : public BodyGrowthTest, public testing::WithParamInterface<AtTheLimit> {};

// The body is everything up to the close, up to 2147483647 bytes: a body of exactly that
// many is the list, one of a byte more is refused, never cut and taken as the whole list.
TEST_P(BodyLimit, IsExact) {
  if (sizeof(void*) < 8) {
    GTEST_SKIP() << "a 2 GiB buffer needs a 64-bit address space";
  }
  ClaimedBody body = {GetParam().size, false, GetParam().split, 0, {}};
  char* text = nullptr;
  MarkRecord();
  const int32_t result = Read(&body, INT32_MAX, &text);
  EXPECT_EQ(result, GetParam().result) << RecordText();
  if (GetParam().result < 0) {
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System) << RecordText();
    EXPECT_STREQ(FetchFailureReason(), "body longer than 2147483647 bytes");
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(body.given, body.size);
    EXPECT_EQ(text[result], '\0');
  }
  PlatformRelease(text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyLimit, testing::ValuesIn(Limits), CaseNameOfWhat());

}  // namespace
