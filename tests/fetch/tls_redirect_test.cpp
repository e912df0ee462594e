// The TLS client against a real nginx over TLS: the list served, and the redirects a TLS
// pass may follow: a bare path stays on TLS with the same host, an https:// target is
// checked for its own host, and a target on plain HTTP is refused before any connection.
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "fetch/tls_stream.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_over_tls.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

const string List = "Name1\nName2\nName With Spaces\n";

class TlsNginxTest : public TlsFetchFixture {
 protected:
  void SetUp() override {
    TlsFetchFixture::SetUp();
    string failure;
    const string pki = TestPkiDirectory(&failure);
    ASSERT_NE(pki, "") << failure;
    nginx = StartNginxOverTls(
        "location = /bare/names.txt { absolute_redirect off; return 301 /Watchlist/names.txt; }\n"
        "    location = /by-name/names.txt {\n"
        "      return 302 https://localhost:$server_port/Watchlist/names.txt; }\n"
        "    location = /elsewhere/names.txt {\n"
        "      return 302 https://elsewhere.test:$server_port/Watchlist/names.txt; }\n"
        "    location = /plain/names.txt {\n"
        "      return 302 http://127.0.0.1:$server_port/Watchlist/names.txt; }",
        pki + "/intermediate.pem", pki + "/intermediate.key", &failure);
    ASSERT_NE(nginx, nullptr) << failure;
    ASSERT_TRUE(WriteNginxFile(nginx, "Watchlist/names.txt", List));
    ASSERT_TRUE(Pin("ca.pem"));
  }
  void TearDown() override {
    StopNginx(nginx);
    TlsFetchFixture::TearDown();
  }
  string NginxUrl(const string& host, const string& path) const {
    return "https://" + host + ":" + std::to_string(NginxPort(nginx)) + path;
  }
  NginxServer* nginx = nullptr;
};

struct RedirectCase {
  const char* path;
  const char* host;
  bool listGiven;
  FetchErrorCode code;  // of a refused fetch
  uint32_t connects;
  const char* lookUps;  // the names resolved, in order
};

TEST_F(TlsNginxTest, ServesTheListAndFollowsOnlyRedirectsThatStayOnTls) {
  const RedirectCase cases[] = {
      {"/Watchlist/names.txt", "127.0.0.1", true, MarkedCode, 1, "127.0.0.1"},
      {"/Watchlist/names.txt", "localhost", true, MarkedCode, 1, "localhost"},
      {"/bare/names.txt", "127.0.0.1", true, MarkedCode, 2, "127.0.0.1 127.0.0.1"},
      {"/by-name/names.txt", "127.0.0.1", true, MarkedCode, 2, "127.0.0.1 localhost"},
      // The certificate is checked again, for the new host, which it does not name; as after
      // a failed header, the pass then looks for the host's next address, and has none.
      {"/elsewhere/names.txt", "127.0.0.1", false, FetchErrorCode::CertificateNameMismatch, 2,
       "127.0.0.1 elsewhere.test elsewhere.test"},
      // A downgrade is refused before its host is even looked up.
      {"/plain/names.txt", "127.0.0.1", false, FetchErrorCode::PlainHttpRedirectRefused, 1,
       "127.0.0.1"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(string(c.host) + c.path);
    // Both names of the good certificate, and one it does not hold, on the loopback, with
    // the looked-up names of the case before forgotten.
    ForgetTestHosts();
    ResolveNameTo("localhost", {"127.0.0.1"});
    ResolveNameTo("127.0.0.1", {"127.0.0.1"});
    ResolveNameTo("elsewhere.test", {"127.0.0.1"});
    const FetchRun run = FetchOverTls(NginxUrl(c.host, c.path));
    string lookUps;
    for (const string& name : LookedUpNames()) lookUps += (lookUps.empty() ? "" : " ") + name;
    EXPECT_EQ(lookUps, c.lookUps);
    EXPECT_EQ(run.connects, c.connects);
    if (c.listGiven) {
      EXPECT_TRUE(run.outcome.body == List) << RecordText();
      EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    } else {
      EXPECT_EQ(run.outcome.result, -1);
      EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
      EXPECT_EQ(FetchError.code, c.code) << RecordText();
    }
  }
}

}  // namespace
