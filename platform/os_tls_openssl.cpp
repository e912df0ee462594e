// The TLS session on Linux: OpenSSL 3 over BIOs of its own memory, so that it never touches
// the socket. The handshake collects the certificate's verdict and the check reads it after.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"
#include "platform/os_tls.h"
#include "platform/os_tls_openssl.h"

namespace {

// Records OpenSSL's words for the latest error of its queue, or what SSL_get_error said
// when the queue holds none, and empties the queue.
void RecordOpenSslFailure(const char* call, int32_t sslError) {
  char reason[256];
  const unsigned long error = ERR_peek_last_error();
  if (error != 0) {
    ERR_error_string_n(error, reason, sizeof reason);
  } else {
    std::snprintf(reason, sizeof reason, "SSL_get_error %d", static_cast<int>(sslError));
  }
  ERR_clear_error();
  OsRecordFailure(call, reason);
}

int32_t Fail(OsTlsSession* session, PlatformTlsFailure failure) {
  session->failure = failure;
  return PlatformTlsFailed;
}

// Adds every certificate of the PEM text to the store; how many there were.
int32_t AddPemRoots(X509_STORE* store, const char* pem, size_t length) {
  BIO* text = BIO_new_mem_buf(pem, static_cast<int>(length));
  if (text == nullptr) return 0;
  int32_t added = 0;
  while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(text);
  // The read past the last certificate leaves "no start line" behind.
  ERR_clear_error();
  return added;
}

// The context: TLS 1.2 at least, and the roots to trust.
SSL_CTX* MakeContext(const char* pemRoots, size_t pemLength) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    RecordOpenSslFailure("SSL_CTX_new", 0);
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The verdict is kept, not acted on: OsTlsVerifyServer reads it after the handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  bool trusted = false;
  if (pemRoots == nullptr) {
    trusted = SSL_CTX_set_default_verify_paths(context) == 1;
    if (!trusted) RecordOpenSslFailure("SSL_CTX_set_default_verify_paths", 0);
  } else {
    trusted = AddPemRoots(SSL_CTX_get_cert_store(context), pemRoots, pemLength) > 0;
    if (!trusted) OsRecordFailure("pinned roots", "the text holds no readable PEM certificate");
  }
  if (!trusted) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The name goes as SNI and is checked against the DNS names; an address is checked
// against the IP addresses and goes without SNI, which names hosts only.
bool SetServerName(SSL* ssl, const char* serverName, bool nameIsAddress) {
  if (nameIsAddress) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName) == 1;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SSL_set_tlsext_host_name, without the macro's C cast.
  const long sni = SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                            const_cast<char*>(serverName));
  return sni == 1 && SSL_set1_host(ssl, serverName) == 1;
}

// The input BIO reads the session's room. An empty room means "more to come", never the
// end of the stream: the caller tells the end of the connection apart.
int ReadRoom(BIO* bio, char* bytes, size_t length, size_t* read) {
  OsTlsSession* session = static_cast<OsTlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const size_t held = static_cast<size_t>(session->roomEnd - session->roomStart);
  if (held == 0) {
    BIO_set_retry_read(bio);
    *read = 0;
    return 0;
  }
  const size_t count = length < held ? length : held;
  std::memcpy(bytes, session->room + session->roomStart, count);
  session->roomStart += static_cast<int32_t>(count);
  *read = count;
  return 1;
}

long ControlRoom(BIO* bio, int command, long, void*) {
  const OsTlsSession* session = static_cast<const OsTlsSession*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING:
      return session->roomEnd - session->roomStart;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int StartRoom(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO* MakeInput(OsTlsSession* session) {
  session->inputMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TLS input");
  if (session->inputMethod == nullptr ||
      BIO_meth_set_read_ex(session->inputMethod, ReadRoom) != 1 ||
      BIO_meth_set_ctrl(session->inputMethod, ControlRoom) != 1 ||
      BIO_meth_set_create(session->inputMethod, StartRoom) != 1) {
    return nullptr;
  }
  BIO* input = BIO_new(session->inputMethod);
  if (input != nullptr) BIO_set_data(input, session);
  return input;
}

bool MakeConnection(OsTlsSession* session, const char* serverName, bool nameIsAddress) {
  session->ssl = SSL_new(session->context);
  if (session->ssl == nullptr) {
    RecordOpenSslFailure("SSL_new", 0);
    return false;
  }
  session->input = MakeInput(session);
  session->output = BIO_new(BIO_s_mem());
  if (session->input == nullptr || session->output == nullptr) {
    BIO_free(session->input);
    BIO_free(session->output);
    RecordOpenSslFailure("BIO_new", 0);
    return false;
  }
  // Output the caller has not yet sent is kept, never read back as the end of it.
  BIO_set_mem_eof_return(session->output, -1);
  SSL_set_bio(session->ssl, session->input, session->output);
  SSL_set_connect_state(session->ssl);
  if (!SetServerName(session->ssl, serverName, nameIsAddress)) {
    RecordOpenSslFailure("server name", 0);
    return false;
  }
  return true;
}

PlatformTlsFailure FailureOfVerdict(long verdict) {
  switch (verdict) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return PlatformTlsFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return PlatformTlsFailure::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return PlatformTlsFailure::NameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return PlatformTlsFailure::Untrusted;
    default:
      return PlatformTlsFailure::Certificate;
  }
}

}  // namespace

