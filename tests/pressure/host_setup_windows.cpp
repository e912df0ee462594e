// The host's set-up on Windows: the C run time's heap grown ahead, and Winsock started and
// used once.
#include <winsock2.h>

#include <cstddef>
#include <cstdlib>

#include "tests/pressure/host_setup.h"

namespace {

const size_t HeapRoom = 768 * 1024;
const size_t HeapPiece = 4096;

void GrowHeap() {
  static void* pieces[HeapRoom / HeapPiece];
  for (void*& piece : pieces) piece = std::malloc(HeapPiece);
  for (void* piece : pieces) std::free(piece);
}

// Wine keeps an event handle from a thread's first wait on a socket on; a host that
// serves players has waited on its sockets long before, so the module's refreshes are
// counted against that.
void UseSockets() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(probe, &readable);
  timeval now = {0, 0};
  select(0, &readable, nullptr, nullptr, &now);
  closesocket(probe);
}

}  // namespace

// The main thread's stack is reserved whole when the process starts, so it needs no
// growing ahead.
void SetUpHost() {
  GrowHeap();
  UseSockets();
}
