// The TLS findings: the certificate's end date against the day of the check, and the
// client's record of a refused download turned into what a publisher should mend.
#include "tools/tls_findings.h"

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil), so that no system's time zone or time_t width comes into it.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so that a leap day falls at its very end: January 2024 becomes
  // month 10 of year 2023.
  year -= month <= 2 ? 1 : 0;
  // Division rounds toward zero, so a negative year is shifted first to get the floor: year -1
  // gives -400 / 400 = -1, which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 here. The fraction adds up the uneven month lengths: 1 March gives 0, 1
  // January 306, and 29 February 337 + 28 = 365.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days. 1970-01-01 has era 4 and dayOfEra 135080, and 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Reads count digits at text into *value.
bool ReadDigits(const char* text, int count, int64_t* value) {
  *value = 0;
  for (int index = 0; index < count; ++index) {
    // The terminator is no digit, so a text that is too short fails here before anything past its
    // end is read.
    if (text[index] < '0' || text[index] > '9') return false;
    *value = *value * 10 + (text[index] - '0');
  }
  return true;
}

FindingKind KindOfRefusal(FetchErrorCode code, bool* found) {
  *found = true;
  switch (code) {
    case FetchErrorCode::CertificateExpired:
      return FindingKind::CertificateExpired;
    case FetchErrorCode::CertificateNameMismatch:
      return FindingKind::CertificateNameMismatch;
    case FetchErrorCode::CertificateUntrusted:
      return FindingKind::CertificateUntrusted;
    case FetchErrorCode::PlainHttpRedirectRefused:
      return FindingKind::PlainHttpRedirect;
    case FetchErrorCode::TlsCloseMissing:
      return FindingKind::TlsCloseMissing;
    default:
      break;
  }
  *found = false;
  // This kind only fills the return: found is false, and NoteTlsFindings then ignores it.
  return FindingKind::CertificateExpired;
}

// The facts of the pass whose certificate the client refused: the last one not verified.
const PlatformTlsFacts* RefusedFacts(const TracedDownload& download) {
  // The index runs one above the element, since an unsigned index can't drop below 0 to end the
  // loop.
  for (size_t index = download.tls.size(); index > 0; --index) {
    if (!download.tls[index - 1].verified) return &download.tls[index - 1].facts;
  }
  return nullptr;
}

}  // namespace

bool ReadCertificateDate(const char* text, int64_t* seconds) {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The positions are tested left to right and || stops at the first mismatch, so a short text
  // ends the chain at its terminator. The last test refuses trailing text, as in "2025-01-31
  // 00:00:00Z".
  if (!ReadDigits(text, 4, &year) || text[4] != '-' || !ReadDigits(text + 5, 2, &month) ||
      text[7] != '-' || !ReadDigits(text + 8, 2, &day) || text[10] != ' ' ||
      !ReadDigits(text + 11, 2, &hour) || text[13] != ':' || !ReadDigits(text + 14, 2, &minute) ||
      text[16] != ':' || !ReadDigits(text + 17, 2, &second) || text[19] != '\0') {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

void NoteTlsFindings(const TracedDownload& download, const FetchErrorRecord& record, int64_t now,
                     Findings* findings) {
  const int64_t warningSeconds = CertificateWarningDays * 86400;
  for (size_t index = 0; index < download.tls.size(); ++index) {
    int64_t end = 0;
    // The order matters: end holds a date only once ReadCertificateDate has succeeded. A
    // certificate with exactly 30 days left (2592000 seconds) is not noted, one with a second less
    // is. Unverified passes are left to the record below.
    if (!download.tls[index].verified ||
        !ReadCertificateDate(download.tls[index].facts.notAfter, &end) ||
        end - now >= warningSeconds) {
      continue;
    }
    // Only a count still at 0 lets the index be set, so it stays with the first such pass, whose
    // date WriteTlsFindingSentence prints.
    if (findings->of[static_cast<int32_t>(FindingKind::CertificateExpiring)].count == 0) {
      findings->expiringPass = index;
    }
    NoteFinding(findings, FindingKind::CertificateExpiring, 1, 0);
  }
  // The code is mapped for the client's own failures alone; a failure from another source gives no
  // TLS finding.
  if (record.source != FetchErrorSource::Fetcher) return;
  bool found = false;
  FindingKind kind = KindOfRefusal(record.code, &found);
  if (found) NoteFinding(findings, kind, 1, 0);
}

void WriteTlsFindingSentence(FILE* out, FindingKind kind, const TracedDownload& download,
                             const Findings& findings) {
  // Null when no pass is unverified; the certificate sentences then leave out their bracketed
  // facts.
  const PlatformTlsFacts* refused = RefusedFacts(download);
  switch (kind) {
    case FindingKind::CertificateExpiring:
      // expiringPass is an index into download.tls, so download must be the one NoteTlsFindings
      // went through. The cast matches %d, as the constant is an int64_t.
      std::fprintf(out,
                   "the server's certificate ends on %s UTC, within %d days: from then on the "
                   "module refuses it and keeps no list; renew it before",
                   download.tls[findings.expiringPass].facts.notAfter,
                   static_cast<int>(CertificateWarningDays));
      return;
    // One kind covers both ends of the validity, so both dates are shown to tell which one failed.
    case FindingKind::CertificateExpired:
      std::fputs("the server's certificate has expired or is not yet valid", out);
      if (refused != nullptr) {
        std::fprintf(out, " (valid from %s to %s UTC)", refused->notBefore, refused->notAfter);
      }
      std::fputs(": the module refuses it and keeps no list", out);
      return;
    case FindingKind::CertificateNameMismatch:
      std::fputs("the server's certificate does not name the host of the location", out);
      if (refused != nullptr) std::fprintf(out, " (it names %s)", refused->names);
      std::fputs(": the module refuses it and keeps no list", out);
      return;
    case FindingKind::CertificateUntrusted:
      std::fputs("the server's certificate does not lead to a root the build trusts", out);
      if (refused != nullptr) std::fprintf(out, " (its issuer is %s)", refused->issuer);
      std::fputs(
          ": the module refuses it and keeps no list; serve the whole chain, or pin the root", out);
      return;
    case FindingKind::PlainHttpRedirect:
      std::fputs("the https:// location redirects to plain HTTP, which the module refuses", out);
      return;
    case FindingKind::TlsCloseMissing:
      std::fputs(
          "the connection ended before the server's TLS close and before the body reached "
          "a Content-Length: the module cannot tell the list from a cut one and keeps none",
          out);
      return;
    // Other kinds write nothing. The sentences end without a newline, which is left to the caller.
    default:
      return;
  }
}
