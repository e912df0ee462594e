// The server's certificate on Windows: its chain built by the system's chain engine (or one
// that trusts only the pinned roots), judged by the SSL policy and by the chain's own trust
// status, and an address matched against the certificate's IP entries.
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/os_tls_windows.h"

namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which the SSL policy takes, is declared in wininet.h
// only; that header's value.
const DWORD IgnoreCertificateName = 0x00001000;

PlatformTlsFailure Refuse(PlatformTlsFailure failure, const char* call, const char* reason) {
  OsRecordFailure(call, reason);
  return failure;
}

PlatformTlsFailure RefuseWithStatus(PlatformTlsFailure failure, const char* call, HRESULT status) {
  SchannelRecordStatus(call, status);
  return failure;
}

// A chain engine that trusts only the pinned roots. Wine takes hExclusiveRoot only from
// the configuration as Windows 7 knew it, which ends before dwExclusiveFlags; Windows takes
// that size too. The pinned store is searched for intermediates as well.
bool CreatePinnedEngine(HCERTSTORE pinnedRoots, HCERTCHAINENGINE* engine) {
  HCERTSTORE pinned = pinnedRoots;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = pinned;
  config.cAdditionalStore = 1;
  config.rghAdditionalStore = &pinned;
  return CertCreateCertificateChainEngine(&config, engine) != FALSE;
}

// Whether an IP address entry of the certificate's subjectAltName is the address (the
// system's SSL policy matches only DNS names).
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const uint8_t* address) {
  CERT_ALT_NAME_INFO* names = SchannelDecodeAltNames(certificate);
  if (names == nullptr) return false;
  bool named = false;
  for (DWORD at = 0; at < names->cAltEntry; ++at) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[at];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
        std::memcmp(entry.IPAddress.pbData, address, 4) == 0) {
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
PlatformTlsFailure CheckTrustStatus(PCCERT_CHAIN_CONTEXT chain) {
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  for (const TrustBit& entry : TrustBits) {
    if ((status & entry.bit) == 0) continue;
    const PlatformTlsFailure failure =
        entry.failure == PlatformTlsFailure::None ? ValidityFailure(chain) : entry.failure;
    char reason[120];
    std::snprintf(reason, sizeof reason, "the chain is refused (%s)", entry.name);
    return Refuse(failure, "CertGetCertificateChain", reason);
  }
  return PlatformTlsFailure::None;
}

// Whether the chain ends at one of the pinned certificates, byte for byte: the pinned
// engine's exclusive root should see to it, and this holds where an engine adds the
// system's roots all the same.
bool RootIsPinned(HCERTSTORE pinnedRoots, PCCERT_CHAIN_CONTEXT chain) {
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT pinned = nullptr;
  bool found = false;
  while (!found && (pinned = CertEnumCertificatesInStore(pinnedRoots, pinned)) != nullptr) {
    found = pinned->cbCertEncoded == root->cbCertEncoded &&
            std::memcmp(pinned->pbCertEncoded, root->pbCertEncoded, root->cbCertEncoded) == 0;
  }
  if (pinned != nullptr) CertFreeCertificateContext(pinned);
  return found;
}

// The SSL policy on the chain: its root trusted, the host name (Windows matches DNS names
// only, so an address is matched here), the dates; then the chain's own status and the
// pinned root.
PlatformTlsFailure CheckChain(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE pinnedRoots,
                              const wchar_t* serverName, const uint8_t* address) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = address != nullptr ? IgnoreCertificateName : 0;
  extra.pwszServerName = const_cast<wchar_t*>(serverName);
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return RefuseWithStatus(PlatformTlsFailure::Certificate, "CertVerifyCertificateChainPolicy",
                            HRESULT_FROM_WIN32(GetLastError()));
  }
  if (status.dwError != 0) {
    return RefuseWithStatus(FailureOfPolicy(status.dwError, chain),
                            "CertVerifyCertificateChainPolicy",
                            static_cast<HRESULT>(status.dwError));
  }
  const PlatformTlsFailure trust = CheckTrustStatus(chain);
  if (trust != PlatformTlsFailure::None) return trust;
  if (pinnedRoots != nullptr && !RootIsPinned(pinnedRoots, chain)) {
    return Refuse(PlatformTlsFailure::Untrusted, "certificate",
                  "the chain does not end at a pinned root");
  }
  if (address != nullptr &&
      !CertificateNamesAddress(chain->rgpChain[0]->rgpElement[0]->pCertContext, address)) {
    char reason[80];
    std::snprintf(reason, sizeof reason, "the certificate does not name the address %u.%u.%u.%u",
                  address[0], address[1], address[2], address[3]);
    return Refuse(PlatformTlsFailure::NameMismatch, "certificate", reason);
  }
  return PlatformTlsFailure::None;
}

}  // namespace

CERT_ALT_NAME_INFO* SchannelDecodeAltNames(PCCERT_CONTEXT certificate) {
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

PlatformTlsFailure SchannelCheckCertificate(PCCERT_CONTEXT leaf, HCERTSTORE pinnedRoots,
                                            const wchar_t* serverName, const uint8_t* address) {
  HCERTCHAINENGINE engine = nullptr;
  if (pinnedRoots != nullptr && !CreatePinnedEngine(pinnedRoots, &engine)) {
    return RefuseWithStatus(PlatformTlsFailure::Certificate, "CertCreateCertificateChainEngine",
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
  PlatformTlsFailure failure;
  if (!CertGetCertificateChain(engine, leaf, nullptr, leaf->hCertStore, &parameters, 0, nullptr,
                               &chain)) {
    failure = RefuseWithStatus(PlatformTlsFailure::Certificate, "CertGetCertificateChain",
                               HRESULT_FROM_WIN32(GetLastError()));
  } else {
    failure = CheckChain(chain, pinnedRoots, serverName, address);
    CertFreeCertificateChain(chain);
  }
  if (engine != nullptr) CertFreeCertificateChainEngine(engine);
  return failure;
}
