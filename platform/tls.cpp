// The public TLS calls: each counts itself and may be failed by a test through the seam,
// then runs the system's TLS (os_tls.h). A failed call fails the session for good.
#include "platform/tls.h"

#include "platform/os_tls.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"

// The session's own block comes from the platform heap, so opening one is a heap call and
// a session never closed stays among the live blocks.
struct PlatformTlsSession {
  OsTlsSession* os;
  PlatformTlsFailure injected;  // a failure a test made happen; None otherwise
};

namespace {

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
  PlatformTlsSession* session =
      static_cast<PlatformTlsSession*>(PlatformAllocate(sizeof(PlatformTlsSession)));
  if (session == nullptr) return nullptr;
  session->injected = PlatformTlsFailure::None;
  session->os = OsTlsOpen(serverName, IsDottedAddress(serverName), pemRoots, pemLength);
  if (session->os == nullptr) {
    PlatformRelease(session);
    return nullptr;
  }
  return session;
}

void PlatformTlsClose(PlatformTlsSession* session) {
  if (session == nullptr) return;
  OsTlsClose(session->os);
  PlatformRelease(session);
}

char* PlatformTlsInputRoom(PlatformTlsSession* session, int32_t* room) {
  return OsTlsInputRoom(session->os, room);
}

void PlatformTlsInputAdded(PlatformTlsSession* session, int32_t count) {
  OsTlsInputAdded(session->os, count);
}

const char* PlatformTlsOutput(PlatformTlsSession* session, int32_t* length) {
  return OsTlsOutput(session->os, length);
}

void PlatformTlsOutputSent(PlatformTlsSession* session) { OsTlsOutputSent(session->os); }

int32_t PlatformTlsHandshake(PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsHandshake, "TLS handshake", PlatformTlsFailure::Handshake)) {
    return PlatformTlsFailed;
  }
  return OsTlsHandshake(session->os);
}

int32_t PlatformTlsVerifyServer(PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsVerify, "certificate check",
               PlatformTlsFailure::Certificate)) {
    return PlatformTlsFailed;
  }
  return OsTlsVerifyServer(session->os);
}

int32_t PlatformTlsEncrypt(PlatformTlsSession* session, const char* data, int32_t length) {
  if (session->injected != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (Injected(session, PlatformCallTlsEncrypt, "TLS encrypt", PlatformTlsFailure::Record)) {
    return PlatformTlsFailed;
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
  return OsTlsDecrypt(session->os, buffer, length, count);
}

PlatformTlsFailure PlatformTlsFailureOf(const PlatformTlsSession* session) {
  if (session->injected != PlatformTlsFailure::None) return session->injected;
  return OsTlsFailureOf(session->os);
}

bool PlatformTlsDescribe(const PlatformTlsSession* session, PlatformTlsFacts* facts) {
  return OsTlsDescribe(session->os, facts);
}
