// The findings of watchlist-check about a download's TLS: the certificate a pass took that
// ends soon, and what the client refused, read from its own record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fetch/record.h"
#include "tools/findings.h"
#include "tools/pass_check.h"

// A certificate that ends within this many days of the check is a warning: the module will
// refuse the list from that day on.
const int64_t CertificateWarningDays = 30;

// Notes the TLS findings: certificate-expiring for the first taken pass whose certificate
// ends within CertificateWarningDays of now (seconds since 1970, UTC), and from the record
// after a failed download, the refused certificate (its dates, its names, its root), the
// refused redirect to plain HTTP and the connection that ended before the TLS close.
void NoteTlsFindings(const TracedDownload& download, const FetchErrorRecord& record, int64_t now,
                     Findings* findings);

// The sentence of a TLS kind, with the facts of the pass it is about.
void WriteTlsFindingSentence(FILE* out, FindingKind kind, const TracedDownload& download,
                             const Findings& findings);

// Seconds since 1970 of a certificate date as the session gives it, "YYYY-MM-DD HH:MM:SS"
// in UTC; false when text is not of that form.
bool ReadCertificateDate(const char* text, int64_t* seconds);
