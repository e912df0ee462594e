// A pass asked again through the client's own steps (its redirect step, connection and
// header reader), with the client's failure record kept aside while they run.
#include "tools/pass_reread.h"

#include <memory>
#include <vector>

#include "fetch/connection.h"
#include "fetch/fetch.h"
#include "fetch/record.h"
#include "fetch/request.h"
#include "fetch/response_header.h"
#include "platform/platform.h"

namespace {

// The download's record and the system's reason kept with it: the report shows them after
// the check's own calls, whose failures would overwrite them.
struct KeptRecord {
  FetchErrorRecord record;
  std::string reason;
};

KeptRecord KeepRecord(void) { return {FetchError, FetchFailureReason()}; }

void PutRecordBack(const KeptRecord& kept) {
  ClearFetchError();
  if (!kept.reason.empty()) RecordSystemFailureBecause(kept.reason.c_str());
  FetchError = kept.record;
}

// One exchange as the client's pass makes it: the bytes received, -1 when the connection,
// the send or the header failed. header holds WholeHeaderLimit bytes.
int32_t ExchangeAgain(const char* passUrl, const std::string& request, char* header) {
  UrlParts url;
  ReadUrl(passUrl, &url);
  HostParts host;
  ReadHostText(url.host, url.hostLength, &host);
  FetchStream stream = PlainStream(ConnectToHost(&host, 0));
  if (!StreamIsOpen(&stream)) return -1;
  int32_t received = -1;
  if (SendOverStream(&stream, request.data(), static_cast<int32_t>(request.size()))) {
    received = ReadResponseHeaderUpTo(&stream, header, WholeHeaderLimit);
  }
  CloseStream(&stream);
  return received;
}

}  // namespace

std::string NextPassUrl(const std::string& header, const std::string& passUrl) {
  KeptRecord kept = KeepRecord();
  int32_t status = 0;
  FindStatusCode(header.c_str(), &status);
  // A count of its own: the client's limit on redirects is no concern of one step.
  int32_t redirects = 0;
  std::unique_ptr<char, void (*)(void*)> next(
      TakeRedirectUrl(header.c_str(), status, passUrl.c_str(), &redirects), PlatformRelease);
  PutRecordBack(kept);
  return next != nullptr ? std::string(next.get()) : std::string();
}

bool ReadWholeHeaderAgain(const std::string& passUrl, const std::string& request,
                          std::string* text) {
  KeptRecord kept = KeepRecord();
  std::vector<char> header(static_cast<size_t>(WholeHeaderLimit));
  int32_t received = ExchangeAgain(passUrl.c_str(), request, header.data());
  PutRecordBack(kept);
  if (received < 0) return false;
  // Up to the NUL the reader wrote where the client's text ends, or a NUL received before.
  text->assign(header.data());
  return true;
}
