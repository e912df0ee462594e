// The download in steps: the passes, connects, header and body of FetchUrl, each step made
// only when a wait of 0 says its bytes are there, the time limits read off the tick.
#include "fetch/fetch_job.h"

#include <cstring>

#include "fetch/connection.h"
#include "fetch/fetch.h"
#include "fetch/pass_scheme.h"
#include "fetch/record.h"
#include "fetch/request.h"
#include "fetch/response_body.h"
#include "fetch/response_header.h"
#include "fetch/text.h"
#ifdef WATCHLIST_FETCH_TLS
#include "fetch/tls_stream.h"
#endif

namespace {

// What the job awaits.
enum class Step : int32_t {
  Connecting,   // the end of a connect in progress on socket
  Handshaking,  // the server's next bytes of the TLS handshake on socket
  Header,       // the next byte of the header on stream
  Body,         // the next bytes of the body on stream
  Done,         // nothing: body holds the whole body, until it is taken
  Failed,       // nothing: the job holds nothing more
};

// What a step made of the bytes there.
enum class Progress { Made, Waiting, Failed };

// The milliseconds without a byte (or without the end of a connect) after which the job
// gives up what it awaits, as the blocking client's waits do.
const uint32_t TimeoutMilliseconds = static_cast<uint32_t>(FetchTimeoutSeconds) * 1000u;

}  // namespace

struct FetchJob {
  Step step;
  // The first pass reads the copy of the caller's url; each redirect's target is one
  // block, held from the redirect that made it to the next one or the end of the job.
  char* firstUrl;
  char* redirectUrl;
  const char* passUrl;
  int32_t redirects;
  size_t requestCapacity;
  // The pass: its host (a view into passUrl), scheme, request and the host's addresses.
  HostParts host;
  bool tls;
  char* request;
  int32_t requestLength;
  PlatformHostEntry entry;
  // The exchange attempt of the pass (the n-th walks the addresses from the n-th on, as
  // the blocking client's does) and the address being connected.
  int32_t attempt;
  int32_t address;
  // The socket while it connects or shakes hands, then the stream that owns it.
  PlatformSocket socket;
  FetchStream stream;
  // The tick when the awaited bytes (or the connect's end) began to be awaited, and over
  // TLS the bytes of records the session had received by then.
  uint32_t since;
  int64_t tlsInputSeen;
  HeaderReading reading;
  char header[FetchHeaderLimit];
  BodyBuffer body;
};

