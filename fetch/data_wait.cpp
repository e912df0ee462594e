// The wait for response data, with its time limit and the record of its failures.
#include "fetch/data_wait.h"

#include "fetch/error_record.h"

bool WaitForResponseData(PlatformSocket socket, FetchErrorCode timeoutCode) {
  int32_t ready = PlatformWaitReadable(socket, FetchTimeoutSeconds);
  if (ready == 0) {
    RecordFetcherFailureWithDetail(timeoutCode, FetchTimeoutSeconds);
    return false;
  }
  if (ready < 0) {
    RecordSystemFailure();
    return false;
  }
  return true;
}
