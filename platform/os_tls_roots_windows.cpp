// Pinned roots on Windows: the certificates of a PEM text in a memory store of their own,
// never in one of the system's (Wine copies those into its prefix for good).
#include <cstring>

#include "platform/os.h"
#include "platform/os_tls_windows.h"

namespace {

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
    SchannelRecordStatus("CertAddEncodedCertificateToStore", HRESULT_FROM_WIN32(GetLastError()));
  } else {
    added = true;
  }
  OsHeapRelease(der);
  return added;
}

// Adds every CERTIFICATE block of the PEM text to the store; other blocks (a key) are
// passed over. False, with the reason, when a block cannot be read or none is there.
bool AddPemCertificates(HCERTSTORE store, const char* pem, size_t length) {
  static const char Begin[] = "-----BEGIN CERTIFICATE-----";
  static const char End[] = "-----END CERTIFICATE-----";
  int32_t certificates = 0;
  size_t at = FindText(pem, length, 0, Begin);
  while (at < length) {
    const size_t end = FindText(pem, length, at, End);
    if (end == length) {
      OsRecordFailure("pinned roots", "a certificate's PEM block has no end line");
      return false;
    }
    const size_t blockEnd = end + sizeof End - 1;
    if (!AddPemCertificate(store, pem + at, blockEnd - at)) return false;
    ++certificates;
    at = FindText(pem, length, blockEnd, Begin);
  }
  if (certificates == 0) {
    OsRecordFailure("pinned roots", "the text holds no certificate");
    return false;
  }
  return true;
}

}  // namespace

HCERTSTORE SchannelLoadRoots(const char* pem, size_t length) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) {
    SchannelRecordStatus("CertOpenStore", HRESULT_FROM_WIN32(GetLastError()));
    return nullptr;
  }
  if (!AddPemCertificates(store, pem, length)) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}
