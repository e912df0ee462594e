// TLS sessions on Windows: SChannel's context driven over bytes the caller moves, through
// the handshake, the records and the server's close. The certificate's check, the pinned
// roots and the facts are in the os_tls_*_windows.cpp files beside it.
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/os_tls.h"
#include "platform/os_tls_windows.h"

namespace {

// The input holds one whole record beside what is left of the one before it.
const int32_t InputCapacity = PlatformTlsInputMost;
const int32_t MaxServerName = 256;

const ULONG HandshakeRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION;

const DWORD AcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

}  // namespace

struct OsTlsSession {
  CredHandle credentials;
  bool hasCredentials;
  CtxtHandle context;
  bool hasContext;
  bool handshakeDone;
  bool closed;
  // A message of the handshake came after it (a TLS 1.3 ticket, a renegotiation): the
  // pending bytes go to the handshake's call until it has taken them.
  bool afterHandshakeMessage;
  PlatformTlsFailure failure;
  HCERTSTORE pinnedRoots;  // null: the system's roots
  char serverName[MaxServerName];
  wchar_t wideServerName[MaxServerName];
  bool nameIsAddress;
  uint8_t address[4];
  SecPkgContext_StreamSizes sizes;
  char* output;
  int32_t outputLength;
  int32_t outputCapacity;
  // Decrypted bytes not yet given out, then received bytes not yet decrypted, both in input.
  int32_t plainStart;
  int32_t plainLength;
  int32_t pendingStart;
  int32_t pendingLength;
  char input[InputCapacity];
};

namespace {

int32_t FailSession(OsTlsSession* session, PlatformTlsFailure failure, const char* call,
                    const char* reason) {
  session->failure = failure;
  OsRecordFailure(call, reason);
  return PlatformTlsFailed;
}

int32_t FailSessionWithStatus(OsTlsSession* session, PlatformTlsFailure failure, const char* call,
                              HRESULT status) {
  session->failure = failure;
  SchannelRecordStatus(call, status);
  return PlatformTlsFailed;
}

// The credentials of a client that offers TLS 1.2 and 1.3 and checks the server itself.
// Systems before SCH_CREDENTIALS (Windows 10 1809) refuse them: there the older
// SCHANNEL_CRED asks for TLS 1.2, which is all such a system has.
bool AcquireCredentials(OsTlsSession* session) {
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~AcceptedProtocols;
  SCH_CREDENTIALS credentials{};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = flags;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  char package[] = UNISP_NAME_A;
  SECURITY_STATUS status =
      AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                nullptr, nullptr, &session->credentials, nullptr);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older,
                                       nullptr, nullptr, &session->credentials, nullptr);
  }
  if (status != SEC_E_OK) {
    SchannelRecordStatus("AcquireCredentialsHandle", status);
    return false;
  }
  session->hasCredentials = true;
  return true;
}

bool PrepareSession(OsTlsSession* session, const char* serverName, bool nameIsAddress,
                    const char* pemRoots, size_t pemLength) {
  const size_t nameLength = std::strlen(serverName);
  if (nameLength == 0 || nameLength >= static_cast<size_t>(MaxServerName)) {
    OsRecordFailure("TLS session", "the server name is empty or too long");
    return false;
  }
  std::memcpy(session->serverName, serverName, nameLength + 1);
  // Host names are ASCII (IDNA): each byte is its own wide character.
  for (size_t at = 0; at <= nameLength; ++at) {
    session->wideServerName[at] = static_cast<unsigned char>(serverName[at]);
  }
  session->nameIsAddress = nameIsAddress;
  if (nameIsAddress && inet_pton(AF_INET, serverName, session->address) != 1) {
    OsRecordFailure("TLS session", "the server's address is not a dotted IPv4 address");
    return false;
  }
  if (pemRoots != nullptr) {
    session->pinnedRoots = SchannelLoadRoots(pemRoots, pemLength);
    if (session->pinnedRoots == nullptr) return false;
  }
  return AcquireCredentials(session);
}

bool ReserveOutput(OsTlsSession* session, int32_t bytes) {
  const int64_t needed = static_cast<int64_t>(session->outputLength) + bytes;
  if (needed <= session->outputCapacity) return true;
  if (needed > INT32_MAX / 2) return false;
  int32_t capacity = session->outputCapacity > 0 ? session->outputCapacity * 2 : 4096;
  while (capacity < needed) capacity *= 2;
  char* grown =
      static_cast<char*>(OsHeapReallocate(session->output, static_cast<size_t>(capacity)));
  if (grown == nullptr) return false;
  session->output = grown;
  session->outputCapacity = capacity;
  return true;
}

