// Keeps the system's reason for the last failed platform call.
#include <cstdio>

#include "platform/os.h"

namespace {
char LastFailure[256] = "";
}

void OsRecordFailure(const char* call, const char* reason) {
  std::snprintf(LastFailure, sizeof LastFailure, "%s: %s", call, reason);
}

const char* OsLastFailureText(void) { return LastFailure; }
