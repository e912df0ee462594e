// The TLS stream: the session's handshake and check over the socket with the client's
// waits, the stream's calls over the session, and the end of a body at the TLS close.
#include "fetch/tls_stream.h"

#include <cstdio>
#include <cstring>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/tls.h"

namespace {

// What the connection under the session has come to, beyond the bytes still held.
enum class Ending { None, Closed, Cut };
// What the last failed call of the stream met, for the record.
enum class Failure { None, System, Session, Cut, Silent };

// The TLS stream of the pass in progress. Its wait decrypts one byte ahead, so that it can
// answer at once while the session holds decrypted bytes; that byte is all the stream keeps
// beyond the session's input, which is at most PlatformTlsInputMost.
struct TlsState {
  PlatformTlsSession* session;
  bool peeked;
  char peek;
  Ending ending;
  Failure failure;
  bool inBody;
  int32_t announcedLength;
  int64_t bodyGiven;
  int64_t inputReceived;
};
TlsState Tls;

// Room for a host name and its terminator: a DNS name holds at most 253 characters.
const size_t NameRoom = 256;

// Sends all the output the session has made. False when a send failed.
bool SendOutput(PlatformSocket socket) {
  int32_t length = 0;
  const char* output = PlatformTlsOutput(Tls.session, &length);
  for (int32_t sent = 0; sent < length;) {
    int32_t count = PlatformSend(socket, output + sent, length - sent);
    if (count <= 0) return false;
    sent += count;
  }
  if (length > 0) PlatformTlsOutputSent(Tls.session);
  return true;
}

enum class Input { Came, TimedOut, Ended, Failed };

// Waits up to timeoutSeconds for the server's next bytes and adds them to the session's
// input.
Input ReceiveInput(PlatformSocket socket, int32_t timeoutSeconds) {
  int32_t room = 0;
  char* place = PlatformTlsInputRoom(Tls.session, &room);
  if (room <= 0) return Input::Failed;
  int32_t ready = PlatformWaitReadable(socket, timeoutSeconds);
  if (ready == 0) return Input::TimedOut;
  if (ready < 0) return Input::Failed;
  int32_t count = PlatformReceive(socket, place, room);
  if (count < 0) return Input::Failed;
  if (count == 0) return Input::Ended;
  PlatformTlsInputAdded(Tls.session, count);
  Tls.inputReceived += count;
  return Input::Came;
}

FetchErrorCode CodeOf(PlatformTlsFailure failure) {
  switch (failure) {
    case PlatformTlsFailure::Untrusted:
      return FetchErrorCode::CertificateUntrusted;
    case PlatformTlsFailure::NameMismatch:
      return FetchErrorCode::CertificateNameMismatch;
    case PlatformTlsFailure::Expired:
    case PlatformTlsFailure::NotYetValid:
      return FetchErrorCode::CertificateExpired;
    case PlatformTlsFailure::Certificate:
      return FetchErrorCode::CertificateRefused;
    case PlatformTlsFailure::Record:
      return FetchErrorCode::TlsRecordFailed;
    case PlatformTlsFailure::None:
    case PlatformTlsFailure::Handshake:
      break;
  }
  return FetchErrorCode::TlsHandshakeFailed;
}

void RecordSessionFailure() {
  RecordFetcherFailureBecause(CodeOf(PlatformTlsFailureOf(Tls.session)), PlatformLastFailureText());
}

void RecordCut() {
  char reason[96];
  if (!Tls.inBody) {
    std::snprintf(reason, sizeof reason, "before the header ended");
  } else if (Tls.announcedLength < 0) {
    std::snprintf(reason, sizeof reason, "after %lld bytes, with no Content-Length",
                  static_cast<long long>(Tls.bodyGiven));
  } else {
    std::snprintf(reason, sizeof reason, "after %lld of the %d bytes announced",
                  static_cast<long long>(Tls.bodyGiven), Tls.announcedLength);
  }
  RecordFetcherFailureBecause(FetchErrorCode::TlsCloseMissing, reason);
}

// Runs the handshake to its end: true when done, false with the record written.
bool RunHandshake(PlatformSocket socket) {
  for (;;) {
    int32_t step = AdvanceTlsHandshake(socket);
    if (step < 0) return false;
    if (step == 1) return true;
    int32_t came = ReceiveTlsHandshakeInput(socket, FetchTimeoutSeconds);
    if (came < 0) return false;
    if (came == 0) {
      // No header has come yet: the server is silent as one that sends no header.
      RecordFetcherFailureWithDetail(FetchErrorCode::MetadataTimeout, FetchTimeoutSeconds);
      return false;
    }
  }
}

bool VerifyServer() {
  bool verified = PlatformTlsVerifyServer(Tls.session) == PlatformTlsDone;
  // The record first: it keeps the system's words for the check, which a later call may
  // replace.
  if (!verified) RecordSessionFailure();
  PlatformTlsFacts facts;
  if (FetchTlsHook != nullptr && PlatformTlsDescribe(Tls.session, &facts)) {
    FetchTlsHook(&facts, verified);
  }
  return verified;
}

int32_t SendOverTls(FetchStream* stream, const char* bytes, int32_t length) {
  if (PlatformTlsEncrypt(Tls.session, bytes, length) != PlatformTlsDone) {
    Tls.failure = Failure::Session;
    return -1;
  }
  if (!SendOutput(stream->socket)) {
    Tls.failure = Failure::System;
    return -1;
  }
  return length;
}

// Readable when a decrypted byte is held or the connection's end is known; otherwise
// decrypts one byte ahead, receiving records as they come, each receive after a wait of up
// to timeoutSeconds.
int32_t WaitOnTls(FetchStream* stream, int32_t timeoutSeconds) {
  while (!Tls.peeked && Tls.ending == Ending::None) {
    int32_t count = 0;
    int32_t step = PlatformTlsDecrypt(Tls.session, &Tls.peek, 1, &count);
    if (step == PlatformTlsFailed) {
      Tls.failure = Failure::Session;
      return -1;
    }
    if (!SendOutput(stream->socket)) {
      Tls.failure = Failure::System;
      return -1;
    }
    if (step == PlatformTlsDone) {
      Tls.peeked = true;
    } else if (step == PlatformTlsClosed) {
      Tls.ending = Ending::Closed;
    } else {
      switch (ReceiveInput(stream->socket, timeoutSeconds)) {
        case Input::Came:
          break;
        case Input::TimedOut:
          return 0;
        case Input::Ended:
          Tls.ending = Ending::Cut;
          break;
        case Input::Failed:
          Tls.failure = Failure::System;
          return -1;
      }
    }
  }
  return 1;
}

// The end of the connection once every decrypted byte is given: 0 at the server's TLS
// close; a TCP end without it (a close or a reset, which anyone on the path can forge to cut
// the list short) is a failure, unless the body has reached its announced length: servers
// that skip the TLS close but sent everything still give their list.
int32_t EndOfStream() {
  if (Tls.ending == Ending::Closed) return 0;
  if (Tls.inBody && Tls.announcedLength >= 0 && Tls.bodyGiven >= Tls.announcedLength) return 0;
  Tls.failure = Failure::Cut;
  return -1;
}

int32_t ReceiveOverTls(FetchStream* stream, char* bytes, int32_t room) {
  if (room <= 0) return 0;
  // The readers wait before each receive; a receive without one waits as the wait does.
  int32_t ready = WaitOnTls(stream, FetchTimeoutSeconds);
  if (ready < 0) return -1;
  if (ready == 0) {
    Tls.failure = Failure::Silent;
    return -1;
  }
  if (!Tls.peeked) return EndOfStream();
  bytes[0] = Tls.peek;
  Tls.peeked = false;
  int32_t given = 1;
  // What the session already holds comes along without a wait, record after record, until
  // the room is full or a record has not wholly come.
  while (given < room && Tls.ending == Ending::None) {
    int32_t count = 0;
    int32_t step = PlatformTlsDecrypt(Tls.session, bytes + given, room - given, &count);
    if (step == PlatformTlsFailed) {
      Tls.failure = Failure::Session;
      return -1;
    }
    if (step == PlatformTlsClosed) Tls.ending = Ending::Closed;
    if (!SendOutput(stream->socket)) {
      Tls.failure = Failure::System;
      return -1;
    }
    if (step != PlatformTlsDone) break;
    given += count;
  }
  if (Tls.inBody) Tls.bodyGiven += given;
  return given;
}

void CloseTls(FetchStream* stream) {
  PlatformTlsClose(Tls.session);
  Tls = TlsState();
  PlatformCloseSocket(stream->socket);
}

void RecordTlsFailure(FetchStream*) {
  switch (Tls.failure) {
    case Failure::Session:
      RecordSessionFailure();
      return;
    case Failure::Cut:
      RecordCut();
      return;
    case Failure::Silent:
      RecordFetcherFailureWithDetail(FetchErrorCode::DataTimeout, FetchTimeoutSeconds);
      return;
    case Failure::None:
    case Failure::System:
      break;
  }
  RecordSystemFailure();
}

const FetchStreamCalls TlsStreamCalls = {SendOverTls, WaitOnTls, ReceiveOverTls, CloseTls,
                                         RecordTlsFailure};

}  // namespace

