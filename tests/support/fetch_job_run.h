// The download in steps run to its end for the tests, as a host's pulses run it, and the
// record it left, to set beside what FetchUrl gives on the same server.
#pragma once

#include <cstdint>
#include <string>

#include "fetch/fetch_job.h"
#include "tests/support/fetch_fixture.h"

// Starts a job on url and advances it with a deadline 1 ms after each advance begins,
// pausing 1 ms between advances while it runs, until it is done or failed; the body taken
// and released. A job still running after 60 s fails the running test (the job is closed).
FetchOutcome FetchWithJob(const std::string& url);

// The record's fields and its kept reason, as one value.
struct RecordCopy {
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
  std::string reason;
};
RecordCopy CopyOfRecord();
bool operator==(const RecordCopy& left, const RecordCopy& right);
std::string RecordCopyText(const RecordCopy& record);