// Appends the system's token to the output and gives its memory back, whatever happens.
bool TakeToken(OsTlsSession* session, SecBuffer* token) {
  bool taken = true;
  if (token->pvBuffer != nullptr && token->cbBuffer > 0) {
    const int32_t length = static_cast<int32_t>(token->cbBuffer);
    taken = ReserveOutput(session, length);
    if (taken) {
      std::memcpy(session->output + session->outputLength, token->pvBuffer, token->cbBuffer);
      session->outputLength += length;
    }
  }
  if (token->pvBuffer != nullptr) FreeContextBuffer(token->pvBuffer);
  token->pvBuffer = nullptr;
  return taken;
}

// After a call that took input: what the system left over (SECBUFFER_EXTRA) is the last
// bytes of the pending ones and stays pending; all else was taken.
void KeepExtra(OsTlsSession* session, const SecBuffer* buffers, int count) {
  int32_t extra = 0;
  for (int at = 0; at < count; ++at) {
    if (buffers[at].BufferType == SECBUFFER_EXTRA)
      extra = static_cast<int32_t>(buffers[at].cbBuffer);
  }
  if (extra > session->pendingLength) extra = session->pendingLength;
  session->pendingStart += session->pendingLength - extra;
  session->pendingLength = extra;
}

// One call of the handshake: the first (no context yet) makes the ClientHello, the others
// take the pending input. The output token goes to the session's output.
SECURITY_STATUS StepHandshake(OsTlsSession* session) {
  SecBuffer input[2] = {};
  input[0].BufferType = SECBUFFER_TOKEN;
  input[0].pvBuffer = session->input + session->pendingStart;
  input[0].cbBuffer = static_cast<ULONG>(session->pendingLength);
  input[1].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc inputs = {SECBUFFER_VERSION, 2, input};
  SecBuffer output[1] = {};
  output[0].BufferType = SECBUFFER_TOKEN;
  SecBufferDesc outputs = {SECBUFFER_VERSION, 1, output};
  // An address goes without SNI; the certificate's check knows it from the session.
  char* target = session->nameIsAddress ? nullptr : session->serverName;
  ULONG attributes = 0;
  SECURITY_STATUS status;
  if (!session->hasContext) {
    status =
        InitializeSecurityContextA(&session->credentials, nullptr, target, HandshakeRequest, 0, 0,
                                   nullptr, 0, &session->context, &outputs, &attributes, nullptr);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) session->hasContext = true;
  } else {
    status = InitializeSecurityContextA(&session->credentials, &session->context, target,
                                        HandshakeRequest, 0, 0, &inputs, 0, nullptr, &outputs,
                                        &attributes, nullptr);
  }
  if (!TakeToken(session, &output[0]) && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
    status = SEC_E_INSUFFICIENT_MEMORY;
  }
  if (status != SEC_E_INCOMPLETE_MESSAGE) KeepExtra(session, input, 2);
  return status;
}

// The handshake is done: the record sizes, and a protocol no older than TLS 1.2 (Wine
// offers older ones whatever the credentials ask).
int32_t FinishHandshake(OsTlsSession* session) {
  SECURITY_STATUS status =
      QueryContextAttributesA(&session->context, SECPKG_ATTR_STREAM_SIZES, &session->sizes);
  if (status != SEC_E_OK) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Handshake, "QueryContextAttributes",
                                 status);
  }
  SecPkgContext_ConnectionInfo connection{};
  status = QueryContextAttributesA(&session->context, SECPKG_ATTR_CONNECTION_INFO, &connection);
  if (status != SEC_E_OK) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Handshake, "QueryContextAttributes",
                                 status);
  }
  if ((connection.dwProtocol & AcceptedProtocols) == 0) {
    return FailSession(session, PlatformTlsFailure::Handshake, "InitializeSecurityContext",
                       "the server speaks no TLS newer than 1.1");
  }
  session->handshakeDone = true;
  return PlatformTlsDone;
}

// Whether the pending bytes can begin a TLS record: a known type, version 3.x, a length a
// record may have. Wine waits for as many bytes as the first five claim, whatever they are,
// so an answer that is no TLS at all (a plain HTTP server's) would be waited for until the
// server closes.
bool PendingCanBeRecord(const OsTlsSession* session) {
  const unsigned char* header =
      reinterpret_cast<const unsigned char*>(session->input + session->pendingStart);
  const int32_t length = session->pendingLength;
  if (length >= 1 && (header[0] < 20 || header[0] > 24)) return false;
  if (length >= 2 && header[1] != 3) return false;
  return length < 5 || ((header[3] << 8) | header[4]) <= PlatformTlsRecordMost - 5;
}

bool InputIsFull(const OsTlsSession* session) {
  return session->pendingStart + session->pendingLength >= InputCapacity;
}

