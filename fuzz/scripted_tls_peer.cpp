// The scripted TLS server's answers to the client's session calls: plaintext through, the
// handshake, the verdict and the TLS close as set.
#include "fuzz/scripted_tls_peer.h"

#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/tls_seam.h"

namespace {

struct Session {
  ScriptedTls* tls;
  std::string input;   // from start, bytes received and not yet given out; then the room
  size_t start = 0;    // where in input the bytes not yet given out begin
  size_t held = 0;     // of input past start, the bytes received
  std::string output;  // bytes to send: the request as the client wrote it
  bool handshakeDone = false;
  PlatformTlsFailure failure = PlatformTlsFailure::None;
};

Session* SessionOf(void* session) { return static_cast<Session*>(session); }

// True once the server of the session's connection has sent all it has.
bool ServerHasSentAll(const ScriptedTls* tls) {
  const ScriptedPeer* server = tls->server;
  if (server->connectsTaken == 0) return false;
  const size_t connection = static_cast<size_t>(server->connectsTaken - 1);
  return server->position[connection] >= server->connections[connection].length;
}

void* Open(const char* serverName, bool, void* context) {
  FUZZ_FAIL_IF(serverName == nullptr || serverName[0] == '\0');
  ScriptedTls* tls = static_cast<ScriptedTls*>(context);
  ++tls->sessionsOpen;
  tls->given = 0;
  Session* session = new Session;
  session->tls = tls;
  return session;
}

void Close(void* session, void*) {
  --SessionOf(session)->tls->sessionsOpen;
  delete SessionOf(session);
}

char* InputRoom(void* session, int32_t* room, void*) {
  Session* s = SessionOf(session);
  const size_t most = PlatformTlsInputMost;
  // What was given out goes first, so that the room follows the bytes still held.
  s->input.erase(0, s->start);
  s->start = 0;
  *room = s->held < most ? static_cast<int32_t>(most - s->held) : 0;
  s->input.resize(s->held + static_cast<size_t>(*room));
  return &s->input[s->held];
}

void InputAdded(void* session, int32_t count, void*) {
  Session* s = SessionOf(session);
  FUZZ_FAIL_IF(count <= 0 || s->held + static_cast<size_t>(count) > s->input.size());
  s->input.resize(s->held + static_cast<size_t>(count));
  s->held = s->input.size();
}

const char* Output(void* session, int32_t* length, void*) {
  Session* s = SessionOf(session);
  *length = static_cast<int32_t>(s->output.size());
  return s->output.data();
}

void OutputSent(void* session, void*) { SessionOf(session)->output.clear(); }

int32_t Handshake(void* session, void*) {
  Session* s = SessionOf(session);
  FUZZ_FAIL_IF(s->handshakeDone);
  if (s->tls->handshakeFails) {
    s->failure = PlatformTlsFailure::Handshake;
    return PlatformTlsFailed;
  }
  if (s->tls->handshakeWaits && s->held == 0) return PlatformTlsWantInput;
  s->handshakeDone = true;
  return PlatformTlsDone;
}

int32_t VerifyServer(void* session, void*) {
  Session* s = SessionOf(session);
  FUZZ_FAIL_IF(!s->handshakeDone);
  if (s->tls->verdict == PlatformTlsFailure::None) return PlatformTlsDone;
  s->failure = s->tls->verdict;
  return PlatformTlsFailed;
}

int32_t Encrypt(void* session, const char* data, int32_t length, void*) {
  Session* s = SessionOf(session);
  FUZZ_FAIL_IF(!s->handshakeDone || length < 0);
  s->output.append(data, static_cast<size_t>(length));
  return PlatformTlsDone;
}

int32_t Decrypt(void* session, char* buffer, int32_t length, int32_t* count, void*) {
  Session* s = SessionOf(session);
  FUZZ_FAIL_IF(!s->handshakeDone || length <= 0);
  *count = 0;
  if (s->tls->decryptsGiven >= ScriptedTlsMostDecrypts) {
    if (s->tls->closesWithNotify) return PlatformTlsClosed;
    s->failure = PlatformTlsFailure::Record;
    return PlatformTlsFailed;
  }
  if (s->held == 0) {
    return s->tls->closesWithNotify && ServerHasSentAll(s->tls) ? PlatformTlsClosed
                                                                : PlatformTlsWantInput;
  }
  const size_t given =
      s->held < static_cast<size_t>(length) ? s->held : static_cast<size_t>(length);
  std::memcpy(buffer, s->input.data() + s->start, given);
  s->start += given;
  s->held -= given;
  s->tls->given += given;
  ++s->tls->decryptsGiven;
  *count = static_cast<int32_t>(given);
  return PlatformTlsDone;
}

PlatformTlsFailure FailureOf(const void* session, void*) {
  return static_cast<const Session*>(session)->failure;
}

}  // namespace

void ReadScriptedTlsSettings(uint8_t settings, ScriptedTls* tls) {
  static const PlatformTlsFailure Verdicts[] = {
      PlatformTlsFailure::None,         PlatformTlsFailure::Untrusted,
      PlatformTlsFailure::NameMismatch, PlatformTlsFailure::Expired,
      PlatformTlsFailure::NotYetValid,  PlatformTlsFailure::Certificate,
      PlatformTlsFailure::None,         PlatformTlsFailure::None,
  };
  tls->handshakeWaits = (settings & 1) != 0;
  tls->handshakeFails = (settings & 2) != 0;
  tls->verdict = Verdicts[(settings >> 2) & 7];
  tls->closesWithNotify = (settings & 32) != 0;
}

void InstallScriptedTls(ScriptedTls* tls) {
  const PlatformTlsPeer peer = {Open,    Close,      InputRoom, InputAdded,
                                Output,  OutputSent, Handshake, VerifyServer,
                                Encrypt, Decrypt,    FailureOf, tls};
  PlatformSetTlsPeer(&peer);
}
