// The fields of a response header that the fetch acts on: status code and Content-Length.
#pragma once

#include <cstdint>

// The status code: the number after the first space that follows the first "HTTP/".
// Gives true and stores it when it is 200 to 299 (the body follows) or a redirect; false
// with the record written (StatusCodeMissing, StatusCodeUnparsable, or StatusCodeRejected
// with the code).
bool ReadStatusCode(const char* header, int32_t* status);

// The statuses the client follows as redirects: 300 to 307.
bool IsRedirectStatus(int32_t status);

// The chunk size for the body: the number one character past the colon of the first
// "Content-Length:" (else "Content-length:"), or FetchDefaultChunkSize when there is
// none or it is -1. False with the record written (ContentLengthUnparsable) when the
// value does not read as a number.
bool ReadChunkSize(const char* header, int32_t* chunkSize);

// The same readings without a verdict and without touching the record, for tools that
// tell what the client made of a header. Each gives 1 and stores the number when the
// field is there and reads as one, 0 when the header has no such field ("HTTP/",
// "Content-Length:" or "Content-length:"), -1 when its value does not read as a number.
int32_t FindStatusCode(const char* header, int32_t* status);
int32_t FindContentLength(const char* header, int32_t* length);
