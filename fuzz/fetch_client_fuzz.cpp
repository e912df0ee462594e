// Fuzz target: the whole client, FetchUrl on a fixed location, with the resolver, connect,
// send, the waits and the receives answered through the platform seam from the input. Its
// first 8 bytes are the settings of the run:
//   0     how many addresses the name has: the byte % 5; 0, the name does not resolve
//   1     bit 0 no out pointer, bit 1 a progress hook, bit 2 a trace hook, bit 3 a User-Agent
//         of the caller's, bit 4 no User-Agent line, bit 5 no URL at all (then bits 6 and 7
//         must be set too, so that few inputs spend themselves on it)
//   2..7  three faults, (kind, ordinal) each: kind % 9 is 0 none, 1 heap, 2 resolve, 3 socket,
//         4 connect, 5 send, 6 wait, 7 a timed-out wait, 8 receive; ordinal from 1, 0 never;
//         a kind 0 with an ordinal refuses every reservation of address space above that
//         many MB, as a host whose largest hole is that large (the least such one counts)
// and the rest is the server's script (fuzz/scripted_peer.h), whose repeats make bodies of
// tens of MB. After each input no socket is open and no heap block is held, the result is
// -1 with a record that such a failure may leave or the body's length with the body
// terminated and equal to the last bytes received.
// Built with the client's TLS flavour, the location is https:// and a ninth settings byte
// says how the scripted TLS server answers (fuzz/scripted_tls_peer.h); a fault's kind % 13
// then also takes 9 the handshake, 10 the certificate's check, 11 encrypt, 12 decrypt.
#include <cstdint>
#include <cstring>
#include <string>

#include "fetch/fetch.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_peer.h"
#include "platform/platform_seam.h"
#ifdef WATCHLIST_FETCH_TLS
#include "fuzz/scripted_tls_peer.h"
#include "platform/tls_seam.h"
#endif

