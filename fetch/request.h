// The GET request of one pass of a fetch: its URL read in place, composed, and sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/connection.h"

// Capacity of the request's working buffer at the start of a fetch; it only grows, and a
// redirect pass starts at what the previous pass reached.
const size_t FetchInitialRequestCapacity = 1024;

// A URL read in place: views into its text, which must outlive them. The host starts after
// the first "://" (or at the start) and runs to the path, a port after a colon included;
// the path starts at the first "/" after that and runs to the end of the text, so it is
// terminated there.
struct UrlParts {
  const char* host;
  size_t hostLength;
  const char* path;  // null when the URL has none: the request is for the root
  size_t pathLength;
};

// Splits url into its parts; writes nothing to url.
void ReadUrl(const char* url, UrlParts* parts);

// Builds the HTTP/1.0 GET request for the URL of parts. Gives the request length and stores
// the request text, a heap block for PlatformRelease; -1 on failure with FetchError's source
// set to System and nothing left allocated. *capacity is read and raised.
// The fetch calls this one, with its URL already split.
int32_t ComposeRequestFor(const UrlParts* url, size_t* capacity, char** request);

// The same for the text url, read in place. The block also holds, behind the request's
// terminator, the host text terminated, where *host points: it lives as long as the request.
// For tests and tools that compose a request from a URL text; the fetch never calls it.
int32_t ComposeRequest(const char* url, size_t* capacity, char** request, char** host);

// Sends the length bytes of request over stream, then reports each of its lines to
// FetchTraceHook when one is set. False with the record written (System) when the send
// failed; nothing is reported then.
bool SendRequest(FetchStream* stream, const char* request, int32_t length);
