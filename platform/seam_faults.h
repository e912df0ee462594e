// The test seam's decision for calls of the layer made outside seam.cpp (the TLS session's):
// counts the call and, when a test asked for it, records "<call>: failure injected by a
// test" and gives true, for the call to fail as the system's failure would.
#pragma once

#include "platform/platform_seam.h"

bool SeamFailsCall(PlatformCallKind kind, const char* call);