// Moves the pending bytes down to the decrypted bytes not yet given out (or to the start
// of the input), so that the room behind them is as large as it can be: a decrypted
// record's header and tag are freed, so the room is never 0 while decrypted bytes wait.
void CompactInput(OsTlsSession* session) {
  if (session->plainLength == 0) session->plainStart = 0;
  const int32_t target = session->plainStart + session->plainLength;
  if (session->pendingStart == target) return;
  std::memmove(session->input + target, session->input + session->pendingStart,
               static_cast<size_t>(session->pendingLength));
  session->pendingStart = target;
}

// A message of the handshake after it: TLS 1.3's tickets are taken, a renegotiation (which
// would need bytes sent in the middle of the body) is refused.
int32_t TakeAfterHandshakeMessage(OsTlsSession* session) {
  const SECURITY_STATUS status = StepHandshake(session);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    CompactInput(session);
    if (InputIsFull(session)) {
      return FailSession(session, PlatformTlsFailure::Record, "InitializeSecurityContext",
                         "a message after the handshake does not fit the input");
    }
    return PlatformTlsWantInput;
  }
  if (status == SEC_I_CONTINUE_NEEDED) {
    return FailSession(session, PlatformTlsFailure::Record, "InitializeSecurityContext",
                       "the server asked to renegotiate");
  }
  if (status != SEC_E_OK) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Record, "InitializeSecurityContext",
                                 status);
  }
  session->afterHandshakeMessage = false;
  return PlatformTlsDone;
}

// Decrypts the record at the start of the pending bytes. Its plaintext is moved to where
// the record began (it is never longer), so it stands before the bytes still pending.
int32_t DecryptRecord(OsTlsSession* session) {
  SecBuffer buffers[4] = {};
  buffers[0].BufferType = SECBUFFER_DATA;
  buffers[0].pvBuffer = session->input + session->pendingStart;
  buffers[0].cbBuffer = static_cast<ULONG>(session->pendingLength);
  for (int at = 1; at < 4; ++at) buffers[at].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = DecryptMessage(&session->context, &description, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    CompactInput(session);
    return PlatformTlsWantInput;
  }
  // Windows tells the server's close_notify so.
  if (status == SEC_I_CONTEXT_EXPIRED) {
    session->closed = true;
    return PlatformTlsClosed;
  }
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Record, "DecryptMessage", status);
  }
  const int32_t recordStart = session->pendingStart;
  KeepExtra(session, buffers, 4);
  const SecBuffer* plain = nullptr;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA) plain = &buffer;
  }
  if (status == SEC_I_RENEGOTIATE) {
    session->afterHandshakeMessage = true;
    return PlatformTlsDone;
  }
  const int32_t plainLength = plain != nullptr ? static_cast<int32_t>(plain->cbBuffer) : 0;
  // Wine tells the server's close_notify as an empty record with nothing after it.
  if (plainLength == 0 && session->pendingLength == 0) {
    session->closed = true;
    return PlatformTlsClosed;
  }
  if (plainLength > 0) {
    std::memmove(session->input + recordStart, plain->pvBuffer, plain->cbBuffer);
    session->plainStart = recordStart;
    session->plainLength = plainLength;
  }
  return PlatformTlsDone;
}

}  // namespace

OsTlsSession* OsTlsOpen(const char* serverName, bool nameIsAddress, const char* pemRoots,
                        size_t pemLength) {
  OsTlsSession* session = static_cast<OsTlsSession*>(OsHeapAllocate(sizeof(OsTlsSession)));
  if (session == nullptr) {
    OsRecordFailure("TLS session", "out of memory");
    return nullptr;
  }
  std::memset(session, 0, sizeof *session);
  if (!PrepareSession(session, serverName, nameIsAddress, pemRoots, pemLength)) {
    OsTlsClose(session);
    return nullptr;
  }
  return session;
}

void OsTlsClose(OsTlsSession* session) {
  if (session == nullptr) return;
  if (session->hasContext) DeleteSecurityContext(&session->context);
  if (session->hasCredentials) FreeCredentialsHandle(&session->credentials);
  if (session->pinnedRoots != nullptr) CertCloseStore(session->pinnedRoots, 0);
  OsHeapRelease(session->output);
  OsHeapRelease(session);
}

char* OsTlsInputRoom(OsTlsSession* session, int32_t* room) {
  CompactInput(session);
  const int32_t end = session->pendingStart + session->pendingLength;
  *room = InputCapacity - end;
  return session->input + end;
}

void OsTlsInputAdded(OsTlsSession* session, int32_t count) { session->pendingLength += count; }

const char* OsTlsOutput(OsTlsSession* session, int32_t* length) {
  *length = session->outputLength;
  return session->output;
}

void OsTlsOutputSent(OsTlsSession* session) { session->outputLength = 0; }

