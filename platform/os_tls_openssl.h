// The Linux TLS session's state, shared by its files: the session (os_tls_openssl.cpp) and
// the facts the tools show of it (os_tls_facts_openssl.cpp).
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstddef>

#include "platform/tls.h"

struct OsTlsSession {
  SSL_CTX* context;
  SSL* ssl;
  BIO* input;   // reads the received bytes of room; owned by ssl
  BIO* output;  // bytes OpenSSL wrote for the server; owned by ssl
  BIO_METHOD* inputMethod;
  PlatformTlsFailure failure;
  bool handshakeDone;
  bool closed;  // the server's close_notify came
  // Received bytes that OpenSSL has not yet read stand in room from roomStart to roomEnd:
  // the caller receives into room and OpenSSL reads from it, so each byte is copied once on
  // its way to the record layer.
  int32_t roomStart;
  int32_t roomEnd;
  char room[PlatformTlsInputMost];
};

// The bytes a memory BIO holds (BIO_get_mem_data, without the macro's C cast).
size_t OpenSslMemoryData(BIO* bio, const char** data);
