// The space a receive is handed, from what the socket holds and the caller's room.
#pragma once

#include <cstdint>

#include "platform/growth.h"

const int32_t ReceivePageBytes = 4096;
// The most one receive is handed: what one receive brings. Under Wine a socket held no more
// at once whatever buffer was asked for, and a larger cap gave the same receives. Where the
// system cannot tell what the socket holds, a receive is handed this much, and all of it is
// brought in first.
const int32_t ReceiveSpaceMost = static_cast<int32_t>(GrowthReceiveMost);

// Gives the bytes a receive of up to length is handed when the socket holds held bytes
// (UINT32_MAX when the system cannot tell): length itself up to a page; above that, held
// and one byte more in whole pages, never more than length nor ReceiveSpaceMost.
int32_t ReceiveSpaceFor(uint32_t held, int32_t length);
