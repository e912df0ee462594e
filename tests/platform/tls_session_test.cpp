// TLS sessions over real loopback sockets against the scripted TLS server: what each
// certificate, version and way of ending gives, the facts of a good session, the bound of
// the input room, and a fault of every TLS call, which fails cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "platform/tls.h"
#include "tests/support/tls_server_process.h"

namespace {

using std::string;

#ifdef _WIN32
// Wine's SChannel offers TLS 1.2 and nothing newer.
const char* const BestProtocol = "TLSv1.2";
#else
const char* const BestProtocol = "TLSv1.3";
#endif

const int32_t WaitSeconds = 30;
const int32_t NotReached = -2;

// What a session made of a connection, step by step.
struct SessionRun {
  bool opened = false;
  int32_t handshake = NotReached;
  int32_t verify = NotReached;
  int32_t encrypt = NotReached;
  int32_t lastDecrypt = NotReached;
  PlatformTlsFailure failure = PlatformTlsFailure::None;
  string failureText;
  string received;      // the decrypted bytes, in order
  bool closed = false;  // the server's close_notify came
  bool cut = false;     // the connection ended (receive gave 0) before it
  int32_t largestRoom = 0;
  int32_t smallestRoom = PlatformTlsInputMost + 1;
  bool described = false;
  PlatformTlsFacts facts = {};
};

bool SendOutput(PlatformSocket socket, PlatformTlsSession* session) {
  int32_t length = 0;
  const char* output = PlatformTlsOutput(session, &length);
  if (length == 0) return true;
  if (PlatformSend(socket, output, length) != length) return false;
  PlatformTlsOutputSent(session);
  return true;
}

// Receives what the room takes; false at the connection's end or a failure.
bool ReceiveInput(PlatformSocket socket, PlatformTlsSession* session, SessionRun* run) {
  int32_t room = 0;
  char* place = PlatformTlsInputRoom(session, &room);
  if (room > run->largestRoom) run->largestRoom = room;
  if (room < run->smallestRoom) run->smallestRoom = room;
  if (room <= 0 || PlatformWaitReadable(socket, WaitSeconds) != 1) return false;
  const int32_t count = PlatformReceive(socket, place, room);
  if (count == 0) run->cut = true;
  if (count <= 0) return false;
  PlatformTlsInputAdded(session, count);
  return true;
}

bool Handshake(PlatformSocket socket, PlatformTlsSession* session, SessionRun* run) {
  while (true) {
    run->handshake = PlatformTlsHandshake(session);
    if (run->handshake == PlatformTlsFailed || !SendOutput(socket, session)) return false;
    if (run->handshake == PlatformTlsDone) return true;
    if (!ReceiveInput(socket, session, run)) return false;
  }
}

void ReadResponse(PlatformSocket socket, PlatformTlsSession* session, SessionRun* run) {
  char buffer[4096];
  while (true) {
    int32_t count = 0;
    run->lastDecrypt = PlatformTlsDecrypt(session, buffer, sizeof buffer, &count);
    if (run->lastDecrypt == PlatformTlsDone)
      run->received.append(buffer, static_cast<size_t>(count));
    if (!SendOutput(socket, session)) return;
    if (run->lastDecrypt == PlatformTlsClosed) {
      run->closed = true;
      return;
    }
    if (run->lastDecrypt == PlatformTlsFailed) return;
    if (run->lastDecrypt == PlatformTlsWantInput && !ReceiveInput(socket, session, run)) return;
  }
}

// A GET over a session with the server on port: handshake, check, request, response,
// as the client will make them.
SessionRun RunSession(uint16_t port, const char* serverName, const string& roots) {
  SessionRun run;
  PlatformHostEntry entry = {};
  EXPECT_EQ(PlatformResolveHost("127.0.0.1", &entry), 0) << PlatformLastFailureText();
  PlatformSocket socket = PlatformOpenStreamSocket(entry.family);
  EXPECT_NE(socket, PlatformInvalidSocket) << PlatformLastFailureText();
  PlatformSocketAddress address = {entry.family, port, {}};
  std::memcpy(address.address, entry.addresses[0], sizeof address.address);
  EXPECT_EQ(PlatformConnect(socket, &address), 0) << PlatformLastFailureText();
  PlatformTlsSession* session =
      PlatformTlsOpen(serverName, roots.empty() ? nullptr : roots.data(), roots.size());
  run.opened = session != nullptr;
  if (session != nullptr && Handshake(socket, session, &run)) {
    run.verify = PlatformTlsVerifyServer(session);
    run.described = PlatformTlsDescribe(session, &run.facts);
    const string request =
        string("GET /Watchlist/names.txt HTTP/1.0\r\nHost: ") + serverName + "\r\n\r\n";
    if (run.verify == PlatformTlsDone) {
      run.encrypt =
          PlatformTlsEncrypt(session, request.data(), static_cast<int32_t>(request.size()));
    }
    if (run.encrypt == PlatformTlsDone && SendOutput(socket, session)) {
      ReadResponse(socket, session, &run);
    }
  }
  if (session != nullptr) run.failure = PlatformTlsFailureOf(session);
  run.failureText = PlatformLastFailureText();
  PlatformTlsClose(session);
  PlatformCloseSocket(socket);
  return run;
}

// The server's answer, which names the SNI it heard: none for an address.
string Response(int32_t names, const char* serverName = "localhost") {
  const string body = TlsServerBody(names);
  return string("HTTP/1.0 200 OK\r\nX-Server-Name: ") + serverName +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class TlsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    ASSERT_EQ(PlatformStartNetwork(), 0) << PlatformLastFailureText();
    heapBlocks = PlatformLiveHeapBlocks();
    sockets = PlatformOpenSockets();
  }
  void TearDown() override {
    StopTlsServer(server);
    PlatformResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocks);
    EXPECT_EQ(PlatformOpenSockets(), sockets);
  }
  // Starts the server for the test; false (with a failure) when it did not start.
  bool Serve(const TlsServerSettings& settings) {
    string failure;
    server = StartTlsServer(settings, &failure);
    EXPECT_NE(server, nullptr) << failure;
    return server != nullptr;
  }
  uint16_t Port() const { return TlsServerPort(server); }

  TlsServer* server = nullptr;
  int32_t heapBlocks = 0;
  int32_t sockets = 0;
};