size_t OpenSslMemoryData(BIO* bio, const char** data) {
  char* start = nullptr;
  const long length = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &start);
  *data = start;
  return length > 0 ? static_cast<size_t>(length) : 0;
}

OsTlsSession* OsTlsOpen(const char* serverName, bool nameIsAddress, const char* pemRoots,
                        size_t pemLength) {
  ERR_clear_error();
  OsTlsSession* session = static_cast<OsTlsSession*>(std::calloc(1, sizeof(OsTlsSession)));
  if (session == nullptr) {
    OsRecordFailure("TLS session", "out of memory");
    return nullptr;
  }
  session->failure = PlatformTlsFailure::None;
  session->context = MakeContext(pemRoots, pemLength);
  if (session->context == nullptr || !MakeConnection(session, serverName, nameIsAddress)) {
    OsTlsClose(session);
    return nullptr;
  }
  return session;
}

void OsTlsClose(OsTlsSession* session) {
  if (session == nullptr) return;
  SSL_free(session->ssl);
  SSL_CTX_free(session->context);
  BIO_meth_free(session->inputMethod);
  std::free(session);
}

char* OsTlsInputRoom(OsTlsSession* session, int32_t* room) {
  // What OpenSSL has not read moves to the front: the part of a record still to come.
  const int32_t waiting = session->roomEnd - session->roomStart;
  if (session->roomStart > 0) {
    std::memmove(session->room, session->room + session->roomStart, static_cast<size_t>(waiting));
    session->roomStart = 0;
    session->roomEnd = waiting;
  }
  *room = PlatformTlsInputMost - waiting;
  return session->room + waiting;
}

void OsTlsInputAdded(OsTlsSession* session, int32_t count) {
  if (count > 0) session->roomEnd += count;
}

const char* OsTlsOutput(OsTlsSession* session, int32_t* length) {
  const char* data = nullptr;
  *length = static_cast<int32_t>(OpenSslMemoryData(session->output, &data));
  return data;
}

void OsTlsOutputSent(OsTlsSession* session) {
  BIO_ctrl(session->output, BIO_CTRL_RESET, 0, nullptr);
}

int32_t OsTlsHandshake(OsTlsSession* session) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (session->handshakeDone) return PlatformTlsDone;
  ERR_clear_error();
  const int result = SSL_do_handshake(session->ssl);
  if (result == 1) {
    session->handshakeDone = true;
    return PlatformTlsDone;
  }
  const int error = SSL_get_error(session->ssl, result);
  if (error == SSL_ERROR_WANT_READ) return PlatformTlsWantInput;
  RecordOpenSslFailure("TLS handshake", error);
  return Fail(session, PlatformTlsFailure::Handshake);
}

int32_t OsTlsVerifyServer(OsTlsSession* session) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (!session->handshakeDone) {
    OsRecordFailure("certificate check", "the handshake is not done");
    return Fail(session, PlatformTlsFailure::Certificate);
  }
  if (SSL_get0_peer_certificate(session->ssl) == nullptr) {
    OsRecordFailure("certificate check", "the server sent no certificate");
    return Fail(session, PlatformTlsFailure::Certificate);
  }
  const long verdict = SSL_get_verify_result(session->ssl);
  if (verdict == X509_V_OK) return PlatformTlsDone;
  OsRecordFailure("certificate check", X509_verify_cert_error_string(verdict));
  return Fail(session, FailureOfVerdict(verdict));
}

int32_t OsTlsEncrypt(OsTlsSession* session, const char* data, int32_t length) {
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (length <= 0) return PlatformTlsDone;
  ERR_clear_error();
  const int written = SSL_write(session->ssl, data, length);
  if (written == length) return PlatformTlsDone;
  RecordOpenSslFailure("TLS encrypt", SSL_get_error(session->ssl, written));
  return Fail(session, PlatformTlsFailure::Record);
}

int32_t OsTlsDecrypt(OsTlsSession* session, char* buffer, int32_t length, int32_t* count) {
  *count = 0;
  if (session->failure != PlatformTlsFailure::None) return PlatformTlsFailed;
  if (session->closed) return PlatformTlsClosed;
  if (length <= 0) {
    OsRecordFailure("TLS decrypt", "no room to decrypt into");
    return Fail(session, PlatformTlsFailure::Record);
  }
  ERR_clear_error();
  const int read = SSL_read(session->ssl, buffer, length);
  if (read > 0) {
    *count = read;
    return PlatformTlsDone;
  }
  const int error = SSL_get_error(session->ssl, read);
  if (error == SSL_ERROR_WANT_READ) return PlatformTlsWantInput;
  if (error == SSL_ERROR_ZERO_RETURN) {
    session->closed = true;
    return PlatformTlsClosed;
  }
  RecordOpenSslFailure("TLS decrypt", error);
  return Fail(session, PlatformTlsFailure::Record);
}

PlatformTlsFailure OsTlsFailureOf(const OsTlsSession* session) { return session->failure; }
