// Every fallible call of a fetch over TLS made to fail in turn, the TLS session's calls
// included (each handshake step, the certificate's check, every encrypt and decrypt): the
// fetch fails cleanly, no heap block and no socket is left, and the record is one that such
// a failure leaves.
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_over_tls.h"

namespace {

using std::string;

// A kind of call, and what its failure leaves in the record.
struct FaultKind {
  PlatformCallKind kind;
  const char* name;
  FetchErrorSource source;
  FetchErrorCode code;  // for the source Fetcher; MarkedCode where the code stays
};

const FaultKind FaultKinds[] = {
    {PlatformCallHeap, "heap", FetchErrorSource::System, MarkedCode},
    {PlatformCallResolve, "resolve", FetchErrorSource::Resolver, MarkedCode},
    {PlatformCallSocket, "socket", FetchErrorSource::System, MarkedCode},
    {PlatformCallConnect, "connect", FetchErrorSource::System, MarkedCode},
    {PlatformCallSend, "send", FetchErrorSource::System, MarkedCode},
    {PlatformCallWait, "wait", FetchErrorSource::System, MarkedCode},
    {PlatformCallReceive, "receive", FetchErrorSource::System, MarkedCode},
    {PlatformCallTlsHandshake, "handshake", FetchErrorSource::Fetcher,
     FetchErrorCode::TlsHandshakeFailed},
    {PlatformCallTlsVerify, "verify", FetchErrorSource::Fetcher,
     FetchErrorCode::CertificateRefused},
    {PlatformCallTlsEncrypt, "encrypt", FetchErrorSource::Fetcher, FetchErrorCode::TlsRecordFailed},
    {PlatformCallTlsDecrypt, "decrypt", FetchErrorSource::Fetcher, FetchErrorCode::TlsRecordFailed},
};

class TlsFaultsTest : public TlsFetchFixture {};

// Runs the fetch with the ordinal-th call of the kind failed. False once the run made
// fewer calls of the kind: the fault never came, and the fetch must then have succeeded.
bool FailOneCall(const string& url, const FaultKind& kind, uint32_t ordinal, int32_t heapBefore) {
  SCOPED_TRACE(string(kind.name) + " call " + std::to_string(ordinal));
  PlatformResetSeam();
  PlatformFailCall(kind.kind, ordinal, PlatformFaultFail);
  char sentinel = 0;
  char* body = &sentinel;
  MarkRecord();
  const int32_t result = FetchUrl(url.c_str(), &body);
  const bool fired = PlatformCallsMade(kind.kind) >= ordinal;
  if (!fired) {
    EXPECT_EQ(result, static_cast<int32_t>(TlsServerBody(3).size())) << RecordText();
    if (result >= 0) PlatformRelease(body);
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
  } else {
    EXPECT_EQ(result, -1) << RecordText();
    EXPECT_EQ(body, &sentinel) << "out written by a failed fetch";
    EXPECT_EQ(FetchError.source, kind.source) << RecordText();
    EXPECT_EQ(FetchError.code, kind.code) << RecordText();
    if (kind.source == FetchErrorSource::Fetcher) {
      EXPECT_NE(string(FetchFailureReason()).find("failure injected by a test"), string::npos)
          << RecordText();
    }
    EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
  EXPECT_EQ(PlatformOpenSockets(), 0);
  return fired;
}

TEST_F(TlsFaultsTest, EveryCallFailedInAFetchOverTls) {
  ASSERT_TRUE(Serve(TlsServerSettings()));
  ASSERT_TRUE(Pin("ca.pem"));
  const string url = Url("localhost", "/Watchlist/names.txt");
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  int32_t runs = 0;
  for (const FaultKind& kind : FaultKinds) {
    uint32_t ordinal = 1;
    while (FailOneCall(url, kind, ordinal, heapBefore)) {
      ASSERT_FALSE(HasFailure());
      ++ordinal;
      ++runs;
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(ordinal, 1u) << kind.name << ": a fetch over TLS makes no such call";
  }
  EXPECT_GT(runs, 40);
}

}  // namespace
