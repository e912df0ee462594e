// Receiving the body of a response until the server closes the connection.
#pragma once

#include <cstdint>

#include "fetch/connection.h"

// Receives everything that stream still brings, in receives of up to announcedLength bytes
// (fewer where the buffer's room ahead is smaller, by the rule of platform/growth.h), with
// a wait of FetchTimeoutSeconds before each, calling FetchProgressHook after each.
// Gives the byte count and stores the body, NUL-terminated in a heap block of count + 1
// bytes, through out (released when out is null); -1 with the record written on a
// timeout (DataTimeout), a failed wait, receive or allocation, or a size that does not
// fit in 32 bits (System). Leaves the stream open.
int32_t ReadBody(FetchStream* stream, int32_t announcedLength, char** out);