namespace {

#ifdef WATCHLIST_FETCH_TLS
const char* const Location = "https://lists.test/Watchlist/names.txt";
const size_t SettingsSize = 9;
#else
const char* const Location = "lists.test/Watchlist/names.txt";
const size_t SettingsSize = 8;
#endif

struct Fault {
  PlatformCallKind kind;
  PlatformFault fault;
  uint32_t ordinal;
};

struct Run {
  int32_t addresses = 0;
  Fault faults[3] = {};
  int32_t faultCount = 0;
  size_t reservationMost = 0;  // 0: no limit
  bool resolverFailed = false;
  int32_t progressTotal = 0;
  int32_t progressCalls = 0;
  bool progressEnded = false;
#ifdef WATCHLIST_FETCH_TLS
  ScriptedTls tls;
#endif
};

Run Current;

Fault FaultOf(uint8_t kind, uint8_t ordinal) {
  static const Fault Kinds[] = {
      {PlatformCallHeap, PlatformFaultNone, 0},
      {PlatformCallHeap, PlatformFaultFail, 0},
      {PlatformCallResolve, PlatformFaultFail, 0},
      {PlatformCallSocket, PlatformFaultFail, 0},
      {PlatformCallConnect, PlatformFaultFail, 0},
      {PlatformCallSend, PlatformFaultFail, 0},
      {PlatformCallWait, PlatformFaultFail, 0},
      {PlatformCallWait, PlatformFaultTimeout, 0},
      {PlatformCallReceive, PlatformFaultFail, 0},
#ifdef WATCHLIST_FETCH_TLS
      {PlatformCallTlsHandshake, PlatformFaultFail, 0},
      {PlatformCallTlsVerify, PlatformFaultFail, 0},
      {PlatformCallTlsEncrypt, PlatformFaultFail, 0},
      {PlatformCallTlsDecrypt, PlatformFaultFail, 0},
#endif
  };
  Fault fault = Kinds[kind % (sizeof Kinds / sizeof Kinds[0])];
  fault.ordinal = ordinal;
  if (ordinal == 0) fault.fault = PlatformFaultNone;
  return fault;
}

PlatformFault InjectFault(PlatformCallKind kind, uint32_t ordinal, void*) {
  for (int32_t index = 0; index < Current.faultCount; ++index) {
    const Fault& fault = Current.faults[index];
    if (fault.fault != PlatformFaultNone && fault.kind == kind && fault.ordinal == ordinal) {
      if (kind == PlatformCallResolve) Current.resolverFailed = true;
      return fault.fault;
    }
  }
  return PlatformFaultNone;
}

int32_t Resolve(const char* name, PlatformHostEntry* entry, void*) {
  FUZZ_FAIL_IF(name == nullptr);
  static_cast<void>(std::strlen(name));
  if (Current.addresses == 0) {
    Current.resolverFailed = true;
    return -1;
  }
  entry->family = 2;
  entry->addressLength = 4;
  entry->count = Current.addresses;
  for (int32_t index = 0; index < Current.addresses; ++index) {
    const uint8_t address[4] = {127, 0, 0, static_cast<uint8_t>(index + 1)};
    std::memcpy(entry->addresses[index], address, 4);
  }
  return 0;
}

void Progress(int32_t received, int32_t total) {
  FUZZ_FAIL_IF(received < 0 || Current.progressEnded);
  FUZZ_FAIL_IF(total != Current.progressTotal + received);
  Current.progressTotal = total;
  ++Current.progressCalls;
  if (received == 0) Current.progressEnded = true;
}

void Trace(FetchTraceEvent event, const char* bytes, int32_t length) {
  FUZZ_FAIL_IF(bytes == nullptr || length < 0 || length > 1024);
  FUZZ_FAIL_IF(event == FetchTraceEvent::RequestLine && length == 0);
  // Every byte of the line must be readable.
  if (length > 0) static_cast<void>(std::memchr(bytes, 0, static_cast<size_t>(length)));
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// A failure writes a record that some failure of a fetch can leave.
void CheckFailureRecord() {
  const FetchErrorRecord record = FetchError;
  switch (record.source) {
    case FetchErrorSource::System:
      return;
    case FetchErrorSource::Resolver:
      FUZZ_FAIL_IF(!Current.resolverFailed);
      return;
    case FetchErrorSource::Fetcher:
      break;
  }
  switch (record.code) {
    case FetchErrorCode::MetadataTimeout:
    case FetchErrorCode::DataTimeout:
      FUZZ_FAIL_IF(record.detail != FetchTimeoutSeconds);
      return;
    case FetchErrorCode::StatusCodeRejected:
      FUZZ_FAIL_IF(record.detail >= 200 && record.detail <= 307);
      return;
    case FetchErrorCode::RedirectWithoutLocation:
      FUZZ_FAIL_IF(record.detail < 300 || record.detail > 307);
      return;
    case FetchErrorCode::TooManyRedirects:
      FUZZ_FAIL_IF(record.detail != FetchMaxRedirects);
      return;
    case FetchErrorCode::StatusCodeMissing:
    case FetchErrorCode::StatusCodeUnparsable:
    case FetchErrorCode::ContentLengthUnparsable:
      return;
    case FetchErrorCode::NullUrl:
      return;  // checked by the caller
#ifdef WATCHLIST_FETCH_TLS
    case FetchErrorCode::CertificateUntrusted:
    case FetchErrorCode::CertificateNameMismatch:
    case FetchErrorCode::CertificateExpired:
      // Only the server's verdict names a certificate's fault; a failed check is refused.
      FUZZ_FAIL_IF(Current.tls.verdict == PlatformTlsFailure::None);
      return;
    case FetchErrorCode::TlsHandshakeFailed:
    case FetchErrorCode::CertificateRefused:
    case FetchErrorCode::TlsRecordFailed:
    case FetchErrorCode::PlainHttpRedirectRefused:
    case FetchErrorCode::TlsCloseMissing:
      return;
#endif
    default:
      FUZZ_FAIL("a failure that left no record of its own, or one no fetch writes");
  }
}

// The request of the first pass, byte for byte as the module sends it.
std::string FirstRequest() {
  std::string request = "GET /Watchlist/names.txt HTTP/1.0\r\nHost: lists.test\r\n";
  if (!FetchHideUserAgent) {
    request += "User-Agent: ";
    request += FetchUserAgent != nullptr ? FetchUserAgent : "HTTP Fetcher/HTTP/1.0";
    request += "\r\n";
  }
  return request + "Connection: Close\r\n\r\n";
}

// Every request sent is a whole GET, once per connection; the first connection's is the
// first pass's.
void CheckRequests(const ScriptedPeer& peer) {
  if (!peer.requests.empty() && !peer.requests[0].empty() && peer.requests[0] != FirstRequest()) {
    FUZZ_FAIL("the first request is not the first pass's");
  }
  for (const std::string& request : peer.requests) {
    if (request.empty()) continue;
    FUZZ_FAIL_IF(!StartsWith(request, "GET ") || !EndsWith(request, "\r\n\r\n"));
    FUZZ_FAIL_IF(request.find("\r\n\r\n") != request.size() - 4);
  }
}

// The body is what the last connection sent after a header of 1 to 1024 bytes: the last
// bytes the client received, or over TLS the last the session gave it.
void CheckBody(const ScriptedPeer& peer, int32_t result, const char* body) {
  FUZZ_FAIL_IF(peer.lastReceiving < 0);
  const size_t connection = static_cast<size_t>(peer.lastReceiving);
#ifdef WATCHLIST_FETCH_TLS
  const size_t received = Current.tls.given;
#else
  const size_t received = peer.position[connection];
#endif
  const size_t length = static_cast<size_t>(result);
  FUZZ_FAIL_IF(length >= received || received - length > 1024);
  if (body == nullptr) return;
  FUZZ_FAIL_IF(body[length] != '\0');
  for (size_t compared = 0; compared < length;) {
    const char* sent = nullptr;
    size_t piece = PeerBytesAt(peer.connections[connection], received - length + compared, &sent);
    if (piece > length - compared) piece = length - compared;
    FUZZ_FAIL_IF(std::memcmp(body + compared, sent, piece) != 0);
    compared += piece;
  }
}

#ifdef WATCHLIST_FETCH_TLS
// True when the header of the last connection's answer announces a length: only then may a
// body over TLS that ends without the TLS close be taken.
bool AnnouncesALength(const ScriptedPeer& peer) {
  if (peer.lastReceiving < 0) return false;
  const PeerConnection& connection = peer.connections[static_cast<size_t>(peer.lastReceiving)];
  std::string header;
  while (header.size() < 1024 && header.size() < connection.length) {
    const char* bytes = nullptr;
    const size_t piece = PeerBytesAt(connection, header.size(), &bytes);
    header.append(bytes, piece);
  }
  return header.find("Content-Length:") != std::string::npos ||
         header.find("Content-length:") != std::string::npos;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t settings[SettingsSize] = {};
  const size_t settingsSize = size < SettingsSize ? size : SettingsSize;
  if (settingsSize > 0) std::memcpy(settings, data, settingsSize);
  Current = Run{};
  Current.addresses = settings[0] % 5;
  for (int32_t index = 0; index < 3; ++index) {
    Current.faults[index] = FaultOf(settings[2 + 2 * index], settings[3 + 2 * index]);
  }
  Current.faultCount = 3;
  for (int32_t index = 0; index < 3; ++index) {
    const size_t most = static_cast<size_t>(settings[3 + 2 * index]) << 20;
    const bool limits = settings[2 + 2 * index] % 9 == 0 && most != 0;
    if (limits && (Current.reservationMost == 0 || most < Current.reservationMost)) {
      Current.reservationMost = most;
    }
  }
  const bool wantsBody = (settings[1] & 1) == 0;

  ScriptedPeer peer;
  peer.connections = ReadPeerScript(data + settingsSize, size - settingsSize);
  PlatformResetSeam();
  PlatformSetFaultHook(InjectFault, nullptr);
  PlatformSetResolver(Resolve, nullptr);
  PlatformLimitReservations(Current.reservationMost);
  InstallScriptedPeer(&peer);
#ifdef WATCHLIST_FETCH_TLS
  ReadScriptedTlsSettings(settings[8], &Current.tls);
  Current.tls.server = &peer;
  InstallScriptedTls(&Current.tls);
#endif
  FetchProgressHook = (settings[1] & 2) != 0 ? Progress : nullptr;
  FetchTraceHook = (settings[1] & 4) != 0 ? Trace : nullptr;
  FetchUserAgent = (settings[1] & 8) != 0 ? "watchlist-fuzz/1.0" : nullptr;
  FetchHideUserAgent = (settings[1] & 16) != 0;
  const bool noUrl = (settings[1] & 0xE0) == 0xE0;
  ClearFetchError();
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  const int32_t socketsBefore = PlatformOpenSockets();

  char untouched = 0;
  char* body = &untouched;
  const int32_t result = FetchUrl(noUrl ? nullptr : Location, wantsBody ? &body : nullptr);
  if (noUrl && (result != -1 || FetchError.code != FetchErrorCode::NullUrl ||
                PlatformCallsMade(PlatformCallHeap) != 0)) {
    FUZZ_FAIL("a fetch without a URL did more than fail with NullUrl");
  }

  FUZZ_FAIL_IF(PlatformOpenSockets() != socketsBefore);
#ifdef WATCHLIST_FETCH_TLS
  FUZZ_FAIL_IF(Current.tls.sessionsOpen != 0);
  // A list taken over TLS passed the certificate's check.
  FUZZ_FAIL_IF(result >= 0 &&
               (Current.tls.verdict != PlatformTlsFailure::None || Current.tls.handshakeFails));
  // A body cut short without the TLS close is no list, unless it had an announced length.
  FUZZ_FAIL_IF(result >= 0 && !Current.tls.closesWithNotify && !AnnouncesALength(peer));
  PlatformSetTlsPeer(nullptr);
#endif
  CheckRequests(peer);
  FUZZ_FAIL_IF(result < -1);
  if (result == -1) {
    FUZZ_FAIL_IF(body != &untouched);
    CheckFailureRecord();
  } else {
    CheckBody(peer, result, wantsBody ? body : nullptr);
    if (wantsBody) {
      FUZZ_FAIL_IF(PlatformLiveHeapBlocks() != blocksBefore + 1);
      PlatformRelease(body);
    }
    FUZZ_FAIL_IF(FetchProgressHook != nullptr &&
                 (!Current.progressEnded || Current.progressTotal != result));
  }
  FUZZ_FAIL_IF(PlatformLiveHeapBlocks() != blocksBefore);

  FetchProgressHook = nullptr;
  FetchTraceHook = nullptr;
  FetchUserAgent = nullptr;
  FetchHideUserAgent = false;
  PlatformResetSeam();
  return 0;
}
