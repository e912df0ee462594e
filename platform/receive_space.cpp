// The space a receive is handed: what the socket holds, in whole pages, within the room.
#include "platform/receive_space.h"

int32_t ReceiveSpaceFor(uint32_t held, int32_t length) {
  // The small receives of the header ask for what they need.
  if (length <= ReceivePageBytes) return length;
  int32_t space = length < ReceiveSpaceMost ? length : ReceiveSpaceMost;
  // One byte past what is held, so a receive can take it all and whatever came since
  // the question; whole pages, since the receive's pages are brought in whole.
  const int64_t pages = static_cast<int64_t>(held) / ReceivePageBytes + 1;
  if (pages * ReceivePageBytes < space) space = static_cast<int32_t>(pages * ReceivePageBytes);
  return space;
}
