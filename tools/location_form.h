// The form of a list location, host[:port]/path with no scheme or after https://, as
// watchlist-check takes a URL: the build's rule (cmake/list_location.cmake, its owner),
// with an optional http://.
#pragma once

// Why location does not have the build's form, in the build's words; null when it has it.
const char* LocationFormProblem(const char* location);

// Why watchlist-check refuses url as the list to read: the build's rule for what follows an
// optional "http://" (any case), which the module's plain-HTTP client fetches alike, and
// for any other scheme a reason that says so; over the plain client that is https:// too,
// which only the TLS client reads. Null when url is taken.
const char* ListUrlProblem(const char* url);
