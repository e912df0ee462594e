// The common ground of the TLS client's tests: the scripted TLS server of a test, the roots
// pinned from the test PKI, and a fetch that tells what went over the wire before it ended.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/fetch_fixture.h"
#include "tests/support/tls_server_process.h"

// What one fetch over TLS did.
struct FetchRun {
  FetchOutcome outcome;
  bool requestSent;   // a byte of the request was encrypted, or a request line sent
  uint32_t connects;  // connections attempted
};

// FetchFixture with a TLS server and the roots the test pins; the build's roots come back
// after each test.
class TlsFetchFixture : public FetchFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the test's server; false, with a failure, when it did not start.
  bool Serve(const TlsServerSettings& settings);
  uint16_t Port() const;
  // "https://host:port/path" for the test's server.
  std::string Url(const std::string& host, const std::string& path) const;
  // Trusts the PKI's file alone ("ca.pem"); false, with a failure, when it has none.
  bool Pin(const std::string& file);
  // Trusts the system's roots.
  void UseSystemRoots();
  // Marks the record and fetches url.
  FetchRun FetchOverTls(const std::string& url);

 private:
  TlsServer* server = nullptr;
  std::string roots;
  const char* buildRoots = nullptr;
  size_t buildRootsLength = 0;
};
