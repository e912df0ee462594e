// A reset in the middle of a response, for tests on real sockets: a stand-in for the
// system's receive (PlatformSetSystemReceive) that lets the first bytes come through the
// real recv and then reports a reset as Linux and Windows do. Wine reads a real reset as a
// close (a receive of 0), so the tests give it so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The plan of one connection: bytes to let through, those given so far, and whether the
// reset was reported.
struct ResetAfter {
  size_t bytes;
  size_t given;
  bool reset;
};

// A PlatformSystemReceive over a ResetAfter as its context.
int32_t ReceiveThenReset(PlatformSocket socket, char* buffer, int32_t length, void* context);
