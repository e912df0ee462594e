// Receiving the body of a response until the server closes the connection.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Receives everything that socket still brings, in receives of up to chunkSize bytes
// (fewer where the buffer's room ahead is smaller, by the rule of platform/growth.h), with
// a wait of FetchTimeoutSeconds before each, calling FetchProgressHook after each.
// Gives the byte count and stores the body, NUL-terminated in a heap block of count + 1
// bytes, through out (released when out is null); -1 with the record written on a
// timeout (DataTimeout), a failed wait, receive or allocation, or a size that does not
// fit in 32 bits (System). Leaves the socket open.
int32_t ReadBody(PlatformSocket socket, int32_t chunkSize, char** out);
