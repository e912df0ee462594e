// The wait for response data that comes before every receive of the client.
#pragma once

#include "fetch/fetch.h"
#include "platform/platform.h"

// Waits up to FetchTimeoutSeconds for socket to become readable. False with the record
// written when nothing came (timeoutCode, detail FetchTimeoutSeconds) or the wait failed
// (System).
bool WaitForResponseData(PlatformSocket socket, FetchErrorCode timeoutCode);
