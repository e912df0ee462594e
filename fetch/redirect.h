// Following a redirect response to the URL of the next pass.
#pragma once

#include <cstddef>
#include <cstdint>

// The "Location:" value as the client takes it: from the first non-white-space character
// after the first "Location:" up to the first space, carriage return or line feed. Gives
// its start and stores its length; null when the header has no such field or nothing
// but white space follows it. Writes nothing to the record.
const char* FindRedirectLocation(const char* header, size_t* length);

// Counts a redirect response with status and gives the URL of the next pass, a heap
// block for PlatformRelease: the "Location:" value up to the first space, carriage return
// or line feed; a value that begins with "/" is a path on the host (port included) of
// passUrl, the URL of the pass that got the response, which is read and must still be
// there. Null with the record written when there is no value (RedirectWithoutLocation), it
// cannot be copied (System), or this is a redirect beyond FetchMaxRedirects
// (TooManyRedirects).
char* TakeRedirectUrl(const char* header, int32_t status, const char* passUrl, int32_t* redirects);
