// Composing the GET request of one pass of a fetch.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of the request's working buffer at the start of a fetch; it only grows, and a
// redirect pass starts at what the previous pass reached.
const size_t FetchInitialRequestCapacity = 1024;

// Builds the HTTP/1.0 GET request for url, a copy that the caller owns. The host starts
// after the first "://" (or at the start), the path at the first "/" after that. Gives the
// request length and stores the request text (a heap block for PlatformRelease) and the
// host text (a view into url, which gets a NUL where its path began); -1 on failure with
// FetchError's source set to System and nothing left allocated. *capacity is read and raised.
int32_t ComposeRequest(char* url, size_t* capacity, char** request, char** host);