// What one server and one session give.
struct SessionCase {
  const char* name;
  TlsServerSettings settings;
  const char* serverName;
  const char* roots;  // a PEM file of the PKI to pin; null for the system's roots
  int32_t handshake;
  PlatformTlsFailure failure;
  const char* protocol;  // of a verified session
  string response;       // the bytes decrypted
  bool closed;           // close_notify came (otherwise the connection was cut)
};

// A case shows as its name in a failure's message.
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

const int32_t Done = PlatformTlsDone;
const int32_t Failed = PlatformTlsFailed;
const PlatformTlsFailure None = PlatformTlsFailure::None;
const string Redirect =
    "HTTP/1.0 301 Moved Permanently\r\nLocation: http://127.0.0.1/Watchlist/names.txt\r\n"
    "Content-Length: 0\r\n\r\n";
const string ShortResponse = Response(3).substr(0, Response(3).size() - 10);

const SessionCase SessionCases[] = {
    {"good", TlsServerWith("good", "both", "body", 3), "localhost", "ca.pem", Done, None,
     BestProtocol, Response(3), true},
    // An address is checked as one, and goes without SNI.
    {"good_by_address", TlsServerWith("good", "both", "body", 3), "127.0.0.1", "ca.pem", Done, None,
     BestProtocol, Response(3, "none"), true},
    {"address_only_by_address", TlsServerWith("ip-only", "both", "body", 3), "127.0.0.1", "ca.pem",
     Done, None, BestProtocol, Response(3, "none"), true},
    {"address_only_by_name", TlsServerWith("ip-only", "both", "body", 3), "localhost", "ca.pem",
     Done, PlatformTlsFailure::NameMismatch, "", "", false},
    {"wrong_name", TlsServerWith("wrong-name", "both", "body", 3), "localhost", "ca.pem", Done,
     PlatformTlsFailure::NameMismatch, "", "", false},
    {"wrong_name_by_address", TlsServerWith("wrong-name", "both", "body", 3), "127.0.0.1", "ca.pem",
     Done, PlatformTlsFailure::NameMismatch, "", "", false},
    {"expired", TlsServerWith("expired", "both", "body", 3), "localhost", "ca.pem", Done,
     PlatformTlsFailure::Expired, "", "", false},
    {"not_yet_valid", TlsServerWith("not-yet-valid", "both", "body", 3), "localhost", "ca.pem",
     Done, PlatformTlsFailure::NotYetValid, "", "", false},
    {"self_signed", TlsServerWith("self-signed", "both", "body", 3), "localhost", "ca.pem", Done,
     PlatformTlsFailure::Untrusted, "", "", false},
    {"other_ca", TlsServerWith("from-other-ca", "both", "body", 3), "localhost", "ca.pem", Done,
     PlatformTlsFailure::Untrusted, "", "", false},
    // Pinned roots trust themselves alone: the test CA's certificate under another pin, and
    // under the system's roots, which never hold the test CA.
    {"other_ca_system_roots", TlsServerWith("from-other-ca", "both", "body", 3), "localhost",
     nullptr, Done, PlatformTlsFailure::Untrusted, "", "", false},
    {"pinned_other_root", TlsServerWith("good", "both", "body", 3), "localhost", "other-ca.pem",
     Done, PlatformTlsFailure::Untrusted, "", "", false},
    {"system_roots", TlsServerWith("good", "both", "body", 3), "localhost", nullptr, Done,
     PlatformTlsFailure::Untrusted, "", "", false},
    // A publisher may pin a self-signed certificate itself.
    {"pinned_self_signed", TlsServerWith("self-signed", "both", "body", 3), "localhost",
     "self-signed.pem", Done, None, BestProtocol, Response(3), true},
    {"intermediate", TlsServerWith("intermediate", "both", "body", 3), "localhost", "ca.pem", Done,
     None, BestProtocol, Response(3), true},
    {"tls12_only", TlsServerWith("good", "1.2", "body", 3), "localhost", "ca.pem", Done, None,
     "TLSv1.2", Response(3), true},
    {"tls13_only", TlsServerWith("good", "1.3", "body", 3), "localhost", "ca.pem", Done, None,
     "TLSv1.3", Response(3), true},
    // Nothing older than TLS 1.2.
    {"tls11_only", TlsServerWith("good", "1.1", "body", 3), "localhost", "ca.pem", Failed,
     PlatformTlsFailure::Handshake, "", "", false},
    {"not_tls", TlsServerWith("good", "both", "garbage", 3), "localhost", "ca.pem", Failed,
     PlatformTlsFailure::Handshake, "", "", false},
    {"handshake_alert", TlsServerWith("good", "both", "alert", 3), "localhost", "ca.pem", Failed,
     PlatformTlsFailure::Handshake, "", "", false},
    // Many records, each received into a room that must stay within one record.
    {"large_body", TlsServerWith("good", "both", "body", 100000), "localhost", "ca.pem", Done, None,
     BestProtocol, Response(100000), true},
    // A redirect is a response like any other to the session.
    {"redirect_to_http", TlsServerWith("good", "both", "redirect", 3), "localhost", "ca.pem", Done,
     None, BestProtocol, Redirect, true},
    // The TCP connection ends without close_notify, with all the bytes and without.
    {"cut_after_everything", TlsServerWith("good", "both", "cut", 3), "localhost", "ca.pem", Done,
     None, BestProtocol, Response(3), false},
    {"cut_short", TlsServerWith("good", "both", "cut-short", 3), "localhost", "ca.pem", Done, None,
     BestProtocol, ShortResponse, false},
};

