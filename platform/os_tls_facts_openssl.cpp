// What the tools show of a Linux TLS session: OpenSSL's names for the protocol and the
// cipher's IANA name, and the server certificate's names and dates as text.
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/os_tls.h"
#include "platform/os_tls_openssl.h"

namespace {

// Copies text into a field of the facts, cut to fit and terminated.
void CopyFact(char* field, size_t size, const char* text, size_t length) {
  // One byte is held back for the terminator: 64 characters offered to a field of 64 bytes keep
  // 63. The size must be at least 1, since size - 1 would wrap at 0.
  const size_t kept = length < size ? length : size - 1;
  std::memcpy(field, text, kept);
  field[kept] = '\0';
}

// Prints the name into a memory BIO, then copies it out cut to fit. The field is left empty when
// the BIO cannot be made or the printing fails.
void DescribeName(const X509_NAME* name, char* field, size_t size) {
  field[0] = '\0';
  BIO* text = BIO_new(BIO_s_mem());
  if (text == nullptr) return;
  if (X509_NAME_print_ex(text, name, 0, XN_FLAG_RFC2253) >= 0) {
    const char* data = nullptr;
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    const size_t length = OpenSslMemoryData(text, &data);
    CopyFact(field, size, data, length);
  }
  BIO_free(text);
}

// The DNS and IP entries of subjectAltName as OpenSSL prints them.
void DescribeAltNames(X509* certificate, char* field, size_t size) {
  field[0] = '\0';
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return;
  size_t used = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    char entry[300] = "";
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      // The precision limits the read to the entry's own length, so the data needs no terminator.
      std::snprintf(entry, sizeof entry, "DNS:%.*s", dns->length,
                    reinterpret_cast<const char*>(dns->data));
    } else if (name->type == GEN_IPADD && name->d.iPAddress->length == 4) {
      const unsigned char* bytes = name->d.iPAddress->data;
      std::snprintf(entry, sizeof entry, "IP Address:%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                    bytes[3]);
    } else {
      // Other kinds, IPv6 addresses of 16 bytes among them, leave used alone and so add no
      // separator.
      continue;
    }
    const int written =
        std::snprintf(field + used, size - used, "%s%s", used == 0 ? "" : ", ", entry);
    // snprintf returns the length it wanted. With 20 bytes, "DNS:a.com" uses 9; ", DNS:b.org"
    // wants 11 of the 11 left, terminator included, so it loses its last character and the list
    // ends there.
    if (written < 0 || static_cast<size_t>(written) >= size - used) break;
    used += static_cast<size_t>(written);
  }
  GENERAL_NAMES_free(names);
}

void DescribeTime(const ASN1_TIME* time, char* field, size_t size) {
  struct tm parts = {};
  // ASN1_TIME_to_tm takes null as the current time, so a missing date is caught first and gives an
  // empty field.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    field[0] = '\0';
    return;
  }
  // The text is in UTC and takes 20 bytes with its terminator.
  std::strftime(field, size, "%Y-%m-%d %H:%M:%S", &parts);
}

}  // namespace

bool OsTlsDescribe(const OsTlsSession* session, PlatformTlsFacts* facts) {
  if (!session->handshakeDone) return false;
  // A borrowed pointer: the session keeps the certificate, so it is not freed here.
  X509* certificate = SSL_get0_peer_certificate(session->ssl);
  const char* protocol = SSL_get_version(session->ssl);
  CopyFact(facts->protocol, sizeof facts->protocol, protocol, std::strlen(protocol));
  const SSL_CIPHER* cipher = SSL_get_current_cipher(session->ssl);
  // The IANA name, which SChannel gives too.
  const char* cipherName = cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : nullptr;
  if (cipherName == nullptr) cipherName = "";
  CopyFact(facts->cipher, sizeof facts->cipher, cipherName, std::strlen(cipherName));
  if (certificate == nullptr) {
    facts->subject[0] = facts->issuer[0] = facts->names[0] = '\0';
    facts->notBefore[0] = facts->notAfter[0] = '\0';
    return true;
  }
  DescribeName(X509_get_subject_name(certificate), facts->subject, sizeof facts->subject);
  DescribeName(X509_get_issuer_name(certificate), facts->issuer, sizeof facts->issuer);
  DescribeAltNames(certificate, facts->names, sizeof facts->names);
  DescribeTime(X509_get0_notBefore(certificate), facts->notBefore, sizeof facts->notBefore);
  DescribeTime(X509_get0_notAfter(certificate), facts->notAfter, sizeof facts->notAfter);
  return true;
}
