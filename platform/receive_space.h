// The space a receive is handed, from what the socket holds and the caller's room.
#pragma once

#include <cstdint>

const int32_t ReceivePageBytes = 4096;
// The most one receive is handed. Under Wine a socket held at most 4.3 MB at once, with
// any buffer from 2 to 32 MB asked for, and a cap of 16 MB gave the same receives and
// refresh times; where the system cannot tell what the socket holds, a receive is handed
// this much, and all of it is brought in first.
const int32_t ReceiveSpaceMost = 4 << 20;

// Gives the bytes a receive of up to length is handed when the socket holds held bytes
// (UINT32_MAX when the system cannot tell): length itself up to a page; above that, held
// and one byte more in whole pages, never more than length nor ReceiveSpaceMost.
int32_t ReceiveSpaceFor(uint32_t held, int32_t length);
