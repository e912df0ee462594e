// Writing watchlist-check's report, for people and as JSON.
#include "tools/check_report.h"

#include <cinttypes>

#include "fetch/fetch.h"
#include "tools/json_text.h"
#include "tools/pass_lines.h"
#ifdef WATCHLIST_FETCH_TLS
#include "tools/tls_facts_lines.h"
#include "tools/tls_findings.h"
#endif

namespace {

// Turns a finished CheckReport into text on the given stream, either as lines for people or as one
// JSON object. Both writers walk the kinds in enumeration order and skip those with a zero count,
// so the two outputs list the same findings in the same order. For people, each finding's sentence
// is chosen by kind and its line numbers are added afterwards. The report is only read, but
// failure details come from the client's global FetchError, so a report has to be written while
// that record still belongs to its download.
const char* Plural(uint64_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

// The rest of a long header is the start of the body, but a redirect is followed by what
// the client read of it, and its rest is never read.
void WriteLongHeaders(FILE* out, uint64_t cut, uint64_t redirects) {
  // The redirects are counted within cut, so equal numbers mean that no final response was cut and
  // nothing is said about a body.
  if (redirects == cut && cut == 1) {
    std::fprintf(out,
                 "a redirect's header is longer than the %d bytes the client reads: the client "
                 "goes by those bytes alone and never reads the rest",
                 FetchHeaderLimit);
    return;
  }
  if (redirects == cut) {
    std::fprintf(out,
                 "%" PRIu64
                 " redirects' headers are longer than the %d bytes the client reads: the "
                 "client goes by those bytes alone and never reads the rest of each",
                 cut, FetchHeaderLimit);
    return;
  }
  // At least one cut header here was no redirect's, so with a cut of 1 redirects must be 0 and the
  // exception added below is not needed.
  if (cut == 1) {
    std::fprintf(out,
                 "a response header is longer than the %d bytes the client reads: the rest "
                 "of it becomes the start of the body",
                 FetchHeaderLimit);
    return;
  }
  std::fprintf(out,
               "%" PRIu64
               " response headers are longer than the %d bytes the client reads: the rest of "
               "each becomes the start of its body",
               cut, FetchHeaderLimit);
  // With cut 3 and redirects 1 the sentence speaks of 3 response headers and then takes out "the
  // redirect"; with redirects 2 it takes out "the redirects".
  if (redirects > 0) {
    std::fprintf(out, ", but for the %s, whose rest goes unread",
                 redirects == 1 ? "redirect" : "redirects");
  }
}

// The https-redirect finding's redirects whose Location the client never sees.
void WriteHiddenLocations(FILE* out, uint64_t redirects, uint64_t hidden) {
  // This only adds a clause to the sentence already begun, so it starts with a semicolon and
  // writes nothing when every Location was seen.
  if (hidden == 0) return;
  // With a single redirect a hidden Location can only be its own, so no number is given. With 3
  // redirects and 2 hidden, the form below says "of 2 of them, which lie past".
  if (redirects == 1) {
    std::fprintf(out,
                 "; the module will not even see its Location, which lies past the %d "
                 "bytes of header it reads",
                 FetchHeaderLimit);
    return;
  }
  std::fprintf(out,
               "; the module will not even see the Location of %" PRIu64
               " of them, which %s "
               "past the %d bytes of header it reads",
               hidden, Plural(hidden, "lies", "lie"), FetchHeaderLimit);
}

// What a finding means, with its count.
void WriteFindingSentence(FILE* out, FindingKind kind, uint64_t n, const CheckReport& report) {
  // Each case writes a sentence without a line feed, because the caller still appends the line
  // numbers. There is no default, so a kind added to the list needs a case here as well, or its
  // line ends after the name.
  switch (kind) {
    case FindingKind::CarriageReturn:
      std::fprintf(out, "%" PRIu64 " %s in a carriage return", n,
                   Plural(n, "name ends", "names end"));
      break;
    case FindingKind::ByteOrderMark:
      std::fputs("the text starts with a UTF-8 byte order mark, which the first name carries", out);
      break;
    // Here n counts bytes, the NUL itself included: a text of 10 bytes whose first NUL is at
    // offset 7 gives 3.
    case FindingKind::Nul:
      std::fprintf(out,
                   "a NUL byte ends the text: the module ignores the %" PRIu64 " %s from it on", n,
                   Plural(n, "byte", "bytes"));
      break;
    case FindingKind::SurroundingSpace:
      std::fprintf(out, "%" PRIu64 " %s with a space or a tab", n,
                   Plural(n, "name begins or ends", "names begin or end"));
      break;
    case FindingKind::ControlByte:
      std::fprintf(out, "%" PRIu64 " %s a control byte", n, Plural(n, "name holds", "names hold"));
      break;
    case FindingKind::HttpsRedirect:
      std::fprintf(
          out, "%" PRIu64 " %s to an https:// location, which the plain HTTP client cannot follow",
          n, Plural(n, "redirect goes", "redirects go"));
      WriteHiddenLocations(out, n, report.findings.hiddenLocations);
      break;
    // The sentence takes its number from announcedLength and not from n, which only says that the
    // finding occurred.
    case FindingKind::KeptOpen:
      std::fprintf(out,
                   "the server sent the whole announced Content-Length (%d %s) and then kept the "
                   "connection open: the module waits %d s for the close and throws the list away",
                   report.findings.announcedLength,
                   Plural(static_cast<uint64_t>(report.findings.announcedLength), "byte", "bytes"),
                   FetchTimeoutSeconds);
      break;
    case FindingKind::ContentLength:
      std::fprintf(
          out, "the final response announced Content-Length %d, but the body has %" PRIu64 " %s",
          report.findings.announcedLength, report.summary.bytes,
          Plural(report.summary.bytes, "byte", "bytes"));
      break;
    case FindingKind::NoNames:
      std::fputs("the text holds no name: every lookup would answer false", out);
      break;
    case FindingKind::LongHeader:
      WriteLongHeaders(out, n, report.findings.cutRedirects);
      break;
#ifdef WATCHLIST_FETCH_TLS
    // These enumerators exist only in a TLS build, so the cases need the same condition. Their
    // sentences draw on the download's passes, which is why it is handed on.
    case FindingKind::CertificateExpiring:
    case FindingKind::CertificateExpired:
    case FindingKind::CertificateNameMismatch:
    case FindingKind::CertificateUntrusted:
    case FindingKind::PlainHttpRedirect:
    case FindingKind::TlsCloseMissing:
      WriteTlsFindingSentence(out, kind, report.download, report.findings);
      break;
#endif
    // The first listing of a name is not counted, so a name listed 3 times adds 2 here.
    case FindingKind::Duplicate:
      std::fprintf(out, "%" PRIu64 " extra %s of names listed more than once", n,
                   Plural(n, "copy", "copies"));
      break;
    case FindingKind::EmptyLine:
      std::fprintf(out, "%" PRIu64 " empty %s, which the module skips", n,
                   Plural(n, "line", "lines"));
      break;
    case FindingKind::InvalidUtf8:
      std::fprintf(out, "%" PRIu64 " %s not valid UTF-8", n, Plural(n, "name is", "names are"));
      break;
  }
}

void WriteFindingLine(FILE* out, FindingKind kind, const CheckReport& report) {
  const Finding& finding = report.findings.of[static_cast<int32_t>(kind)];
  std::fprintf(out, "%s: %s: ", IsWarningKind(kind) ? "warning" : "note", FindingKindName(kind));
  WriteFindingSentence(out, kind, finding.count, report);
  for (int32_t index = 0; index < finding.lineCount; ++index) {
    std::fprintf(out, "%s%" PRIu64,
                 index == 0 ? (finding.lineCount == 1 ? " (line " : " (lines ") : ", ",
                 finding.lines[index]);
  }
  if (finding.lineCount > 0) std::fputc(')', out);
  std::fputc('\n', out);
}

// What a status the client rejects means to a publisher; null when it needs no words.
const char* RejectedStatusMeaning(int32_t status) {
  // Single statuses are tested before the ranges that contain them: 308 would otherwise get the
  // general redirect text, and 403 or 404 the general refusal. A status such as 204 fits no test
  // and gives null.
  if (status == 308) return "a permanent redirect the module does not follow";
  if (status >= 300 && status < 400) return "a redirect the module does not follow";
  if (status == 401) return "the server refuses the file to this client";
  if (status == 403) {
    return "the server refuses to serve the file: it cannot read it, or its rules deny it";
  }
  if (status == 404 || status == 410) return "the server has no file at this path";
  if (status >= 400 && status < 500) return "the server refused the request";
  if (status >= 500 && status < 600) return "the server failed to answer";
  return nullptr;
}

void WriteSummaryLine(FILE* out, const CheckReport& report) {
  std::fwrite(report.list.data(), 1, report.list.size(), out);
  if (!report.read) {
    char message[512];
    // The message is filled only for a download and is used below under the same condition; a
    // file's reason is in failure instead.
    if (report.downloaded) DescribeFetchError(message, sizeof message);
    std::fprintf(out, ": not read (%s", report.downloaded ? message : report.failure.c_str());
    const char* meaning = nullptr;
    // The detail is read as an HTTP status only under this source and code. A rejected 404 then
    // adds ": the server has no file at this path" inside the parenthesis.
    if (report.downloaded && FetchError.source == FetchErrorSource::Fetcher &&
        FetchError.code == FetchErrorCode::StatusCodeRejected) {
      meaning = RejectedStatusMeaning(FetchError.detail);
    }
    if (meaning != nullptr) std::fprintf(out, ": %s", meaning);
    std::fputs(")\n", out);
    return;
  }
  const ListSummary& summary = report.summary;
  std::fprintf(out, ": %" PRIu64 " %s, %" PRIu64 " %s read, %" PRIu64 " distinct\n", summary.names,
               Plural(summary.names, "name", "names"), summary.bytes,
               Plural(summary.bytes, "byte", "bytes"), summary.distinct);
}

// The code and detail are null for a failure that has no fetcher code, as the record line
// leaves them out.
void WriteJsonRecord(FILE* out, int32_t result) {
  char message[512];
  size_t length = DescribeFetchError(message, sizeof message);
  // The returned length can exceed what the buffer holds. A length of 600 is cut to 511, so that
  // the JSON string takes neither the terminating NUL nor bytes beyond the array.
  if (length >= sizeof message) length = sizeof message - 1;
  std::fprintf(out, "{\"result\": %d, \"source\": \"%s\", ", result,
               FetchErrorSourceName(FetchError.source));
  if (RecordHasFetcherCode()) {
    std::fprintf(out, "\"code\": \"%s\", \"detail\": %d, ", FetchErrorCodeName(FetchError.code),
                 FetchError.detail);
  } else {
    std::fputs("\"code\": null, \"detail\": null, ", out);
  }
  std::fputs("\"message\": ", out);
  WriteJsonString(out, message, length);
  std::fputc('}', out);
}

void WriteJsonFinding(FILE* out, FindingKind kind, const Finding& finding) {
  // The kind's name goes between the quotes unescaped, which works because the names in the list
  // are lower-case letters, digits and hyphens. A name with a quote or a backslash would break the
  // JSON.
  std::fprintf(out, "{\"kind\": \"%s\", \"severity\": \"%s\", \"count\": %" PRIu64 ", \"lines\": [",
               FindingKindName(kind), IsWarningKind(kind) ? "warning" : "note", finding.count);
  for (int32_t index = 0; index < finding.lineCount; ++index) {
    std::fprintf(out, "%s%" PRIu64, index == 0 ? "" : ", ", finding.lines[index]);
  }
  std::fputs("]}", out);
}

}  // namespace

void WriteHumanReport(FILE* out, const CheckReport& report) {
#ifndef WATCHLIST_FETCH_TLS
  for (const TracedLine& line : report.download.lines) {
    WriteTracedLine(out, line.event, line.bytes.data(), static_cast<int32_t>(line.bytes.size()));
  }
#else
  // Each TLS pass's facts before the lines of its request.
  const std::vector<TracedLine>& lines = report.download.lines;
  size_t pass = 0;
  // The index runs one past the last line so that a pass with no lines after it still gets its
  // facts: with 4 lines, a pass whose lineIndex is 4 is written in the last round.
  for (size_t index = 0; index <= lines.size(); ++index) {
    // The position in the passes is never set back, so they must be stored in rising order of
    // lineIndex. Passes that share an index are written one after another.
    for (; pass < report.download.tls.size() && report.download.tls[pass].lineIndex == index;
         ++pass) {
      WriteTlsFactsLines(out, report.download.tls[pass].facts, report.download.tls[pass].verified);
    }
    // This has to come after the passes and before the line is used, as lines has no element at
    // this index.
    if (index == lines.size()) break;
    WriteTracedLine(out, lines[index].event, lines[index].bytes.data(),
                    static_cast<int32_t>(lines[index].bytes.size()));
  }
#endif
  // A list read from a file made no fetch, so there is no record to show.
  if (report.downloaded) WriteRecordLine(out, report.result);
  WriteSummaryLine(out, report);
  for (int32_t kind = 0; kind < FindingKindCount; ++kind) {
    if (report.findings.of[kind].count > 0) {
      WriteFindingLine(out, static_cast<FindingKind>(kind), report);
    }
  }
}

void WriteJsonReport(FILE* out, const CheckReport& report) {
  std::fputs("{\"list\": ", out);
  WriteJsonString(out, report.list.data(), report.list.size());
  std::fputs(", \"record\": ", out);
  if (report.downloaded) {
    WriteJsonRecord(out, report.result);
  } else {
    std::fputs("null", out);
  }
  const ListSummary& summary = report.summary;
  // The counts are written whether or not the list was read, so summary must hold values in both
  // cases.
  std::fprintf(out,
               ", \"bytes\": %" PRIu64 ", \"names\": %" PRIu64 ", \"distinct\": %" PRIu64
               ", \"findings\": [",
               summary.bytes, summary.names, summary.distinct);
  // The loop skips kinds with no count, so the first one written may have any index; the flag, not
  // the index, decides where a comma goes.
  bool first = true;
  for (int32_t kind = 0; kind < FindingKindCount; ++kind) {
    if (report.findings.of[kind].count == 0) continue;
    if (!first) std::fputs(", ", out);
    WriteJsonFinding(out, static_cast<FindingKind>(kind), report.findings.of[kind]);
    first = false;
  }
  std::fputs("]}\n", out);
}
