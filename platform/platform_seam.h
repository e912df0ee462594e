// Test seam of the platform layer: counts every fallible call, fails chosen ones,
// substitutes the resolver and sets the tick. Without a test's settings it does nothing.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum PlatformCallKind {
  PlatformCallHeap,     // allocate and reallocate
  PlatformCallResolve,
  PlatformCallSocket,
  PlatformCallConnect,
  PlatformCallSend,
  PlatformCallWait,
  PlatformCallReceive,
  PlatformCallStartNetwork,
  PlatformCallKindCount
};

enum PlatformFault {
  PlatformFaultNone,     // make the real call
  PlatformFaultFail,     // report failure without making the call
  PlatformFaultTimeout,  // waits only: report a timeout at once
};

// Consulted before every fallible call; ordinal counts the calls of the kind from 1.
typedef PlatformFault (*PlatformFaultHook)(PlatformCallKind kind, uint32_t ordinal,
                                           void* context);
void PlatformSetFaultHook(PlatformFaultHook hook, void* context);

// Simple form of the hook: the Nth call of the kind (from 1) gets the fault; 0 clears.
void PlatformFailCall(PlatformCallKind kind, uint32_t ordinal, PlatformFault fault);

// Calls of each kind since the last reset (the failed ones included).
uint32_t PlatformCallsMade(PlatformCallKind kind);

// Replaces the system resolver; a null function restores it.
typedef int32_t (*PlatformResolver)(const char* name, PlatformHostEntry* entry,
                                    void* context);
void PlatformSetResolver(PlatformResolver resolver, void* context);

// Makes PlatformTick read the given value until PlatformUseSystemTick.
void PlatformSetTick(uint32_t tick);
void PlatformUseSystemTick(void);

// Heap blocks and sockets currently held through the layer.
int32_t PlatformLiveHeapBlocks(void);
int32_t PlatformOpenSockets(void);

// Forgets hooks, faults, counts, resolver and tick; keeps the live counts.
void PlatformResetSeam(void);