namespace {

// Over TLS, bytes of a record not yet whole are bytes from the server all the same: the
// blocking stream's wait for each piece of a record starts its time again.
#ifdef WATCHLIST_FETCH_TLS
bool HeardFromServer(FetchJob* job) {
  const int64_t received = job->tls ? TlsInputReceived() : 0;
  const bool heard = received != job->tlsInputSeen;
  job->tlsInputSeen = received;
  return heard;
}
#else
bool HeardFromServer(FetchJob*) { return false; }
#endif

// Bytes came: the time of the wait for the next starts now.
void HeardNow(FetchJob* job) {
  job->since = PlatformTick();
  HeardFromServer(job);
}

void StartAwaiting(FetchJob* job, Step step) {
  job->step = step;
  HeardNow(job);
}

// Nothing is there: true once the job has waited the client's time for it.
bool WaitedTooLong(FetchJob* job) {
  if (HeardFromServer(job)) job->since = PlatformTick();
  return static_cast<uint32_t>(PlatformTick() - job->since) >= TimeoutMilliseconds;
}

// Closes whatever connection the job holds at its step.
void DropConnection(FetchJob* job) {
  if (job->socket != PlatformInvalidSocket) {
#ifdef WATCHLIST_FETCH_TLS
    // A handshake's socket goes with its session.
    if (job->step == Step::Handshaking) {
      DropTlsStream(job->socket);
    } else {
      PlatformCloseSocket(job->socket);
    }
#else
    PlatformCloseSocket(job->socket);
#endif
    job->socket = PlatformInvalidSocket;
  }
  if (StreamIsOpen(&job->stream)) CloseStream(&job->stream);
}

// Releases everything but the job itself and a body already taken; the record stays.
void ReleaseAllButTheBody(FetchJob* job) {
  DropConnection(job);
  PlatformRelease(job->request);
  PlatformRelease(job->redirectUrl);
  PlatformRelease(job->firstUrl);
  job->request = nullptr;
  job->redirectUrl = nullptr;
  job->firstUrl = nullptr;
  job->passUrl = nullptr;
}

void ReleaseHoldings(FetchJob* job) {
  ReleaseAllButTheBody(job);
  PlatformRelease(job->body.block);
  job->body.block = nullptr;
}

bool ConnectFromAddress(FetchJob* job);

// The exchange on this connection failed: the next attempt of the pass walks the
// addresses from the next index on.
bool TryNextAttempt(FetchJob* job) {
  DropConnection(job);
  ++job->attempt;
  job->address = job->attempt;
  return ConnectFromAddress(job);
}

// The request goes; then the header is awaited.
bool SendRequestThenAwaitHeader(FetchJob* job) {
  if (!SendRequest(&job->stream, job->request, job->requestLength)) return TryNextAttempt(job);
  job->reading = {job->header, FetchHeaderLimit, 0, 0, 0};
  StartAwaiting(job, Step::Header);
  return true;
}

#ifdef WATCHLIST_FETCH_TLS
// The handshake has done its step: done, it still wants input, or it failed.
bool FollowHandshake(FetchJob* job, int32_t step) {
  if (step < 0) return TryNextAttempt(job);
  if (step == 0) return true;
  const PlatformSocket socket = job->socket;
  job->socket = PlatformInvalidSocket;
  job->step = Step::Header;  // the socket is the stream's from here on, or closed
  job->stream = EndTlsHandshake(socket);
  if (!StreamIsOpen(&job->stream)) return TryNextAttempt(job);
  return SendRequestThenAwaitHeader(job);
}

bool BeginHandshake(FetchJob* job) {
  StartAwaiting(job, Step::Handshaking);
  if (!BeginTlsSession(&job->host)) return TryNextAttempt(job);
  return FollowHandshake(job, AdvanceTlsHandshake(job->socket));
}
#endif

// The connect of job->socket has ended well: the stream begins.
bool BeginExchange(FetchJob* job) {
#ifdef WATCHLIST_FETCH_TLS
  if (job->tls) return BeginHandshake(job);
#endif
  job->stream = PlainStream(job->socket);
  job->socket = PlatformInvalidSocket;
  return SendRequestThenAwaitHeader(job);
}

// Starts connecting to the addresses from job->address on, until one connects or is
// connecting. False when none is left: the record keeps the failure that moved the walk on.
bool ConnectFromAddress(FetchJob* job) {
  for (; job->address >= 0 && job->address < job->entry.count; ++job->address) {
    PlatformSocketAddress address;
    FillHostAddress(&job->entry, job->address, job->host.port, &address);
    job->socket = PlatformOpenStreamSocket(job->entry.family);
    if (job->socket == PlatformInvalidSocket) {
      RecordSystemFailure();
      continue;
    }
    const int32_t started = PlatformStartConnect(job->socket, &address);
    if (started == 0) return BeginExchange(job);
    if (started == 1) {
      StartAwaiting(job, Step::Connecting);
      return true;
    }
    RecordSystemFailure();
    PlatformCloseSocket(job->socket);
    job->socket = PlatformInvalidSocket;
  }
  return false;
}

// One pass: passUrl split in place, its request, its host resolved, then the connect.
bool BeginPass(FetchJob* job) {
  UrlParts url;
  ReadUrl(job->passUrl, &url);
  job->tls = PassIsTls(job->passUrl);
  ReadHostText(url.host, url.hostLength, &job->host);
  UsePortOfScheme(&url, job->tls, &job->host);
  job->requestLength = ComposeRequestFor(&url, &job->requestCapacity, &job->request);
  if (job->requestLength < 0) return false;
  if (!ResolveHostName(&job->host, &job->entry)) return false;
  job->attempt = 0;
  job->address = 0;
  return ConnectFromAddress(job);
}

// The header is whole: its status decides between the body and the next pass.
bool FollowHeader(FetchJob* job) {
  EndHeader(&job->reading);
  PlatformRelease(job->request);
  job->request = nullptr;
  int32_t status = 0;
  if (!ReadStatusCode(job->header, &status)) return false;
  if (!IsRedirectStatus(status)) {
    int32_t announcedLength = 0;
    if (!ReadAnnouncedLength(job->header, &announcedLength)) return false;
    BeginBody(&job->stream, job->header);
    if (!BeginBodyBuffer(announcedLength, &job->body)) return false;
    StartAwaiting(job, Step::Body);
    return true;
  }
  // The target is made from this pass's URL, so that URL's block goes only after it.
  char* next = TakeRedirectUrl(job->header, status, job->passUrl, &job->redirects);
  if (next == nullptr) return false;
  if (!MayFollow(job->passUrl, next)) {
    PlatformRelease(next);
    return false;
  }
  CloseStream(&job->stream);
  PlatformRelease(job->redirectUrl);
  job->redirectUrl = next;
  job->passUrl = next;
  return BeginPass(job);
}

// A transition's result as the step's progress.
Progress MadeUnless(bool failed) { return failed ? Progress::Failed : Progress::Made; }

Progress AdvanceConnect(FetchJob* job) {
  const int32_t finished = PlatformFinishConnect(job->socket);
  if (finished == 1) return MadeUnless(!BeginExchange(job));
  if (finished == 0) {
    if (!WaitedTooLong(job)) return Progress::Waiting;
    RecordSystemFailureBecause("connect: timed out after 30 seconds");
  } else {
    RecordSystemFailure();
  }
  PlatformCloseSocket(job->socket);
  job->socket = PlatformInvalidSocket;
  ++job->address;
  return MadeUnless(!ConnectFromAddress(job));
}

#ifdef WATCHLIST_FETCH_TLS
Progress AdvanceHandshake(FetchJob* job) {
  const int32_t came = ReceiveTlsHandshakeInput(job->socket, 0);
  if (came > 0) {
    HeardNow(job);
    return MadeUnless(!FollowHandshake(job, AdvanceTlsHandshake(job->socket)));
  }
  if (came == 0) {
    if (!WaitedTooLong(job)) return Progress::Waiting;
    // No header has come yet: the server is silent as one that sends no header.
    RecordFetcherFailureWithDetail(FetchErrorCode::MetadataTimeout, FetchTimeoutSeconds);
  }
  return MadeUnless(!TryNextAttempt(job));
}
#else
Progress AdvanceHandshake(FetchJob*) { return Progress::Failed; }
#endif

Progress AdvanceHeader(FetchJob* job) {
  const int32_t ready = WaitOnStream(&job->stream, 0);
  if (ready == 0) {
    if (!WaitedTooLong(job)) return Progress::Waiting;
    RecordFetcherFailureWithDetail(FetchErrorCode::MetadataTimeout, FetchTimeoutSeconds);
  }
  if (ready <= 0 || ReceiveHeaderByteNow(&job->stream, job->header + job->reading.received) != 0) {
    return MadeUnless(!TryNextAttempt(job));
  }
  HeardNow(job);
  TakeHeaderByte(&job->reading);
  if (!HeaderIsWhole(&job->reading)) return Progress::Made;
  return MadeUnless(!FollowHeader(job));
}

Progress AdvanceBody(FetchJob* job) {
  const int32_t ready = WaitOnStream(&job->stream, 0);
  if (ready < 0) return Progress::Failed;
  if (ready == 0) {
    if (!WaitedTooLong(job)) return Progress::Waiting;
    RecordFetcherFailureWithDetail(FetchErrorCode::DataTimeout, FetchTimeoutSeconds);
    return Progress::Failed;
  }
  BodyBuffer* body = &job->body;
  const int32_t room =
      body->room < FetchBackgroundReceiveSize ? body->room : FetchBackgroundReceiveSize;
  const int32_t count = ReceiveFromStream(&job->stream, body->block + body->total, room);
  if (count < 0 || TakeBodyPiece(body, count) < 0) return Progress::Failed;
  HeardNow(job);
  if (count > 0) return Progress::Made;
  // The server has closed: the body is whole.
  CloseStream(&job->stream);
  body->block = EndBodyBuffer(body);
  if (body->block == nullptr) return Progress::Failed;
  job->step = Step::Done;
  return Progress::Made;
}

Progress AdvanceStep(FetchJob* job) {
  switch (job->step) {
    case Step::Connecting:
      return AdvanceConnect(job);
    case Step::Handshaking:
      return AdvanceHandshake(job);
    case Step::Header:
      return AdvanceHeader(job);
    case Step::Body:
      return AdvanceBody(job);
    case Step::Done:
    case Step::Failed:
      break;
  }
  return Progress::Waiting;
}

bool IsRunning(const FetchJob* job) { return job->step != Step::Done && job->step != Step::Failed; }

// The body received so far stays until it is taken or the job closes: a large one costs
// more to release than a pulse may take.
void FailJob(FetchJob* job) {
  ReleaseAllButTheBody(job);
  job->step = Step::Failed;
}

}  // namespace

