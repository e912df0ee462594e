// The length a response announced, read from the header of the pass being read as the
// client reads it: for watchlist-fetch's progress bar and its progress lines.
#pragma once

#include <cstdint>

#include "fetch/fetch.h"

// Forgets the header kept so far, for a new fetch.
void ForgetAnnouncedLength(void);
// The trace hook's part: a request line starts a new pass; each header line is kept.
void NoteAnnouncedHeader(FetchTraceEvent event, const char* bytes, int32_t length);
// Gives true and stores the Content-Length the client reads in the kept header, false when
// it has none. Asked from the progress hook: by its first call the header is whole, as the
// body comes after it, and it is read once per pass.
bool FindAnnouncedLength(int32_t* length);
