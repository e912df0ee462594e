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
// Gives the bytes received, with a NUL written 3 before their end (at the start when
// fewer came); -1 on a timeout (MetadataTimeout), a failed wait or receive, or a close
// before the header ended (System). The socket stays open either way.
int32_t ReadResponseHeader(PlatformSocket socket, char* header);