int32_t OsTlsHandshake(OsTlsSession* session) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (session->handshakeDone) return PlatformTlsDone;
  for (;;) {
    if (session->hasContext && session->pendingLength == 0) return PlatformTlsWantInput;
    if (!PendingCanBeRecord(session)) {
      return FailSession(session, PlatformTlsFailure::Handshake, "InitializeSecurityContext",
                         "the server's answer is not a TLS record");
    }
    const bool first = !session->hasContext;
    const SECURITY_STATUS status = StepHandshake(session);
    if (status == SEC_E_OK) return FinishHandshake(session);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      CompactInput(session);
      if (!InputIsFull(session)) return PlatformTlsWantInput;
      return FailSession(session, PlatformTlsFailure::Handshake, "InitializeSecurityContext",
                         "a handshake message does not fit the input");
    }
    if (status != SEC_I_CONTINUE_NEEDED) {
      return FailSessionWithStatus(session, PlatformTlsFailure::Handshake,
                                   "InitializeSecurityContext", status);
    }
    if (first) return PlatformTlsWantInput;
  }
}

int32_t OsTlsVerifyServer(OsTlsSession* session) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (!session->handshakeDone) {
    return FailSession(session, PlatformTlsFailure::Certificate, "certificate",
                       "the handshake is not done");
  }
  PCCERT_CONTEXT leaf = nullptr;
  const SECURITY_STATUS status =
      QueryContextAttributesA(&session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf);
  if (status != SEC_E_OK || leaf == nullptr) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Certificate, "QueryContextAttributes",
                                 status);
  }
  const PlatformTlsFailure failure =
      SchannelCheckCertificate(leaf, session->pinnedRoots, session->wideServerName,
                               session->nameIsAddress ? session->address : nullptr);
  CertFreeCertificateContext(leaf);
  if (failure == PlatformTlsFailure::None) return PlatformTlsDone;
  session->failure = failure;
  return PlatformTlsFailed;
}

int32_t OsTlsEncrypt(OsTlsSession* session, const char* data, int32_t length) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (!session->handshakeDone) {
    return FailSession(session, PlatformTlsFailure::Record, "EncryptMessage",
                       "the handshake is not done");
  }
  const SecPkgContext_StreamSizes& sizes = session->sizes;
  while (length > 0) {
    const int32_t most = static_cast<int32_t>(sizes.cbMaximumMessage);
    const int32_t chunk = length < most ? length : most;
    const int32_t header = static_cast<int32_t>(sizes.cbHeader);
    if (!ReserveOutput(session, header + chunk + static_cast<int32_t>(sizes.cbTrailer))) {
      return FailSession(session, PlatformTlsFailure::Record, "EncryptMessage", "out of memory");
    }
    char* record = session->output + session->outputLength;
    std::memcpy(record + header, data, static_cast<size_t>(chunk));
    SecBuffer buffers[4] = {};
    buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record};
    buffers[1] = {static_cast<ULONG>(chunk), SECBUFFER_DATA, record + header};
    buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + header + chunk};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc description = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&session->context, 0, &description, 0);
    if (status != SEC_E_OK) {
      return FailSessionWithStatus(session, PlatformTlsFailure::Record, "EncryptMessage", status);
    }
    // The trailer may come out shorter than its room: the next record follows it directly.
    session->outputLength +=
        static_cast<int32_t>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    data += chunk;
    length -= chunk;
  }
  return PlatformTlsDone;
}

int32_t OsTlsDecrypt(OsTlsSession* session, char* buffer, int32_t length, int32_t* count) {
  *count = 0;
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (session->closed) return PlatformTlsClosed;
  if (!session->handshakeDone) {
    return FailSession(session, PlatformTlsFailure::Record, "DecryptMessage",
                       "the handshake is not done");
  }
  for (;;) {
    if (session->plainLength > 0) {
      const int32_t given = length < session->plainLength ? length : session->plainLength;
      std::memcpy(buffer, session->input + session->plainStart, static_cast<size_t>(given));
      session->plainStart += given;
      session->plainLength -= given;
      *count = given;
      return PlatformTlsDone;
    }
    CompactInput(session);
    if (session->pendingLength == 0) return PlatformTlsWantInput;
    const int32_t result = session->afterHandshakeMessage ? TakeAfterHandshakeMessage(session)
                                                          : DecryptRecord(session);
    if (result != PlatformTlsDone) return result;
  }
}

PlatformTlsFailure OsTlsFailureOf(const OsTlsSession* session) { return session->failure; }

bool OsTlsDescribe(const OsTlsSession* session, PlatformTlsFacts* facts) {
  std::memset(facts, 0, sizeof *facts);
  if (!session->handshakeDone) return false;
  CtxtHandle context = session->context;
  SchannelDescribe(&context, facts);
  return true;
}
