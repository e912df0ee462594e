// The client over TLS against the scripted TLS server and the test PKI: what each
// certificate, version and way of ending gives a fetch, that no byte of the request goes
// before the server is verified, the redirects a TLS pass may follow, and the waits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fetch/fetch.h"
#include "fetch/tls_stream.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/fetch_over_tls.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"
#include "tests/support/tls_server_process.h"

namespace {

using std::string;

// What one server and one fetch give.
struct FetchCase {
  const char* name;
  TlsServerSettings settings;
  const char* host;   // the URL's host: a name (SNI, DNS names) or an address
  const char* roots;  // the PKI's PEM file pinned; null for the system's roots
  bool listGiven;
  FetchErrorCode code;  // of a refused fetch
  bool requestSent;     // a byte of the request was encrypted for the server
};

void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.name; }

const FetchErrorCode Taken = MarkedCode;

const FetchCase FetchCases[] = {
    {"good", TlsServerWith("good"), "localhost", "ca.pem", true, Taken, true},
    {"good_by_address", TlsServerWith("good"), "127.0.0.1", "ca.pem", true, Taken, true},
    {"address_in_the_names", TlsServerWith("ip-only"), "127.0.0.1", "ca.pem", true, Taken, true},
    {"address_only_by_name", TlsServerWith("ip-only"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateNameMismatch, false},
    {"wrong_name", TlsServerWith("wrong-name"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateNameMismatch, false},
    {"expired", TlsServerWith("expired"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateExpired, false},
    {"not_yet_valid", TlsServerWith("not-yet-valid"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateExpired, false},
    {"self_signed", TlsServerWith("self-signed"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateUntrusted, false},
    {"other_ca", TlsServerWith("from-other-ca"), "localhost", "ca.pem", false,
     FetchErrorCode::CertificateUntrusted, false},
    {"other_ca_system_roots", TlsServerWith("from-other-ca"), "localhost", nullptr, false,
     FetchErrorCode::CertificateUntrusted, false},
    // The system's roots never hold the test CA; a pin of another CA trusts that one alone.
    {"system_roots", TlsServerWith("good"), "localhost", nullptr, false,
     FetchErrorCode::CertificateUntrusted, false},
    {"pinned_other_root", TlsServerWith("good"), "localhost", "other-ca.pem", false,
     FetchErrorCode::CertificateUntrusted, false},
    {"intermediate_chain", TlsServerWith("intermediate"), "localhost", "ca.pem", true, Taken, true},
    {"tls12_only", TlsServerWith("good", "1.2"), "localhost", "ca.pem", true, Taken, true},
    {"tls13_only", TlsServerWith("good", "1.3"), "localhost", "ca.pem", true, Taken, true},
    {"tls11_only", TlsServerWith("good", "1.1"), "localhost", "ca.pem", false,
     FetchErrorCode::TlsHandshakeFailed, false},
    {"not_tls", TlsServerWith("good", "both", "garbage"), "localhost", "ca.pem", false,
     FetchErrorCode::TlsHandshakeFailed, false},
    {"handshake_alert", TlsServerWith("good", "both", "alert"), "localhost", "ca.pem", false,
     FetchErrorCode::TlsHandshakeFailed, false},
    // A TCP end without the TLS close: the list is taken once its announced length came.
    {"cut_after_everything", TlsServerWith("good", "both", "cut"), "localhost", "ca.pem", true,
     Taken, true},
    {"cut_short", TlsServerWith("good", "both", "cut-short"), "localhost", "ca.pem", false,
     FetchErrorCode::TlsCloseMissing, true},
    // Many records, each within the session's one record of input.
    {"large_list", TlsServerWith("good", "both", "body", 100000), "localhost", "ca.pem", true,
     Taken, true},
    // The server's redirect goes to http://127.0.0.1/...: refused, nothing connected to it.
    {"redirect_to_plain_http", TlsServerWith("good", "both", "redirect"), "localhost", "ca.pem",
     false, FetchErrorCode::PlainHttpRedirectRefused, true},
};

class TlsFetchCaseTest : public TlsFetchFixture, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(TlsFetchCaseTest, GivesTheListOnlyFromAVerifiedServer) {
  const FetchCase& c = GetParam();
#ifdef _WIN32
  if (c.settings.versions == "1.3") {
    GTEST_SKIP() << "Wine's SChannel has no TLS 1.3: a 1.3-only server fails its handshake";
  }
#endif
  ASSERT_TRUE(Serve(c.settings));
  if (c.roots != nullptr) {
    ASSERT_TRUE(Pin(c.roots));
  } else {
    UseSystemRoots();
  }
  const FetchRun run = FetchOverTls(Url(c.host, "/Watchlist/names.txt"));

  EXPECT_EQ(run.requestSent, c.requestSent) << RecordText();
  EXPECT_EQ(run.connects, 1u) << "connections made";
  if (c.listGiven) {
    EXPECT_EQ(run.outcome.result, static_cast<int32_t>(TlsServerBody(c.settings.names).size()))
        << RecordText();
    EXPECT_TRUE(run.outcome.body == TlsServerBody(c.settings.names));
    EXPECT_TRUE(run.outcome.terminated);
    EXPECT_EQ(FetchError.code, MarkedCode) << "a good fetch wrote the record: " << RecordText();
  } else {
    EXPECT_EQ(run.outcome.result, -1);
    EXPECT_FALSE(run.outcome.bodyGiven);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
    EXPECT_EQ(FetchError.code, c.code) << RecordText();
    // The system's words (or the fetcher's) stay with the code.
    EXPECT_STRNE(FetchFailureReason(), "") << RecordText();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsFetchCaseTest, ::testing::ValuesIn(FetchCases),
                         [](const ::testing::TestParamInfo<FetchCase>& param) {
                           return string(param.param.name);
                         });

class TlsFetchTest : public TlsFetchFixture {};

int32_t RefuseConnect(PlatformSocket, const PlatformSocketAddress* address, void* context) {
  *static_cast<uint16_t*>(context) = address->port;
  return -1;
}

TEST_F(TlsFetchTest, NoPortWrittenMeans443) {
  // The seam's peer stands in for the network and shows the port connected to.
  uint16_t port = 0;
  PlatformPeer peer = {};
  peer.connect = RefuseConnect;
  peer.context = &port;
  PlatformSetPeer(&peer);
  ASSERT_TRUE(Pin("ca.pem"));
  const FetchRun run = FetchOverTls("https://127.0.0.1/Watchlist/names.txt");
  PlatformSetPeer(nullptr);
  EXPECT_EQ(run.outcome.result, -1);
  EXPECT_EQ(port, 443) << RecordText();
  EXPECT_EQ(FetchError.source, FetchErrorSource::System) << RecordText();
}

// A plain server refers the client to the TLS server: an upgrade is followed, with the check.
TEST_F(TlsFetchTest, PlainHttpIsPlainAndARedirectToHttpsIsFollowedOverTls) {
  ASSERT_TRUE(Serve(TlsServerWith("good")));
  ASSERT_TRUE(Pin("ca.pem"));
  ScriptedServer* plain = StartScriptedServer(
      "127.0.0.1", 0,
      {Respond("HTTP/1.0 302 Found\r\nLocation: " + Url("localhost", "/Watchlist/names.txt") +
               "\r\n\r\n")});
  ASSERT_NE(plain, nullptr);
  const FetchRun run = FetchOverTls(LoopbackUrl(ScriptedServerPort(plain), "/names.txt"));
  const std::vector<string> requests = ScriptedServerRequests(plain);
  StopScriptedServer(plain);
  EXPECT_TRUE(run.outcome.body == TlsServerBody(3)) << RecordText();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /names.txt HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(run.connects, 2u);
}

// A server that accepts and never answers: the handshake waits the client's 30 seconds for
// its first bytes, as for a header that never comes. Once for real, and for every wait of
// the handshake through the seam.
TEST_F(TlsFetchTest, ASilentServerTimesOutInTheHandshake) {
  ScriptedServer* silent = StartScriptedServer("127.0.0.1", 0, {{Hold()}});
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(Pin("ca.pem"));
  const FetchRun run = FetchOverTls(
      "https://127.0.0.1:" + std::to_string(ScriptedServerPort(silent)) + "/Watchlist/names.txt");
  StopScriptedServer(silent);
  EXPECT_EQ(run.outcome.result, -1);
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
  EXPECT_EQ(FetchError.code, FetchErrorCode::MetadataTimeout) << RecordText();
  EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
  EXPECT_FALSE(run.requestSent);
}

// Every wait of a TLS fetch timed out in turn: those before the header has ended give
// MetadataTimeout, those of the body DataTimeout; the run that no longer reaches its wait
// gives the list. A wait while the session holds input needs no socket, and the session
// holds up to PlatformTlsInputMost bytes of it, so the list is many times that long: its
// body waits for the socket again and again, however the bytes arrive.
TEST_F(TlsFetchTest, EveryWaitTimedOutInTurn) {
  const int32_t names = 200000;
  ASSERT_TRUE(Serve(TlsServerWith("good", "both", "body", names)));
  ASSERT_TRUE(Pin("ca.pem"));
  const string url = Url("localhost", "/Watchlist/names.txt");
  bool sawMetadata = false;
  bool sawData = false;
  uint32_t ordinal = 1;
  for (;; ++ordinal) {
    SCOPED_TRACE(ordinal);
    PlatformResetSeam();
    PlatformFailCall(PlatformCallWait, ordinal, PlatformFaultTimeout);
    MarkRecord();
    const FetchRun run = FetchOverTls(url);
    if (PlatformCallsMade(PlatformCallWait) < ordinal) {
      EXPECT_TRUE(run.outcome.body == TlsServerBody(names)) << RecordText();
      break;
    }
    EXPECT_EQ(run.outcome.result, -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
    EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
    // How many waits the handshake and the header take depends on how the server's bytes
    // arrive, which differs from run to run, so only each run's own code is checked.
    if (FetchError.code == FetchErrorCode::MetadataTimeout) {
      sawMetadata = true;
    } else {
      EXPECT_EQ(FetchError.code, FetchErrorCode::DataTimeout) << RecordText();
      sawData = true;
    }
    ASSERT_FALSE(HasFailure());
  }
  EXPECT_TRUE(sawMetadata);
  EXPECT_TRUE(sawData);
}

// The failure codes of the TLS flavour, appended after the plain client's twelve, each
// with its name and message.
TEST_F(TlsFetchTest, TlsCodesFollowThePlainOnesWithTheirNamesAndMessages) {
  struct Code {
    FetchErrorCode code;
    const char* name;
    const char* message;
  };
  const Code codes[] = {
      {FetchErrorCode::TlsHandshakeFailed, "TlsHandshakeFailed", "TLS handshake failed"},
      {FetchErrorCode::CertificateUntrusted, "CertificateUntrusted", "Certificate is not trusted"},
      {FetchErrorCode::CertificateNameMismatch, "CertificateNameMismatch",
       "Certificate does not match the host name"},
      {FetchErrorCode::CertificateExpired, "CertificateExpired",
       "Certificate has expired or is not yet valid"},
      {FetchErrorCode::CertificateRefused, "CertificateRefused", "Certificate was refused"},
      {FetchErrorCode::TlsRecordFailed, "TlsRecordFailed",
       "TLS record could not be read or written"},
      {FetchErrorCode::PlainHttpRedirectRefused, "PlainHttpRedirectRefused",
       "Refused a redirect to plain HTTP"},
      {FetchErrorCode::TlsCloseMissing, "TlsCloseMissing", "Connection ended before the TLS close"},
  };
  ASSERT_EQ(FetchErrorCodeCount, 12 + static_cast<int32_t>(sizeof codes / sizeof codes[0]));
  EXPECT_STREQ(FetchErrorCodeName(FetchErrorCode::TooManyRedirects), "TooManyRedirects");
  for (int32_t index = 0; index < 8; ++index) {
    const Code& c = codes[index];
    EXPECT_EQ(static_cast<int32_t>(c.code), 12 + index);
    EXPECT_STREQ(FetchErrorCodeName(c.code), c.name);
    EXPECT_STREQ(FetchErrorMessages[12 + index], c.message);
  }
  // A TLS code's description carries the reason kept with it.
  ClearFetchError();
  RecordFetcherFailureBecause(FetchErrorCode::CertificateExpired, "certificate has expired");
  char text[128];
  DescribeFetchError(text, sizeof text);
  EXPECT_STREQ(text, "Certificate has expired or is not yet valid (certificate has expired)");
  ClearFetchError();
}

}  // namespace