FetchJob* StartFetchJob(const char* url) {
  if (url == nullptr) {
    RecordFetcherFailure(FetchErrorCode::NullUrl);
    return nullptr;
  }
  FetchJob* job = static_cast<FetchJob*>(PlatformAllocate(sizeof(FetchJob)));
  if (job == nullptr) {
    RecordSystemFailure();
    return nullptr;
  }
  *job = FetchJob();
  job->socket = PlatformInvalidSocket;
  job->stream = PlainStream(PlatformInvalidSocket);
  job->requestCapacity = FetchInitialRequestCapacity;
  // The caller's url need not outlive the start: the job reads its own copy.
  const TextPiece piece = {url, std::strlen(url)};
  job->firstUrl = JoinTexts(&piece, 1);
  job->passUrl = job->firstUrl;
  if (job->firstUrl == nullptr || !BeginPass(job)) {
    CloseFetchJob(job);
    return nullptr;
  }
  return job;
}

FetchJobState AdvanceFetchJob(FetchJob* job, uint64_t deadline) {
  while (IsRunning(job)) {
    const Progress progress = AdvanceStep(job);
    if (progress == Progress::Failed) FailJob(job);
    if (progress != Progress::Made || PlatformMicroseconds() > deadline) break;
  }
  if (job->step == Step::Done) return FetchJobState::Done;
  return job->step == Step::Failed ? FetchJobState::Failed : FetchJobState::Running;
}

char* FetchJobBody(FetchJob* job, int32_t* total) {
  const bool held = job->body.block != nullptr;
  *total = held ? job->body.total : 0;
  return held ? job->body.block : nullptr;
}

char* TakeFetchJobBody(FetchJob* job, int32_t* total) {
  if (job->step != Step::Done || job->body.block == nullptr) {
    *total = 0;
    return nullptr;
  }
  char* body = job->body.block;
  *total = job->body.total;
  job->body.block = nullptr;
  return body;
}

char* TakeFailedFetchJobBody(FetchJob* job) {
  if (job->step != Step::Failed) return nullptr;
  char* body = job->body.block;
  job->body.block = nullptr;
  return body;
}

void CloseFetchJob(FetchJob* job) {
  if (job == nullptr) return;
  ReleaseHoldings(job);
  PlatformRelease(job);
}