class TlsSessionCaseTest : public TlsSessionTest,
                           public ::testing::WithParamInterface<SessionCase> {};

TEST_P(TlsSessionCaseTest, GivesWhatTheServerAndItsCertificateCallFor) {
  const SessionCase& c = GetParam();
#ifdef _WIN32
  if (c.settings.versions == "1.3") {
    GTEST_SKIP() << "Wine's SChannel has no TLS 1.3: a 1.3-only server fails its handshake";
  }
#endif
  ASSERT_TRUE(Serve(c.settings));
  const string roots = c.roots != nullptr ? TestPkiFile(c.roots) : "";
  if (c.roots != nullptr) {
    ASSERT_FALSE(roots.empty()) << c.roots;
  }
  SessionRun run = RunSession(Port(), c.serverName, roots);

  ASSERT_TRUE(run.opened) << run.failureText;
  EXPECT_EQ(run.handshake, c.handshake) << run.failureText;
  EXPECT_EQ(run.failure, c.failure) << run.failureText;
  if (c.failure != None) {
    EXPECT_FALSE(run.failureText.empty());
    EXPECT_EQ(run.encrypt, NotReached) << "a refused session sent a request";
  } else {
    EXPECT_EQ(run.verify, Done) << run.failureText;
    EXPECT_STREQ(run.facts.protocol, c.protocol);
  }
  EXPECT_EQ(run.received, c.response);
  EXPECT_EQ(run.closed, c.closed);
  // Without close_notify the session only tells what came: the receive gave 0.
  EXPECT_EQ(run.cut, c.failure == None && !c.closed);
  EXPECT_LE(run.largestRoom, static_cast<int32_t>(PlatformTlsInputMost));
  EXPECT_GT(run.smallestRoom, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsSessionCaseTest, ::testing::ValuesIn(SessionCases),
                         [](const ::testing::TestParamInfo<SessionCase>& param) {
                           return string(param.param.name);
                         });

string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
  return text;
}

