// The response header: reading it off the stream up to its empty line, and what the fetch
// takes from it (the status, the announced length, the redirect's target), each read by
// one field reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/connection.h"

// Reads the response header from stream into header (FetchHeaderLimit bytes), one byte at
// a time with a wait of FetchTimeoutSeconds before each, until two line feeds with only
// carriage returns between them, or until FetchHeaderLimit bytes. Takes nothing beyond
// the empty line. Reports each line to FetchTraceHook, when one is set, as it arrives.
// Gives the bytes received, with a NUL written at HeaderTextEnd of their count; -1 on a
// timeout (MetadataTimeout), a failed wait or receive, or a close before the header ended
// (System). The stream stays open either way.
int32_t ReadResponseHeader(FetchStream* stream, char* header);
// The same reading with room for limit bytes in place of FetchHeaderLimit, for a tool that
// reads a whole header the client would cut; header holds limit bytes.
int32_t ReadResponseHeaderUpTo(FetchStream* stream, char* header, int32_t limit);

// The reading of a header in progress, byte by byte, by the rule of ReadResponseHeader, for
// a reader that receives each byte itself: the header's room of limit bytes, the bytes
// received, the line feeds seen with only carriage returns since, and the start of the
// line being received (kept only while a trace hook listens).
struct HeaderReading {
  char* header;
  int32_t limit;
  int32_t received;
  int32_t lineFeeds;
  int32_t lineStart;
};
// Receives the next header byte at place, the stream being readable. 0 when it came; -1
// with the record written when the receive failed or the server closed first (System).
int32_t ReceiveHeaderByteNow(FetchStream* stream, char* place);
// True once the empty line or the limit has been reached: nothing more is received.
bool HeaderIsWhole(const HeaderReading* reading);
// Counts the byte just received at header + received, reporting a line that it ends.
void TakeHeaderByte(HeaderReading* reading);
// Ends the reading: reports a header cut at its limit, writes the NUL at HeaderTextEnd, and
// gives the bytes received.
int32_t EndHeader(HeaderReading* reading);

// Where the header text that the client searches ends, in count bytes received: 3 bytes
// before their end, at the start when fewer came. The reader writes its NUL there, and the
// text is read as a C string, so a NUL received before that point ends it sooner.
int32_t HeaderTextEnd(int32_t count);

// The text just past the first name in header, a terminated header text; null when name is
// nowhere in it. Every field the client reads is found so.
const char* FindHeaderField(const char* header, const char* name);

// The status code: the number after the first space that follows the first "HTTP/".
// Gives true and stores it when it is 200 to 299 (the body follows) or a redirect; false
// with the record written (StatusCodeMissing, StatusCodeUnparsable, or StatusCodeRejected
// with the code).
bool ReadStatusCode(const char* header, int32_t* status);

// The statuses the client follows as redirects: 300 to 307.
bool IsRedirectStatus(int32_t status);

// The announced length the body is received by: the number one character past the colon
// of the first "Content-Length:" (else "Content-length:"), or FetchDefaultReceiveSize when
// there is none or it is -1. False with the record written (ContentLengthUnparsable) when
// the value does not read as a number.
bool ReadAnnouncedLength(const char* header, int32_t* announcedLength);

// The same readings without a verdict and without touching the record, for tools that
// tell what the client made of a header. Each gives 1 and stores the number when the
// field is there and reads as one, 0 when the header has no such field ("HTTP/",
// "Content-Length:" or "Content-length:"), -1 when its value does not read as a number.
int32_t FindStatusCode(const char* header, int32_t* status);
int32_t FindContentLength(const char* header, int32_t* length);

// The "Location:" value as the client takes it: from the first non-white-space character
// after the first "Location:" up to the first space, carriage return or line feed. Gives
// its start and stores its length; null when the header has no such field or nothing
// but white space follows it. Writes nothing to the record.
const char* FindRedirectLocation(const char* header, size_t* length);

// Counts a redirect response with status and gives the URL of the next pass, a heap
// block for PlatformRelease: the "Location:" value up to the first space, carriage return
// or line feed; a value that begins with "/" is a path on the host (port included) of
// passUrl, the URL of the pass that got the response, which is read again here and must
// still be there. Null with the record written when there is no value
// (RedirectWithoutLocation), it cannot be copied (System), or this is a redirect beyond
// FetchMaxRedirects (TooManyRedirects).
char* TakeRedirectUrl(const char* header, int32_t status, const char* passUrl, int32_t* redirects);
