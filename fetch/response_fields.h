// The fields of a response header that the fetch acts on: status code and Content-Length.
#pragma once

#include <cstdint>

// The status code: the number after the first space that follows the first "HTTP/".
// Gives true and stores it when it is 200 to 307; false with the record written
// (StatusCodeMissing, StatusCodeUnparsable, or StatusCodeRejected with the code).
bool ReadStatusCode(const char* header, int32_t* status);

// The chunk size for the body: the number one character past the colon of the first
// "Content-Length:" (else "Content-length:"), or FetchDefaultChunkSize when there is
// none or it is -1. False with the record written (ContentLengthUnparsable) when the
// value does not read as a number.
bool ReadChunkSize(const char* header, int32_t* chunkSize);
