// A TLS server played without crypto behind the TLS seam's peer: what the scripted server
// sends is the plaintext, the request goes to it as it is, and the handshake, the
// certificate's check and the TLS close answer as the run's settings say. The whole-client
// fuzz target of a TLS build drives the client's side of TLS with it.
#pragma once

#include <cstdint>

#include "fuzz/scripted_peer.h"
#include "platform/tls.h"

struct ScriptedTls {
  const ScriptedPeer* server = nullptr;  // whose connection is the session's
  bool handshakeWaits = false;           // the handshake wants the server's first bytes before Done
  bool handshakeFails = false;           // the handshake fails (Handshake)
  PlatformTlsFailure verdict = PlatformTlsFailure::None;  // the certificate check's answer
  bool closesWithNotify = false;  // the server ends with the TLS close after its last byte
  int32_t sessionsOpen = 0;
  size_t given = 0;           // plaintext bytes the last session opened gave out
  int32_t decryptsGiven = 0;  // decrypts that gave bytes, over all sessions
};

// Past this many decrypts that gave bytes, the server's stream ends (at its TLS close, or
// broken without one), as the scripted server closes past PeerMostReceives: so a body
// read in tiny pieces keeps a run fast.
const int32_t ScriptedTlsMostDecrypts = PeerMostReceives;

// Settings byte of a run: bit 0 the handshake waits for bytes, bit 1 it fails, bits 2 to 4
// the certificate's verdict (0 good, 1 untrusted, 2 wrong name, 3 expired, 4 not yet valid,
// 5 refused otherwise, 6 and 7 good), bit 5 the server ends with the TLS close.
void ReadScriptedTlsSettings(uint8_t settings, ScriptedTls* tls);

// Installs tls into the TLS seam as the system's TLS of every session.
void InstallScriptedTls(ScriptedTls* tls);
