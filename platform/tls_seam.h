// Test seam of the TLS sessions: a stand-in for the system's TLS under platform/tls.h, so
// that a test or a fuzz target drives the client's side of TLS with answers of its own,
// over the socket seam's peer, with no crypto and no certificate. Without one the system's
// TLS runs.
#pragma once

#include <cstdint>

#include "platform/tls.h"

// While set, each session opened is the peer's: open gives the peer's own session (null
// when it cannot be made), and every later call on it is answered by the function of the
// same name, with the results and meanings of platform/tls.h's calls, after the seam's
// counts and faults (a faulted call never reaches the peer). PlatformTlsDescribe gives
// false under a peer.
struct PlatformTlsPeer {
  void* (*open)(const char* serverName, bool nameIsAddress, void* context);
  void (*close)(void* session, void* context);
  char* (*inputRoom)(void* session, int32_t* room, void* context);
  void (*inputAdded)(void* session, int32_t count, void* context);
  const char* (*output)(void* session, int32_t* length, void* context);
  void (*outputSent)(void* session, void* context);
  int32_t (*handshake)(void* session, void* context);
  int32_t (*verifyServer)(void* session, void* context);
  int32_t (*encrypt)(void* session, const char* data, int32_t length, void* context);
  int32_t (*decrypt)(void* session, char* buffer, int32_t length, int32_t* count, void* context);
  PlatformTlsFailure (*failureOf)(const void* session, void* context);
  void* context;
};

// The peer is copied; null restores the system's TLS. Set it while no session is open, as a
// session of one kind is never handed to the other.
void PlatformSetTlsPeer(const PlatformTlsPeer* peer);
