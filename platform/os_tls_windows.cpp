// TLS sessions on Windows: SChannel through SSPI over bytes the caller moves, and the
// server's certificate checked by the system's chain engine against its roots or the
// pinned ones.
// winsock2.h before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

// SCH_CREDENTIALS, the credentials through which Windows offers TLS 1.3, are declared only
// with SCHANNEL_USE_BLACKLISTS, and need subauth.h's UNICODE_STRING.
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32
#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/os_tls.h"

namespace {

// The input holds one whole record beside what is left of the one before it.
const int32_t InputCapacity = PlatformTlsInputMost;
const int32_t MaxServerName = 256;

const ULONG HandshakeRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION;

const DWORD AcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which the SSL policy takes, is declared in wininet.h
// only; that header's value.
const DWORD IgnoreCertificateName = 0x00001000;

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

struct StatusName {
  HRESULT status;
  const char* name;
};

// The statuses a session meets, named as the system's headers name them: Wine has no words
// for most of them.
const StatusName StatusNames[] = {
    {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY"},
    {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE"},
    {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
    {SEC_E_TARGET_UNKNOWN, "SEC_E_TARGET_UNKNOWN"},
    {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
    {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND"},
    {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
    {SEC_E_LOGON_DENIED, "SEC_E_LOGON_DENIED"},
    {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
    {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED"},
    {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS"},
    {SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE"},
    {SEC_E_CONTEXT_EXPIRED, "SEC_E_CONTEXT_EXPIRED"},
    {SEC_E_BUFFER_TOO_SMALL, "SEC_E_BUFFER_TOO_SMALL"},
    {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL"},
    {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH"},
    {SEC_E_CERT_UNKNOWN, "SEC_E_CERT_UNKNOWN"},
    {SEC_E_CERT_EXPIRED, "SEC_E_CERT_EXPIRED"},
    {SEC_E_UNTRUSTED_ROOT, "SEC_E_UNTRUSTED_ROOT"},
    {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE"},
    {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE"},
    {SEC_E_INVALID_PARAMETER, "SEC_E_INVALID_PARAMETER"},
    {SEC_I_RENEGOTIATE, "SEC_I_RENEGOTIATE"},
    {SEC_I_CONTEXT_EXPIRED, "SEC_I_CONTEXT_EXPIRED"},
    {CERT_E_EXPIRED, "CERT_E_EXPIRED"},
    {CERT_E_VALIDITYPERIODNESTING, "CERT_E_VALIDITYPERIODNESTING"},
    {CERT_E_ROLE, "CERT_E_ROLE"},
    {CERT_E_PATHLENCONST, "CERT_E_PATHLENCONST"},
    {CERT_E_CRITICAL, "CERT_E_CRITICAL"},
    {CERT_E_PURPOSE, "CERT_E_PURPOSE"},
    {CERT_E_MALFORMED, "CERT_E_MALFORMED"},
    {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT"},
    {CERT_E_CHAINING, "CERT_E_CHAINING"},
    {CERT_E_REVOKED, "CERT_E_REVOKED"},
    {CERT_E_UNTRUSTEDTESTROOT, "CERT_E_UNTRUSTEDTESTROOT"},
    {CERT_E_REVOCATION_FAILURE, "CERT_E_REVOCATION_FAILURE"},
    {CERT_E_CN_NO_MATCH, "CERT_E_CN_NO_MATCH"},
    {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE"},
    {TRUST_E_CERT_SIGNATURE, "TRUST_E_CERT_SIGNATURE"},
    {CRYPT_E_REVOKED, "CRYPT_E_REVOKED"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
};

const char* NameOfStatus(HRESULT status) {
  for (const StatusName& entry : StatusNames) {
    if (entry.status == status) return entry.name;
  }
  return "";
}

// Records the call's failure in the system's words where it has them, always with the
// status in hex and its name, so that a status Wine leaves without words is still told.
void RecordStatus(const char* call, HRESULT status) {
  const DWORD code = static_cast<DWORD>(status);
  char words[200];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, words, sizeof words, nullptr);
  while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' ||
                        words[length - 1] == ' ' || words[length - 1] == '.')) {
    --length;
  }
  words[length] = '\0';
  const char* name = NameOfStatus(status);
  char reason[260];
  if (length > 0) {
    std::snprintf(reason, sizeof reason, "%s (0x%08lX%s%s)", words,
                  static_cast<unsigned long>(code), name[0] != '\0' ? " " : "", name);
  } else {
    std::snprintf(reason, sizeof reason, "status 0x%08lX%s%s", static_cast<unsigned long>(code),
                  name[0] != '\0' ? " " : "", name);
  }
  OsRecordFailure(call, reason);
}

int32_t FailSession(OsTlsSession* session, PlatformTlsFailure failure, const char* call,
                    const char* reason) {
  session->failure = failure;
  OsRecordFailure(call, reason);
  return PlatformTlsFailed;
}

int32_t FailSessionWithStatus(OsTlsSession* session, PlatformTlsFailure failure, const char* call,
                              HRESULT status) {
  session->failure = failure;
  RecordStatus(call, status);
  return PlatformTlsFailed;
}

// A dotted IPv4 address, four numbers of 0 to 255 and nothing else, into address.
bool ReadDottedAddress(const char* text, uint8_t address[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    int value = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9' && digits < 3) {
      value = value * 10 + (*text++ - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    address[part] = static_cast<uint8_t>(value);
  }
  return *text == '\0';
}

// Where needle first stands in text[from, length), or length when it does not.
size_t FindText(const char* text, size_t length, size_t from, const char* needle) {
  const size_t needleLength = std::strlen(needle);
  for (size_t at = from; at + needleLength <= length; ++at) {
    if (std::memcmp(text + at, needle, needleLength) == 0) return at;
  }
  return length;
}

// Adds the certificate of one PEM block (text[0, length), its header and footer included)
// to the store.
bool AddPemCertificate(HCERTSTORE store, const char* text, size_t length) {
  DWORD size = 0;
  const DWORD textLength = static_cast<DWORD>(length);
  if (!CryptStringToBinaryA(text, textLength, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    OsRecordFailure("pinned roots", "a certificate's PEM block cannot be read");
    return false;
  }
  BYTE* der = static_cast<BYTE*>(OsHeapAllocate(size));
  if (der == nullptr) {
    OsRecordFailure("pinned roots", "out of memory");
    return false;
  }
  bool added = false;
  if (!CryptStringToBinaryA(text, textLength, CRYPT_STRING_BASE64HEADER, der, &size, nullptr,
                            nullptr)) {
    OsRecordFailure("pinned roots", "a certificate's PEM block cannot be read");
  } else if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                               CERT_STORE_ADD_USE_EXISTING, nullptr)) {
    RecordStatus("CertAddEncodedCertificateToStore", HRESULT_FROM_WIN32(GetLastError()));
  } else {
    added = true;
  }
  OsHeapRelease(der);
  return added;
}

// Fills a memory store with every CERTIFICATE block of the PEM text; other blocks (a key)
// are passed over. False, with the reason, when a block cannot be read or none is there.
bool LoadPinnedRoots(OsTlsSession* session, const char* pem, size_t length) {
  static const char Begin[] = "-----BEGIN CERTIFICATE-----";
  static const char End[] = "-----END CERTIFICATE-----";
  session->pinnedRoots =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (session->pinnedRoots == nullptr) {
    RecordStatus("CertOpenStore", HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  int certificates = 0;
  size_t at = FindText(pem, length, 0, Begin);
  while (at < length) {
    const size_t end = FindText(pem, length, at, End);
    if (end == length) {
      OsRecordFailure("pinned roots", "a certificate's PEM block has no end line");
      return false;
    }
    const size_t blockEnd = end + sizeof End - 1;
    if (!AddPemCertificate(session->pinnedRoots, pem + at, blockEnd - at)) return false;
    ++certificates;
    at = FindText(pem, length, blockEnd, Begin);
  }
  if (certificates == 0) {
    OsRecordFailure("pinned roots", "the text holds no certificate");
    return false;
  }
  return true;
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
    RecordStatus("AcquireCredentialsHandle", status);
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
  if (nameIsAddress && !ReadDottedAddress(serverName, session->address)) {
    OsRecordFailure("TLS session", "the server's address is not a dotted IPv4 address");
    return false;
  }
  if (pemRoots != nullptr && !LoadPinnedRoots(session, pemRoots, pemLength)) return false;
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
  return length < 5 || ((header[3] << 8) | header[4]) <= PlatformTlsInputMost - 5;
}

bool InputIsFull(const OsTlsSession* session) {
  return session->pendingStart + session->pendingLength >= InputCapacity;
}

// Moves the pending bytes to the start of the input once no decrypted bytes are before
// them, so that the room behind them is as large as it can be.
void CompactInput(OsTlsSession* session) {
  if (session->plainLength > 0 || session->pendingStart == 0) return;
  std::memmove(session->input, session->input + session->pendingStart,
               static_cast<size_t>(session->pendingLength));
  session->pendingStart = 0;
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

// A chain engine that trusts only the pinned roots. Wine takes hExclusiveRoot only from
// the configuration as Windows 7 knew it, which ends before dwExclusiveFlags; Windows takes
// that size too. The pinned store is searched for intermediates as well.
bool CreatePinnedEngine(const OsTlsSession* session, HCERTCHAINENGINE* engine) {
  HCERTSTORE pinned = session->pinnedRoots;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = pinned;
  config.cAdditionalStore = 1;
  config.rghAdditionalStore = &pinned;
  return CertCreateCertificateChainEngine(&config, engine) != FALSE;
}

// Decodes the certificate's subjectAltName (LocalFree it), or null when it has none.
CERT_ALT_NAME_INFO* DecodeAltNames(PCCERT_CONTEXT certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return nullptr;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return nullptr;
  }
  return names;
}

// Whether an IP address entry of the certificate's subjectAltName is the session's address
// (the system's SSL policy matches only DNS names).
bool CertificateNamesAddress(const OsTlsSession* session, PCCERT_CONTEXT certificate) {
  CERT_ALT_NAME_INFO* names = DecodeAltNames(certificate);
  if (names == nullptr) return false;
  bool named = false;
  for (DWORD at = 0; at < names->cAltEntry; ++at) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[at];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
        std::memcmp(entry.IPAddress.pbData, session->address, 4) == 0) {
      named = true;
    }
  }
  LocalFree(names);
  return named;
}

// The system says "not within its validity period" for both ends: the dates of the chain's
// certificates tell which.
PlatformTlsFailure ValidityFailure(PCCERT_CHAIN_CONTEXT chain) {
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD at = 0; at < simple->cElement; ++at) {
    if (CertVerifyTimeValidity(nullptr, simple->rgpElement[at]->pCertContext->pCertInfo) < 0) {
      return PlatformTlsFailure::NotYetValid;
    }
  }
  return PlatformTlsFailure::Expired;
}

PlatformTlsFailure FailureOfPolicy(DWORD error, PCCERT_CHAIN_CONTEXT chain) {
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
      return ValidityFailure(chain);
    case CERT_E_CN_NO_MATCH:
      return PlatformTlsFailure::NameMismatch;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
      return PlatformTlsFailure::Untrusted;
    default:
      return PlatformTlsFailure::Certificate;
  }
}

struct TrustBit {
  DWORD bit;
  PlatformTlsFailure failure;  // None: the dates tell which end was passed
  const char* name;
};

// The chain's own findings that fail a server, the most telling first. Revocation is not
// asked for (a refresh fetches no CRL or OCSP answer), nor are nested dates, nor name
// constraints of forms the system does not know.
const TrustBit TrustBits[] = {
    {CERT_TRUST_IS_PARTIAL_CHAIN, PlatformTlsFailure::Untrusted, "CERT_TRUST_IS_PARTIAL_CHAIN"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, PlatformTlsFailure::Untrusted, "CERT_TRUST_IS_UNTRUSTED_ROOT"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, PlatformTlsFailure::Untrusted,
     "CERT_TRUST_IS_NOT_SIGNATURE_VALID"},
    {CERT_TRUST_IS_CYCLIC, PlatformTlsFailure::Untrusted, "CERT_TRUST_IS_CYCLIC"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, PlatformTlsFailure::Untrusted,
     "CERT_TRUST_IS_EXPLICIT_DISTRUST"},
    {CERT_TRUST_IS_NOT_TIME_VALID, PlatformTlsFailure::None, "CERT_TRUST_IS_NOT_TIME_VALID"},
    {CERT_TRUST_IS_REVOKED, PlatformTlsFailure::Certificate, "CERT_TRUST_IS_REVOKED"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, PlatformTlsFailure::Certificate,
     "CERT_TRUST_IS_NOT_VALID_FOR_USAGE"},
    {CERT_TRUST_INVALID_EXTENSION, PlatformTlsFailure::Certificate, "CERT_TRUST_INVALID_EXTENSION"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, PlatformTlsFailure::Certificate,
     "CERT_TRUST_INVALID_POLICY_CONSTRAINTS"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, PlatformTlsFailure::Certificate,
     "CERT_TRUST_INVALID_BASIC_CONSTRAINTS"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, PlatformTlsFailure::Certificate,
     "CERT_TRUST_INVALID_NAME_CONSTRAINTS"},
    {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, PlatformTlsFailure::Certificate,
     "CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, PlatformTlsFailure::Certificate,
     "CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, PlatformTlsFailure::Certificate,
     "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT"},
};

// The chain's trust status, read here as well as by the SSL policy: Wine's policy passes a
// chain that ends short of any root (its issuer not found), which must not be trusted.
int32_t CheckTrustStatus(OsTlsSession* session, PCCERT_CHAIN_CONTEXT chain) {
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  for (const TrustBit& entry : TrustBits) {
    if ((status & entry.bit) == 0) continue;
    const PlatformTlsFailure failure =
        entry.failure == PlatformTlsFailure::None ? ValidityFailure(chain) : entry.failure;
    char reason[120];
    std::snprintf(reason, sizeof reason, "the chain is refused (%s)", entry.name);
    return FailSession(session, failure, "CertGetCertificateChain", reason);
  }
  return PlatformTlsDone;
}

// Whether the chain ends at one of the pinned certificates, byte for byte: the pinned
// engine's exclusive root should see to it, and this holds where an engine adds the
// system's roots all the same.
bool RootIsPinned(const OsTlsSession* session, PCCERT_CHAIN_CONTEXT chain) {
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT pinned = nullptr;
  bool found = false;
  while (!found &&
         (pinned = CertEnumCertificatesInStore(session->pinnedRoots, pinned)) != nullptr) {
    found = pinned->cbCertEncoded == root->cbCertEncoded &&
            std::memcmp(pinned->pbCertEncoded, root->pbCertEncoded, root->cbCertEncoded) == 0;
  }
  if (pinned != nullptr) CertFreeCertificateContext(pinned);
  return found;
}

// The SSL policy on the chain: its root trusted, the host name (Windows matches DNS names
// only, so an address is matched here), the dates; then the chain's own status and the
// pinned root.
int32_t CheckChain(OsTlsSession* session, PCCERT_CHAIN_CONTEXT chain) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = session->nameIsAddress ? IgnoreCertificateName : 0;
  extra.pwszServerName = session->wideServerName;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Certificate,
                                 "CertVerifyCertificateChainPolicy",
                                 HRESULT_FROM_WIN32(GetLastError()));
  }
  if (status.dwError != 0) {
    return FailSessionWithStatus(session, FailureOfPolicy(status.dwError, chain),
                                 "CertVerifyCertificateChainPolicy",
                                 static_cast<HRESULT>(status.dwError));
  }
  if (CheckTrustStatus(session, chain) != PlatformTlsDone) return PlatformTlsFailed;
  if (session->pinnedRoots != nullptr && !RootIsPinned(session, chain)) {
    return FailSession(session, PlatformTlsFailure::Untrusted, "certificate",
                       "the chain does not end at a pinned root");
  }
  if (session->nameIsAddress &&
      !CertificateNamesAddress(session, chain->rgpChain[0]->rgpElement[0]->pCertContext)) {
    char reason[80];
    std::snprintf(reason, sizeof reason, "the certificate does not name the address %s",
                  session->serverName);
    return FailSession(session, PlatformTlsFailure::NameMismatch, "certificate", reason);
  }
  return PlatformTlsDone;
}

// Builds the chain of the server's certificate, with the certificates it sent, in the
// system's engine or the pinned one, and checks it.
int32_t VerifyCertificate(OsTlsSession* session, PCCERT_CONTEXT leaf) {
  HCERTCHAINENGINE engine = nullptr;
  if (session->pinnedRoots != nullptr && !CreatePinnedEngine(session, &engine)) {
    return FailSessionWithStatus(session, PlatformTlsFailure::Certificate,
                                 "CertCreateCertificateChainEngine",
                                 HRESULT_FROM_WIN32(GetLastError()));
  }
  char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuthentication};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  int32_t result;
  if (!CertGetCertificateChain(engine, leaf, nullptr, leaf->hCertStore, &parameters, 0, nullptr,
                               &chain)) {
    result = FailSessionWithStatus(session, PlatformTlsFailure::Certificate,
                                   "CertGetCertificateChain", HRESULT_FROM_WIN32(GetLastError()));
  } else {
    result = CheckChain(session, chain);
    CertFreeCertificateChain(chain);
  }
  if (engine != nullptr) CertFreeCertificateChainEngine(engine);
  return result;
}

// Copies text into a field of size bytes, cut to fit and always terminated.
void CopyCut(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// Appends text to the terminated field of size bytes, cut to fit.
void AppendCut(char* field, size_t size, const char* text) {
  const size_t used = std::strlen(field);
  if (used + 1 < size) std::snprintf(field + used, size - used, "%s", text);
}

void CopyWide(char* field, size_t size, const wchar_t* text) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, field, static_cast<int>(size), nullptr, nullptr) ==
      0) {
    field[0] = '\0';
  }
  field[size - 1] = '\0';
}

void DescribeProtocol(CtxtHandle* context, PlatformTlsFacts* facts) {
  SecPkgContext_ConnectionInfo connection{};
  if (QueryContextAttributesA(context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK) {
    return;
  }
  const DWORD protocol = connection.dwProtocol;
  const char* name = (protocol & SP_PROT_TLS1_3_CLIENT)   ? "TLSv1.3"
                     : (protocol & SP_PROT_TLS1_2_CLIENT) ? "TLSv1.2"
                     : (protocol & SP_PROT_TLS1_1_CLIENT) ? "TLSv1.1"
                     : (protocol & SP_PROT_TLS1_0_CLIENT) ? "TLSv1"
                                                          : "unknown";
  CopyCut(facts->protocol, sizeof facts->protocol, name);
}

// Wine names the hash of a GCM suite "<unknown>" where the connection's facts have it.
void NameUnknownHash(CtxtHandle* context, char* cipher, size_t size) {
  static const char Unknown[] = "<unknown>";
  char* unknown = std::strstr(cipher, Unknown);
  SecPkgContext_ConnectionInfo connection{};
  if (unknown == nullptr ||
      QueryContextAttributesA(context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK) {
    return;
  }
  const char* hash = connection.aiHash == CALG_SHA_256   ? "SHA256"
                     : connection.aiHash == CALG_SHA_384 ? "SHA384"
                     : connection.aiHash == CALG_SHA_512 ? "SHA512"
                     : connection.aiHash == CALG_SHA1    ? "SHA"
                                                         : nullptr;
  if (hash == nullptr) return;
  char rest[64];
  CopyCut(rest, sizeof rest, unknown + sizeof Unknown - 1);
  *unknown = '\0';
  AppendCut(cipher, size, hash);
  AppendCut(cipher, size, rest);
}

void DescribeCipher(CtxtHandle* context, PlatformTlsFacts* facts) {
  SecPkgContext_CipherInfo cipher{};
  if (QueryContextAttributesA(context, SECPKG_ATTR_CIPHER_INFO, &cipher) != SEC_E_OK) {
    CopyCut(facts->cipher, sizeof facts->cipher, "unknown");
    return;
  }
  CopyWide(facts->cipher, sizeof facts->cipher, cipher.szCipherSuite);
  NameUnknownHash(context, facts->cipher, sizeof facts->cipher);
}

struct AttributeKey {
  const char* oid;
  const char* key;
};

// The keys of a name's attributes as RFC 2253 and OpenSSL's print of it write them; other
// attributes go by their OID.
const AttributeKey AttributeKeys[] = {
    {szOID_COMMON_NAME, "CN"},
    {szOID_ORGANIZATION_NAME, "O"},
    {szOID_ORGANIZATIONAL_UNIT_NAME, "OU"},
    {szOID_COUNTRY_NAME, "C"},
    {szOID_LOCALITY_NAME, "L"},
    {szOID_STATE_OR_PROVINCE_NAME, "ST"},
    {szOID_STREET_ADDRESS, "street"},
    {szOID_DOMAIN_COMPONENT, "DC"},
    {szOID_DEVICE_SERIAL_NUMBER, "serialNumber"},
    {szOID_RSA_emailAddr, "emailAddress"},
};

const char* KeyOfAttribute(const char* oid) {
  for (const AttributeKey& entry : AttributeKeys) {
    if (std::strcmp(entry.oid, oid) == 0) return entry.key;
  }
  return oid;
}

// Appends an attribute's value with RFC 2253's escapes: its special characters, a leading
// '#' or space, a trailing space.
void AppendEscaped(char* field, size_t size, const char* value) {
  const size_t length = std::strlen(value);
  for (size_t at = 0; at < length; ++at) {
    const char c = value[at];
    const bool escaped = std::strchr(",+\"\\<>;", c) != nullptr ||
                         (at == 0 && (c == '#' || c == ' ')) || (at + 1 == length && c == ' ');
    const char piece[3] = {'\\', c, '\0'};
    AppendCut(field, size, escaped ? piece : piece + 1);
  }
}

// The name as one line in RFC 2253's order, the last-encoded part first, as OpenSSL prints
// it: "CN=localhost,O=Watchlist Test".
void DescribeName(const CERT_NAME_BLOB* name, char* field, size_t size) {
  field[0] = '\0';
  CERT_NAME_INFO* info = nullptr;
  DWORD infoSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name->pbData, name->cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &infoSize)) {
    return;
  }
  for (DWORD part = info->cRDN; part-- > 0;) {
    CERT_RDN& names = info->rgRDN[part];
    for (DWORD at = 0; at < names.cRDNAttr; ++at) {
      CERT_RDN_ATTR& attribute = names.rgRDNAttr[at];
      if (at > 0) {
        AppendCut(field, size, "+");
      } else if (field[0] != '\0') {
        AppendCut(field, size, ",");
      }
      AppendCut(field, size, KeyOfAttribute(attribute.pszObjId));
      AppendCut(field, size, "=");
      wchar_t wide[256] = L"";
      CertRDNValueToStrW(attribute.dwValueType, &attribute.Value, wide, 256);
      char value[512];
      CopyWide(value, sizeof value, wide);
      AppendEscaped(field, size, value);
    }
  }
  LocalFree(info);
}

void DescribeAltNames(PCCERT_CONTEXT certificate, PlatformTlsFacts* facts) {
  CERT_ALT_NAME_INFO* names = DecodeAltNames(certificate);
  if (names == nullptr) return;
  for (DWORD at = 0; at < names->cAltEntry; ++at) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[at];
    char text[200] = "";
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      char dns[180];
      CopyWide(dns, sizeof dns, entry.pwszDNSName);
      std::snprintf(text, sizeof text, "DNS:%s", dns);
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4) {
      const BYTE* bytes = entry.IPAddress.pbData;
      std::snprintf(text, sizeof text, "IP Address:%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                    bytes[3]);
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 16) {
      const BYTE* bytes = entry.IPAddress.pbData;
      std::snprintf(text, sizeof text, "IP Address:");
      for (int group = 0; group < 8; ++group) {
        char part[8];
        std::snprintf(part, sizeof part, group == 0 ? "%X" : ":%X",
                      (bytes[2 * group] << 8) | bytes[2 * group + 1]);
        AppendCut(text, sizeof text, part);
      }
    }
    if (text[0] == '\0') continue;
    if (facts->names[0] != '\0') AppendCut(facts->names, sizeof facts->names, ", ");
    AppendCut(facts->names, sizeof facts->names, text);
  }
  LocalFree(names);
}

void DescribeDate(const FILETIME* time, char* field, size_t size) {
  SYSTEMTIME date;
  if (!FileTimeToSystemTime(time, &date)) return;
  std::snprintf(field, size, "%04u-%02u-%02u %02u:%02u:%02u", date.wYear, date.wMonth, date.wDay,
                date.wHour, date.wMinute, date.wSecond);
}

void DescribeCertificate(PCCERT_CONTEXT certificate, PlatformTlsFacts* facts) {
  CERT_INFO* info = certificate->pCertInfo;
  DescribeName(&info->Subject, facts->subject, sizeof facts->subject);
  DescribeName(&info->Issuer, facts->issuer, sizeof facts->issuer);
  DescribeAltNames(certificate, facts);
  DescribeDate(&info->NotBefore, facts->notBefore, sizeof facts->notBefore);
  DescribeDate(&info->NotAfter, facts->notAfter, sizeof facts->notAfter);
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
  const int32_t result = VerifyCertificate(session, leaf);
  CertFreeCertificateContext(leaf);
  return result;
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
  DescribeProtocol(&context, facts);
  DescribeCipher(&context, facts);
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) == SEC_E_OK &&
      leaf != nullptr) {
    DescribeCertificate(leaf, facts);
    CertFreeCertificateContext(leaf);
  }
  return true;
}
