// The stand-in receive that resets after the bytes of its plan.
#include "tests/support/receive_reset.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

// Passes reads to the real recv until plan->bytes have come through, then fails each further call
// with the system's connection reset error. The plan carries the count between calls.
int32_t ReceiveThenReset(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  ResetAfter* plan = static_cast<ResetAfter*>(context);
  const size_t left = plan->bytes - plan->given;
  if (left == 0) {
    plan->reset = true;
#ifdef _WIN32
    WSASetLastError(WSAECONNRESET);
#else
    errno = ECONNRESET;
#endif
    return -1;
  }
  // With bytes 100 and given 90, a read of 64 is cut to 10, so given cannot pass bytes.
  const int32_t asked = static_cast<size_t>(length) < left ? length : static_cast<int32_t>(left);
#ifdef _WIN32
  const int32_t count = recv(static_cast<SOCKET>(socket), buffer, asked, 0);
#else
  const int32_t count =
      static_cast<int32_t>(recv(static_cast<int>(socket), buffer, static_cast<size_t>(asked), 0));
#endif
  if (count > 0) plan->given += static_cast<size_t>(count);
  return count;
}
