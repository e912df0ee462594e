// Asking a pass's server again, for what lies past the FetchHeaderLimit bytes of header the
// client reads: the pass's URL as the client made it, and the whole header of its answer.
#pragma once

#include <cstdint>
#include <string>

// The most header bytes read again; a site's headers stay far below it.
const int32_t WholeHeaderLimit = 65536;

// The URL the client asks next after a redirect pass of passUrl whose header text is
// header, made by the client's own redirect step; empty when that header gives none. The
// client's failure record is left as it was.
std::string NextPassUrl(const std::string& header, const std::string& passUrl);

// Connects to the host of passUrl as the client does, sends request (the bytes the client
// sent on that pass) and reads the response header with the client's reader, up to its
// empty line or WholeHeaderLimit bytes. True with the header text, cut where the client
// cuts its own, in text; false when no header came. The client's failure record is left
// as it was either way: this request is the check's, not the download's.
bool ReadWholeHeaderAgain(const std::string& passUrl, const std::string& request,
                          std::string* text);