TEST_F(TlsSessionTest, DescribesTheServerOfAGoodSession) {
  ASSERT_TRUE(Serve(TlsServerWith("good", "both", "body", 3)));
  PlatformTlsSession* unshaken = PlatformTlsOpen("localhost", nullptr, 0);
  ASSERT_NE(unshaken, nullptr) << PlatformLastFailureText();
  PlatformTlsFacts facts = {};
  EXPECT_FALSE(PlatformTlsDescribe(unshaken, &facts)) << "facts before a handshake";
  PlatformTlsClose(unshaken);

  SessionRun run = RunSession(Port(), "localhost", TestPkiFile("ca.pem"));
  ASSERT_TRUE(run.described) << run.failureText;
  EXPECT_STREQ(run.facts.protocol, BestProtocol);
  // The suite's IANA name on every system ("TLS_AES_256_GCM_SHA384").
  EXPECT_EQ(string(run.facts.cipher).rfind("TLS_", 0), 0u) << run.facts.cipher;
  EXPECT_STREQ(run.facts.subject, "CN=localhost,O=Watchlist Test");
  EXPECT_STREQ(run.facts.issuer, "CN=Watchlist Test CA,O=Watchlist Test");
  EXPECT_STREQ(run.facts.names, "DNS:localhost, IP Address:127.0.0.1");
  // Dates as "YYYY-MM-DD HH:MM:SS" compare as text: the certificate is valid now.
  const string now = UtcNow();
  EXPECT_EQ(std::strlen(run.facts.notBefore), now.size()) << run.facts.notBefore;
  EXPECT_EQ(std::strlen(run.facts.notAfter), now.size()) << run.facts.notAfter;
  EXPECT_LT(string(run.facts.notBefore), now);
  EXPECT_GT(string(run.facts.notAfter), now);
}

