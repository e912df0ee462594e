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
  BIO* input;   // received bytes that OpenSSL has not yet read; owned by ssl
  BIO* output;  // bytes OpenSSL wrote for the server; owned by ssl
  PlatformTlsFailure failure;
  bool handshakeDone;
  bool closed;  // the server's close_notify came
  char room[PlatformTlsInputMost];
};

// The bytes a memory BIO holds (BIO_get_mem_data, without the macro's C cast).
size_t OpenSslMemoryData(BIO* bio, const char** data);
