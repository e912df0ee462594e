// Keeps in-process refreshes off the network: every name lookup fails at once, so a
// refresh ends with its failure line, and counting lookups counts refreshes.
#pragma once

#include "platform/platform_seam.h"

inline PlatformFault FailNameLookups(PlatformCallKind kind, uint32_t, void*) {
  return kind == PlatformCallResolve ? PlatformFaultFail : PlatformFaultNone;
}

inline void FailEveryNameLookup() { PlatformSetFaultHook(FailNameLookups, nullptr); }
