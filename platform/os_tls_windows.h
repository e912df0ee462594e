// What the files of the Windows TLS session share: the system's headers in the order they
// need, and the calls each file gives the others.
#pragma once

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
#include <cstdint>

#include "platform/tls.h"

// Records a failed call's reason: the system's words where it has them, and always the
// status in hex with its name (os_tls_status_windows.cpp).
void SchannelRecordStatus(const char* call, HRESULT status);

// A memory store of every certificate of the PEM text; null, with the reason recorded,
// when a block cannot be read or the text holds none (os_tls_roots_windows.cpp).
HCERTSTORE SchannelLoadRoots(const char* pem, size_t length);

// The certificate's subjectAltName decoded (LocalFree it), or null when it has none
// (os_tls_check_windows.cpp).
CERT_ALT_NAME_INFO* SchannelDecodeAltNames(PCCERT_CONTEXT certificate);

// Checks the server's certificate with the certificates it sent: the chain to a root of
// pinnedRoots (null: the system's roots), the name, the dates. address: the four bytes the
// certificate must name as an IP address, or null to match serverName as a host name.
// None, or the failure's kind with its reason recorded (os_tls_check_windows.cpp).
PlatformTlsFailure SchannelCheckCertificate(PCCERT_CONTEXT leaf, HCERTSTORE pinnedRoots,
                                            const wchar_t* serverName, const uint8_t* address);

// The facts of a session whose handshake is done (os_tls_facts_windows.cpp).
void SchannelDescribe(CtxtHandle* context, PlatformTlsFacts* facts);
