// The facts the tools show of a Windows TLS session: its protocol and cipher, and the
// server certificate's names and dates, in the same forms as OpenSSL's prints of them.
#include <cstdio>
#include <cstring>

#include "platform/os_tls_windows.h"

namespace {

// Copies text into a field of size bytes, cut to fit and always terminated.
void CopyCut(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// Appends text to the terminated field of size bytes, cut to fit.
void AppendCut(char* field, size_t size, const char* text) {
  // With size 8 and "abcde" held, used is 5 and 3 bytes remain, so "xyz" goes in as "xy" and its
  // terminator. A full field is left as it is.
  const size_t used = std::strlen(field);
  if (used + 1 < size) std::snprintf(field + used, size - used, "%s", text);
}

// Converts UTF-16 to UTF-8, terminator included. Unlike CopyCut it does not cut: the conversion
// returns 0 when the text does not fit, and the field is then empty. The size must be at least 1.
void CopyWide(char* field, size_t size, const wchar_t* text) {
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, field, static_cast<int>(size), nullptr, nullptr) ==
      0) {
    field[0] = '\0';
  }
  field[size - 1] = '\0';
}

// When the query fails the field keeps what it held, which is the empty text from OsTlsDescribe's
// memset.
void DescribeProtocol(CtxtHandle* context, PlatformTlsFacts* facts) {
  SecPkgContext_ConnectionInfo connection{};
  if (QueryContextAttributesA(context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK) {
    return;
  }
  const DWORD protocol = connection.dwProtocol;
  // The protocol is a bit flag, tested from the newest version down. TLS 1.0 is written "TLSv1",
  // without ".0", as OpenSSL writes it.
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
  // The connection is asked only when the marker is there, so a complete cipher name costs no
  // second query.
  if (unknown == nullptr ||
      QueryContextAttributesA(context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK) {
    return;
  }
  const char* hash = connection.aiHash == CALG_SHA_256   ? "SHA256"
                     : connection.aiHash == CALG_SHA_384 ? "SHA384"
                     : connection.aiHash == CALG_SHA_512 ? "SHA512"
                     : connection.aiHash == CALG_SHA1    ? "SHA"
                                                         : nullptr;
  // A hash outside these four leaves the name as it came, marker included.
  if (hash == nullptr) return;
  char rest[64];
  // The tail lies in the same buffer that is cut next, so it is saved first. With SHA-256,
  // "A_<unknown>_B" is split into "A_" and "_B" and becomes "A_SHA256_B".
  CopyCut(rest, sizeof rest, unknown + sizeof Unknown - 1);
  *unknown = '\0';
  AppendCut(cipher, size, hash);
  AppendCut(cipher, size, rest);
}

// The suite's name must be in the field before NameUnknownHash edits it in place. A failed query
// writes "unknown" here, where DescribeProtocol would leave its field alone.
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

// The result is either a literal of the table or the caller's own oid pointer, so it must be used
// before the decoded name that holds the oid is freed.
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
    // The loop ends before the terminator, so c is never '\0', which strchr would find in any
    // string.
    const bool escaped = std::strchr(",+\"\\<>;", c) != nullptr ||
                         (at == 0 && (c == '#' || c == ' ')) || (at + 1 == length && c == ' ');
    const char piece[3] = {'\\', c, '\0'};
    AppendCut(field, size, escaped ? piece : piece + 1);
  }
}

// The name as one line in RFC 2253's order, the last-encoded part first, as OpenSSL prints
// it: "CN=localhost,O=Watchlist Test".
void DescribeName(const CERT_NAME_BLOB* name, char* field, size_t size) {
  // Emptied first, both because a name that cannot be decoded then leaves an empty field and
  // because the separators below depend on whether anything was written yet.
  field[0] = '\0';
  CERT_NAME_INFO* info = nullptr;
  DWORD infoSize = 0;
  // With the allocation flag the call makes the buffer itself and stores its address in info; the
  // LocalFree at the end gives it back.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name->pbData, name->cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &infoSize)) {
    return;
  }
  // The test comes before the decrement, so three parts are visited as 2, 1, 0 and a name without
  // parts skips the loop. A plain part >= 0 would always hold for an unsigned DWORD.
  for (DWORD part = info->cRDN; part-- > 0;) {
    CERT_RDN& names = info->rgRDN[part];
    for (DWORD at = 0; at < names.cRDNAttr; ++at) {
      CERT_RDN_ATTR& attribute = names.rgRDNAttr[at];
      // "+" joins the attributes of one part, "," separates parts: "CN=a+OU=b,O=c".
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
  CERT_ALT_NAME_INFO* names = SchannelDecodeAltNames(certificate);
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
      // Each group is two bytes, high byte first: 0x20 and 0x01 give 0x2001, printed "2001".
      // Leading zeros are dropped but runs of zero groups are not shortened, so ::1 reads
      // "0:0:0:0:0:0:0:1".
      for (int group = 0; group < 8; ++group) {
        char part[8];
        std::snprintf(part, sizeof part, group == 0 ? "%X" : ":%X",
                      (bytes[2 * group] << 8) | bytes[2 * group + 1]);
        AppendCut(text, sizeof text, part);
      }
    }
    // Other kinds of entry, and addresses of neither 4 nor 16 bytes, leave text empty. They are
    // skipped before the separator is added, so no stray ", " appears.
    if (text[0] == '\0') continue;
    if (facts->names[0] != '\0') AppendCut(facts->names, sizeof facts->names, ", ");
    AppendCut(facts->names, sizeof facts->names, text);
  }
  LocalFree(names);
}

// Certificate times are UTC and no time zone is applied here, so the printed time is UTC too. A
// time that cannot be converted leaves the field untouched.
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

// Expects facts already zeroed, as OsTlsDescribe does: the alternative names are appended to what
// is there, and failed queries leave fields unwritten. A missing certificate still leaves protocol
// and cipher filled in.
void SchannelDescribe(CtxtHandle* context, PlatformTlsFacts* facts) {
  DescribeProtocol(context, facts);
  DescribeCipher(context, facts);
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesA(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) == SEC_E_OK &&
      leaf != nullptr) {
    DescribeCertificate(leaf, facts);
    // The query handed over a reference that must be released. Everything shown was copied into
    // facts by then, so nothing points into the certificate afterwards.
    CertFreeCertificateContext(leaf);
  }
}