FetchTlsFunction FetchTlsHook = nullptr;

FetchStream OpenTlsStream(PlatformSocket socket, const HostParts* host) {
  bool ready = BeginTlsSession(host) && RunHandshake(socket);
  return ready ? EndTlsHandshake(socket) : DropTlsStream(socket);
}

bool BeginTlsSession(const HostParts* host) {
  char name[NameRoom];
  Tls = TlsState();
  if (host->nameLength >= sizeof name) {
    RecordFetcherFailureBecause(FetchErrorCode::TlsHandshakeFailed, "the host name is too long");
    return false;
  }
  std::memcpy(name, host->name, host->nameLength);
  name[host->nameLength] = '\0';
  Tls.session = PlatformTlsOpen(name, FetchTlsRoots, FetchTlsRootsLength);
  if (Tls.session == nullptr) RecordSystemFailure();
  return Tls.session != nullptr;
}

int32_t AdvanceTlsHandshake(PlatformSocket socket) {
  int32_t step = PlatformTlsHandshake(Tls.session);
  if (step == PlatformTlsFailed) {
    RecordSessionFailure();
    return -1;
  }
  if (!SendOutput(socket)) {
    RecordSystemFailure();
    return -1;
  }
  return step == PlatformTlsDone ? 1 : 0;
}

int32_t ReceiveTlsHandshakeInput(PlatformSocket socket, int32_t timeoutSeconds) {
  switch (ReceiveInput(socket, timeoutSeconds)) {
    case Input::Came:
      return 1;
    case Input::TimedOut:
      return 0;
    case Input::Ended:
      RecordFetcherFailureBecause(FetchErrorCode::TlsHandshakeFailed,
                                  "the server closed the connection in the handshake");
      return -1;
    case Input::Failed:
      break;
  }
  RecordSystemFailure();
  return -1;
}

FetchStream EndTlsHandshake(PlatformSocket socket) {
  if (!VerifyServer()) return DropTlsStream(socket);
  return {&TlsStreamCalls, socket};
}

FetchStream DropTlsStream(PlatformSocket socket) {
  PlatformTlsClose(Tls.session);
  Tls = TlsState();
  PlatformCloseSocket(socket);
  return PlainStream(PlatformInvalidSocket);
}

int64_t TlsInputReceived(void) { return Tls.inputReceived; }

void ExpectTlsBody(FetchStream* stream, int32_t announcedLength) {
  if (stream->calls != &TlsStreamCalls) return;
  Tls.inBody = true;
  Tls.announcedLength = announcedLength;
  Tls.bodyGiven = 0;
}
