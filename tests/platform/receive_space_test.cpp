// The space a Windows receive is handed: within the caller's room whatever the socket
// says it holds, and no more than what it holds in whole pages.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/receive_space.h"

namespace {

struct SpaceCase {
  uint32_t held;
  int32_t length;
  int32_t space;
};

const uint32_t Unknown = UINT32_MAX;  // the system could not tell
const int32_t Most = ReceiveSpaceMost;

TEST(ReceiveSpace, StaysWithinTheRoomAndFollowsWhatIsHeld) {
  const SpaceCase cases[] = {
      // The header's receives: what they ask, whatever is held.
      {0, 0, 0},
      {0, 1, 1},
      {Unknown, 1, 1},
      {0, 100, 100},
      {4097, 100, 100},
      {0, 4096, 4096},
      {4095, 4096, 4096},
      {4097, 4096, 4096},
      {Unknown, 4096, 4096},
      // A room a byte above a page.
      {0, 4097, 4096},
      {4095, 4097, 4096},
      {4096, 4097, 4097},
      {4097, 4097, 4097},
      {Unknown, 4097, 4097},
      // A room of 1 MB: held bytes and one more in whole pages, up to the room.
      {0, 1 << 20, 4096},
      {1, 1 << 20, 4096},
      {4095, 1 << 20, 4096},
      {4096, 1 << 20, 8192},
      {4097, 1 << 20, 8192},
      {(1 << 20) - 4097, 1 << 20, (1 << 20) - 4096},
      {(1 << 20) - 4096, 1 << 20, 1 << 20},
      {(1 << 20) - 1, 1 << 20, 1 << 20},
      {1 << 20, 1 << 20, 1 << 20},
      {(1 << 20) + 1, 1 << 20, 1 << 20},
      {Unknown, 1 << 20, 1 << 20},
      // A room that ends inside a page: rounding up must not pass its edge.
      {40959, 41060, 40960},
      {40960, 41060, 41060},
      {41059, 41060, 41060},
      {41060, 41060, 41060},
      {41061, 41060, 41060},
      // Rooms beyond what one receive is handed.
      {0, Most + 1, 4096},
      {Most - 1, Most + 1, Most},
      {Most, Most + 1, Most},
      {Unknown, Most + 1, Most},
      {0, INT32_MAX, 4096},
      {Unknown - 1, INT32_MAX, Most},
      {Unknown, INT32_MAX, Most},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", room " << c.length);
    const int32_t space = ReceiveSpaceFor(c.held, c.length);
    EXPECT_EQ(space, c.space);
    EXPECT_LE(space, c.length);
  }
}

}  // namespace
