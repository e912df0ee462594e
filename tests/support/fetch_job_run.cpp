// The tests' run of a download in steps, and the copy of the record it left.
#include "tests/support/fetch_job_run.h"

#include <chrono>
#include <thread>

#include "fetch/record.h"
#include "platform/platform.h"

// Drives one download job from start to close and packs what it gave into the FetchOutcome that
// FetchToString also fills, so both ways of fetching can be compared. The body is taken in the
// Done state alone; a null job, a failure or the time limit leaves result at -1 and the body
// empty. CopyOfRecord then takes the global record by value, so it can be compared after a later
// fetch has changed it.
FetchOutcome FetchWithJob(const std::string& url) {
  FetchOutcome outcome{};
  outcome.result = -1;
  FetchJob* job = StartFetchJob(url.c_str());
  if (job == nullptr) return outcome;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  FetchJobState state = FetchJobState::Running;
  for (;;) {
    state = AdvanceFetchJob(job, PlatformMicroseconds() + 1000);
    // The state is tested first, so a job that ends in its last advance counts as ended even past
    // the limit.
    if (state != FetchJobState::Running || std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(state, FetchJobState::Running) << "the job never ended";
  if (state == FetchJobState::Done) {
    int32_t total = -1;
    char* body = TakeFetchJobBody(job, &total);
    outcome.result = total;
    outcome.bodyGiven = body != nullptr;
    if (body != nullptr && total >= 0) {
      outcome.body.assign(body, static_cast<size_t>(total));
      outcome.terminated = body[total] == '\0';
    }
    PlatformRelease(body);
  }
  CloseFetchJob(job);
  return outcome;
}

RecordCopy CopyOfRecord() {
  return {FetchError.source, FetchError.code, FetchError.detail, FetchFailureReason()};
}

bool operator==(const RecordCopy& left, const RecordCopy& right) {
  return left.source == right.source && left.code == right.code && left.detail == right.detail &&
         left.reason == right.reason;
}

std::string RecordCopyText(const RecordCopy& record) {
  return std::string(FetchErrorSourceName(record.source)) + "/" + FetchErrorCodeName(record.code) +
         "/" + std::to_string(record.detail) + " (" + record.reason + ")";
}
