// Following a redirect response to the URL of the next pass.
#pragma once

#include <cstdint>

// Counts a redirect response with status and gives the URL of the next pass, a heap
// block for PlatformRelease: the "Location:" value up to the first space, carriage return
// or line feed; a value that begins with "/" is a path on host, the host text (port
// included) of the pass that got the response. Null with the record written when there
// is no value (RedirectWithoutLocation), it cannot be copied (System), or this is a
// redirect beyond FetchMaxRedirects (TooManyRedirects).
char* TakeRedirectUrl(const char* header, int32_t status, const char* host, int32_t* redirects);
