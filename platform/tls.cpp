// The public TLS calls: each counts itself and may be failed by a test through the seam,
// then runs the system's TLS (os_tls.h), or a test's stand-in for it (tls_seam.h). A failed
// call fails the session for good.
#include "platform/tls.h"

#include "platform/os.h"
#include "platform/os_tls.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "platform/tls_seam.h"

// The session's own block comes from the platform heap, so opening one is a heap call and
// a session never closed stays among the live blocks.
struct PlatformTlsSession {
  OsTlsSession* os;             // the system's session; null under a test's peer
  void* peer;                   // the peer's session while a peer answers; else null
  PlatformTlsFailure injected;  // a failure a test made happen; None otherwise
};

namespace {

bool TlsPeerIsSet = false;
PlatformTlsPeer TlsPeer = {};

// A dotted IPv4 address: four decimal numbers of at most 255, nothing else.
bool IsDottedAddress(const char* name) {
  int32_t parts = 0;
  const char* place = name;
  while (true) {
    int32_t value = 0;
    int32_t digits = 0;
    while (*place >= '0' && *place <= '9' && digits < 4) {
      value = value * 10 + (*place - '0');
      ++digits;
      ++place;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (*place == '\0') return parts == 4;
    if (*place != '.' || parts == 4) return false;
    ++place;
  }
}

// A failure a test asked for, as the system's would have left it.
bool Injected(PlatformTlsSession* session, PlatformCallKind kind, const char* call,
              PlatformTlsFailure failure) {
  if (!SeamFailsCall(kind, call)) return false;
  session->injected = failure;
  return true;
}

}  // namespace

PlatformTlsSession* PlatformTlsOpen(const char* serverName, const char* pemRoots,
                                    size_t pemLength) {
  // With no name there is nothing to check the certificate against, and a system may then
  // check no name at all: such a session is never made.
  if (serverName == nullptr || serverName[0] == '\0') {
    OsRecordFailure("TLS", "the server has no name to check its certificate against");
    return nullptr;
  }
  PlatformTlsSession* session =
      static_cast<PlatformTlsSession*>(PlatformAllocate(sizeof(PlatformTlsSession)));
  if (session == nullptr) return nullptr;
  session->injected = PlatformTlsFailure::None;
  session->os = nullptr;
  session->peer = nullptr;
  const bool nameIsAddress = IsDottedAddress(serverName);
  if (TlsPeerIsSet) {
    session->peer = TlsPeer.open(serverName, nameIsAddress, TlsPeer.context);
  } else {
    session->os = OsTlsOpen(serverName, nameIsAddress, pemRoots, pemLength);
  }
  if (session->os == nullptr && session->peer == nullptr) {
    PlatformRelease(session);
    return nullptr;
  }
  return session;
}

void PlatformTlsClose(PlatformTlsSession* session) {
  if (session == nullptr) return;
  if (session->peer != nullptr) {
    TlsPeer.close(session->peer, TlsPeer.context);
  } else {
    OsTlsClose(session->os);
  }
  PlatformRelease(session);
}

char* PlatformTlsInputRoom(PlatformTlsSession* session, int32_t* room) {
  if (session->peer != nullptr) return TlsPeer.inputRoom(session->peer, room, TlsPeer.context);
  return OsTlsInputRoom(session->os, room);
}

void PlatformTlsInputAdded(PlatformTlsSession* session, int32_t count) {
  if (session->peer != nullptr) {
    TlsPeer.inputAdded(session->peer, count, TlsPeer.context);
  } else {
    OsTlsInputAdded(session->os, count);
  }
}

const char* PlatformTlsOutput(PlatformTlsSession* session, int32_t* length) {
  if (session->peer != nullptr) return TlsPeer.output(session->peer, length, TlsPeer.context);
  return OsTlsOutput(session->os, length);
}

void PlatformTlsOutputSent(PlatformTlsSession* session) {
  if (session->peer != nullptr) {
    TlsPeer.outputSent(session->peer, TlsPeer.context);
  } else {
    OsTlsOutputSent(session->os);
  }
}

int32_t PlatformTlsHandshake(PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsHandshake, "TLS handshake", PlatformTlsFailure::Handshake)) {
    return PlatformTlsFailed;
  }
  if (session->peer != nullptr) return TlsPeer.handshake(session->peer, TlsPeer.context);
  return OsTlsHandshake(session->os);
}

int32_t PlatformTlsVerifyServer(PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsVerify, "certificate check",
               PlatformTlsFailure::Certificate)) {
    return PlatformTlsFailed;
  }
  if (session->peer != nullptr) return TlsPeer.verifyServer(session->peer, TlsPeer.context);
  return OsTlsVerifyServer(session->os);
}

int32_t PlatformTlsEncrypt(PlatformTlsSession* session, const char* data, int32_t length) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsEncrypt, "TLS encrypt", PlatformTlsFailure::Record)) {
    return PlatformTlsFailed;
  }
  if (session->peer != nullptr) {
    return TlsPeer.encrypt(session->peer, data, length, TlsPeer.context);
  }
  return OsTlsEncrypt(session->os, data, length);
}

int32_t PlatformTlsDecrypt(PlatformTlsSession* session, char* buffer, int32_t length,
                           int32_t* count) {
  *count = 0;
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsDecrypt, "TLS decrypt", PlatformTlsFailure::Record)) {
    return PlatformTlsFailed;
  }
  if (session->peer != nullptr) {
    return TlsPeer.decrypt(session->peer, buffer, length, count, TlsPeer.context);
  }
  return OsTlsDecrypt(session->os, buffer, length, count);
}

PlatformTlsFailure PlatformTlsFailureOf(const PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return session->injected;
  if (session->peer != nullptr) return TlsPeer.failureOf(session->peer, TlsPeer.context);
  return OsTlsFailureOf(session->os);
}

bool PlatformTlsDescribe(const PlatformTlsSession* session, PlatformTlsFacts* facts) {
  if (session->peer != nullptr) return false;
  return OsTlsDescribe(session->os, facts);
}

void PlatformSetTlsPeer(const PlatformTlsPeer* peer) {
  TlsPeerIsSet = peer != nullptr;
  TlsPeer = TlsPeerIsSet ? *peer : PlatformTlsPeer{};
}