#ifndef _WIN32
// The system's roots are OpenSSL's default paths, which every OpenSSL program lets
// SSL_CERT_FILE name; set here for this process alone, after its server has started.
TEST_F(TlsSessionTest, SystemRootsAreThoseSslCertFileNames) {
  ASSERT_TRUE(Serve(TlsServerWith("good", "both", "body", 3)));
  string failure;
  const string pki = TestPkiDirectory(&failure);
  ASSERT_FALSE(pki.empty()) << failure;
  ASSERT_EQ(setenv("SSL_CERT_FILE", (pki + "/ca.pem").c_str(), 1), 0);
  SessionRun run = RunSession(Port(), "localhost", "");
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(run.verify, Done) << run.failureText;
  EXPECT_EQ(run.received, Response(3));
  EXPECT_TRUE(run.closed);
}
#endif

TEST_F(TlsSessionTest, RefusesRootsThatHoldNoCertificate) {
  const string texts[] = {"", "not a certificate\n",
                          "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"};
  for (const string& text : texts) {
    SCOPED_TRACE(text);
    // An empty text is still not null, which alone asks for the system's roots.
    PlatformTlsSession* session = PlatformTlsOpen("localhost", text.c_str(), text.size());
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(string(PlatformLastFailureText()), "");
    PlatformTlsClose(session);
  }
}

// A session with no server name would have no name to check the certificate against, and
// a system may then check none: it is never made, and takes no heap block.
TEST_F(TlsSessionTest, RefusesAServerWithoutAName) {
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  PlatformTlsSession* session = PlatformTlsOpen("", nullptr, 0);
  EXPECT_EQ(session, nullptr);
  EXPECT_NE(string(PlatformLastFailureText()), "");
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  PlatformTlsClose(session);
}

// A fault of each TLS call, at every one of its calls in a good session; the open is a
// heap call (the session's block).
struct FaultCase {
  PlatformCallKind kind;
  const char* call;
  PlatformTlsFailure failure;
};

const FaultCase FaultCases[] = {
    {PlatformCallHeap, "open", PlatformTlsFailure::None},
    {PlatformCallTlsHandshake, "handshake", PlatformTlsFailure::Handshake},
    {PlatformCallTlsVerify, "verify", PlatformTlsFailure::Certificate},
    {PlatformCallTlsEncrypt, "encrypt", PlatformTlsFailure::Record},
    {PlatformCallTlsDecrypt, "decrypt", PlatformTlsFailure::Record},
};

TEST_F(TlsSessionTest, AFaultOfEachCallFailsTheSessionCleanly) {
  ASSERT_TRUE(Serve(TlsServerWith("good", "both", "body", 3)));
  const string roots = TestPkiFile("ca.pem");
  SessionRun clean = RunSession(Port(), "localhost", roots);
  ASSERT_TRUE(clean.closed) << clean.failureText;
  uint32_t calls[PlatformCallKindCount];
  for (int32_t kind = 0; kind < PlatformCallKindCount; ++kind) {
    calls[kind] = PlatformCallsMade(static_cast<PlatformCallKind>(kind));
  }
  for (const FaultCase& c : FaultCases) {
    ASSERT_GT(calls[c.kind], 0u) << c.call;
    for (uint32_t ordinal = 1; ordinal <= calls[c.kind]; ++ordinal) {
      SCOPED_TRACE(string(c.call) + " call " + std::to_string(ordinal));
      PlatformResetSeam();
      PlatformFailCall(c.kind, ordinal, PlatformFaultFail);
      SessionRun run = RunSession(Port(), "localhost", roots);
      // How the bytes arrive decides how many steps a session takes: a run that ended
      // before the faulted call is the clean one.
      if (PlatformCallsMade(c.kind) < ordinal) {
        EXPECT_TRUE(run.closed) << run.failureText;
        EXPECT_EQ(run.received, Response(3));
      } else {
        EXPECT_EQ(run.opened, c.kind != PlatformCallHeap);
        EXPECT_EQ(run.failure, c.failure);
        EXPECT_NE(run.failureText.find("failure injected by a test"), string::npos)
            << run.failureText;
        EXPECT_FALSE(run.closed);
      }
      EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocks);
      EXPECT_EQ(PlatformOpenSockets(), sockets);
    }
  }
}

}  // namespace
