// Reading the response header, one byte per wait, up to its empty line.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The header buffer holds at most this many received bytes.
const int32_t FetchHeaderLimit = 1024;

// Reads the response header from socket into header (FetchHeaderLimit bytes), one byte at
// a time with a wait of FetchTimeoutSeconds before each, until two line feeds with only
// carriage returns between them, or until FetchHeaderLimit bytes. Takes nothing beyond
// the empty line. Reports each line to FetchTraceHook, when one is set, as it arrives.
// Gives the bytes received, with a NUL written at HeaderTextEnd of their count; -1 on a
// timeout (MetadataTimeout), a failed wait or receive, or a close before the header ended
// (System). The socket stays open either way.
int32_t ReadResponseHeader(PlatformSocket socket, char* header);
// The same reading with room for limit bytes in place of FetchHeaderLimit, for a tool that
// reads a whole header the client would cut; header holds limit bytes.
int32_t ReadResponseHeaderUpTo(PlatformSocket socket, char* header, int32_t limit);

// Where the header text that the client searches ends, in count bytes received: 3 bytes
// before their end, at the start when fewer came. The reader writes its NUL there, and the
// text is read as a C string, so a NUL received before that point ends it sooner.
int32_t HeaderTextEnd(int32_t count);
