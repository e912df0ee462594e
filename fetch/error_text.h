// Rendering the failure record as text for operators and diagnostics.
#pragma once

#include <cstddef>

#include "fetch/fetch.h"

// Names as written in code: "Fetcher", "System", "Resolver"; "Success" ... "TooManyRedirects".
// A value outside the enumeration gives "Unknown".
const char* FetchErrorSourceName(FetchErrorSource source);
const char* FetchErrorCodeName(FetchErrorCode code);

// Writes what the record says into text (always terminated when size > 0): for the source
// Fetcher the message of its code with the detail in place of "%d"; for System and
// Resolver a plain sentence with the system's own reason when one was kept. Gives the
// length of the whole message, which may exceed size - 1 when it was cut.
size_t DescribeFetchError(char* text, size_t size);
