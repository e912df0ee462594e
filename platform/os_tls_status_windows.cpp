// The reasons of failed SChannel and certificate calls, told in the system's words and by
// the status's name.
#include <cstdio>

#include "platform/os.h"
#include "platform/os_tls_windows.h"

namespace {

// One row of the table that NameOfStatus searches by status.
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

// A status outside the table gives an empty string, never null, so the caller can test its first
// character and print it directly.
const char* NameOfStatus(HRESULT status) {
  for (const StatusName& entry : StatusNames) {
    if (entry.status == status) return entry.name;
  }
  return "";
}

}  // namespace

// Callers with a Win32 error wrap it in HRESULT_FROM_WIN32 first, so both kinds of code arrive as
// an HRESULT and are printed in one form.
void SchannelRecordStatus(const char* call, HRESULT status) {
  const DWORD code = static_cast<DWORD>(status);
  char words[200];
  // Some system messages hold placeholders such as %1. No arguments are passed for them, so they
  // must be ignored rather than filled in. A status without a message returns 0.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, words, sizeof words, nullptr);
  // System messages end in a full stop and a line break, which would stand before the parenthesis
  // below. Testing the length first keeps the index from going below 0.
  while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' ||
                        words[length - 1] == ' ' || words[length - 1] == '.')) {
    --length;
  }
  // The returned length leaves out the terminator, so it is at most 199 and this stays inside
  // words. After a failed call it makes words empty.
  words[length] = '\0';
  const char* name = NameOfStatus(status);
  // The space belongs to the name: without a name the code is followed directly by the parenthesis
  // or the end.
  const char* space = name[0] != '\0' ? " " : "";
  const unsigned long hex = code;
  // Room for the longest case: 199 characters of words, 13 for " (0x", eight digits and a space,
  // 28 for the longest name in the table, then ")" and the terminator, 242 in all.
  char reason[260];
  if (length > 0) {
    std::snprintf(reason, sizeof reason, "%s (0x%08lX%s%s)", words, hex, space, name);
  } else {
    // Reached when the system has no words, or only characters that were trimmed away: "status
    // 0x80090325 SEC_E_UNTRUSTED_ROOT".
    std::snprintf(reason, sizeof reason, "status 0x%08lX%s%s", hex, space, name);
  }
  OsRecordFailure(call, reason);
}
